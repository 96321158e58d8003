// qb-webview-helper: shows the editors' pages in WebKitGTK views, each inside a GtkPlug, on behalf of the editors of
// one other process (the plugin host). GTK never runs inside the host: each editor embeds its plug with XEmbed, and
// the host speaks to the helper over one stream socket (see QbWebView/HelperChannel.h for the frame format and
// QbWebView/HelperProcess.h for the views). All views share one web context and, where they can, one web process.
//
//   qb-webview-helper --fd N --data DIR [--parent PID]
//   qb-webview-helper --rendering     (prints how pages would be drawn on this display, and why)
//
// The helper quits when the channel closes or the parent process dies. Everything runs on GTK's main thread.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>

#include <GL/glx.h>
#include <GL/glxext.h>
#include <gdk/gdkx.h>

#include "Rendering.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The page is served from this origin only; it matches QbWebView/WebBrowserComponent.cpp.
constexpr const char* kScheme = "juce";
constexpr const char* kRoot = "juce://juce.backend/";
constexpr uint32_t kMaxHeader = 1u << 20;
constexpr uint32_t kMaxBody = 64u << 20;
constexpr long kMaxHeaderBrackets = 64;

// Installed at document start in the top frame, before any script of the page: the page's bridge to the editor.
// Events from the editor arrive through emitByBackend with their payload as JSON text.
constexpr const char* kBackendScript = R"JS((function () {
'use strict';
if (window.__JUCE__ && window.__JUCE__.backend) return;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qbBridge;
const listeners = new Map();
let nextToken = 1;
const backend = {
  addEventListener(eventId, fn) {
    const id = String(eventId);
    if (!listeners.has(id)) listeners.set(id, new Map());
    const token = nextToken++;
    listeners.get(id).set(token, fn);
    return [id, token];
  },
  removeEventListener(handle) {
    if (!Array.isArray(handle)) return;
    const m = listeners.get(String(handle[0]));
    if (m) m.delete(handle[1]);
  },
  emitEvent(eventId, payload) {
    if (!handler) return;
    let text;
    try { text = JSON.stringify({ id: String(eventId), payload: payload === undefined ? null : payload }); }
    catch (e) { return; }
    handler.postMessage(text);
  },
  emitByBackend(eventId, json) {
    const m = listeners.get(String(eventId));
    if (!m) return 0;
    const payload = JSON.parse(json);
    let n = 0;
    for (const fn of Array.from(m.values())) {
      try { fn(payload); } catch (e) { console.error(e); }
      ++n;
    }
    return n;
  },
};
Object.freeze(backend);
Object.defineProperty(window, '__JUCE__', {
  value: Object.freeze({ backend: backend, initialisationData: Object.freeze({}) }),
  writable: false, configurable: false, enumerable: false });
})();)JS";

// No network: the page may use its own origin, inline styles and scripts, data: and blob: URLs, nothing else.
constexpr const char* kPolicy = "default-src juce: data: blob: 'unsafe-inline' 'unsafe-eval'; "
                                "connect-src juce: data: blob:; form-action 'none'";

// One page: a web view in a plug that an editor embeds. Ids are chosen by the host.
struct View
{
    gint64 id = 0;
    WebKitWebView* web = nullptr;
    GtkWidget* plug = nullptr;
};

struct Helper
{
    int fd = -1;
    std::string inbox;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::map<gint64, View> views;
    guint64 nextRequest = 1;
    std::map<guint64, WebKitURISchemeRequest*> pending;
    FILE* trace = nullptr;
    bool quitting = false;
};

Helper helper;

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1.0e6;
}

// Test and measurement aid: with QB_WEBVIEW_TRACE set to a file, every page event and every delivery is logged there.
void traceLine(const char* what, const char* text, size_t len)
{
    if (helper.trace == nullptr) return;
    std::fprintf(helper.trace, "%.3f %s ", monotonicMs(), what);
    std::fwrite(text, 1, len, helper.trace);
    std::fputc('\n', helper.trace);
    std::fflush(helper.trace);
}

void quit()
{
    if (helper.quitting) return;
    helper.quitting = true;
    if (gtk_main_level() > 0) gtk_main_quit();
}

gint64 viewIdOf(WebKitWebView* web)
{
    for (const auto& [id, view] : helper.views)
        if (view.web == web) return id;
    return 0;
}

// Members of a header read with their type checked: a member of another type reads as the default.
const char* memberString(JsonObject* o, const char* name, const char* fallback)
{
    JsonNode* node = json_object_get_member(o, name);
    if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING)
        return fallback;
    return json_node_get_string(node);
}

gint64 memberInt(JsonObject* o, const char* name, gint64 fallback)
{
    JsonNode* node = json_object_get_member(o, name);
    if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64)
        return fallback;
    return json_node_get_int(node);
}

bool memberBool(JsonObject* o, const char* name, bool fallback)
{
    JsonNode* node = json_object_get_member(o, name);
    if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_BOOLEAN)
        return fallback;
    return json_node_get_boolean(node);
}

bool writeAll(const char* data, size_t len)
{
    while (len > 0)
    {
        const ssize_t n = send(helper.fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= (size_t)n;
    }
    return true;
}

void putLength(std::string& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i) out.push_back((char)((n >> (8 * i)) & 0xff));
}

// One frame: a JSON header and a body of bytes, each preceded by its length (32 bits, little-endian).
void sendFrame(JsonBuilder* header, const char* body = nullptr, size_t bodyLen = 0)
{
    JsonNode* root = json_builder_get_root(header);
    gchar* text = json_to_string(root, FALSE);
    std::string frame;
    const size_t headerLen = std::strlen(text);
    frame.reserve(8 + headerLen + bodyLen);
    putLength(frame, (uint32_t)headerLen);
    frame.append(text, headerLen);
    putLength(frame, (uint32_t)bodyLen);
    if (bodyLen > 0) frame.append(body, bodyLen);
    g_free(text);
    json_node_unref(root);
    if (!writeAll(frame.data(), frame.size())) quit();
}

// A header about one view: { "op": op, "view": id, ... }.
JsonBuilder* beginHeader(const char* op, gint64 view)
{
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "op");
    json_builder_add_string_value(b, op);
    json_builder_set_member_name(b, "view");
    json_builder_add_int_value(b, view);
    return b;
}

void endHeader(JsonBuilder* b, const char* body = nullptr, size_t bodyLen = 0)
{
    json_builder_end_object(b);
    sendFrame(b, body, bodyLen);
    g_object_unref(b);
}

// --- how pages are drawn ------------------------------------------------------------------------------------------

// Whether the X server offers what direct rendering needs; asks the server only, loads no OpenGL.
qb::rendering::DisplayExtensions displayExtensions(Display* x)
{
    qb::rendering::DisplayExtensions offered;
    if (x == nullptr) return offered;
    int opcode = 0, event = 0, error = 0;
    offered.dri2 = XQueryExtension(x, "DRI2", &opcode, &event, &error) != False;
    offered.dri3 = XQueryExtension(x, "DRI3", &opcode, &event, &error) != False;
    return offered;
}

// What OpenGL the display offers. Mesa answers GLX_MESA_query_renderer without a context; other drivers (a vendor's
// own, always hardware) are asked through a small context of their own.
qb::rendering::DisplayGl queryDisplayGl(Display* x)
{
    qb::rendering::DisplayGl gl;
    int errorBase = 0, eventBase = 0;
    if (x == nullptr || !glXQueryExtension(x, &errorBase, &eventBase)) return gl;
    const int screen = DefaultScreen(x);
    const char* extensions = glXQueryExtensionsString(x, screen);
    if (extensions != nullptr && std::strstr(extensions, "GLX_MESA_query_renderer") != nullptr)
    {
        using Query = const char* (*)(Display*, int, int, int);
        if (auto query = (Query)glXGetProcAddressARB((const GLubyte*)"glXQueryRendererStringMESA"))
            if (const char* name = query(x, screen, 0, GLX_RENDERER_DEVICE_ID_MESA))
            {
                gl.available = true;
                gl.renderer = name;
                return gl;
            }
    }
    int attributes[] = {GLX_RGBA, None};
    XVisualInfo* visual = glXChooseVisual(x, screen, attributes);
    if (visual == nullptr) return gl;
    GLXContext context = glXCreateContext(x, visual, nullptr, True);
    if (context != nullptr)
    {
        XSetWindowAttributes swa{};
        swa.colormap = XCreateColormap(x, RootWindow(x, screen), visual->visual, AllocNone);
        Window w = XCreateWindow(x, RootWindow(x, screen), 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                                 CWColormap, &swa);
        if (glXMakeCurrent(x, w, context))
        {
            if (const auto* name = glGetString(GL_RENDERER))
            {
                gl.available = true;
                gl.renderer = (const char*)name;
            }
            glXMakeCurrent(x, None, nullptr);
        }
        glXDestroyContext(x, context);
        XDestroyWindow(x, w);
        XFreeColormap(x, swa.colormap);
    }
    XFree(visual);
    return gl;
}

// Decides once, before GTK opens the display (on a connection of its own) and before the first view: GTK and
// WebKit read the environment when they start.
bool chooseRendering(bool print)
{
    const char* override = std::getenv("QB_WEBVIEW_GPU");
    Display* x = XOpenDisplay(nullptr);
    const auto offered = displayExtensions(x);
    const bool asked = x != nullptr && qb::rendering::needsRendererQuery(offered, override);
    const auto gl = asked ? queryDisplayGl(x) : qb::rendering::DisplayGl{};
    if (x != nullptr) XCloseDisplay(x);
    const bool hardware = qb::rendering::useHardwareAcceleration(gl, override);
    if (!hardware)
    {
        // Software: WebKit draws into shared memory and the view copies each frame to its window. GTK itself then
        // needs no OpenGL either: without this it would load the driver to pick its visuals.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        setenv("GDK_GL", "disable", 0);
    }
    if (print)
    {
        std::string renderer = gl.available ? gl.renderer : "none";
        if (!asked) renderer = offered.dri2 || offered.dri3 ? "not asked" : "no direct rendering";
        std::printf("%s (OpenGL: %s%s)\n", hardware ? "hardware" : "software", renderer.c_str(),
                    override != nullptr && override[0] != 0 ? (std::string(", QB_WEBVIEW_GPU=") + override).c_str()
                                                            : "");
    }
    return hardware;
}

// Drawing in software, WebKit's processes still open an EGL display (the web process ends itself without one), and
// the system's EGL would load Mesa's driver and with it LLVM: about 40 MB of PSS across the helper and the web process
// on a quiet machine, and 150-200 ms before the first page loads. So they are given an EGL of our own, beside this
// program, that opens displays and offers no OpenGL (see EglNone.cpp): libglvnd loads only the vendors that
// __EGL_VENDOR_LIBRARY_FILENAMES names, each described by a small JSON file whose library path must be absolute (so
// it is written here, into the data folder or the user's runtime folder, once for each place the library is found
// at). Without the library, when it does not load, or when the file cannot be written, nothing changes: the system's
// EGL is used as before.
void useEglWithoutOpenGl(const char* dataDir)
{
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    if (self == nullptr) return;
    gchar* folder = g_path_get_dirname(self);
    gchar* library = g_build_filename(folder, "qb-webview-egl-none.so", nullptr);
    g_free(folder);
    g_free(self);
    // Named alone, a library that libglvnd could not load would leave WebKit with no EGL at all (its web process
    // would end): so it is loaded here first, and kept.
    void* loaded = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr || dlsym(loaded, "__egl_Main") == nullptr)
    {
        g_free(library);
        return;
    }
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "file_format_version");
    json_builder_add_string_value(b, "1.0.0");
    json_builder_set_member_name(b, "ICD");
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "library_path");
    json_builder_add_string_value(b, library);
    json_builder_end_object(b);
    json_builder_end_object(b);
    JsonNode* root = json_builder_get_root(b);
    gchar* text = json_to_string(root, FALSE);
    json_node_unref(root);
    g_object_unref(b);
    // Named after the library's place: helpers of different installations (a host loading two formats of the
    // plugin) may share a data folder, and each keeps pointing at its own library.
    gchar* name = g_strdup_printf("qb-webview-egl-none-%08x.json", g_str_hash(library));
    g_free(library);

    const char* base = dataDir != nullptr && dataDir[0] != 0 ? dataDir : g_get_user_runtime_dir();
    gchar* file = g_build_filename(base, name, nullptr);
    g_free(name);
    gchar* written = nullptr;
    bool ok = g_file_get_contents(file, &written, nullptr, nullptr) && std::strcmp(written, text) == 0;
    if (!ok) ok = g_mkdir_with_parents(base, 0700) == 0 && g_file_set_contents(file, text, -1, nullptr);
    if (ok) setenv("__EGL_VENDOR_LIBRARY_FILENAMES", file, 1);
    g_free(written);
    g_free(file);
    g_free(text);
}

// Without a session bus to be found (no address in the environment, no bus socket in the runtime folder), GLib and
// libdbus would try to start one with dbus-launch each time GTK, WebKit or WebKit's processes look for it (three
// times or more as a page opens, each a fork of a large process and a wait): about 100-200 ms of the first page's
// opening on a loaded machine, and possibly a stray bus daemon left behind. With nothing to connect to, the address
// "disabled:" makes them fail at once instead; nothing is lost, as a bus started so would serve no one (no screen
// reader listens on it). A session that has a bus is left alone.
void noBusAutolaunch()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != 0) return;
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool found = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    if (!found) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// --- the pages' resources -----------------------------------------------------------------------------------------

void finishRequest(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* bytes)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, (guint)status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const gint64 view = viewIdOf(webkit_uri_scheme_request_get_web_view(request));
    if (uri == nullptr || std::strncmp(uri, kRoot, std::strlen(kRoot)) != 0 || view == 0)
    {
        GBytes* empty = g_bytes_new(nullptr, 0);
        finishRequest(request, 404, "text/plain", empty);
        g_bytes_unref(empty);
        return;
    }
    const guint64 id = helper.nextRequest++;
    helper.pending[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    traceLine("resource", uri, std::strlen(uri));
    JsonBuilder* b = beginHeader("resource", view);
    json_builder_set_member_name(b, "req");
    json_builder_add_int_value(b, (gint64)id);
    json_builder_set_member_name(b, "path");
    json_builder_add_string_value(b, uri + std::strlen(kRoot));
    endHeader(b);
}

void answerRequest(JsonObject* header, const char* body, size_t bodyLen)
{
    const guint64 id = (guint64)memberInt(header, "req", 0);
    const auto it = helper.pending.find(id);
    if (it == helper.pending.end()) return;
    WebKitURISchemeRequest* request = it->second;
    helper.pending.erase(it);
    const bool found = memberBool(header, "found", false);
    const char* mime = memberString(header, "mime", "application/octet-stream");
    GBytes* bytes = g_bytes_new(found ? body : nullptr, found ? bodyLen : 0);
    finishRequest(request, found ? 200 : 404, found ? mime : "text/plain", bytes);
    g_bytes_unref(bytes);
    g_object_unref(request);
}

// --- the pages' events ----------------------------------------------------------------------------------------------

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer viewId)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const size_t len = std::strlen(text);
    traceLine("page>", text, len);
    JsonBuilder* b = beginHeader("event", (gint64)GPOINTER_TO_SIZE(viewId));
    endHeader(b, text, len);
    g_free(text);
}

struct Evaluation
{
    gint64 view;
    gint64 req;
    bool traced;
};

void onEvaluated(GObject* source, GAsyncResult* res, gpointer data)
{
    auto* ev = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
    std::string json = "null";
    std::string message;
    if (value != nullptr)
    {
        if (!jsc_value_is_undefined(value))
        {
            gchar* text = jsc_value_to_json(value, 0);
            if (text != nullptr) json = text;
            g_free(text);
        }
        g_object_unref(value);
    }
    else
    {
        message = error != nullptr ? error->message : "evaluation failed";
        g_clear_error(&error);
    }
    if (ev->traced)
    {
        const std::string line = message.empty() ? "listeners=" + json : "error " + message;
        traceLine("delivered", line.data(), line.size());
    }
    if (ev->req > 0 && !helper.quitting)
    {
        JsonBuilder* b = beginHeader("evaluated", ev->view);
        json_builder_set_member_name(b, "req");
        json_builder_add_int_value(b, ev->req);
        json_builder_set_member_name(b, "ok");
        json_builder_add_boolean_value(b, message.empty());
        json_builder_set_member_name(b, "error");
        json_builder_add_string_value(b, message.c_str());
        endHeader(b, json.data(), json.size());
    }
    delete ev;
}

void evaluate(View& view, JsonObject* header, const char* body, size_t bodyLen)
{
    const gint64 req = memberInt(header, "req", 0);
    const char* traceAs = memberString(header, "trace", "");
    const bool traced = helper.trace != nullptr && traceAs[0] != 0;
    if (traced) traceLine("to-page", body, bodyLen);
    if (req == 0 && !traced)
    {
        webkit_web_view_evaluate_javascript(view.web, body, (gssize)bodyLen, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        return;
    }
    webkit_web_view_evaluate_javascript(view.web, body, (gssize)bodyLen, nullptr, nullptr, nullptr, onEvaluated,
                                        new Evaluation{view.id, req, traced});
}

// --- navigation -----------------------------------------------------------------------------------------------------

bool withinRoot(const char* uri)
{
    return uri != nullptr && std::strncmp(uri, kRoot, std::strlen(kRoot)) == 0;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && withinRoot(uri))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED) traceLine("step", "load started", 12);
    if (event == WEBKIT_LOAD_COMMITTED) traceLine("step", "load committed", 14);
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(web);
    traceLine("loaded", uri != nullptr ? uri : "", uri != nullptr ? std::strlen(uri) : 0);
    JsonBuilder* b = beginHeader("loaded", viewIdOf(web));
    json_builder_set_member_name(b, "url");
    json_builder_add_string_value(b, uri != nullptr ? uri : "");
    endHeader(b);
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    // The views share their web process: when it is gone, so are all their pages.
    traceLine("gone", "web process", 11);
    quit();
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE; // a plugin face has no Back, Reload or Inspect
}

// The face's near-black, also behind the page while it loads: no frame of the window is ever white.
constexpr GdkRGBA kBackground{5.0 / 255.0, 5.0 / 255.0, 6.0 / 255.0, 1.0};

void styleBackground()
{
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window, plug { background-color: #050506; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// A new view and its plug; tells the host the plug's window. A view joins the web process of a view that is already
// open, so further editors cost a page, not a process.
void openView(gint64 id, bool bridge)
{
    if (id <= 0 || helper.views.count(id) != 0) return;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::qbBridge", G_CALLBACK(onScriptMessage),
                     GSIZE_TO_POINTER((gsize)id));
    webkit_user_content_manager_register_script_message_handler(content, "qbBridge");
    if (bridge)
    {
        WebKitUserScript* script =
            webkit_user_script_new(kBackendScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    WebKitWebView* related = helper.views.empty() ? nullptr : helper.views.begin()->second.web;
    View view;
    view.id = id;
    view.web = WEBKIT_WEB_VIEW(related != nullptr
                                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content, "settings", helper.settings, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context,
                                                  "user-content-manager", content, "settings", helper.settings,
                                                  nullptr));
    g_object_unref(content);
    webkit_web_view_set_background_color(view.web, &kBackground);
    g_signal_connect(view.web, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view.web, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(view.web, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    g_signal_connect(view.web, "context-menu", G_CALLBACK(onContextMenu), nullptr);

    view.plug = gtk_plug_new(0);
    gtk_container_add(GTK_CONTAINER(view.plug), GTK_WIDGET(view.web));
    // A plug whose editor has gone is asked to close like a window; it stays until the host closes its view.
    g_signal_connect(view.plug, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                     nullptr);
    // Shown only while an editor embeds it: a page prepared in the background, or left by its editor, is hidden,
    // so WebKit stops its animation frames (it loads and runs its scripts all the same).
    g_signal_connect(view.plug, "notify::embedded", G_CALLBACK(+[](GObject* plug, GParamSpec*, gpointer) {
                         if (gtk_plug_get_embedded(GTK_PLUG(plug)))
                             gtk_widget_show_all(GTK_WIDGET(plug));
                         else
                             gtk_widget_hide(GTK_WIDGET(plug));
                     }),
                     nullptr);
    gtk_widget_show(GTK_WIDGET(view.web));
    gtk_widget_realize(view.plug);
    gtk_widget_grab_focus(GTK_WIDGET(view.web));
    helper.views[id] = view;
    traceLine("opened", related != nullptr ? "beside another" : "first", related != nullptr ? 14 : 5);

    JsonBuilder* b = beginHeader("plug", id);
    json_builder_set_member_name(b, "xid");
    json_builder_add_int_value(b, (gint64)gtk_plug_get_id(GTK_PLUG(view.plug)));
    endHeader(b);
}

void closeView(gint64 id)
{
    const auto it = helper.views.find(id);
    if (it == helper.views.end()) return;
    GtkWidget* plug = it->second.plug;
    helper.views.erase(it);
    gtk_widget_destroy(plug); // its web view with it
}

// --- the channel to the host ----------------------------------------------------------------------------------------

uint32_t readLength(const std::string& s, size_t at)
{
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= (uint32_t)(unsigned char)s[at + (size_t)i] << (8 * i);
    return n;
}

void handleFrame(const char* headerText, size_t headerLen, const char* body, size_t bodyLen)
{
    // The editor's headers are flat objects. json-glib reads nesting by recursion, without a limit (100,000 levels
    // overflow the stack), so a header with more opening brackets than any real one could hold is not read at all.
    if (std::count_if(headerText, headerText + headerLen, [](char c) { return c == '[' || c == '{'; }) >
        kMaxHeaderBrackets)
        return;
    // An empty or blank header parses without error to no root at all.
    JsonParser* parser = json_parser_new();
    JsonNode* root = json_parser_load_from_data(parser, headerText, (gssize)headerLen, nullptr)
                         ? json_parser_get_root(parser)
                         : nullptr;
    if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root))
    {
        g_object_unref(parser);
        return;
    }
    JsonObject* header = json_node_get_object(root);
    const std::string op = memberString(header, "op", "");
    const gint64 id = memberInt(header, "view", 0);
    const auto view = helper.views.find(id);
    const bool known = view != helper.views.end();
    if (op == "open")
        openView(id, memberBool(header, "bridge", true));
    else if (op == "close")
        closeView(id);
    else if (op == "go" && known)
    {
        const char* url = memberString(header, "url", "");
        if (withinRoot(url)) webkit_web_view_load_uri(view->second.web, url);
    }
    else if (op == "eval" && known)
        evaluate(view->second, header, body, bodyLen);
    else if (op == "reply")
        answerRequest(header, body, bodyLen);
    else if (op == "quit")
        quit();
    g_object_unref(parser);
}

// Handles every whole frame in the inbox and keeps the rest for later. Returns false when the helper is to stop (a
// frame too large to be the editor's, or a "quit").
bool takeFrames()
{
    for (;;)
    {
        if (helper.inbox.size() < 4) return true;
        const uint32_t headerLen = readLength(helper.inbox, 0);
        if (headerLen > kMaxHeader)
        {
            quit();
            return false;
        }
        if (helper.inbox.size() < 8 + (size_t)headerLen) return true;
        const uint32_t bodyLen = readLength(helper.inbox, 4 + headerLen);
        if (bodyLen > kMaxBody)
        {
            quit();
            return false;
        }
        const size_t total = 8 + (size_t)headerLen + bodyLen;
        if (helper.inbox.size() < total) return true;
        const std::string frame = helper.inbox.substr(0, total);
        helper.inbox.erase(0, total);
        handleFrame(frame.data() + 4, headerLen, frame.data() + 8 + headerLen, bodyLen);
        if (helper.quitting) return false;
    }
}

gboolean onChannel(GIOChannel*, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) != 0)
    {
        char buffer[65536];
        const ssize_t n = recv(helper.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            helper.inbox.append(buffer, (size_t)n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        {
            quit();
            return G_SOURCE_REMOVE;
        }
        return takeFrames() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    quit();
    return G_SOURCE_REMOVE;
}

void onTerminate(int)
{
    _exit(0);
}

} // namespace

// A fuzzer compiles this file without its main, to feed takeFrames() without a display or a channel.
#ifndef QB_WEBVIEW_HELPER_NO_MAIN
int main(int argc, char** argv)
{
    int fd = -1;
    const char* dataDir = nullptr;
    pid_t parent = 0;
    bool printRendering = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--rendering") == 0)
            printRendering = true;
        else if (i + 1 >= argc)
            break;
        else if (std::strcmp(argv[i], "--fd") == 0)
            fd = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--data") == 0)
            dataDir = argv[++i];
        else if (std::strcmp(argv[i], "--parent") == 0)
            parent = (pid_t)std::atoi(argv[++i]);
    }
    gdk_set_allowed_backends("x11");
    if (printRendering)
    {
        if (Display* x = XOpenDisplay(nullptr))
            XCloseDisplay(x);
        else
        {
            std::fprintf(stderr, "qb-webview-helper: no X11 display\n");
            return 3;
        }
        chooseRendering(true);
        return 0;
    }
    if (fd < 3)
    {
        std::fprintf(stderr, "usage: qb-webview-helper --fd N --data DIR (started by the plugin's editor)\n");
        return 2;
    }
    helper.fd = fd;
    close_range((unsigned)fd + 1, ~0u, 0); // nothing else of the host's leaks into WebKit's processes

    // End with the parent, and ignore a closed channel's SIGPIPE: every write checks for failure itself.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGPIPE, SIG_IGN);
    if (parent > 0 && getppid() != parent) return 0; // the editor's process is already gone

    // Test and measurement aid: the steps of the start-up, timed like every other line of the trace.
    if (const char* tracePath = std::getenv("QB_WEBVIEW_TRACE"); tracePath != nullptr && tracePath[0] != 0)
        helper.trace = std::fopen(tracePath, "a");
    traceLine("step", "main", 4);

    noBusAutolaunch();
    const bool hardware = chooseRendering(false);
    if (!hardware) useEglWithoutOpenGl(dataDir);
    traceLine("step", "rendering", 9);
    if (!gtk_init_check(&argc, &argv))
    {
        std::fprintf(stderr, "qb-webview-helper: no X11 display\n");
        return 3;
    }
    traceLine("step", "gtk", 3);
    styleBackground();

    WebKitWebsiteDataManager* data = nullptr;
    if (dataDir != nullptr && dataDir[0] != 0)
    {
        gchar* cache = g_build_filename(dataDir, "Cache", nullptr);
        data = webkit_website_data_manager_new("base-data-directory", dataDir, "base-cache-directory", cache, nullptr);
        g_free(cache);
    }
    else
        data = webkit_website_data_manager_new_ephemeral();
    helper.context = webkit_web_context_new_with_website_data_manager(data);
    // A memory cache, so that the files the page's preload scanner fetched serve its parser: without one WebKit
    // fetches each script again, in turn, as the parser reaches it.
    webkit_web_context_set_cache_model(helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(helper.context, kScheme, onSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(helper.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    helper.settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(helper.settings, hardware
                                                                          ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                          : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(helper.settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(helper.settings, FALSE);
    webkit_settings_set_enable_webgl(helper.settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(helper.settings, helper.trace != nullptr);

    traceLine("step", "context", 7);
    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_add_watch(channel, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), onChannel, nullptr);

    // Ready for views.
    traceLine("started", hardware ? "hardware" : "software", 8);
    JsonBuilder* b = beginHeader("started", 0);
    json_builder_set_member_name(b, "hardware");
    json_builder_add_boolean_value(b, hardware);
    endHeader(b);

    if (!helper.quitting) gtk_main();

    // Answer what is still open, then leave without tearing WebKit down piece by piece: its processes end with us.
    for (auto& entry : helper.pending) g_object_unref(entry.second);
    helper.pending.clear();
    if (helper.trace != nullptr) std::fclose(helper.trace);
    shutdown(fd, SHUT_RDWR);
    _exit(0);
}
#endif
