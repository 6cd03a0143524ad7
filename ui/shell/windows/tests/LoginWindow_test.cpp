// The sign-in window over the real sign-in machine of the state singleton,
// whose facade role records what would go to the core: the steps and their
// derived flags, every status text, the single-sign-on steps, the automatic
// sign-in (once per run), the address shown while signing in, the guest's
// cancel, the web-proxy status, the window's place over the main window and
// its timers on a manual clock.

#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include "support/WindowsFixture.h"
#include "ui/shell/windows/LoginWindowController.h"

namespace {

using shell::LoginWindowController;
using windows_test::WindowsObjects;

// The delegate's side of the sign-in machine: whether the window cancelled.
struct CancelShell : state::StateSignInShellRole {
    // Answers from the controller's live flag, so a cancel made at any time before the question
    // counts; without a controller nothing is cancelled.
    bool loginCanceled() const override {
        return controller != nullptr && controller->loginCanceled.get();
    }
    // Not owned. The fixture sets it once the controller exists and takes this role out of the
    // state before the controller goes.
    LoginWindowController* controller = nullptr;
};

struct DialRecorder : state::StateSignInCallsRole {
    void dialNumberAsVoice(const QString& number) override { dials << "voice " + number; }
    void dialNumberAsVideo(const QString& number) override { dials << "video " + number; }
    QStringList dials;
};

// A sign-in window wired to recorders and a visible main window. The base supplies the state, the
// defaults, the manual clock and the recorder of what is sent to the core. The controller is
// declared after all the roles it points to.
struct LoginFixture : WindowsObjects {
    ak::Window mainWindow;
    windows_test::RecordingApplication application;
    windows_test::RecordingFacade facade;
    windows_test::RecordingTone tone;
    windows_test::RecordingPreferences preferences;
    windows_test::RecordingWorkspace workspace;
    CancelShell shell;
    DialRecorder calls;
    std::unique_ptr<LoginWindowController> login;

    explicit LoginFixture(bool sso = false, bool awake = true) {
        // Set before the role is installed, so the controller never sees single sign-on change.
        facade.sso = sso;
        // A known frame, from which the placement test's numbers follow.
        mainWindow.setFrame(QRectF(100, 80, 800, 600));
        mainWindow.show();
        // With the manual clock, timers fire only when a test runs or advances it.
        login = std::make_unique<LoginWindowController>(*data, *defaults, &clock);
        login->setApplicationRole(&application);
        login->setFacadeRole(&facade);
        login->setToneRole(&tone);
        login->setPreferencesRole(&preferences);
        login->setWorkspaceRole(&workspace);
        login->setMainWindow(&mainWindow);
        shell.controller = login.get();
        data->setSignInShellRole(&shell);
        data->setSignInCallsRole(&calls);
        // Last, so that whatever the controller reads or observes on awaking comes from the
        // recorders and not from the empty default roles.
        if (awake) login->awakeFromNib();
    }
    // The state singleton outlives the fixture, so it must let go of the two roles first. The
    // controller then goes while its roles and the main window still exist.
    ~LoginFixture() {
        data->setSignInShellRole(nullptr);
        data->setSignInCallsRole(nullptr);
        login.reset();
    }
    const shell::LoginWindowOutlets& o() const { return login->outlets(); }
    // Assigning the property is the event itself: the controller reacts to it, and with automatic
    // sign-in set up it signs in at once.
    void coreReady(bool ready) { data->zunCoreReady = ready; }
    // setText() is not an edit in Qt's terms, so tests use it where only the field's content
    // matters and this where the default has to follow.
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->clear();
        field->insert(text);  // as typed: the bound default follows
    }
};

// Steps as the other tests reach them: 0 is the plain form, 2 asks for the e-mail address, 3 and 5
// wait for the login types, 1 and 4 ask for the password, and 4 also offers single sign-on.
TEST(LoginWindow, EachStepDerivesTheFormsFlags) {
    LoginFixture f;
    struct Row {
        // The inputs are the step and the enabled flag; the remaining columns are the flags
        // derived from that pair. Step 2 enabled, for example, opens the username, shows the
        // two-step label and hides the password.
        int state;
        bool enabled;
        bool username, twoStepHidden, password, passwordHidden, autoLogin, cancelTwoStepHidden,
            ssoHidden;
    };
    const Row rows[] = {
        {0, true, true, true, true, false, true, true, true},
        {0, false, false, true, false, false, false, true, true},
        {1, true, false, true, true, false, true, false, true},
        {2, true, true, false, false, true, true, true, true},
        {2, false, false, false, false, true, false, true, true},
        {3, false, false, true, false, true, false, true, true},
        {4, true, false, true, true, false, true, false, false},
        {4, false, false, true, false, false, false, false, false},
        {5, false, false, true, false, true, false, true, true},
    };
    // All rows run on one controller, so each also checks that nothing is left over from the row
    // before.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "step " << r.state << " enabled " << r.enabled);
        f.login->setLoginEnabled(r.enabled);
        f.login->setLoginState(r.state);
        // The properties are checked first and the widgets after them, so a failure tells a wrong
        // derivation from a wrong layout.
        EXPECT_EQ(f.login->loginStateUsernameEnabled.get(), r.username);
        EXPECT_EQ(f.login->loginStateTwoStepLabelHidden.get(), r.twoStepHidden);
        EXPECT_EQ(f.login->loginStatePasswordEnabled.get(), r.password);
        EXPECT_EQ(f.login->loginStatePasswordHidden.get(), r.passwordHidden);
        EXPECT_EQ(f.login->loginStateAutoLoginEnabled.get(), r.autoLogin);
        EXPECT_EQ(f.login->loginStateCancelTwoStepButtonHidden.get(), r.cancelTwoStepHidden);
        EXPECT_EQ(f.login->loginStateSsoButtonHidden.get(), r.ssoHidden);
        // The layout follows the flags.
        EXPECT_EQ(f.o().zunUsernameTextField->isEnabled(), r.username);
        EXPECT_EQ(f.o().zunPasswordTextField->isHidden(), r.passwordHidden);
        EXPECT_EQ(f.o().ssoButton->isHidden(), r.ssoHidden);
        EXPECT_EQ(f.o().zunTwoStepLabel->isHidden(), r.twoStepHidden);
    }
    // The two-step label names the application.
    EXPECT_FALSE(f.o().zunTwoStepLabel->text().contains("%@"));
    // The update prompt reads its current version from this same label.
    EXPECT_EQ(f.o().versionLabel->text(), "1.0");
}

// Each row starts in the middle of a sign-in, so every expected value below differs from the
// starting one and has to be brought about by the status.
TEST(LoginWindow, EveryStatusShowsItsTextAndGoesBackToTheStart) {
    const struct {
        int status;
        const char* text;
    } rows[] = {
        {1, "Invalid email address or password."},
        {3, "Your account is disabled. Contact your account manager for assistance."},
        {4, "Your group is disabled. Contact your account manager for assistance."},
        {5, "Your account expired. Contact your account manager for assistance."},
        {6, "Your account must be validated. Contact your account manager for assistance."},
        {8, "Your account has been suspended. Contact your account manager for assistance."},
        {11,
         "This app is not supported with the current server. Try connecting with a different app."},
        {20,
         "This app is not supported with the current server. Try connecting with a different app."},
        {12, "The system was unable to perform the DNS lookup. Try connecting again."},
        {13, "The system was unable to connect to the network. Try again."},
        {14, "We\u2019re sorry. We were unable to connect to the server. Try signing in again."},
        {15, "The administrator signed you out."},
        {16, "The server is unsupported. To continue, try connecting to another server."},
        {17, "You must configure the app to continue."},
        {19, "We were unable to contact the server."},
        {21, "The system detected a problem. Try restarting the app."},
        {22, "The app was not ready. Try signing in again."},
        {23, "Your operating system version is unsupported."},
        {24, "Configure a web proxy to sign in to the service."},
        {25,
         "The host or port for the web proxy is invalid. Configure a different value to continue."},
        {26,
         "The username or password for the web proxy is missing. Configure a value to continue."},
        {27,
         "The username or password for the web proxy is invalid. Configure a different value to "
         "continue."},
        {28, "Guest dialing is disabled. Contact your account manager for assistance."},
        {29, "Your single sign-on attempt timed out. Try signing in again."},
        {30,
         "We\u2019re sorry. We failed to contact your single sign-on service. Try signing in "
         "again."},
        {31, "Your previous single sign-on session expired. Try signing in again."},
        {32, "Your email does not match your single sign-on credentials. Try signing in again."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        // With single sign-on the first step is 2, the e-mail step; a new fixture per status keeps
        // one text from hiding another's absence.
        LoginFixture f(true);
        f.coreReady(true);
        f.login->setLoginState(4);
        f.login->setLoginEnabled(false);
        f.login->setAuthenticating(true);
        f.login->toggleLoginViewOn(false);
        // Assigning the status is what triggers the controller; no clock has to run before the
        // checks.
        f.data->zunAuthStatus = row.status;
        EXPECT_EQ(f.login->statusLabel.get(), QString::fromUtf8(row.text));
        EXPECT_EQ(f.o().statusLabel->text(), QString::fromUtf8(row.text));
        // These are account sign-ins, so the guest tab stays silent.
        EXPECT_TRUE(f.login->guestStatusLabel.get().isEmpty());
        EXPECT_FALSE(f.login->authenticating.get());
        EXPECT_TRUE(f.login->loginEnabled.get());
        EXPECT_EQ(f.login->loginState.get(), 2) << "back to the first step";
        EXPECT_FALSE(f.o().loginView->isHidden());
        EXPECT_TRUE(f.o().authenticatingView->isHidden());
        EXPECT_TRUE(f.login->window().isVisible());
        // Only the proxy statuses 24 to 27 offer the way to the proxy settings.
        EXPECT_EQ(f.o().changeProxySettingsButton->isHidden(),
                  !(row.status >= 24 && row.status <= 27));
    }
}

// The waiting step and the hidden form are set up first, so a status wrongly handled as a failure
// would show by moving to step 2 or bringing the form back.
TEST(LoginWindow, StatusesWithoutTextChangeNeitherStepNorView) {
    for (int status : {0, 2, 7, 33, 34}) {
        SCOPED_TRACE(status);
        LoginFixture f(true);
        f.login->setLoginState(3);
        f.login->toggleLoginViewOn(false);
        f.data->zunAuthStatus = status;
        EXPECT_EQ(f.login->loginState.get(), 3);
        EXPECT_TRUE(f.o().loginView->isHidden());
        EXPECT_TRUE(f.login->statusLabel.get().isEmpty());
        // Of these, only 33 has an effect here: it makes the running sign-in cancellable.
        EXPECT_EQ(f.login->cancelAuthenticatingButtonEnabled.get(), status == 33);
        EXPECT_FALSE(f.login->window().isVisible());
    }
}

TEST(LoginWindow, BadCredentialsTextsAndLinksByKindOfSignIn) {
    LoginFixture f;
    f.data->zunAuthForgotPasswordURL = QStringLiteral("https://example.com/forgot");
    // Set to 1 so that the reset to 0 checked below can be seen.
    f.login->loginAttempts = 1;
    f.data->zunAuthStatus = 1;
    EXPECT_EQ(f.login->statusLabel.get(), "Invalid email address or password.");
    EXPECT_FALSE(f.o().forgotPasswordLink->isHidden());
    EXPECT_TRUE(f.o().forgotPasswordLink->text().contains("https://example.com/forgot"));
    EXPECT_TRUE(f.o().forgotPasswordLink->text().contains("Forgot Password?"));
    EXPECT_EQ(f.login->loginAttempts.get(), 0);
    // A malformed address leaves the link hidden; the text is still shown.
    f.data->zunAuthForgotPasswordURL = QStringLiteral("no url");
    // The same value again must still reach the controller, or the link of the first time would
    // stay visible.
    f.data->zunAuthStatus = 1;
    EXPECT_TRUE(f.o().forgotPasswordLink->isHidden());
    // On-premises accounts are named by a username, so the wording changes from "email address".
    f.facade.onprem = true;
    f.data->zunAuthStatus = 1;
    EXPECT_EQ(f.login->statusLabel.get(), "Invalid username or password.");
    f.data->zunAuthValidateAccountURL = QStringLiteral("https://example.com/validate");
    f.data->zunAuthStatus = 6;
    // One link at a time: showing the validation link takes the forgotten-password link away.
    EXPECT_FALSE(f.o().validateAccountLink->isHidden());
    EXPECT_TRUE(f.o().forgotPasswordLink->isHidden());
    // A guest's status 1 goes to the guest tab, without a link.
    f.login->lastLoginWasGuest = true;
    f.data->zunAuthForgotPasswordURL = QStringLiteral("https://example.com/forgot");
    f.data->zunAuthStatus = 1;
    EXPECT_EQ(f.login->guestStatusLabel.get(), "Guest calls are not supported.");
    EXPECT_TRUE(f.o().forgotPasswordLink->isHidden());
}

// The same status means two things: without an enabled proxy one has to be configured, with one
// its host or port is missing.
TEST(LoginWindow, WebProxyStatus24DependsOnTheConfiguredProxy) {
    LoginFixture f;
    f.data->zunAuthStatus = 24;
    EXPECT_EQ(f.login->statusLabel.get(), "Configure a web proxy to sign in to the service.");
    EXPECT_FALSE(f.o().changeProxySettingsButton->isHidden());
    f.preferences.proxyEnabled = true;
    f.data->zunAuthStatus = 24;
    EXPECT_EQ(f.login->statusLabel.get(),
              "The host or port for the web proxy is missing. Configure a value to continue.");
    // The button leads to the network pane, counted once by the recorder.
    f.o().changeProxySettingsButton->click();
    EXPECT_EQ(f.preferences.networkPanels, 1);
    f.facade.onprem = true;
    // On-premises hides the button even for a status that otherwise shows it.
    f.data->zunAuthStatus = 24;
    EXPECT_TRUE(f.o().changeProxySettingsButton->isHidden());
}

// The login types decide the second step: 0 gives the password step 1, 2 gives step 4 with
// password and single sign-on, and 1 skips the password and starts single sign-on from step 3.
TEST(LoginWindow, SingleSignOnStepsFollowTheLoginTypes) {
    const struct {
        int type;
        int state;
        const char* sent;
    } rows[] = {{0, 1, nullptr}, {2, 4, nullptr}, {1, 3, "ssoLogin"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        LoginFixture f(true);
        f.coreReady(true);
        f.clock.runPending();
        EXPECT_EQ(f.login->loginState.get(), 2) << "the e-mail step first";
        // Typed rather than set, since the default must receive the name and the button must
        // become enabled by it.
        f.type(f.o().zunUsernameTextField, "ann@example.com");
        EXPECT_EQ(f.defaults->stringForKey("zunUsername"), "ann@example.com");
        EXPECT_TRUE(f.o().loginButton->isEnabled());
        f.o().loginButton->click();
        // The form is locked until the types arrive; no password has been asked for or sent yet.
        EXPECT_EQ(f.login->loginState.get(), 3);
        EXPECT_FALSE(f.login->loginEnabled.get());
        EXPECT_EQ(f.signInFacade.sent, QStringList{"determineLoginTypes"});
        f.data->zunLoginType = row.type;
        // The move after the types arrive may be put off to the run loop, so pending timers run
        // before the step is read.
        f.clock.runPending();
        EXPECT_EQ(f.login->loginState.get(), row.state);
        // Single sign-on alone has no password step, so the rest of the loop does not apply to
        // this row.
        if (row.sent != nullptr) {
            EXPECT_EQ(f.signInFacade.sent.last(), row.sent);
            EXPECT_TRUE(f.login->ssoLoginAttempt.get());
            EXPECT_EQ(f.login->uriLabel.get(), "ann@example.com");
            continue;
        }
        EXPECT_TRUE(f.login->loginEnabled.get());
        // A widget has focus only in an active window, which a test run may not get; the focus is
        // required only when the window is active.
        EXPECT_TRUE(f.o().zunPasswordTextField->hasFocus() || !f.login->window().isActiveWindow());
        EXPECT_EQ(f.o().ssoButton->isHidden(), row.state != 4);
        // The password step signs in with the password.
        f.type(f.o().zunPasswordTextField, "secret");
        f.o().loginButton->click();
        // The recorder writes the password after "login", so this also proves which text was sent.
        EXPECT_EQ(f.signInFacade.sent.last(), "login secret");
        EXPECT_TRUE(f.login->authenticating.get());
        // Back out of the second step.
        f.login->cancelTwoStepLoginButtonClicked();
        EXPECT_EQ(f.login->loginState.get(), 2);
    }
}

// Three things must be in place before the core is ready: the name, the automatic sign-in flag and
// a saved password.
TEST(LoginWindow, AutomaticSignInRunsOncePerRun) {
    LoginFixture f;
    f.defaults->setValue("zunUsername", "ann@example.com");
    f.defaults->setValue("zunAutoLogin", true);
    f.data->savePassword("kept-secret");
    // Checked first, so that a password store that does not work stops the test here instead of
    // looking like a missing sign-in.
    ASSERT_EQ(f.data->loadPassword(), "kept-secret");
    // The sign-in starts within this assignment; no timer has run when the next line looks.
    f.coreReady(true);
    EXPECT_EQ(f.signInFacade.sent, QStringList{"login kept-secret"});
    EXPECT_TRUE(f.login->authenticating.get());
    EXPECT_TRUE(f.login->autoLoginAttempted.get());
    EXPECT_EQ(f.login->uriLabel.get(), "ann@example.com");
    f.clock.runPending();  // the show timer: the filled-in form is what is seen
    EXPECT_TRUE(f.login->window().isVisible());
    EXPECT_EQ(f.o().zunPasswordTextField->text(), "kept-secret");
    // Signed in: the window closes.
    f.data->updateZunAuthenticated(true);
    EXPECT_FALSE(f.login->window().isVisible());
    EXPECT_EQ(f.login->loginAttempts.get(), 0);
    // Signed out and a fresh core: no second automatic sign-in.
    f.data->forceLogout();
    // Name, flag and password would again be enough for an automatic sign-in; only the remembered
    // attempt holds it back.
    f.coreReady(true);
    // Just past the one second that a later showing of the window waits.
    f.clock.advance(1.1);
    EXPECT_EQ(f.signInFacade.sent.count("login kept-secret"), 1);
    EXPECT_TRUE(f.login->window().isVisible());
    EXPECT_FALSE(f.login->authenticating.get());
}

// A saved password alone must not be sent under single sign-on, since the account may not accept
// one; step 5 waits for the types first.
TEST(LoginWindow, AutomaticSingleSignOnWaitsForTheLoginTypes) {
    LoginFixture f(true);
    f.defaults->setValue("zunUsername", "ann@example.com");
    f.defaults->setValue("zunAutoLogin", true);
    f.data->savePassword("pw");
    f.coreReady(true);
    EXPECT_EQ(f.login->loginState.get(), 5);
    EXPECT_EQ(f.signInFacade.sent, QStringList{"determineLoginTypes"});
    f.data->zunLoginType = 0;  // password only: the saved password, 0 s later
    // The step changes at once, while the sign-in itself waits for the clock to run.
    EXPECT_EQ(f.login->loginState.get(), 1);
    f.clock.runPending();
    EXPECT_EQ(f.signInFacade.sent.last(), "login pw");
}

TEST(LoginWindow, TheAddressShownWhileSigningIn) {
    const struct {
        const char* user;
        bool serverRequired;
        const char* shown;
    } rows[] = {
        {"ann_SRVIP_10.0.0.1", true, "ann@vc.example"},
        {"ann_SRV_vc.other", true, "ann@vc.example"},
        {"ann@example.com_SRV_vc.other", true, "ann@example.com"},
        {"ann@example.com_SRVIP_10.0.0.1_SRV_x", true, "ann@example.com"},
        {"ann", false, "ann"},
        {"ann@example.com", false, "ann@example.com"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        LoginFixture f;
        // Without a required server "ann" stays bare, although zunServer is set for every row.
        f.facade.serverNeeded = row.serverRequired;
        f.defaults->setValue("zunUsername", row.user);
        f.defaults->setValue("zunServer", "vc.example");
        f.coreReady(true);
        // Needed for the attempt to start at all; without a password it would be refused.
        f.o().zunPasswordTextField->setText("pw");
        EXPECT_TRUE(f.login->startAuthenticating());
        EXPECT_EQ(f.login->uriLabel.get(), row.shown);
        EXPECT_EQ(f.o().authenticatingUriLabel->text(), row.shown);
        EXPECT_TRUE(f.o().loginView->isHidden());
        // A started attempt is counted, whereas a refused one sets the count back to 0.
        EXPECT_EQ(f.login->loginAttempts.get(), 1);
    }
}

// Each refusal removes one cause and leaves the next: no password, then no server, then no core.
TEST(LoginWindow, ARefusedSignInBeepsAndShowsTheForm) {
    LoginFixture f;
    f.coreReady(true);
    f.defaults->setValue("zunUsername", "ann@example.com");
    // A count other than 0, so the reset by the refusal is visible.
    f.login->loginAttempts = 3;
    EXPECT_FALSE(f.login->startAuthenticating());  // no password
    EXPECT_EQ(f.tone.bonks, 1);
    EXPECT_EQ(f.login->loginAttempts.get(), 0);
    EXPECT_FALSE(f.o().loginView->isHidden());
    f.login->passwordTextFieldActioned();
    EXPECT_EQ(f.tone.bonks, 2);
    // The password is now present, so the missing server is the only cause left.
    f.facade.serverNeeded = true;
    f.o().zunPasswordTextField->setText("pw");
    EXPECT_FALSE(f.login->startAuthenticating());  // no server
    f.coreReady(false);
    // The server is filled in too, leaving the core as the only cause.
    f.defaults->setValue("zunServer", "vc.example");
    EXPECT_FALSE(f.login->startAuthenticating());  // no core
    EXPECT_TRUE(f.signInFacade.sent.isEmpty());
    f.login->ssoButtonClicked();  // no single sign-on: nothing, not even a beep
    // With the name empty the same button does beep, unlike the click before.
    f.o().zunUsernameTextField->clear();
    f.login->ssoButtonClicked();
    // Five in all: no password, the password field's action, no server, no core, and the single
    // sign-on click without a name.
    EXPECT_EQ(f.tone.bonks, 5);
}

// A guest's cancel comes while the registration is still under way, so it takes effect only when
// that completes: the call is dropped and the guest is signed out.
TEST(LoginWindow, AGuestCancelledBeforeRegistrationPlacesNoCallAndIsSignedOut) {
    LoginFixture f;
    f.coreReady(true);
    // Set before launchURL, because the change of the URL makes the controller fetch the dial
    // string.
    f.application.launchDial = "room@vc.example";
    f.application.launchURL = QStringLiteral("korvanta://room@vc.example");
    EXPECT_EQ(f.defaults->stringForKey("zunGuestDialString"), "room@vc.example");
    EXPECT_TRUE(f.o().guestPlaceCallButton->isEnabled());
    f.o().guestPlaceVoiceCallButton->click();
    // A guest signs in with an empty password, so nothing follows the space.
    EXPECT_EQ(f.signInFacade.sent, QStringList{"login "});
    EXPECT_TRUE(f.data->zunGuest.get());
    EXPECT_EQ(f.data->zunGuestCallType.get(), "voice");
    // The launch URL is used up by this call and cannot start another one.
    EXPECT_EQ(f.application.launchURLClears, 1);
    EXPECT_EQ(f.login->uriLabel.get(), "guest@");
    EXPECT_TRUE(f.login->lastLoginWasGuest.get());
    EXPECT_TRUE(f.o().guestLoginView->isHidden());
    f.o().guestCancelButton->click();
    EXPECT_TRUE(f.login->loginCanceled.get());
    EXPECT_FALSE(f.o().guestLoginView->isHidden());
    // The form is back but stays locked while the cancelled registration is open.
    EXPECT_FALSE(f.login->loginEnabled.get());
    // Well past the tenth of a second after which an account's cancel signs out, so the missing
    // logout is not just a late one.
    f.clock.advance(0.5);
    EXPECT_EQ(f.signInFacade.sent.count("logout"), 0) << "a guest's cancel forces no sign-out";
    // The registration completes: no call, and a sign-out a second later.
    f.data->endpointChanged(2, 0);
    EXPECT_TRUE(f.data->zunAuthenticated.get());
    // The state asks the shell role whether the sign-in was cancelled before it dials.
    EXPECT_TRUE(f.calls.dials.isEmpty());
    // 0.9 s is too early and 1.1 s in total is enough, which pins the delay to about one second.
    f.clock.advance(0.9);
    EXPECT_EQ(f.signInFacade.sent.count("logout"), 0);
    f.clock.advance(0.2);
    EXPECT_EQ(f.signInFacade.sent.count("logout"), 1);
}

// The counterpart of the cancelled guest: the same registration now places the call, as video
// because of the button used. The dial string comes from the defaults, without a launch URL.
TEST(LoginWindow, AGuestNotCancelledIsDialledOnRegistration) {
    LoginFixture f;
    f.coreReady(true);
    f.defaults->setValue("zunGuestDialString", "room@vc.example");
    f.o().guestPlaceCallButton->click();
    f.data->endpointChanged(2, 0);
    EXPECT_EQ(f.calls.dials, QStringList{"video room@vc.example"});
    EXPECT_FALSE(f.login->window().isVisible());
}

TEST(LoginWindow, CancellingAnAccountSignInForcesASignOutATenthLater) {
    LoginFixture f;
    f.coreReady(true);
    f.defaults->setValue("zunUsername", "ann@example.com");
    f.o().zunPasswordTextField->setText("pw");
    // Asserted, because without a running sign-in there would be nothing to cancel.
    ASSERT_TRUE(f.login->startAuthenticating());
    // Enabled by hand, as status 33 has not arrived here and click() does nothing on a disabled
    // button.
    f.o().cancelAuthenticatingButton->setEnabled(true);
    f.o().cancelAuthenticatingButton->click();
    EXPECT_TRUE(f.login->loginCanceled.get());
    EXPECT_FALSE(f.login->authenticating.get());
    EXPECT_FALSE(f.o().loginView->isHidden());
    // 0.05 s is before the sign-out and 0.11 s after it, which brackets the tenth of a second.
    f.clock.advance(0.05);
    EXPECT_FALSE(f.signInFacade.sent.contains("logout"));
    f.clock.advance(0.06);
    EXPECT_TRUE(f.signInFacade.sent.contains("logout"));
    // The forced sign-out also takes the core's readiness away, and the form returns to step 0.
    EXPECT_FALSE(f.data->zunCoreReady.get());
    EXPECT_EQ(f.login->loginState.get(), 0);
}

// The frames' y grows upwards, so a top edge is y plus height. The main window at (100, 80) of 800
// x 600 has its top at 680, which puts the sign-in window's top at 600 and its centre at x 500.
TEST(LoginWindow, TheWindowSitsCentred80PointsBelowTheMainWindowsTop) {
    LoginFixture f;
    f.coreReady(true);
    EXPECT_TRUE(f.login->showNowTimerPending());
    EXPECT_EQ(f.login->showNowTimerInterval(), 0.0) << "at once the first time";
    f.clock.runPending();
    ASSERT_TRUE(f.login->window().isVisible());
    // Computed from both frames at the moment of the call, so the same check serves after every
    // move.
    const auto check = [&] {
        const QRectF main = f.mainWindow.frame();
        const QRectF sign = f.login->window().frame();
        EXPECT_DOUBLE_EQ(sign.x(), main.x() + (main.width() - sign.width()) / 2);
        EXPECT_DOUBLE_EQ(sign.y() + sign.height(), main.y() + main.height() - 80);
    };
    check();
    EXPECT_EQ(f.login->window().parentWindow(), &f.mainWindow);
    // The main window grows: the sign-in window follows.
    f.mainWindow.setFrame(QRectF(50, 40, 1000, 700));
    // For the new frame the top is 740 and the centre 550, so the sign-in window must now end at
    // 660.
    check();
    // A second showing waits a second.
    f.data->zunAuthenticated = false;
    // Only the first showing is immediate; the interval is read without waiting for it.
    f.login->startShowNowTimer();
    EXPECT_EQ(f.login->showNowTimerInterval(), 1.0);
    // Restored from the Dock: closed and shown again above the main window.
    f.data->miniaturizedApp = true;
    // Coming back from the miniaturized state shows the window without running the clock.
    f.data->miniaturizedApp = false;
    EXPECT_TRUE(f.login->window().isVisible());
    check();
    // The panel is white.
    const QImage picture = f.login->window().grab().toImage();
    // Image rows count from the top, so this pixel lies near the bottom left corner.
    EXPECT_EQ(picture.pixelColor(5, picture.height() - 5), QColor(255, 255, 255));
}

// showNow() is called directly, so no core and no timer are involved, and each call must fill the
// form anew from the settings.
TEST(LoginWindow, ShowingTheWindowFillsTheFormFromTheSettings) {
    LoginFixture f;
    f.facade.onprem = true;
    f.facade.voiceOnlyMeetings = true;
    f.defaults->setValue("zunUsername", "ann");
    f.defaults->setValue("zunAutoLogin", true);
    f.data->savePassword("pw");
    f.login->showNow();
    EXPECT_EQ(f.o().zunUsernameTextField->text(), "ann");
    EXPECT_EQ(f.o().zunUsernameTextField->placeholderText(), "Username");
    EXPECT_EQ(f.o().zunPasswordTextField->text(), "pw");
    // The server field is shown only when the facade requires a server.
    EXPECT_TRUE(f.o().zunServerTextField->isHidden());
    EXPECT_EQ(f.o().logoImageView->property("imageName").toString(), "zun-logo-onprem");
    EXPECT_EQ(f.o().guestPlaceVoiceCallButton->toolTip(), "Dial as voice only.");
    EXPECT_TRUE(f.o().autoLoginCheckBox->isChecked());
    f.facade.onprem = false;
    f.facade.serverNeeded = true;
    // The saved password is still there; with automatic sign-in off it must not be filled in, and
    // the text of the first showing must go.
    f.defaults->setValue("zunAutoLogin", false);
    f.login->showNow();
    EXPECT_EQ(f.o().zunUsernameTextField->placeholderText(), "Email address");
    EXPECT_TRUE(f.o().zunPasswordTextField->text().isEmpty());
    EXPECT_FALSE(f.o().zunServerTextField->isHidden());
}

}  // namespace

namespace {

// Built without the fixture, because here the test itself must destroy the main window while the
// controller lives on.
TEST(LoginWindow, TheMainWindowMayGoFirst) {
    windows_test::WindowsObjects objects;
    auto main = std::make_unique<ak::Window>();
    auto login =
        std::make_unique<LoginWindowController>(*objects.data, *objects.defaults, &objects.clock);
    login->setMainWindow(main.get());
    login->awakeFromNib();
    login->showNow();
    EXPECT_EQ(login->window().parentWindow(), main.get());
    main.reset();
    // The controller learns of the destruction by itself; nobody calls setMainWindow() again.
    EXPECT_EQ(login->mainWindow(), nullptr);
    login->showNow();  // placed nowhere, shown on its own
    EXPECT_TRUE(login->window().isVisible());
    // Destroyed after its former parent on purpose, while the state and the clock it uses still
    // exist.
    login.reset();
}

}  // namespace
