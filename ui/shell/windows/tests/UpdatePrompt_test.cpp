// The software-update prompt inside the sign-in window: each phase's
// controls and text, driven by the bridge's three notifications; the
// answers sent through the facade; a forced offer; the release notes opened
// for web addresses only.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include "support/WindowsFixture.h"
#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/shell/windows/LoginWindowController.h"
#include "ui/shell/windows/SoftwareUpdatePrompt.h"

namespace {

using shell::LoginWindowController;
using shell::SoftwareUpdatePrompt;

// Drives a real LoginWindowController through notifications posted on the fixture's own center and
// reads the results from the recording roles. The controller is declared last, so it is destroyed
// first, while the roles, the main window, the center and the inherited state objects it was given
// still exist.
struct PromptFixture : windows_test::WindowsObjects {
    fnd::NotificationCenter center;
    ak::Window mainWindow;
    windows_test::RecordingApplication application;
    windows_test::RecordingFacade facade;
    windows_test::RecordingTone tone;
    windows_test::RecordingWorkspace workspace;
    std::unique_ptr<LoginWindowController> login;

    PromptFixture() {
        login = std::make_unique<LoginWindowController>(*data, *defaults, &clock, center);
        // The roles and the main window are in place before awakeFromNib() and showNow(), so
        // whatever those two steps call already lands in the recorders.
        login->setApplicationRole(&application);
        login->setFacadeRole(&facade);
        login->setToneRole(&tone);
        login->setWorkspaceRole(&workspace);
        login->setMainWindow(&mainWindow);
        login->awakeFromNib();
        login->showNow();
    }
    const shell::LoginWindowOutlets& o() const { return login->outlets(); }
    // Without a notes argument the request carries an empty release notes address, which keeps the
    // release notes button hidden.
    void offer(const QString& version, bool forced, const QString& notes = QString()) {
        auto request = std::make_shared<bridge::SoftwareUpdateRequest>();
        request->latestVersion = version;
        request->forced = forced;
        request->releaseNotesURL = notes;
        center.post(
            SoftwareUpdatePrompt::REQUEST_NOTIFICATION, nullptr,
            {{bridge::PAYLOAD_KEY,
              bridge::payload(std::shared_ptr<const bridge::SoftwareUpdateRequest>(request))}});
    }
    // The percentage defaults to zero, so status("FAILED") posts a status with 0 percent.
    void status(const QString& value, qint64 percent = 0) {
        auto s = std::make_shared<bridge::SoftwareUpdateDownloadStatus>();
        s->status = value;
        s->percentComplete = percent;
        center.post(
            SoftwareUpdatePrompt::STATUS_NOTIFICATION, nullptr,
            {{bridge::PAYLOAD_KEY,
              bridge::payload(std::shared_ptr<const bridge::SoftwareUpdateDownloadStatus>(s))}});
    }
    void ready(const QString& path) {
        auto r = std::make_shared<bridge::SoftwareUpdateReady>();
        r->filePath = path;
        center.post(SoftwareUpdatePrompt::READY_NOTIFICATION, nullptr,
                    {{bridge::PAYLOAD_KEY,
                      bridge::payload(std::shared_ptr<const bridge::SoftwareUpdateReady>(r))}});
    }
    // Which of the prompt's controls show, in the table's order.
    std::vector<bool> shown() const {
        // The positions are 0 update now, 1 remind later, 2 skip, 3 release notes, 4 cancel
        // download, 5 install, 6 cancel install and 7 progress bar. isHidden() tells whether the
        // control itself was hidden; isVisible() would also turn false because of a hidden parent.
        std::vector<bool> result;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 o().updateNowButton, o().remindLaterButton, o().skipUpdateButton,
                 o().releaseNotesButton, o().cancelDownloadButton, o().installUpdateButton,
                 o().cancelInstallButton, o().downloadProgress})
            result.push_back(!w->isHidden());
        return result;
    }
    // True only when all three conditions hold. A false result means that at least one fails, so
    // it does not by itself prove that the sign-in tabs are back.
    bool promptShown() const {
        return !o().updateView->isHidden() && o().mainTabView->isHidden() &&
               o().guestLoginHelpLabel->isHidden();
    }
};

TEST(UpdatePrompt, EachPhaseShowsItsControlsAndText) {
    PromptFixture f;
    f.offer("2.0", false, "https://example.com/notes");
    EXPECT_TRUE(f.promptShown());
    EXPECT_EQ(f.application.activations, 1);
    EXPECT_EQ(f.shown(), (std::vector<bool>{true, true, true, true, false, false, false, false}));
    EXPECT_TRUE(f.o().updateNowButton->isChecked());
    EXPECT_EQ(f.o().updateInfoLabel->text(), "Update from 1.0 to 2.0?");
    f.o().updateNowButton->click();
    // Comparing the whole list also proves that the offer itself sent no command.
    EXPECT_EQ(f.facade.commands, QStringList{"performUpdate"});
    EXPECT_TRUE(f.promptShown()) << "the prompt stays and follows the download";

    f.status("DOWNLOADING", 40);
    // The three answers to the offer give way to cancel and the progress bar. Release notes stays
    // because the offer came with an address.
    EXPECT_EQ(f.shown(), (std::vector<bool>{false, false, false, true, true, false, false, true}));
    EXPECT_EQ(f.o().downloadProgress->value(), 40);
    EXPECT_EQ(f.o().updateInfoLabel->text(), "Downloading 2.0...");
    f.status("DOWNLOAD_COMPLETED", 100);
    // Completion takes away only the progress bar; the install button waits for the ready
    // notification that brings the file path.
    EXPECT_EQ(f.shown(), (std::vector<bool>{false, false, false, true, true, false, false, false}));
    EXPECT_EQ(f.o().updateInfoLabel->text(), "Download of 2.0 complete.");
    f.ready("");  // no file: ignored
    EXPECT_EQ(f.o().updateInfoLabel->text(), "Download of 2.0 complete.");
    f.ready("/var/cache/korvanta/updates/korvanta-2.0.deb");
    EXPECT_EQ(f.shown(), (std::vector<bool>{false, false, false, true, false, true, true, false}));
    EXPECT_TRUE(f.o().installUpdateButton->isChecked());
    EXPECT_EQ(f.o().updateInfoLabel->text(), "Ready to install 2.0.");
    EXPECT_EQ(f.application.quits, 0) << "nothing is installed before the button";
    f.o().installUpdateButton->click();
    // The path from the ready notification reaches the facade unchanged. The recording facade
    // answers true to the install, and the application is then asked to quit exactly once.
    EXPECT_EQ(f.facade.commands.last(), "install /var/cache/korvanta/updates/korvanta-2.0.deb");
    EXPECT_EQ(f.application.quits, 1);
}

TEST(UpdatePrompt, AFailedDownloadLeavesOnlyCancelAndNotes) {
    PromptFixture f;
    // This offer has no release notes, so position 3 stays false and cancel is the only control
    // left after the failure.
    f.offer("2.0", false);
    f.status("FAILED");
    EXPECT_EQ(f.shown(),
              (std::vector<bool>{false, false, false, false, true, false, false, false}));
    EXPECT_EQ(f.o().updateInfoLabel->text(), "Download of 2.0 failed.");
    f.o().cancelDownloadButton->click();
    EXPECT_EQ(f.facade.commands, QStringList{"stopUpdate"});
    EXPECT_FALSE(f.promptShown());
    EXPECT_FALSE(f.o().mainTabView->isHidden());
    // A download stopped by the user returns to the sign-in tabs.
    f.offer("2.0", false);
    // The click above already closed the first prompt, so a second offer opens it again. This time
    // the status alone closes it, with no button pressed.
    f.status("STOPPED_BY_USER");
    EXPECT_FALSE(f.promptShown());
}

TEST(UpdatePrompt, AForcedOfferCannotBePostponed) {
    PromptFixture f;
    // Set to true first, so that the false expected at the end shows a change made by cancelling.
    f.data->zunCoreReady = true;
    f.offer("2.0", true);
    // Only update now is left: remind, skip and the notes, which have no address here, are hidden.
    EXPECT_EQ(f.shown(),
              (std::vector<bool>{true, false, false, false, false, false, false, false}));
    EXPECT_EQ(f.o().updateInfoLabel->text(), "You must update from 1.0 to 2.0.");
    // The ready notification is accepted straight after the offer, with no download status in
    // between.
    f.ready("/var/cache/korvanta/updates/korvanta-2.0.deb");
    f.o().cancelInstallButton->click();
    // Cancelling the install of a forced update sends the form without a version, the same one
    // that reminding later sends, and not stopUpdate.
    EXPECT_EQ(f.facade.commands, QStringList{"skipUpdate"});
    EXPECT_TRUE(f.login->loginCanceled.get());
    // This recorder belongs to WindowsObjects and is attached to the state singleton, so the
    // logout arrives through the sign-in state and not through the prompt's facade.
    EXPECT_EQ(f.signInFacade.sent, QStringList{"logout"}) << "signed out: the core restarts";
    EXPECT_FALSE(f.data->zunCoreReady.get());
}

TEST(UpdatePrompt, RemindingSendsNoVersionAndSkippingSendsIt) {
    PromptFixture f;
    f.offer("2.0", false);
    f.o().remindLaterButton->click();
    EXPECT_FALSE(f.promptShown());
    f.offer("2.1", false);
    f.o().skipUpdateButton->click();
    // The commands add up over both offers. The version in the second entry, 2.1, is that of the
    // offer on screen when skip was clicked.
    EXPECT_EQ(f.facade.commands, (QStringList{"skipUpdate", "skipUpdate 2.1"}));
    // A request without a version is postponed at once and shows nothing.
    f.offer("", false);
    EXPECT_FALSE(f.promptShown());
    EXPECT_EQ(f.facade.commands.last(), "skipUpdate");
    EXPECT_EQ(f.facade.commands.size(), 3);
}

TEST(UpdatePrompt, ReleaseNotesOpenForWebAddressesOnly) {
    // The button column tells whether the facade makes a URL of the text, the opened column
    // whether the prompt passes it on to the workspace. A file: address parses and shows the
    // button, yet pressing it only sounds the tone; "not a url" fails already at parsing. The
    // upper-case HTTPS row opens because QUrl lowercases the scheme.
    const struct {
        const char* url;
        bool button;
        bool opened;
    } rows[] = {
        {"https://example.com/notes", true, true},
        {"http://example.com/notes", true, true},
        {"HTTPS://example.com/notes", true, true},
        {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},
        {"korvanta://call/x", true, false},
        {"not a url", false, false},
        {"", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // A new fixture for each row starts the opened list and the tone count from zero.
        PromptFixture f;
        f.offer("2.0", false, row.url);
        EXPECT_EQ(!f.o().releaseNotesButton->isHidden(), row.button);
        // The handler is called directly because a row without an address has no visible button to
        // click, and it must still answer with the tone.
        f.login->updatePrompt().releaseNotesButtonClicked();
        EXPECT_EQ(f.workspace.opened.size(), row.opened ? 1 : 0);
        EXPECT_EQ(f.tone.bonks, row.opened ? 0 : 1);
    }
}

}  // namespace
