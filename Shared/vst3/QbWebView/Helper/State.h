// The web view helper's state, shared by its channel to the editor (Channel.h), its views (Views.h) and its start-up
// (main.cpp). Everything in the helper runs on GTK's main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <string>

namespace qb::webhelper
{

// One page: a web view in a plug that an editor embeds. Ids are chosen by the host.
struct View
{
    gint64 id = 0;
    WebKitWebView* web = nullptr;
    GtkWidget* plug = nullptr;
    bool seen = false; // an editor's window shows the page (see Sight.h)
};

struct Helper
{
    int fd = -1;       // the channel to the editor
    std::string inbox; // bytes read from it, not yet a whole frame
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::map<gint64, View> views;
    guint64 nextRequest = 1;
    std::map<guint64, WebKitURISchemeRequest*> pending; // the pages' requests for files, waiting for the editor
    FILE* trace = nullptr;
    bool quitting = false;
    // The helper's own clock: it ends after keepAliveMs with no page embedded by an editor (0: never on its own).
    int keepAliveMs = 0;
    guint alone = 0; // the running clock's source, 0 while a page is embedded
};

extern Helper helper;

double monotonicMs();

// Test and measurement aid: with QB_WEBVIEW_TRACE set to a file, every page event and every delivery is logged there.
void traceLine(const char* what, const char* text, size_t len);

// Leaves GTK's main loop (once).
void quit();

} // namespace qb::webhelper
