// qb-webview-helper: shows the editors' pages in WebKitGTK views, each inside a GtkPlug, on behalf of the editors of
// one other process (the plugin host). GTK never runs inside the host: each editor embeds its plug with XEmbed, and
// the host speaks to the helper over one stream socket (QbWebView/HelperWire.h is the frame format, Channel.h this end
// of it, QbWebView/HelperProcess.h the other) and the helper shows its views (Views.h). All views share one web context
// and, where they can, one web process. This file is the start-up: how pages are drawn, then GTK and WebKit.
//
//   qb-webview-helper --fd N --data DIR [--parent PID] [--keep-alive MS]
//   qb-webview-helper --rendering     (prints how pages would be drawn on this display, and why)
//
// The helper quits when the channel closes, the parent process dies, or no editor has embedded any of its pages for
// the keep-alive time (see watchEmbedding in Views.h). Everything runs on GTK's main thread.
#include <gtk/gtk.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>

#include <GL/glx.h>
#include <GL/glxext.h>
#include <gdk/gdkx.h>

#include "Channel.h"
#include "Rendering.h"
#include "Sight.h"
#include "State.h"
#include "Views.h"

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

using namespace qb::webhelper;

namespace
{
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

void onTerminate(int)
{
    _exit(0);
}

} // namespace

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
        else if (std::strcmp(argv[i], "--keep-alive") == 0)
            helper.keepAliveMs = std::max(0, std::atoi(argv[++i]));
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
    watchSight();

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
    servePages(helper.context);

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
    watchEmbedding(); // no page is embedded yet

    // Ready for views.
    traceLine("started", hardware ? "hardware" : "software", 8);
    JsonBuilder* b = beginHeader("started", 0);
    json_builder_set_member_name(b, "hardware");
    json_builder_add_boolean_value(b, hardware);
    endHeader(b);

    if (!helper.quitting) gtk_main();

    // Answer what is still open, then leave without tearing WebKit down piece by piece: its processes end with us.
    dropRequests();
    if (helper.trace != nullptr) std::fclose(helper.trace);
    shutdown(fd, SHUT_RDWR);
    _exit(0);
}
