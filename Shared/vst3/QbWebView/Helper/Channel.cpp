/*
 * Reads the editor's frames from the socket into helper.inbox, cuts whole frames off its front and
 * obeys each header's "op" on its view, and writes frames back. onChannel appends what recv
 * returns, takeFrames cuts frames and passes them to handleFrame, and beginHeader and endHeader
 * build a JSON header that sendFrame wraps with a body and writes whole. A failed write, a
 * malformed frame or a closed socket ends in quit(). Header members are read through type-checked
 * getters that return a default when a member is absent or of another type.
 */
#include "Channel.h"

#include "QbWebView/HelperWire.h"
#include "State.h"
#include "Views.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>

namespace qb::webhelper
{
namespace
{
// A send interrupted by a signal is retried, and a partial send moves past the bytes that went
// out; zero or any other error gives false. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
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

// Header and body are laid out in one buffer so that a single writeAll sends the frame. The root
// is released here, but the caller keeps ownership of the builder.
void sendFrame(JsonBuilder* header, const char* body, size_t bodyLen)
{
    JsonNode* root = json_builder_get_root(header);
    gchar* text = json_to_string(root, FALSE);
    const size_t headerLen = std::strlen(text);
    std::string frame(wire::frameBytes(headerLen, bodyLen), '\0');
    wire::writeFrame(frame.data(), text, headerLen, body, bodyLen);
    g_free(text);
    json_node_unref(root);
    if (!writeAll(frame.data(), frame.size())) quit();
}

// Every '[' and '{' counts, including those inside string values, so a header whose text alone
// holds more than the limit is dropped as well.
void handleFrame(const char* headerText, size_t headerLen, const char* body, size_t bodyLen)
{
    // Too deep for json-glib (see kMaxHeaderBrackets): not read.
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
    // A missing op reads as "", which matches no branch, and a missing or non-integer view reads
    // as 0. Only "go" and "eval" need the view to exist already.
    const std::string op = memberString(header, "op", "");
    const gint64 id = memberInt(header, "view", 0);
    const auto view = helper.views.find(id);
    const bool known = view != helper.views.end();
    if (op == "open")
        openView(id, memberBool(header, "bridge", true));
    else if (op == "close")
        closeView(id);
    else if (op == "go" && known)
        go(view->second, memberString(header, "url", ""));
    else if (op == "eval" && known)
        evaluate(view->second, header, body, bodyLen);
    else if (op == "reply")
        answerRequest(header, body, bodyLen);
    else if (op == "quit")
        quit();
    // Freed only after dispatch, because memberString hands back pointers into the parsed tree.
    g_object_unref(parser);
}
} // namespace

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

void endHeader(JsonBuilder* b, const char* body, size_t bodyLen)
{
    json_builder_end_object(b);
    sendFrame(b, body, bodyLen);
    g_object_unref(b);
}

// For example, an inbox holding one and a half frames has the whole one cut and handled; the next
// cut returns more, and the half frame stays for the next read.
bool takeFrames()
{
    for (;;)
    {
        wire::FrameView frame;
        const auto cut = wire::cutFrame(helper.inbox.data(), helper.inbox.size(), frame);
        if (cut == wire::Cut::more) return true;
        if (cut == wire::Cut::malformed)
        {
            quit();
            return false;
        }
        // Handled from a copy: a frame's handling may read more into the inbox.
        const auto headerAt = (size_t)(frame.header - helper.inbox.data());
        const auto bodyAt = (size_t)(frame.body - helper.inbox.data());
        const std::string bytes = helper.inbox.substr(0, frame.totalBytes);
        helper.inbox.erase(0, frame.totalBytes);
        handleFrame(bytes.data() + headerAt, frame.headerBytes, bytes.data() + bodyAt, frame.bodyBytes);
        if (helper.quitting) return false;
        watchEmbedding(true);
    }
}

gboolean onChannel(GIOChannel*, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) != 0)
    {
        char buffer[65536];
        const ssize_t n = recv(helper.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // On EAGAIN or EINTR nothing is appended, and takeFrames finds only what was already
        // there.
        if (n > 0)
            helper.inbox.append(buffer, (size_t)n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        {
            quit();
            return G_SOURCE_REMOVE;
        }
        return takeFrames() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    // Any wake-up without readable data, such as a hang-up or an error, ends the helper.
    quit();
    return G_SOURCE_REMOVE;
}

} // namespace qb::webhelper
