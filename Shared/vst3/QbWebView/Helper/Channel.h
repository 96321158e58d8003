// The web view helper's end of the channel to the editor (frames as QbWebView/HelperWire.h writes them): frames read
// and obeyed, frames written. GTK's main thread.
#pragma once

#include <json-glib/json-glib.h>

#include <cstddef>

namespace qb::webhelper
{

// The editor's headers are flat objects. json-glib reads nesting by recursion, without a limit (100,000 levels overflow
// the stack), so a header with more opening brackets than any real one could hold is not read at all.
constexpr long kMaxHeaderBrackets = 64;

// Members of a header read with their type checked: a member of another type reads as the default.
const char* memberString(JsonObject* o, const char* name, const char* fallback);
gint64 memberInt(JsonObject* o, const char* name, gint64 fallback);
bool memberBool(JsonObject* o, const char* name, bool fallback);

// A header about one view: { "op": op, "view": id, ... }; endHeader closes it and sends it with the body.
JsonBuilder* beginHeader(const char* op, gint64 view);
void endHeader(JsonBuilder* b, const char* body = nullptr, size_t bodyLen = 0);

// Handles every whole frame in helper.inbox and keeps the rest for later. Returns false when the helper is to stop (a
// frame too large to be the editor's, or a "quit").
bool takeFrames();

// The channel's watch: reads what arrived and handles it.
gboolean onChannel(GIOChannel*, GIOCondition condition, gpointer);

} // namespace qb::webhelper
