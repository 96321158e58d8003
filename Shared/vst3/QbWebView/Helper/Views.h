// The web view helper's views: each a WebKit web view in a GtkPlug that an editor embeds, all in one web context and,
// where they can, one web process; their pages served from the editor's files under the one page origin
// (QbWebView/HelperWire.h), their events and evaluations carried to the editor. GTK's main thread.
#pragma once

#include "State.h"

#include <json-glib/json-glib.h>

namespace qb::webhelper
{

// Serves the page origin's scheme in context: every request goes to the editor, answered by answerRequest.
void servePages(WebKitWebContext* context);

// The face's background behind every window and plug, from before the first page draws.
void styleBackground();

// A new view and its plug (with the page's bridge, or without); tells the editor the plug's window.
void openView(gint64 id, bool bridge);
void closeView(gint64 id);
// Loads url in the view, when it is under the page origin.
void go(View& view, const char* url);
// Runs the body as a script in the view's page; with "req" in the header, its result goes back as "evaluated".
void evaluate(View& view, JsonObject* header, const char* body, size_t bodyLen);
// The editor's answer to a page's request for a file.
void answerRequest(JsonObject* header, const char* body, size_t bodyLen);
// Lets go of the requests still waiting (as the helper ends).
void dropRequests();

// Starts the helper's own clock when no editor embeds any of its pages (and stops it when one does): with no page
// embedded and no frame from the editor for helper.keepAliveMs, the helper ends. The editor's process ends an idle
// helper too, but only while its message loop turns, and a plugin host may stop turning it once the editor is closed.
// With heard, a frame has just come: a running clock starts again (a page still loading is not embedded yet).
void watchEmbedding(bool heard = false);

} // namespace qb::webhelper
