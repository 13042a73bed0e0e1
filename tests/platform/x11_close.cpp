// What a window manager sends when a window's close button is pressed: a
// WM_DELETE_WINDOW request through the WM_PROTOCOLS client message.
#include <X11/Xlib.h>

bool x11_request_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &e) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}
