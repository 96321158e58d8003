/* qb_xclose: asks X windows to close the way a window manager's close button does: a WM_DELETE_WINDOW message
 * (WM_PROTOCOLS client message) sent to each window given by id. Needs no window manager.
 *
 *   qb_xclose WINDOW_ID...      (decimal or 0x hexadecimal, as xdotool and xwininfo print them)
 *   qb_xclose --hold            defines the window manager's atoms and keeps them alive until it is ended
 *
 * An X server without a window manager has no WM_PROTOCOLS or WM_DELETE_WINDOW atoms (they exist once a client
 * creates them and vanish when the server resets with its last client), and a toolkit that only looks them up at start
 * then offers no close protocol at all. --hold stands in for the window manager: start it before the program and end it
 * after. It prints "ready" once the atoms exist.
 *
 * Exit status: 0 sent, 1 no display, 2 usage. */
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: qb_xclose WINDOW_ID...\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
    {
        fprintf(stderr, "qb_xclose: cannot open the display\n");
        return 1;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (strcmp(argv[1], "--hold") == 0)
    {
        XInternAtom(display, "WM_TAKE_FOCUS", False);
        XInternAtom(display, "_NET_WM_PING", False);
        XSync(display, False);
        printf("ready\n");
        fflush(stdout);
        for (;;) pause();
    }
    for (int i = 1; i < argc; ++i)
    {
        char* end = NULL;
        const unsigned long id = strtoul(argv[i], &end, 0);
        if (end == argv[i] || *end != '\0')
        {
            fprintf(stderr, "qb_xclose: not a window id: %s\n", argv[i]);
            return 2;
        }
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = (Window)id;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)deleteWindow;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, (Window)id, False, NoEventMask, &event);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
