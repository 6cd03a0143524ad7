// The sign-in state over the real facade: a recording core host keeps the
// command texts, which Python's json module reads back; the restart after a
// sign-out runs on a manual clock. Every report table of the sign-in: the
// authentication statuses and errors, the error reasons, the log-in types,
// the endpoint states, the system and provisioning errors, the network
// change, the guest's names, and the sign-outs.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoopClock.h"
#include "support/StateFixture.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/FacadeSignInRole.h"

namespace {

using state::AuthReport;
using state::DataManager;

// Records the host's calls and keeps the texts sent while a core runs.
struct RecordingHost : bridge::SdkCoreHost {
    bool initSDK() override {
        calls << "init";
        return true;
    }
    bool uninitSDK() override {
        calls << "uninit";
        running = false;
        return true;
    }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override {
        calls << "start";
        running = true;
        return true;
    }
    QStringList calls;
    bool running = false;
    std::vector<std::string> texts;
};

struct RecordingShell : state::StateSignInShellRole {
    bool loginCanceled() const override { return canceled; }
    void handleLaunchURL() override { ++launches; }
    void setMainWindowTitle(const QString& title) override { titles << title; }
    bool hasFailedCall() const override { return failed; }
    void selectChatSession(const QString& session) override { sessions << session; }
    void activateIgnoringOtherApps() override { ++activations; }
    bool canceled = false, failed = false;
    int launches = 0, activations = 0;
    QStringList titles, sessions;
};

struct RecordingCalls : state::StateSignInCallsRole {
    void dialNumberAsVoice(const QString& number) override { dials << "voice " + number; }
    void dialNumberAsVideo(const QString& number) override { dials << "video " + number; }
    void handleFailedCallRedial() override { ++redials; }
    void terminateSelf() override { ++terminations; }
    void answerFirstIncomingCall() override { ++answers; }
    QStringList dials;
    int redials = 0, terminations = 0, answers = 0;
};

struct Tone : state::StateToneRole {
    void bonk() override { ++bonks; }
    int bonks = 0;
};

struct SignIn : state_test::StateObjects {
    SignIn() {
        setUser("ann@example.com");
        defaults->setValue("zunServer", "vc.example");
        bridge::SdkManager::Seams seams;
        seams.defaults = defaults.get();
        seams.host = &host;
        seams.clock = &clock;
        seams.guestSalt = QString("Qz7-x.K");
        sdk = std::make_unique<bridge::SdkManager>(seams);
        forFacade = std::make_unique<state::StateForFacade>(*data);
        sdk->setStateRole(forFacade.get());
        sdk->listenerCore().setSink([this](const QByteArray& text) {
            if (host.running) host.texts.push_back(text.toStdString());
        });
        sdk->listenerCore().setCipher([](const QString& t) { return "E(" + t + ")"; },
                                      [](const QString& t) { return "D(" + t + ")"; });
        sdk->initialize();
        facade = std::make_unique<state::FacadeSignInRole>(*sdk);
        data->setSignInFacadeRole(facade.get());
        data->setSignInShellRole(&signInShell);
        data->setSignInCallsRole(&signInCalls);
        data->setToneRole(&tone);
        host.texts.clear();
        host.calls.clear();
    }
    ~SignIn() {
        data->setSignInFacadeRole(nullptr);
        data->setToneRole(nullptr);
        if (sent != nullptr) sent->insert(sent->end(), host.texts.begin(), host.texts.end());
    }
    // The commands' names, each text read by Python's json module first.
    QStringList commands() const { return names(python_json::canonical(host.texts)); }
    // The same by Qt's reader, for the tables, whose texts Python reads once
    // at their end (through `sent`).
    int quits() const { return static_cast<int>(names(host.texts).count("quit")); }
    static QStringList names(const std::vector<std::string>& texts) {
        QStringList names;
        for (const std::string& text : texts) {
            names << QJsonDocument::fromJson(QByteArray::fromStdString(text))
                         .object()
                         .value("command")
                         .toString();
        }
        return names;
    }
    QJsonObject lastParams() const {
        const std::string text = python_json::canonical(host.texts.back());
        return QJsonDocument::fromJson(QByteArray::fromStdString(text))
            .object()
            .value("params")
            .toObject();
    }
    // Ready, signed out: the core's first report came in.
    void ready() { data->authChanged(&firstReport); }
    void signedIn() {
        ready();
        data->login("pw");
        AuthReport ok{9, 0, {}, {}};
        data->authChanged(&ok);
        data->endpointChanged(2, 0);
        host.texts.clear();
        host.calls.clear();
    }

    AuthReport firstReport{1, 2, {}, {}};
    std::vector<std::string>* sent = nullptr;
    fnd::ManualRunLoopClock clock;
    RecordingHost host;
    std::unique_ptr<bridge::SdkManager> sdk;
    std::unique_ptr<state::StateForFacade> forFacade;
    std::unique_ptr<state::FacadeSignInRole> facade;
    RecordingShell signInShell;
    RecordingCalls signInCalls;
    Tone tone;
};

TEST(StateSignIn, FirstCredentialReportReadiesTheCoreOnce) {
    SignIn s;
    s.ready();
    EXPECT_TRUE(s.data->zunCoreReady.get());
    EXPECT_EQ(s.data->zunAuthStatus.get(), 0);
    s.ready();
    EXPECT_TRUE(s.data->zunCoreReady.get());
    EXPECT_EQ(s.data->zunAuthStatus.get(), 0);
    EXPECT_EQ(s.quits(), 0);
}

TEST(StateSignIn, PasswordSignInSendsItsCommandAndCompletes) {
    SignIn s;
    s.ready();
    s.data->login("s3cr\"et");
    EXPECT_EQ(s.data->zunLoginAttempts.get(), 1);
    ASSERT_EQ(s.commands(), QStringList{"performAuthentication"});
    const QJsonObject params = s.lastParams();
    EXPECT_EQ(params.value("encpasswd").toString(), "E(s3cr\"et)")
        << QJsonDocument(params).toJson().toStdString();
    EXPECT_TRUE(s.data->hasRememberedPassword());
    AuthReport ok{9, 0, {}, {}};
    s.data->authChanged(&ok);
    EXPECT_EQ(s.data->zunAuthStatus.get(), 33);
    EXPECT_FALSE(s.data->zunAuthenticated.get());
    s.data->endpointChanged(2, 0);
    EXPECT_TRUE(s.data->zunAuthenticated.get());
    EXPECT_EQ(s.data->zunAuthStatus.get(), 0);
    EXPECT_TRUE(s.data->logoutAllowed.get());
    EXPECT_EQ(s.signInShell.launches, 1);
    EXPECT_EQ(s.signInCalls.redials, 1);
    // Signed in: a second sign-in is no attempt.
    s.host.texts.clear();
    s.data->login("pw");
    EXPECT_EQ(s.data->zunLoginAttempts.get(), 1);
    EXPECT_TRUE(s.host.texts.empty());
}

TEST(StateSignIn, SingleSignOnAndLoginTypesSendTheirCommands) {
    SignIn s;
    s.ready();
    s.data->determineLoginTypes();
    s.data->ssoLogin();
    EXPECT_EQ(s.commands(), (QStringList{"determineSupportedLogInTypes", "performSSOLogIn"}));
    EXPECT_EQ(s.data->zunLoginAttempts.get(), 1);
}

// A failed sign-in keeps its code through the forced sign-out, which sends
// "quit", stops the core and starts a fresh one 1.0 s later.
TEST(StateSignIn, FailedSignInForcesSignOutAndRestartsTheCore) {
    SignIn s;
    s.ready();
    s.data->login("bad");
    s.host.texts.clear();
    AuthReport refused{1, 2, "https://forgot.example", "https://validate.example"};
    s.data->authChanged(&refused);
    EXPECT_EQ(s.data->zunAuthStatus.get(), 1);
    EXPECT_EQ(s.data->zunAuthForgotPasswordURL.get(), "https://forgot.example");
    EXPECT_EQ(s.data->zunAuthValidateAccountURL.get(), "https://validate.example");
    EXPECT_EQ(s.commands(), QStringList{"quit"});
    EXPECT_FALSE(s.data->zunCoreReady.get());
    EXPECT_EQ(s.data->zunLoginAttempts.get(), 0);
    EXPECT_FALSE(s.data->hasRememberedPassword());
    EXPECT_EQ(s.host.calls, QStringList{"uninit"});
    s.clock.advance(0.9);
    EXPECT_EQ(s.host.calls, QStringList{"uninit"});
    s.clock.advance(0.2);
    EXPECT_EQ(s.host.calls, (QStringList{"uninit", "init", "start"}));
    EXPECT_EQ(s.data->zunAuthStatus.get(), 1);
}

// Each authentication status, with the core ready after an attempt: the code
// it leaves and whether the core was told to quit.
TEST(StateSignIn, AuthenticationReportTable) {
    const struct {
        int status, error, wanted;
        bool quit;
    } rows[] = {
        {0, 0, 22, true},  {2, 0, 20, true},  {3, 0, 16, true},  {5, 0, 12, true},
        {6, 0, 13, true},  {4, 11, 24, true}, {4, 12, 25, true}, {4, 13, 26, true},
        {4, 14, 27, true}, {4, 2, 19, true},  {7, 0, 0, true},   {8, 2, 1, true},
        {1, 0, 21, true},  {1, 1, 1, true},   {1, 2, 1, true},   {1, 3, 3, true},
        {1, 4, 4, true},   {1, 5, 5, true},   {1, 6, 6, true},   {1, 8, 8, true},
        {1, 15, 28, true}, {1, 16, 29, true}, {1, 17, 30, true}, {1, 18, 31, true},
        {1, 19, 32, true}, {1, 13, 22, true}, {1, 7, 22, true},  {9, 0, 33, false},
        {10, 0, 0, false},
    };
    std::vector<std::string> sent;
    for (const auto& row : rows) {
        SignIn s;
        s.sent = &sent;
        s.ready();
        s.data->login("pw");
        s.host.texts.clear();
        AuthReport report{row.status, row.error, {}, {}};
        s.data->authChanged(&report);
        EXPECT_EQ(s.data->zunAuthStatus.get(), row.wanted)
            << "status " << row.status << " error " << row.error;
        EXPECT_EQ(s.quits(), row.quit ? 1 : 0) << "status " << row.status;
        EXPECT_EQ(s.data->zunCoreReady.get(), !row.quit) << "status " << row.status;
    }
    EXPECT_TRUE(python_json::allAccepted(sent));
    EXPECT_FALSE(sent.empty());
}

// With the core not ready, the failures that sign out only when it is
// clear the flag and set the code; nothing is sent.
TEST(StateSignIn, FailuresBeforeTheCoreIsReadySendNothing) {
    const struct {
        const char* kind;
        int value, wanted;
    } rows[] = {
        {"auth", 0, 22},   {"auth", 2, 20},   {"auth", 3, 16},   {"auth", 4, 19},
        {"auth", 5, 12},   {"auth", 6, 13},   {"system", 0, 21}, {"system", 1, 12},
        {"system", 2, 13}, {"system", 4, 23}, {"system", 5, 17}, {"prov", 1, 16},
        {"prov", 2, 20},   {"prov", 3, 17},   {"prov", 4, 19},
    };
    for (const auto& row : rows) {
        SignIn s;
        s.data->zunAuthStatus = 3;
        const std::string kind = row.kind;
        if (kind == "auth") {
            AuthReport report{row.value, 0, {}, {}};
            s.data->authChanged(&report);
        } else if (kind == "system") {
            s.data->systemError(row.value);
        } else {
            s.data->provisioningError(row.value);
        }
        EXPECT_EQ(s.data->zunAuthStatus.get(), row.wanted) << kind << " " << row.value;
        EXPECT_FALSE(s.data->zunAuthenticated.get());
        EXPECT_TRUE(s.host.texts.empty()) << kind << " " << row.value;
    }
}

TEST(StateSignIn, SystemAndProvisioningErrorsWithTheCoreReady) {
    const struct {
        bool system;
        int value, wanted;
        bool quit;
    } rows[] = {
        {true, 0, 21, true},  {true, 1, 12, true},  {true, 2, 13, true},  {true, 4, 23, true},
        {true, 5, 17, true},  {true, 3, 7, false},  {false, 1, 16, true}, {false, 2, 20, true},
        {false, 3, 17, true}, {false, 4, 19, true}, {false, 7, 7, false}, {false, 0, 7, false},
    };
    std::vector<std::string> sent;
    for (const auto& row : rows) {
        SignIn s;
        s.sent = &sent;
        s.ready();
        s.data->zunAuthStatus = 7;
        if (row.system) {
            s.data->systemError(row.value);
        } else {
            s.data->provisioningError(row.value);
        }
        EXPECT_EQ(s.data->zunAuthStatus.get(), row.wanted) << row.system << " " << row.value;
        EXPECT_EQ(s.quits(), row.quit ? 1 : 0) << row.system << " " << row.value;
    }
    EXPECT_TRUE(python_json::allAccepted(sent));
    EXPECT_FALSE(sent.empty());
}

// The error reasons of a report, first match, and the values of one without.
TEST(StateSignIn, ErrorReasonTable) {
    const struct {
        const char* value;
        const char* reason;
        int wanted;
    } rows[] = {
        {"x", "ACCOUNT_DISABLED", 3},
        {"x", "ACCOUNT_EXPIRED", 5},
        {"x", "ACCOUNT_EXTERNAL_VALIDATION_MISSING", 6},
        {"x", "ACCOUNT_GROUP_DISABLED", 4},
        {"x", "ACCOUNT_SERVICE_SUSPENDED", 8},
        {"x", "GUEST_DISABLED", 28},
        {"x", "HTTP_PROXY_INVALID_ADDRESS", 25},
        {"x", "HTTP_PROXY_INVALID_CREDENTIALS", 27},
        {"x", "HTTP_PROXY_MISSING_ADDRESS", 24},
        {"x", "HTTP_PROXY_MISSING_CREDENTIALS", 26},
        {"x", "INVALID_CREDENTIALS", 1},
        {"x", "MISSING_CREDENTIALS", 1},
        {"x", "SIGN_IN_ABUSE_LIMIT", 1},
        {"x", "SSO_COOKIE_EXPIRED", 31},
        {"x", "SSO_DID_NOT_COMPLETE_IN_TIME", 29},
        {"x", "SSO_EMAIL_AND_COOKIE_DID_NOT_MATCH", 32},
        {"x", "SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING", 30},
        {"x", "UNDEFINED", 21},
        {"unreachableDNS", "SOMETHING_NEW", 22},
        {"invalidServerPlatform", "", 16},
        {"invalidServerVersion", "", 20},
        {"networkFailure", "", 13},
        {"serverConnectionFailure", "", 19},
        {"unreachableDNS", "", 12},
        {"somethingElse", "", 9},
    };
    SignIn s;
    for (const auto& row : rows) {
        s.data->zunAuthStatus = 9;
        s.data->updateAuthStatus(row.value, row.reason);
        EXPECT_EQ(s.data->zunAuthStatus.get(), row.wanted) << row.value << " " << row.reason;
    }
    // The log-in-type report maps the values it does not know the same way,
    // and never signs out.
    s.data->zunAuthStatus = 9;
    s.data->loginTypesResult("credentialNotValid", QString(), "HTTP_PROXY_MISSING_CREDENTIALS");
    EXPECT_EQ(s.data->zunAuthStatus.get(), 26);
    s.data->loginTypesResult("networkFailure", QString(), QString());
    EXPECT_EQ(s.data->zunAuthStatus.get(), 13);
    EXPECT_TRUE(s.host.texts.empty());
}

TEST(StateSignIn, LoginTypesTable) {
    const struct {
        const char* value;
        const char* types;
        int wanted;
    } rows[] = {
        {"obtainedSupportedLogInTypes", "ssoAndPassword", 2},
        {"obtainedSupportedLogInTypes", "ssoOnly", 1},
        {"obtainedSupportedLogInTypes", "passwordOnly", 0},
        {"couldNotGetSupportedLogInTypes", "", 0},
        {"invalidServerVersion", "", 0},
    };
    for (const auto& row : rows) {
        SignIn s;
        s.data->zunLoginType = 5;
        s.data->zunAuthStatus = 9;
        s.data->loginTypesResult(row.value, row.types, QString());
        EXPECT_EQ(s.data->zunLoginType.get(), row.wanted) << row.value << " " << row.types;
        EXPECT_EQ(s.data->zunAuthStatus.get(), 9) << row.value;
    }
}

// The endpoint's states while signed in: what they leave and what they send.
TEST(StateSignIn, EndpointTable) {
    const struct {
        int status, subType;
        bool signedIn, offline, quit, reset;
        int wanted;
    } rows[] = {
        {0, 1, false, false, true, true, 15}, {0, 2, false, false, true, true, 15},
        {0, 3, true, false, false, true, 0},  {0, 4, true, false, false, true, 0},
        {0, 5, true, false, false, true, 0},  {0, 7, true, false, false, false, 0},
        {1, 0, true, false, false, false, 0}, {3, 0, true, false, false, false, 0},
        {4, 0, true, false, false, false, 0}, {5, 0, true, false, false, true, 0},
        {6, 0, true, true, false, true, 0},   {2, 0, true, false, false, false, 0},
    };
    std::vector<std::string> sent;
    for (const auto& row : rows) {
        SignIn s;
        s.sent = &sent;
        s.signedIn();
        const int resets = s.data->cachedDataResets();
        s.data->endpointChanged(row.status, row.subType);
        const std::string at = std::to_string(row.status) + "/" + std::to_string(row.subType);
        EXPECT_EQ(s.data->zunAuthenticated.get(), row.signedIn) << at;
        EXPECT_EQ(s.data->offline.get(), row.offline) << at;
        EXPECT_EQ(s.quits(), row.quit ? 1 : 0) << at;
        EXPECT_EQ(s.data->cachedDataResets() > resets, row.reset) << at;
        EXPECT_EQ(s.data->zunAuthStatus.get(), row.wanted) << at;
    }
    EXPECT_TRUE(python_json::allAccepted(sent));
    EXPECT_FALSE(sent.empty());
}

TEST(StateSignIn, OfflineEndsWhenRegisteredAgainAndTunnelIsNoted) {
    SignIn s;
    s.signedIn();
    s.data->endpointChanged(6, 0);
    EXPECT_TRUE(s.data->offline.get());
    s.data->endpointChanged(2, 6);
    EXPECT_FALSE(s.data->offline.get());
    // Tunnel mode is noted only on the registration that signs in.
    EXPECT_FALSE(s.data->zunTunneled.get());
    SignIn t;
    t.ready();
    t.data->login("pw");
    t.data->endpointChanged(2, 6);
    EXPECT_TRUE(t.data->zunTunneled.get());
}

TEST(StateSignIn, GuestNamesTable) {
    const struct {
        const char* displayName;
        const char* dialString;
        const char* name;
        const char* server;
    } rows[] = {
        {"Ann_SRV_vc.example", "room@other.example", "Ann", "vc.example"},
        {"Ann_SRVIP_10.0.0.9", "room@other.example", "Ann", "10.0.0.9"},
        {"Ann", "room@other.example", "Ann", "other.example"},
        {"Ann", "room", "Ann", ""},
        {"", "room@x.example", "Guest", "x.example"},
    };
    std::vector<std::string> sent;
    for (const auto& row : rows) {
        SignIn s;
        s.sent = &sent;
        s.ready();
        s.defaults->setValue("zunGuestDisplayName", row.displayName);
        s.defaults->setValue("zunGuestDialString", row.dialString);
        s.data->loginAsGuestWithCallType("voice");
        EXPECT_TRUE(s.data->zunGuest.get());
        EXPECT_EQ(s.data->zunGuestDisplayName.get(), row.name) << row.displayName;
        EXPECT_EQ(s.data->zunGuestServer.get(), row.server) << row.displayName;
        EXPECT_EQ(s.data->zunLoginAttempts.get(), 1);
        // The facade built the guest's account from the state's answers.
        EXPECT_EQ(SignIn::names(s.host.texts), QStringList{"performAuthentication"})
            << row.displayName;
    }
    EXPECT_TRUE(python_json::allAccepted(sent));
}

TEST(StateSignIn, RegisteredGuestDialsUnlessInACallOrCancelled) {
    const struct {
        const char* type;
        bool connected, canceled;
        QStringList dials;
    } rows[] = {
        {"voice", false, false, {"voice room@vc.example"}},
        {"video", false, false, {"video room@vc.example"}},
        {"voice", true, false, {}},
        {"video", false, true, {}},
    };
    for (const auto& row : rows) {
        SignIn s;
        s.ready();
        s.defaults->setValue("zunGuestDialString", "room@vc.example");
        s.data->loginAsGuestWithCallType(row.type);
        s.calls.connected = row.connected;
        s.signInShell.canceled = row.canceled;
        s.data->endpointChanged(2, 0);
        EXPECT_EQ(s.signInCalls.dials, row.dials) << row.type << row.connected << row.canceled;
        EXPECT_EQ(s.signInCalls.redials, 1);
    }
}

TEST(StateSignIn, UserSignOutRefusedDuringACall) {
    SignIn s;
    s.signedIn();
    s.calls.connected = true;
    s.data->updateLogoutAllowed();
    EXPECT_FALSE(s.data->logoutAllowed.get());
    s.data->logout();
    EXPECT_EQ(s.tone.bonks, 1);
    EXPECT_TRUE(s.data->zunAuthenticated.get());
    EXPECT_TRUE(s.host.texts.empty());
    s.calls.connected = false;
    s.data->logout();
    EXPECT_FALSE(s.data->zunAuthenticated.get());
    EXPECT_EQ(s.quits(), 1);
    // Signed out, a sign-out does nothing.
    s.data->logout();
    EXPECT_EQ(s.quits(), 1);
}

TEST(StateSignIn, GuestSignOutAfterItsCall) {
    SignIn s;
    s.ready();
    s.data->loginAsGuestWithCallType("video");
    s.data->endpointChanged(2, 0);
    s.host.texts.clear();
    s.signInShell.failed = true;
    s.data->logoutIfGuest();
    EXPECT_TRUE(s.data->zunAuthenticated.get());
    s.signInShell.failed = false;
    s.data->logoutIfGuest();
    EXPECT_EQ(s.signInCalls.terminations, 1);
    EXPECT_FALSE(s.data->zunAuthenticated.get());
    EXPECT_FALSE(s.data->zunGuest.get());
    EXPECT_TRUE(s.data->zunGuestDisplayName.get().isEmpty());
    EXPECT_EQ(s.quits(), 1);
}

// The end of a guest's call signs the guest out 0.5 s later, unless the
// outgoing-call window shows a failed call; then the contacts come back.
TEST(StateSignIn, GuestSignedOutHalfASecondAfterTheCall) {
    for (const bool failed : {false, true}) {
        SignIn s;
        s.data->setClock(&s.clock);
        s.ready();
        s.data->loginAsGuestWithCallType("video");
        s.data->endpointChanged(2, 0);
        s.calls.connected = true;
        s.data->handleLineConnectedChanged();
        EXPECT_FALSE(s.data->logoutAllowed.get());
        s.host.texts.clear();
        s.signInShell.failed = failed;
        s.calls.connected = false;
        s.data->contactsShown = false;
        s.data->handleLineConnectedChanged();
        EXPECT_TRUE(s.data->logoutAllowed.get());
        s.clock.advance(0.4);
        EXPECT_TRUE(s.data->zunAuthenticated.get());
        s.clock.advance(0.2);
        EXPECT_EQ(s.data->zunAuthenticated.get(), failed) << failed;
        EXPECT_EQ(s.quits(), failed ? 0 : 1) << failed;
        EXPECT_EQ(s.data->contactsShown.get(), failed) << failed;
    }
}

TEST(StateSignIn, RetryRepeatsTheLastSignIn) {
    SignIn s;
    s.data->retryLastLogin();
    EXPECT_TRUE(s.host.texts.empty());
    s.ready();
    s.data->login("again");
    s.host.texts.clear();
    s.data->retryLastLogin();
    ASSERT_EQ(s.commands(), QStringList{"performAuthentication"});
    EXPECT_EQ(s.lastParams().value("encpasswd").toString(), "E(again)");
    EXPECT_EQ(s.data->zunLoginAttempts.get(), 2);
}

TEST(StateSignIn, NetworkChangeRestartsACoreThatNeverBecameReady) {
    const struct {
        int status;
        bool ready, quit;
        int wanted;
    } rows[] = {
        {12, false, true, 0},
        {13, false, true, 0},
        {13, true, false, 13},
        {1, false, false, 1},
    };
    std::vector<std::string> sent;
    for (const auto& row : rows) {
        SignIn s;
        s.sent = &sent;
        if (row.ready) s.ready();
        s.data->zunAuthStatus = row.status;
        s.data->networkChanged();
        EXPECT_EQ(s.data->zunAuthStatus.get(), row.wanted) << row.status;
        EXPECT_EQ(s.quits(), row.quit ? 1 : 0) << row.status;
    }
    EXPECT_TRUE(python_json::allAccepted(sent));
    EXPECT_FALSE(sent.empty());
}

TEST(StateSignIn, CoreSettingsTitleNamesTheGuest) {
    SignIn s;
    s.data->setCoreSettings();
    s.data->zunGuest = true;
    s.data->zunGuestDisplayName = "Ann";
    s.data->setCoreSettings();
    s.data->zunGuestDisplayName = "Guest";
    s.data->setCoreSettings();
    ASSERT_EQ(s.signInShell.titles.size(), 3);
    EXPECT_EQ(s.signInShell.titles.at(1), "Ann (Guest)");
    EXPECT_EQ(s.signInShell.titles.at(2), s.signInShell.titles.at(0));
}

// The handlers read the real dispatcher and endpoint model; a report
// without its object, or under another name, changes nothing.
TEST(StateSignIn, HandlersReadTheDispatcher) {
    SignIn s;
    const auto* dispatcher = s.sdk->jsonHandler().get();
    s.data->zunAuthStatus = 5;
    s.data->handleAuthChanged(fnd::Notification{"NotificationAuthentication", nullptr, {}});
    s.data->handleSystemErrors(fnd::Notification{"NotificationOther", dispatcher, {}});
    s.data->handleProvisioningErrors(fnd::Notification{"NotificationOther", dispatcher, {}});
    EXPECT_EQ(s.data->zunAuthStatus.get(), 5);
    // No report yet: status 0, "the application was not ready".
    s.data->handleAuthChanged(fnd::Notification{"NotificationAuthentication", dispatcher, {}});
    EXPECT_EQ(s.data->zunAuthStatus.get(), 22);
    s.data->handleSystemErrors(fnd::Notification{"NotificationSystemError", dispatcher, {}});
    EXPECT_EQ(s.data->zunAuthStatus.get(), 21);
    EXPECT_TRUE(s.host.texts.empty());
}

// Events through the real listener and dispatcher, delivered on a thread of
// the test's own as the core's pump does; the state follows the dispatcher's
// notifications on the main thread.
void deliver(bridge::TaveshCoreListener& listener, const char* name, const char* details) {
    static int seq = 0;
    const QByteArray text = QByteArray("{\"event\":\"") + name +
                            "\",\"seqN\":" + QByteArray::number(++seq) + ",\"details\":" + details +
                            "}";
    std::thread pump([&] { listener.onEvent(name, text); });
    pump.join();
    bool done = false;
    fnd::MainQueue::async([&done] { done = true; });
    ASSERT_TRUE(state_test::runEventsUntil([&done] { return done; }));
}

TEST(StateSignIn, SignsInThroughTheRealDispatcher) {
    SignIn s;
    s.data->initialize();
    auto& listener = s.sdk->listenerCore();
    deliver(listener, "authenticationNotification",
            R"({"notification":"credentialNotValid","requiredAuthType":"pellamor"})");
    ASSERT_TRUE(s.data->zunCoreReady.get());
    s.data->login("pw");
    deliver(listener, "authenticationNotification",
            R"({"notification":"authenticationSuccessful","requiredAuthType":"pellamor"})");
    EXPECT_EQ(s.data->zunAuthStatus.get(), 33);
    deliver(listener, "endpointNotification", R"({"type":"STATUS_REGISTERED"})");
    EXPECT_TRUE(s.data->zunAuthenticated.get());
    EXPECT_EQ(s.data->zunAuthStatus.get(), 0);
    // The facade follows the state's signed-in flag and asks for the settings.
    EXPECT_EQ(s.commands(), (QStringList{"performAuthentication", "getCoreSettings"}));

    // A wrong password after a fresh core: the code stays through the
    // forced sign-out.
    s.data->logout();
    s.clock.advance(1.1);
    deliver(listener, "authenticationNotification",
            R"({"notification":"credentialNotValid","requiredAuthType":"pellamor"})");
    ASSERT_TRUE(s.data->zunCoreReady.get());
    s.data->login("wrong");
    deliver(listener, "authenticationNotification",
            R"({"notification":"credentialNotValid","requiredAuthType":"pellamor",)"
            R"("errorReasonCode":"INVALID_CREDENTIALS","passwordRecoveryURL":"https://p"})");
    EXPECT_EQ(s.data->zunAuthStatus.get(), 1);
    EXPECT_EQ(s.data->zunAuthForgotPasswordURL.get(), "https://p");
    EXPECT_FALSE(s.data->zunCoreReady.get());
    EXPECT_EQ(s.commands(), (QStringList{"performAuthentication", "getCoreSettings", "quit",
                                         "performAuthentication", "quit"}));
}

}  // namespace
