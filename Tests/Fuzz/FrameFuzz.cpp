// Fuzzes the web view helper's reading of frames from the editor (the helper's channel and views, as the helper links
// them): any bytes as they could arrive on the channel, split into frames and obeyed, with no page shown (inputs that
// would open a view are passed over). Rules:
// nothing crashes, throws or trips a sanitizer, and json-glib is never handed a member it does not hold (its warnings
// of misuse end the run as failures). WebKit's own warnings about the missing view are expected here and kept quiet.
#include "Channel.h"
#include "QbWebView/HelperWire.h"
#include "State.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace qb::webhelper;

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

// Whether any whole frame of the input asks for a new view ("open"): that makes a window and a web view, which needs a
// display and WebKit's processes, not the reading this fuzzer is about. Read with the helper's own parser and reader.
bool opensAView(const std::string& bytes)
{
    qb::wire::FrameView frame;
    for (size_t at = 0; qb::wire::cutFrame(bytes.data() + at, bytes.size() - at, frame) == qb::wire::Cut::frame;
         at += frame.totalBytes)
    {
        JsonParser* parser = json_parser_new();
        bool open = false;
        if (frame.headerBytes > 0 && json_parser_load_from_data(parser, frame.header, (gssize)frame.headerBytes, nullptr))
        {
            JsonNode* root = json_parser_get_root(parser);
            if (root != nullptr && JSON_NODE_HOLDS_OBJECT(root))
                open = std::strcmp(memberString(json_node_get_object(root), "op", ""), "open") == 0;
        }
        g_object_unref(parser);
        if (open) return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    helper.inbox.assign(reinterpret_cast<const char*>(data), size);
    if (opensAView(helper.inbox)) return 0;
    takeFrames();
    helper.inbox.clear();
    helper.quitting = false;
    return 0;
}
