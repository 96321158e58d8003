// webkit_probe: opens a page in WebKitGTK (the engine the plugin's web view uses) at a given window size, with a
// script installed at document start (the stand-in backend), then runs a check script as the body of an async
// function once the page has loaded, and prints the string it returns. Exit 0 on a result, 2 on a script error,
// 3 when nothing came back in time.
//   webkit_probe URL WIDTH HEIGHT START_SCRIPT_FILE CHECK_SCRIPT_FILE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
int exitCode = 3;
std::string checkScript;

std::string readFile(const char* path)
{
    gchar* text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, nullptr)) return {};
    std::string s(text);
    g_free(text);
    return s;
}

void onResult(GObject* view, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr)
    {
        std::fprintf(stderr, "check script failed: %s\n", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        exitCode = 2;
    }
    else
    {
        gchar* text = jsc_value_to_string(value);
        std::printf("%s\n", text);
        g_free(text);
        g_object_unref(value);
        exitCode = 0;
    }
    gtk_main_quit();
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(view, checkScript.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   onResult, nullptr);
}

gboolean onTimeout(gpointer)
{
    std::fprintf(stderr, "no result in time\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: webkit_probe URL WIDTH HEIGHT START_SCRIPT_FILE CHECK_SCRIPT_FILE\n");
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
    checkScript = readFile(argv[5]);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(startScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_widget_set_size_request(view, width, height);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    gtk_widget_show_all(window);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    // A guard against a page that never answers, not a measure of speed: a loaded two-core machine has taken 24 s.
    g_timeout_add(90000, onTimeout, nullptr);
    gtk_main();
    return exitCode;
}
