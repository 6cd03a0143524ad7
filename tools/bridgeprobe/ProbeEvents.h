#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <functional>

namespace bridgeprobe {

// Turns the main thread's events (the bridge's notifications among them)
// until done holds or the seconds pass, calling flush between turns so that
// what the run collected is printed as it comes; false when the time ran out.
inline bool turnEventsUntil(const std::function<bool()>& done, double seconds,
                            const std::function<void()>& flush) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!done()) {
        flush();
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    flush();
    return true;
}

}  // namespace bridgeprobe
