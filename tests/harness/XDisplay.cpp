/*
 * Finds windows of other programs by title through Xlib, and can measure them or ask them to
 * close. The constructor opens the connection and installs an error handler for the whole process,
 * which the searches need because a window can vanish between two requests. A search walks the
 * window tree afresh on each call, and the window ids it returns are what the other calls take.
 * Without a connection the calls return 0, an empty size or false.
 */
#include "XDisplay.h"

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The windows searched belong to other programs and may go away between two
// requests about them. Xlib's own handler ends the whole test process on such
// a BadWindow; here the request just finds nothing.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

Display* asDisplay(void* display)
{
    return static_cast<Display*>(display);
}

QString windowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    QString title;
    // The 1024 counts 32-bit units, so at most 4096 bytes of the title are read. A window without
    // this property falls through to the older WM_NAME below.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &data)
            == Success
        && data) {
        title = QString::fromUtf8(reinterpret_cast<char*>(data), int(count));
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = QString::fromLocal8Bit(name);
        XFree(name);
    }
    return title;
}

// Depth first, and the parent's own title is not compared. It goes below windows that do not match
// because a window manager may put a program's window inside a frame of its own. A window that
// vanished meanwhile fails its request and yields 0.
Window search(Display* display, Window parent, const QString& title)
{
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && windowTitle(display, children[i]) == title)
            found = children[i];
        else
            found = search(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

XDisplay::XDisplay(const QString& displayName)
    : m_display(XOpenDisplay(displayName.toLocal8Bit().constData()))
{
    XSetErrorHandler(ignoreXErrors);
}

XDisplay::~XDisplay()
{
    if (m_display)
        XCloseDisplay(asDisplay(m_display));
}

unsigned long XDisplay::findViewableWindow(const QString& title)
{
    if (!m_display)
        return 0;
    Display* display = asDisplay(m_display);
    return search(display, DefaultRootWindow(display), title);
}

unsigned long XDisplay::waitForViewableWindow(const QString& title, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // A timeout of 0 does not look even once, and the last search and sleep may run past the
    // limit.
    while (clock.elapsed() < timeoutMs) {
        if (const unsigned long window = findViewableWindow(title))
            return window;
        QThread::msleep(100);
    }
    return 0;
}

QSize XDisplay::windowSize(unsigned long window)
{
    if (!m_display || !window)
        return {};
    XWindowAttributes attributes;
    // Fails when the window has gone; the size is then QSize(), which is -1 by -1.
    if (!XGetWindowAttributes(asDisplay(m_display), window, &attributes))
        return {};
    return QSize(attributes.width, attributes.height);
}

bool XDisplay::requestClose(unsigned long window)
{
    if (!m_display || !window)
        return false;
    Display* display = asDisplay(m_display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read data.l, where the protocol goes first and the time second.
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // Xlib only queues the event; without the flush it could stay in this process. True means it
    // was sent, not that the window closed: its program decides that.
    XFlush(display);
    return sent;
}
