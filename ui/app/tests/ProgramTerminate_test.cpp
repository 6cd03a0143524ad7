// The application's termination ends the main loop whenever it is asked:
// inside the loop at once, and before the loop runs (a termination signal
// read during the launch's own event passes) as soon as the loop runs.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include "ui/app/ProgramWindows.h"

namespace {

constexpr int kWatchdogMs = 5000;

// Runs the main loop; its exit code, 99 when nothing ended it in time.
int runLoopBounded(qint64* elapsedMs) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(kWatchdogMs);
    QElapsedTimer timer;
    timer.start();
    const int code = QCoreApplication::exec();
    *elapsedMs = timer.elapsed();
    return code;
}

TEST(ProgramTerminate, AskedBeforeTheLoopEndsTheLoopOnceItRuns) {
    ProgramWindows windows;
    windows.terminate();
    // The launch's own passes (the activation wait) neither lose the request
    // nor act on it: no loop runs yet.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    windows.terminate();  // asked twice: one exit
    qint64 elapsed = 0;
    EXPECT_EQ(runLoopBounded(&elapsed), 0);
    EXPECT_LT(elapsed, 1000);
    // A later loop is not ended by the request already served.
    QTimer::singleShot(50, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(runLoopBounded(&elapsed), 7);
}

TEST(ProgramTerminate, AskedInsideTheLoopEndsItAtOnce) {
    ProgramWindows windows;
    QTimer::singleShot(0, &windows, [&windows] { windows.terminate(); });
    qint64 elapsed = 0;
    EXPECT_EQ(runLoopBounded(&elapsed), 0);
    EXPECT_LT(elapsed, 1000);
}

}  // namespace
