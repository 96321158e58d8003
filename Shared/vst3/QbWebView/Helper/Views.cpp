/*
 * Runs each page in a WebKit web view inside a GtkPlug and carries its traffic to and from the
 * editor. openView builds a view with its own content manager, joins it to an open view's web
 * process where one exists, and sends the editor the plug's window id. The page scheme's requests
 * are held in helper.pending under fresh ids and sent out as "resource"; answerRequest finishes
 * them with the editor's bytes. Script messages, finished loads and, on request, evaluation
 * results go out as frames. The plug's embedding shows or hides the view, and also drives both the
 * keep-alive clock and the sight decisions.
 */
#include "Views.h"

#include "Channel.h"
#include "QbBridgeScript.h"
#include "QbWebView/HelperWire.h"
#include "Sight.h"

#include <gtk/gtkx.h>

#include <cstring>
#include <string>

namespace qb::webhelper
{
namespace
{
// No network: the page may use its own origin, inline styles and scripts, data: and blob: URLs, nothing else.
constexpr const char* kPolicy = "default-src juce: data: blob: 'unsafe-inline' 'unsafe-eval'; "
                                "connect-src juce: data: blob:; form-action 'none'";

// A linear search over the open views. 0 means no view holds this web view, since openView never
// opens an id of 0 or below.
gint64 viewIdOf(WebKitWebView* web)
{
    for (const auto& [id, view] : helper.views)
        if (view.web == web) return id;
    return 0;
}

// Every response, found or not, carries the same policy and no-store headers. Any status other
// than 200 is labelled "Not Found". The caller keeps its own reference to bytes; the response and
// stream made here are released here.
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
    // Requests outside the page root, or from a web view that is no longer open, never reach the
    // editor: they are answered at once with an empty 404.
    if (!wire::withinPageRoot(uri) || view == 0)
    {
        GBytes* empty = g_bytes_new(nullptr, 0);
        finishRequest(request, 404, "text/plain", empty);
        g_bytes_unref(empty);
        return;
    }
    // The counter starts at 1, so request id 0 is never pending; an answer that lacks "req" (read
    // as 0) finds nothing.
    const guint64 id = helper.nextRequest++;
    // The extra reference keeps the request alive until answerRequest or dropRequests lets it go.
    helper.pending[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    traceLine("resource", uri, std::strlen(uri));
    JsonBuilder* b = beginHeader("resource", view);
    json_builder_set_member_name(b, "req");
    json_builder_add_int_value(b, (gint64)id);
    json_builder_set_member_name(b, "path");
    // The path sent is the URI with the first strlen(wire::pageRoot) characters cut off.
    json_builder_add_string_value(b, uri + std::strlen(wire::pageRoot));
    endHeader(b);
}

// The view id comes from the signal's user data set in openView, not from the web view. Messages
// that are not strings are dropped; string text goes out unchanged as the body of an "event".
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

// Allocated in evaluate for each evaluation that needs a callback, and deleted at the end of
// onEvaluated.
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
    // The body is "null" for an undefined result, a failed evaluation, or a value that cannot be
    // turned into JSON.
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
        // An empty message means success; a failure always gets a non-empty message, even when
        // WebKit gives no error.
        message = error != nullptr ? error->message : "evaluation failed";
        g_clear_error(&error);
    }
    if (ev->traced)
    {
        const std::string line = message.empty() ? "listeners=" + json : "error " + message;
        traceLine("delivered", line.data(), line.size());
    }
    // A traced evaluation with req 0 is only logged. Once the helper is quitting, no answer is
    // sent.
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

// Responses are left to WebKit's default (FALSE). Navigation actions are allowed only under the
// page root; every other decision, including new-window actions, is ignored. TRUE tells WebKit the
// decision has been made.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && wire::withinPageRoot(uri))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED) traceLine("step", "load started", 12);
    if (event == WEBKIT_LOAD_COMMITTED) traceLine("step", "load committed", 14);
    // Load start and commit are only traced; only a finished load is reported to the editor.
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
} // namespace

// The scheme's handler is registered for the whole context, so every view's page requests pass
// through onSchemeRequest.
void servePages(WebKitWebContext* context)
{
    webkit_web_context_register_uri_scheme(context, wire::pageScheme, onSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, wire::pageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, wire::pageScheme);
}

// The colour matches kBackground (5, 5, 6). It is added for the whole screen at application
// priority; the screen keeps its own reference to the provider, so the local one can be dropped.
void styleBackground()
{
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window, plug { background-color: #050506; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// An unknown or already answered id is ignored. The entry is removed before the request is
// finished. A not-found answer is an empty text/plain 404, whatever body came; a found one without
// "mime" is served as application/octet-stream.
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

// The held references are only released; the requests are not answered.
void dropRequests()
{
    for (auto& entry : helper.pending) g_object_unref(entry.second);
    helper.pending.clear();
}

// Tracing needs both an open trace file and a non-empty "trace" member. For example, req 7 makes
// an Evaluation{view.id, 7, false}, and the result goes back as "evaluated" with req 7. With req 0
// and no tracing, the script runs without any callback.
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

// Any embedded plug cancels the clock. With none embedded and heard set, a running clock restarts:
// with keepAliveMs 30000 and a frame at 20 s, the helper ends 30 s after that frame. A keepAliveMs
// of 0 or less never starts a clock.
void watchEmbedding(bool heard)
{
    bool embedded = false;
    for (const auto& entry : helper.views) embedded = embedded || gtk_plug_get_embedded(GTK_PLUG(entry.second.plug));
    if (embedded)
    {
        if (helper.alone != 0) g_source_remove(helper.alone);
        helper.alone = 0;
        return;
    }
    if (heard && helper.alone != 0)
    {
        g_source_remove(helper.alone);
        helper.alone = 0;
    }
    if (helper.alone != 0 || helper.keepAliveMs <= 0) return;
    helper.alone = g_timeout_add((guint)helper.keepAliveMs,
                                 [](gpointer) -> gboolean
                                 {
                                     // The source is cleared before quitting so that a later
                                     // watchEmbedding does not remove a source that has already
                                     // finished.
                                     helper.alone = 0;
                                     traceLine("step", "alone", 5);
                                     quit();
                                     return G_SOURCE_REMOVE;
                                 },
                                 nullptr);
}

void go(View& view, const char* url)
{
    // A URL outside the page root is dropped without a word to the editor.
    if (wire::withinPageRoot(url)) webkit_web_view_load_uri(view.web, url);
}

void openView(gint64 id, bool bridge)
{
    // A view joins the web process of a view that is already open, so further editors cost a page, not a process.
    if (id <= 0 || helper.views.count(id) != 0) return;
    // Each view gets its own content manager, so its script messages carry its own id as user
    // data.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::qbBridge", G_CALLBACK(onScriptMessage),
                     GSIZE_TO_POINTER((gsize)id));
    webkit_user_content_manager_register_script_message_handler(content, "qbBridge");
    if (bridge)
    {
        WebKitUserScript* script =
            webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // The related view is the open view with the smallest id. Only the first view is given the
    // context directly; related views take theirs from it.
    WebKitWebView* related = helper.views.empty() ? nullptr : helper.views.begin()->second.web;
    View view;
    view.id = id;
    view.web = WEBKIT_WEB_VIEW(
        related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                          content, "settings", helper.settings, nullptr)
                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context, "user-content-manager",
                                          content, "settings", helper.settings, nullptr));
    g_object_unref(content);
    webkit_web_view_set_background_color(view.web, &kBackground);
    g_signal_connect(view.web, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view.web, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(view.web, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    g_signal_connect(view.web, "context-menu", G_CALLBACK(onContextMenu), nullptr);

    // The plug starts unembedded and hidden until an editor embeds it by the id sent below.
    view.plug = gtk_plug_new(0);
    gtk_container_add(GTK_CONTAINER(view.plug), GTK_WIDGET(view.web));
    // A plug whose editor has gone is asked to close like a window; it stays until the host closes its view.
    g_signal_connect(view.plug, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                     nullptr);
    // Shown only while an editor embeds it: a page prepared in the background, or left by its editor, is hidden,
    // so WebKit stops its animation frames (it loads and runs its scripts all the same).
    g_signal_connect(view.plug, "notify::embedded",
                     G_CALLBACK(+[](GObject* plug, GParamSpec*, gpointer)
                                {
                                    // The view is shown when embedded and hidden otherwise; then
                                    // the keep-alive clock and every view's sight are decided
                                    // again.
                                    if (gtk_plug_get_embedded(GTK_PLUG(plug)))
                                        gtk_widget_show_all(GTK_WIDGET(plug));
                                    else
                                        gtk_widget_hide(GTK_WIDGET(plug));
                                    watchEmbedding();
                                    lookAgain();
                                }),
                     nullptr);
    // The editor maps the plug's window some time after embedding it (and unmaps it with its own): each time, the view's
    // sight is decided again.
    const auto mapped = +[](GtkWidget*, GdkEvent*, gpointer) -> gboolean
    {
        lookAgain();
        return FALSE;
    };
    g_signal_connect(view.plug, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(view.plug, "unmap-event", G_CALLBACK(mapped), nullptr);
    gtk_widget_show(GTK_WIDGET(view.web));
    // The plug is realized now, so it has its window before its id is sent.
    gtk_widget_realize(view.plug);
    gtk_widget_grab_focus(GTK_WIDGET(view.web));
    // A copy of the view is stored before the editor hears of it; the map's entry is the one that
    // later lookups change.
    helper.views[id] = view;
    traceLine("opened", related != nullptr ? "beside another" : "first", related != nullptr ? 14 : 5);

    JsonBuilder* b = beginHeader("plug", id);
    json_builder_set_member_name(b, "xid");
    json_builder_add_int_value(b, (gint64)gtk_plug_get_id(GTK_PLUG(view.plug)));
    endHeader(b);
}

// An unknown id is ignored. The view leaves the map before its plug is destroyed, so
// watchEmbedding and lookAgain no longer count it.
void closeView(gint64 id)
{
    const auto it = helper.views.find(id);
    if (it == helper.views.end()) return;
    GtkWidget* plug = it->second.plug;
    helper.views.erase(it);
    gtk_widget_destroy(plug); // its web view with it
    watchEmbedding();
    lookAgain();
}

} // namespace qb::webhelper
