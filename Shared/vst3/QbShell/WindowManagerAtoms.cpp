#include "QbShell/WindowManagerAtoms.h"

#include <cstdlib>
#include <dlfcn.h>

namespace qb
{
namespace
{
// Every atom JUCE's X11 windowing asks for only if it exists.
const char* const atomNames[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE",
    "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"};

// A display on this machine: ":N", ":N.S" or "unix:N".
bool isLocal(const char* display)
{
    return display[0] == ':' || (display[0] == 'u' && display[1] == 'n' && display[2] == 'i' && display[3] == 'x' &&
                                 display[4] == ':');
}


// The connection stays open while the process (or the plugin) is loaded: a server without clients forgets its atoms,
// and in the app this may be the display's only client until JUCE connects.
class Connection
{
public:
    Connection()
    {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || !isLocal(name)) return;
        x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr) return;
        using Open = void* (*)(const char*);
        using Intern = int (*)(void*, char**, int, int, unsigned long*);
        const auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
        const auto intern = reinterpret_cast<Intern>(dlsym(x11, "XInternAtoms"));
        close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
        if (open == nullptr || intern == nullptr || close == nullptr || (display = open(name)) == nullptr) return;
        constexpr int count = int(sizeof(atomNames) / sizeof(atomNames[0]));
        unsigned long atoms[count];
        intern(display, const_cast<char**>(atomNames), count, 0 /* False: create those missing */, atoms);
    }

    ~Connection()
    {
        if (display != nullptr) close(display);
        if (x11 != nullptr) dlclose(x11);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    using Close = int (*)(void*);
    void* x11 = nullptr;
    void* display = nullptr;
    Close close = nullptr;
};
} // namespace

void makeWindowManagerAtoms()
{
    static const Connection connection;
}
} // namespace qb
