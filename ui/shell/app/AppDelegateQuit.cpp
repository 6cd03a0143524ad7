// The quit sequence: a confirmation while calls are connected (none for a
// presentation-only call), ending the connected call, a bounded wait of
// QUIT_RETRIES + 1 polls for the calls to go, then the orderly shut-down.
#include "platform/appkitqt/Alert.h"
#include "platform/appkitqt/Window.h"
#include "platform/foundation/Bundle.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/shell/app/AppDelegate.h"

namespace shell {

// The answer is Now only once quitNow() has set appQuitting; until then a request starts the
// sequence and is answered Cancel. Cancel does not mean the application stays: without a connected
// call, quit() runs quitNow() at once, which comes back here, gets Now and terminates, all before
// the outer call returns Cancel.
AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    log("-[AppDelegate applicationShouldTerminate:]",
        QStringLiteral("appQuittng=%1").arg(appQuitting.get() ? 1 : 0));
    if (appQuitting.get()) return TerminateReply::Now;
    quit();
    return TerminateReply::Cancel;
}

// Now comes back here only when the quit was already under way. In the other cases
// applicationShouldTerminate() has started the sequence, which calls terminate() itself when it is
// through.
void AppDelegate::lastWindowClosed() {
    if (applicationShouldTerminateAfterLastWindowClosed() &&
        applicationShouldTerminate() == TerminateReply::Now) {
        application().terminate();
    }
}

void AppDelegate::quit() {
    // A second request must not restart the wait, as that would set the retries back to their full
    // number.
    if (appQuitting.get() || quitTimerRunning()) return;
    // An alert without a box has been dismissed; it does not count as showing, so a request after
    // "Cancel" asks anew.
    if (quitAlert_ && quitAlert_->box() != nullptr) {
        // Asked again while the sheet is up: the same sheet comes forward.
        deminiaturizeMainWindow();
        quitAlert_->box()->raise();
        return;
    }
    if (AppController* callEnded = controller(AppControllerId::CallEndedView)) {
        callEnded->quitting();
    }
    const int connected = conferenceManager().numConnectedCalls();
    if (connected < 1) {
        quitNow();
        return;
    }
    // Handled as if "Quit" had been clicked, so the wait for the call is the same with and without
    // the sheet.
    if (conferenceManager().isLastDialedTypePresentTo()) {
        quitCancelAlertDidEnd(ALERT_DEFAULT_RETURN);
        return;
    }
    showQuitSheet(connected);
}

// Skips the question: the termination counts as agreed, but connected calls still get their
// bounded wait.
void AppDelegate::terminateConfirmed() {
    log("-[AppDelegate terminateConfirmed]", QString());
    if (appQuitting.get()) {
        application().terminate();
        return;
    }
    // The wait already runs, and is bounded.
    if (quitTimerRunning()) return;
    // The sheet goes before the wait starts, so that no button can answer a question that is
    // already settled.
    if (quitAlert_ && quitAlert_->box() != nullptr) quitAlert_->box()->hide();
    quitAlert_.reset();
    if (AppController* callEnded = controller(AppControllerId::CallEndedView)) {
        callEnded->quitting();
    }
    if (conferenceManager().numConnectedCalls() < 1) {
        quitNow();
    } else {
        quitCancelAlertDidEnd(ALERT_DEFAULT_RETURN);
    }
}

void AppDelegate::showQuitSheet(int connected) {
    const bool one = connected == 1;
    auto text = [this](const char* key) {
        return bundle_->localizedString(QString::fromUtf8(key));
    };
    quitAlert_ = std::make_unique<ak::Alert>();
    quitAlert_->setAlertStyle(ak::Alert::Style::Warning);
    quitAlert_->setMessageText(one ? text("Are you sure you want to quit during an ongoing call?")
                                   : text("Are you sure you want to quit during ongoing calls?"));
    quitAlert_->setInformativeText(one ? text("Quitting terminates the call.")
                                       : text("Quitting terminates only your call."));
    // The order matters: the first button added answers kFirstButtonReturn, which the handler
    // below reads as "Quit".
    quitAlert_->addButtonWithTitle(text("Quit"));
    quitAlert_->addButtonWithTitle(text("Cancel"));
    // This does not wait for the answer; the code below runs while the sheet is up, and the click
    // arrives later through the handler.
    quitAlert_->beginSheetModalForWindow(outlets_.window, [this](int code) {
        // The sheet's buttons answer 1000 and 1001: the default and the
        // alternate return.
        quitCancelAlertDidEnd(code == ak::Alert::kFirstButtonReturn ? ALERT_DEFAULT_RETURN
                                                                    : ALERT_ALTERNATE_RETURN);
    });
    application().activateIgnoringOtherApps();
    deminiaturizeMainWindow();
    if (outlets_.window != nullptr) {
        outlets_.window->show();
        outlets_.window->raise();
        outlets_.window->activateWindow();
    }
    soundManager().bonk();
}

void AppDelegate::quitCancelAlertDidEnd(int returnCode) {
    log("-[AppDelegate quitCancelAlertDidEnd:returnCode:contextInfo:]",
        QStringLiteral("returnCode=%1").arg(returnCode));
    if (returnCode != ALERT_DEFAULT_RETURN) return;
    conferenceManager().terminateSelf();
    // Ten retries make eleven polls: the polls see 10, 9 and so on down to 0, and the one that
    // sees 0 quits whatever the count of calls. At 0.2 s each that is 2.2 s at most.
    quitTimerRetries_ = QUIT_RETRIES;
    fnd::invalidateTimer(quitTimer_);
    quitTimer_ = fnd::RunLoopTimer::scheduled(
        QUIT_POLL_SECONDS, [this] { handleQuitTimer(); }, seams_.clock);
}

void AppDelegate::handleQuitTimer() {
    const int connected = conferenceManager().numConnectedCalls();
    log("-[AppDelegate handleQuitTimer]",
        QStringLiteral("calls connected = %1, retries remaining %2")
            .arg(connected)
            .arg(quitTimerRetries_));
    if (connected > 0 && quitTimerRetries_ > 0) {
        --quitTimerRetries_;
        // The repeating timer: the next poll, one interval on.
        quitTimer_ = fnd::RunLoopTimer::scheduled(
            QUIT_POLL_SECONDS, [this] { handleQuitTimer(); }, seams_.clock);
        return;
    }
    fnd::invalidateTimer(quitTimer_);
    quitNow();
}

void AppDelegate::quitNow() {
    if (appQuitting.get()) return;
    // Set before the termination is asked for below: with the flag still off,
    // applicationShouldTerminate() would call quit(), which with no calls left leads back here
    // without end.
    appQuitting = true;
    log("-[AppDelegate quitNow]",
        QStringLiteral("numTotalCalls=%1").arg(conferenceManager().numTotalCalls()));
    if (outlets_.preferences != nullptr) outlets_.preferences->close();
    if (sdk_) sdk_->stopCameraCapture();
    // Repeated here because the wait may have run out with a call still connected, and because the
    // path without connected calls has not ended anything yet.
    conferenceManager().terminateSelf();
    // The chat notifications are cleared by the chat code, which comes later.
    if (AppController* video = controller(AppControllerId::VideoView)) {
        video->destroyCaptureSession();
    }
    if (applicationShouldTerminate() == TerminateReply::Now) application().terminate();
}

}  // namespace shell
