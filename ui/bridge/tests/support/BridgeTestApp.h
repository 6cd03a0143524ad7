#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <functional>
#include <string>

// The suites run with one QCoreApplication on the main thread, made before the
// first test (tests/support/BridgeTestApp.cpp), so the main queue runs.
namespace bridge_test {

// Runs the main thread's events until `done` holds or the seconds pass.
inline bool runEventsUntil(const std::function<bool()>& done, double seconds = 30.0) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The scratch home of the run (the parent of XDG_DATA_HOME).
std::string scratchRoot();

}  // namespace bridge_test
