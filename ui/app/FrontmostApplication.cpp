/*
 * Finds the active program's name by a chain of lookups: root window to active window, active
 * window to process id, process id to /proc. A failed lookup gives 0 or an empty string, which the
 * next step turns into an empty name.
 */
#include "ui/app/FrontmostApplication.h"

#include <QtCore/QFile>
#include <QtGui/QGuiApplication>

// Xlib's macros (None, Status, Bool) stay in this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The first 32-bit item of a window's property of the given type; 0 when
// it has none.
unsigned long firstItem(Display* display, ::Window window, const char* name, Atom type) {
    // True looks the atom up without creating it; a name nobody has interned cannot be on a
    // window, so 0 is the answer.
    const Atom property = XInternAtom(display, name, True);
    if (property == 0) return 0;
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format,
                           &items, &after, &data) == Success) {
        // Format-32 items come as longs.
        if (data != nullptr && actualType == type && format == 32 && items >= 1) {
            value = reinterpret_cast<unsigned long*>(data)[0];
        }
        // Xlib can allocate a buffer even when the type or format did not match, so the release
        // stands outside that check.
        if (data != nullptr) XFree(data);
    }
    return value;
}

}  // namespace

namespace FrontmostApplication {

QString processName(long pid) {
    // A window without _NET_WM_PID arrives here as 0.
    if (pid <= 0) return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return QString();
    // The kernel ends the name with a line feed, which trimmed() removes.
    return QString::fromLocal8Bit(comm.read(256)).trimmed();
}

QString name() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return QString();
    const auto active = static_cast<::Window>(
        firstItem(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    if (active == 0) return QString();
    return processName(static_cast<long>(firstItem(display, active, "_NET_WM_PID", XA_CARDINAL)));
}

}  // namespace FrontmostApplication
