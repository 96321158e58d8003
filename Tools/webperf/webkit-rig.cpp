// webkit-rig: a page in a bare WebKitGTK window set up as the editor's web view helper sets up its view (hardware
// acceleration off, no WebGL, no developer extras), for measuring what the web engine costs while the page runs.
// A script installed at document start stands in for the plugin (see webkit-cpu.js). Prints "loaded" once the page
// has loaded, then, after SECONDS more, the result of REPORT_SCRIPT (the body of an async function; empty: none) and
// quits.
//   webkit-rig URL WIDTH HEIGHT START_SCRIPT_FILE SECONDS [REPORT_SCRIPT_FILE]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string reportScript;
double seconds = 10;

std::string readFile(const char* path)
{
    gchar* text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, nullptr)) return {};
    std::string s(text);
    g_free(text);
    return s;
}

void onReport(GObject* view, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr)
    {
        std::printf("report failed: %s\n", error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
    else
    {
        gchar* text = jsc_value_to_string(value);
        std::printf("report %s\n", text);
        g_free(text);
        g_object_unref(value);
    }
    std::fflush(stdout);
    gtk_main_quit();
}

gboolean onDone(gpointer view)
{
    if (reportScript.empty())
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), reportScript.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, onReport, nullptr);
    return G_SOURCE_REMOVE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded\n");
    std::fflush(stdout);
    g_timeout_add((guint)(seconds * 1000), onDone, view);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7)
    {
        std::fprintf(stderr, "usage: webkit-rig URL WIDTH HEIGHT START_SCRIPT_FILE SECONDS [REPORT_SCRIPT_FILE]\n");
        return 64;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv))
    {
        std::fprintf(stderr, "no display\n");
        return 4;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const std::string startScript = readFile(argv[4]);
    seconds = std::atof(argv[5]);
    if (argc == 7) reportScript = readFile(argv[6]);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(startScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The helper's settings.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                              settings, nullptr));
    gtk_widget_set_size_request(view, width, height);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    gtk_widget_show_all(window);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
