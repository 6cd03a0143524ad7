#pragma once

#include <QtCore/QString>

// The program whose window is active on the desktop: the window manager's
// _NET_ACTIVE_WINDOW on the root window, that window's _NET_WM_PID, and the
// process's name (/proc/<pid>/comm, as the kernel keeps it: at most 15
// bytes). Empty when the platform is not X11, no window is active, or the
// window names no process. Main thread only (Qt's X11 connection).
namespace FrontmostApplication {

QString name();
// The name of a process from /proc; empty when it cannot be read.
QString processName(long pid);

}  // namespace FrontmostApplication
