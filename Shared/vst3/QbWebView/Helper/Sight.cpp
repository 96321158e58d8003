#include "Sight.h"

#include "Channel.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <map>
#include <set>
#include <vector>

namespace qb::webhelper
{
namespace
{
// The windows above the plugs (the editors' windows up to the top-level and the window manager's frame) whose events
// are asked for, with the last visibility each reported.
std::map<Window, int> watched;

Display* display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The windows from w's parent up to (not including) the root, outermost last.
std::vector<Window> ancestorsOf(Window w)
{
    std::vector<Window> out;
    Display* x = display();
    for (int depth = 0; depth < 32 && w != None; ++depth)
    {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, w, &root, &parent, &children, &count)) break;
        if (children != nullptr) XFree(children);
        if (parent == None || parent == root) break;
        out.push_back(parent);
        w = parent;
    }
    return out;
}

bool hasHiddenState(Window w)
{
    Display* x = display();
    static const Atom netState = XInternAtom(x, "_NET_WM_STATE", False);
    static const Atom hidden = XInternAtom(x, "_NET_WM_STATE_HIDDEN", False);
    static const Atom wmState = XInternAtom(x, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x, w, netState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr)
    {
        if (format == 32)
            for (unsigned long i = 0; i < count; ++i) found = found || ((Atom*)data)[i] == hidden;
        XFree(data);
    }
    data = nullptr;
    // ICCCM: a client window in the iconic state (3).
    if (!found &&
        XGetWindowProperty(x, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) == Success &&
        data != nullptr)
    {
        found = format == 32 && count >= 1 && ((long*)data)[0] == 3;
        XFree(data);
    }
    return found;
}

// Whether a view's page can be seen: its plug is embedded and viewable (every window above it mapped), no window
// above it is fully covered, and none is minimised.
bool canBeSeen(const View& view)
{
    if (!gtk_plug_get_embedded(GTK_PLUG(view.plug))) return false;
    GdkWindow* own = gtk_widget_get_window(view.plug);
    if (own == nullptr) return false;
    Display* x = display();
    const Window plug = GDK_WINDOW_XID(own);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, plug, &attributes) || attributes.map_state != IsViewable) return false;
    for (Window w : ancestorsOf(plug))
    {
        const auto it = watched.find(w);
        if (it != watched.end() && it->second == VisibilityFullyObscured) return false;
        if (hasHiddenState(w)) return false;
    }
    return true;
}

void decide()
{
    for (auto& [id, view] : helper.views)
    {
        const bool seen = canBeSeen(view);
        if (seen == view.seen) continue;
        view.seen = seen;
        // Unmapped, the web view tells its page it is hidden; mapped again, it draws the page at once.
        if (seen)
        {
            gtk_widget_show(GTK_WIDGET(view.web));
            gtk_widget_grab_focus(GTK_WIDGET(view.web));
        }
        else
            gtk_widget_hide(GTK_WIDGET(view.web));
        traceLine("sight", seen ? "seen" : "unseen", seen ? 4 : 6);
        JsonBuilder* b = beginHeader("sight", id);
        json_builder_set_member_name(b, "seen");
        json_builder_add_boolean_value(b, seen);
        endHeader(b);
    }
}

GdkFilterReturn onEvent(GdkXEvent* native, GdkEvent*, gpointer)
{
    const auto* event = static_cast<const XEvent*>(native);
    switch (event->type)
    {
        case VisibilityNotify:
            if (const auto it = watched.find(event->xvisibility.window); it != watched.end())
            {
                it->second = event->xvisibility.state;
                decide();
            }
            break;
        case MapNotify:
        case UnmapNotify:
        case ReparentNotify:
        case DestroyNotify:
            if (watched.count(event->xany.window) != 0) lookAgain();
            break;
        case PropertyNotify:
            if (watched.count(event->xproperty.window) != 0) decide();
            break;
        default:
            break;
    }
    return GDK_FILTER_CONTINUE;
}
} // namespace

void watchSight()
{
    gdk_window_add_filter(nullptr, onEvent, nullptr);
}

void lookAgain()
{
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr) return;
    Display* x = display();
    gdk_x11_display_error_trap_push(gdk); // the editors' windows may go at any time
    std::set<Window> wanted;
    for (const auto& [id, view] : helper.views)
        if (GdkWindow* own = gtk_widget_get_window(view.plug);
            own != nullptr && gtk_plug_get_embedded(GTK_PLUG(view.plug)))
            for (Window w : ancestorsOf(GDK_WINDOW_XID(own))) wanted.insert(w);
    // Windows no longer above a plug are forgotten; their events (still asked for: GTK may want them) pass by.
    for (auto it = watched.begin(); it != watched.end();) it = wanted.count(it->first) == 0 ? watched.erase(it) : ++it;
    for (Window w : wanted)
        if (watched.emplace(w, VisibilityUnobscured).second)
        {
            // Added to what this connection already asks of the window (GTK may ask for some of it too).
            XWindowAttributes attributes{};
            const long before = XGetWindowAttributes(x, w, &attributes) ? attributes.your_event_mask : 0;
            XSelectInput(x, w, before | StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask);
        }
    decide();
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

} // namespace qb::webhelper
