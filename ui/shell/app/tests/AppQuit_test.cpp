// The quit sequence: none, one and two connected calls, a presentation-only
// call, the sheet's two buttons, the bounded wait of eleven polls, the last
// window's close and a termination taken as confirmed.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

#include "support/AppFixture.h"
#include "testsupport/LogCapture.h"

namespace {

using app_test::AppObjects;
using shell::AppControllerId;
using Reply = shell::AppDelegate::TerminateReply;

// Polls of 0.2 s until the application terminated; their count.
int pollsUntilTerminated(AppObjects& objects, double* waited) {
    const double start = objects.clock.now();
    int polls = 0;
    // The cap of 50 steps, 10 s of the test's clock, keeps a sequence that never terminates from
    // hanging the test. If the application has already terminated, the loop does not run and the
    // count is 0.
    for (int step = 0; step < 50 && objects.application.terminations == 0; ++step) {
        // advance() reports how many timers fired, so the sum counts the polls that really ran and
        // not the steps taken.
        polls += objects.clock.advance(shell::AppDelegate::QUIT_POLL_SECONDS);
    }
    *waited = objects.clock.now() - start;
    return polls;
}

// Takes each row from the request to the termination; rows with a sheet first go through "Cancel"
// and then through "Quit" on the same objects.
TEST(AppQuit, ConnectedCallsDecideTheSheet) {
    struct Row {
        const char* label;
        int connected;
        bool presentTo;
        // Null means that no sheet is expected; the row then ends in one of the two early
        // branches.
        const char* message;
        const char* informative;
    };
    // The second row shows that the count is looked at before the dialled type: with no call
    // connected, an earlier presentation makes no difference.
    const Row rows[] = {
        {"no call", 0, false, nullptr, nullptr},
        {"no call after a presentation", 0, true, nullptr, nullptr},
        {"presentation-only call", 1, true, nullptr, nullptr},
        {"one call", 1, false, "Are you sure you want to quit during an ongoing call?",
         "Quitting terminates the call."},
        {"two calls", 2, false, "Are you sure you want to quit during ongoing calls?",
         "Quitting terminates only your call."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        AppObjects objects({AppControllerId::CallEndedView, AppControllerId::VideoView});
        objects.launch();
        objects.calls->connected = row.connected;
        objects.calls->presentTo = row.presentTo;
        // The launch has recorded its own events; without this the exact comparison below would
        // include them.
        objects.events.list.clear();
        // Cancel holds for the rows without a call too, although the application has terminated by
        // the time the answer arrives.
        EXPECT_EQ(objects.app->applicationShouldTerminate(), Reply::Cancel);
        // The panel is told before the calls are counted, so its event comes first in every row.
        // value(0) gives an empty string on an empty list, so a missing event fails the check
        // without an out-of-range access.
        EXPECT_EQ(objects.events.list.value(0), "CallEndedViewController.quitting");
        if (row.connected == 0) {
            // At once: no sheet, no wait.
            EXPECT_EQ(objects.app->quitAlert(), nullptr);
            EXPECT_TRUE(objects.app->appQuitting.get());
            EXPECT_EQ(objects.application.terminations, 1);
            EXPECT_EQ(objects.events.list,
                      (QStringList{"CallEndedViewController.quitting", "calls.terminateSelf",
                                   "VideoViewController.destroyCaptureSession",
                                   "application.terminate"}));
            // The flag is set by now, so the same question gets the other answer.
            EXPECT_EQ(objects.app->applicationShouldTerminate(), Reply::Now);
            continue;
        }
        if (row.message == nullptr) {
            // Ended without asking: the call is ended and the wait runs.
            EXPECT_EQ(objects.app->quitAlert(), nullptr);
            // One so far, from the confirmation; quitNow() adds its own when the wait is over.
            EXPECT_EQ(objects.calls->terminates, 1);
            EXPECT_TRUE(objects.app->quitTimerRunning());
            // The first poll, one interval on, finds no call and finishes without using a retry.
            objects.calls->connected = 0;
            objects.clock.advance(0.2);
            EXPECT_EQ(objects.application.terminations, 1);
            continue;
        }
        ak::Alert* alert = objects.app->quitAlert();
        // A failed ASSERT leaves the test at once, which keeps the lines below from using a null
        // alert; the remaining rows are then not run.
        ASSERT_NE(alert, nullptr);
        ASSERT_NE(alert->box(), nullptr);
        EXPECT_EQ(alert->box()->text(), row.message);
        EXPECT_EQ(alert->box()->informativeText(), row.informative);
        EXPECT_EQ(alert->box()->icon(), QMessageBox::Warning);
        EXPECT_EQ(alert->box()->parentWidget(), &objects.window);
        ASSERT_EQ(alert->buttons().size(), 2u);
        EXPECT_EQ(alert->buttons()[0]->text(), "Quit");
        EXPECT_EQ(alert->buttons()[1]->text(), "Cancel");
        EXPECT_EQ(objects.tones->bonks, 1);
        EXPECT_EQ(objects.application.activations, 1);
        // Nothing is ended before the question is answered.
        EXPECT_EQ(objects.calls->terminates, 0);
        // Asked again while it shows: the same sheet, nothing more.
        objects.app->quit();
        EXPECT_EQ(objects.app->quitAlert(), alert);
        // A second sound would mean that showQuitSheet() had run again.
        EXPECT_EQ(objects.tones->bonks, 1);

        // "Cancel" leaves everything as it was.
        LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
        alert->buttons()[1]->click();
        EXPECT_TRUE(lines.has("returnCode=0"));
        EXPECT_EQ(objects.calls->terminates, 0);
        EXPECT_FALSE(objects.app->quitTimerRunning());
        EXPECT_FALSE(objects.app->appQuitting.get());
        // Five seconds is more than the 2.2 s of a full wait, so a timer started by "Cancel" would
        // have terminated the application by now.
        objects.clock.advance(5.0);
        EXPECT_EQ(objects.application.terminations, 0);

        // "Quit": the call is ended, the wait ends with the calls.
        objects.app->quit();
        // "Cancel" has let go of the first box, so this must be a new one.
        ASSERT_NE(objects.app->quitAlert()->box(), nullptr);
        objects.app->quitAlert()->buttons()[0]->click();
        EXPECT_TRUE(lines.has("returnCode=1"));
        EXPECT_EQ(objects.calls->terminates, 1);
        // Still the full number, as no poll has run yet.
        EXPECT_EQ(objects.app->quitTimerRetries(), 10);
        // This poll still finds the calls connected and uses up one retry; the next one finds none
        // and ends the wait.
        objects.clock.advance(0.2);
        objects.calls->connected = 0;
        objects.clock.advance(0.2);
        EXPECT_EQ(objects.application.terminations, 1);
        // The line is written before the retry is taken off, so the first poll logs 10 and the
        // second 9.
        EXPECT_TRUE(lines.has("calls connected = " + std::to_string(row.connected) +
                              ", retries remaining 10"))
            << lines.text();
        EXPECT_TRUE(lines.has("calls connected = 0, retries remaining 9"));
    }
}

// The count of connected calls is set once and stays at 1 even after terminateSelf(), so only the
// retries can end the wait.
TEST(AppQuit, CallsThatNeverEndStopAfterElevenPolls) {
    AppObjects objects;
    objects.launch();
    objects.calls->connected = 1;
    objects.calls->total = 1;
    // Makes quit() skip the sheet, so the wait starts without a click.
    objects.calls->presentTo = true;
    LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    objects.app->quit();
    double waited = 0;
    EXPECT_EQ(pollsUntilTerminated(objects, &waited), 11);
    // Eleven polls of 0.2 s; the first comes after a full interval, not at once. The tolerance
    // allows for the rounding of the added fractions.
    EXPECT_NEAR(waited, 2.2, 1e-9);
    EXPECT_EQ(lines.count("calls connected = 1, retries remaining "), 11);
    EXPECT_TRUE(lines.has("calls connected = 1, retries remaining 0"));
    EXPECT_TRUE(lines.has("numTotalCalls=1"));
    EXPECT_TRUE(objects.app->appQuitting.get());
    // Ended once by the confirmation, once more on the way out.
    EXPECT_EQ(objects.calls->terminates, 2);
    EXPECT_EQ(objects.application.terminations, 1);
    // The last poll must not leave a timer behind that would fire after the quit.
    EXPECT_EQ(objects.clock.pending(), 0u);
}

TEST(AppQuit, FacadeStopsTheCameraOnTheWayOut) {
    AppObjects objects;
    objects.launch();
    objects.signIn();
    std::vector<QByteArray> sent;
    // Set after the launch and the sign-in, so only what the quit sends is collected.
    objects.app->sdkManager()->listenerCore().setSink(
        [&](const QByteArray& text) { sent.push_back(text); });
    int quittingSeen = 0;
    objects.app->addObserver("appQuitting", [&](const QVariant&) { ++quittingSeen; });
    objects.app->quit();
    // Observers hear of the quit once: quitNow() returns early when the flag is already set.
    EXPECT_EQ(quittingSeen, 1);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent[0].contains("\"stopCapturerVideo\"")) << sent[0].toStdString();
}

TEST(AppQuit, LastWindowClosedQuitsThroughTheSequence) {
    AppObjects objects;
    objects.launch();
    EXPECT_TRUE(objects.app->applicationShouldTerminateAfterLastWindowClosed());
    objects.calls->connected = 1;
    objects.app->lastWindowClosed();
    ASSERT_NE(objects.app->quitAlert(), nullptr) << "one call: the sheet asks";
    EXPECT_EQ(objects.application.terminations, 0);
    // The call is gone before the click, but "Quit" starts the wait without counting again; the
    // termination therefore still takes one poll.
    objects.calls->connected = 0;
    objects.app->quitAlert()->buttons()[0]->click();
    objects.clock.advance(0.2);
    EXPECT_EQ(objects.application.terminations, 1);
}

// terminateConfirmed() never shows a sheet and takes down one that is up, but it keeps to the same
// wait as the "Quit" button.
TEST(AppQuit, TerminationFromOutsideIsTakenAsConfirmed) {
    struct Row {
        const char* label;
        int connected;
        bool sheetFirst;
        // 0 means terminated within the call itself; 11 is the full wait, since the connected
        // calls here never go away.
        int polls;
    };
    const Row rows[] = {
        {"no call", 0, false, 0},
        {"one call", 1, false, 11},
        {"two calls, the sheet already up", 2, true, 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        AppObjects objects;
        objects.launch();
        objects.calls->connected = row.connected;
        if (row.sheetFirst) {
            objects.app->quit();
            ASSERT_NE(objects.app->quitAlert(), nullptr);
        }
        objects.app->terminateConfirmed();
        EXPECT_EQ(objects.app->quitAlert(), nullptr) << "no sheet stays";
        double waited = 0;
        EXPECT_EQ(pollsUntilTerminated(objects, &waited), row.polls);
        EXPECT_EQ(objects.application.terminations, 1);
        // A second request while quitting ends at once.
        objects.app->terminateConfirmed();
        // The flag is set, so the request goes straight to terminate() without passing through the
        // sequence again.
        EXPECT_EQ(objects.application.terminations, 2);
        EXPECT_EQ(objects.app->applicationShouldTerminate(), Reply::Now);
    }
}

}  // namespace
