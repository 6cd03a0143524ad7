#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <functional>

// The suites run with one QCoreApplication on the main thread, made before
// the first test (tests/support/FoundationTestApp.cpp) on Qt's offscreen
// platform.
namespace foundation_test {

// Runs the main thread's events until `done` holds or the seconds pass;
// whether it held.
inline bool runEventsUntil(const std::function<bool()>& done, double seconds = 20.0) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the events already posted (one pass or a few).
inline void drainEvents() {
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace foundation_test
