// Fuzzes the web view helper's reading of frames from the editor (the helper's own program, compiled here without its
// main): any bytes as they could arrive on the channel, split into frames and obeyed, with no page shown. Rules:
// nothing crashes, throws or trips a sanitizer, and json-glib is never handed a member it does not hold (its warnings
// of misuse end the run as failures). WebKit's own warnings about the missing view are expected here and kept quiet.
#define QB_WEBVIEW_HELPER_NO_MAIN
#include "QbWebView/Helper/main.cpp"

#include <cstdlib>

namespace
{
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void misuse(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
{
    std::fprintf(stderr, "fuzz rule broken: %s: %s\n", domain != nullptr ? domain : "", message);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_log_set_handler("WebKit", (GLogLevelFlags)(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), quiet, nullptr);
    g_log_set_handler("Json", (GLogLevelFlags)(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), misuse, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    helper.inbox.assign(reinterpret_cast<const char*>(data), size);
    takeFrames();
    helper.inbox.clear();
    helper.quitting = false;
    return 0;
}
