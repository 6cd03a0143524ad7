// A termination signal reaches the main loop as an action, not inside the
// handler, and the signal's previous action comes back with the object.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include "ui/app/SignalPipe.h"

namespace {

TEST(SignalPipe, SigtermRunsTheActionOnTheMainLoop) {
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
    {
        std::vector<int> seen;
        SignalPipe pipe({SIGTERM}, [&](int sig) { seen.push_back(sig); });
        ASSERT_TRUE(pipe.installed());
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_TRUE(seen.empty()) << "nothing runs inside the signal handler";
        QElapsedTimer timer;
        timer.start();
        while (seen.size() < 2 && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGTERM}));
        // One pipe for the process: a second object catches nothing.
        SignalPipe second({SIGTERM}, nullptr);
        EXPECT_FALSE(second.installed());
    }
    struct sigaction after = {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
