/*
 * Finds, inspects and controls X windows by talking to the X server directly, apart from the
 * toolkit's own connection. Each exported function opens a connection, does one job and closes it
 * on return, so no state is kept between calls and windows are passed around as plain ids. Without
 * a display the readers return an empty result (0, false, an empty rectangle or list) and the
 * senders do nothing. The title search walks the window tree from the root with the helpers for
 * name and process id.
 */
#include "tests/app/e2e/XWindowTools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <functional>

namespace xtest {

namespace {

// One connection per call: the tests use these rarely and from one thread.
struct Connection {
    // A null name makes Xlib use the DISPLAY variable. The result is null when the server cannot
    // be reached, which the destructor and the callers check.
    Display *display = XOpenDisplay(nullptr);
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

QString windowName(Display *display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QString name;
    // The length limit is counted in 32-bit units, so 1024 allows up to 4096 bytes of title.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        name = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    // Windows that set no UTF-8 title are read through the older WM_NAME property instead.
    if (name.isEmpty()) {
        char *plain = nullptr;
        if (XFetchName(display, window, &plain) && plain) {
            name = QString::fromLocal8Bit(plain);
            XFree(plain);
        }
    }
    return name;
}

qint64 windowPid(Display *display, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    qint64 pid = 0;
    const Atom atom = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data) {
        // Xlib hands back 32-bit properties as an array of long, which is 8 bytes wide on 64-bit
        // systems, so the value must be read as unsigned long. A window without the property
        // leaves pid at 0.
        if (count == 1)
            pid = qint64(*reinterpret_cast<const unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

// Depth-first search that tests a window before its children and stops at the first match. Title,
// mapping and, unless pid is 0, process id must all match on the same window.
Window search(Display *display, Window window, const QString &title, qint64 pid, int depth)
{
    XWindowAttributes attributes;
    if (windowName(display, window) == title && XGetWindowAttributes(display, window, &attributes)
        && attributes.map_state == IsViewable && (pid == 0 || windowPid(display, window) == pid))
        return window;
    // The root has depth 0, so windows down to depth 4 are tested but the children of those at
    // depth 4 are not visited.
    if (depth > 3)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = search(display, children[i], title, pid, depth + 1);
    if (children)
        XFree(children);
    return found;
}

} // namespace

unsigned long findWindow(const QString &title, qint64 pid)
{
    Connection x;
    if (!x.display)
        return 0;
    return search(x.display, DefaultRootWindow(x.display), title, pid, 0);
}

// IsViewable also requires the ancestors to be mapped, so a mapped window inside an unmapped
// parent gives false.
bool isMapped(unsigned long window)
{
    Connection x;
    XWindowAttributes attributes;
    return x.display && XGetWindowAttributes(x.display, window, &attributes) && attributes.map_state == IsViewable;
}

QRect geometry(unsigned long window)
{
    Connection x;
    XWindowAttributes attributes;
    if (!x.display || !XGetWindowAttributes(x.display, window, &attributes))
        return QRect();
    // The position is relative to the parent window, which equals the screen position only for a
    // direct child of the root without an offset of its own.
    return QRect(attributes.x, attributes.y, attributes.width, attributes.height);
}

QStringList netWmState(unsigned long window)
{
    Connection x;
    QStringList names;
    if (!x.display)
        return names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom state = XInternAtom(x.display, "_NET_WM_STATE", False);
    if (XGetWindowProperty(x.display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data)
            == Success
        && data) {
        const Atom *atoms = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (char *name = XGetAtomName(x.display, atoms[i])) {
                names << QString::fromLatin1(name);
                XFree(name);
            }
        }
        XFree(data);
    }
    return names;
}

QRect screenRect()
{
    Connection x;
    if (!x.display)
        return QRect();
    const int screen = DefaultScreen(x.display);
    return QRect(0, 0, DisplayWidth(x.display, screen), DisplayHeight(x.display, screen));
}

void configure(unsigned long window, const QRect &rect)
{
    Connection x;
    if (!x.display)
        return;
    XMoveResizeWindow(x.display, window, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()));
    // The round trip makes the server handle the request before this returns. The window's owner
    // still learns of its new size later, through its event queue.
    XSync(x.display, False);
}

void requestClose(unsigned long window)
{
    Connection x;
    if (!x.display)
        return;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window. That client acts on it when it next reads its events, so the window is still open
    // when this returns.
    XSendEvent(x.display, window, False, NoEventMask, &event);
    XSync(x.display, False);
}

} // namespace xtest
