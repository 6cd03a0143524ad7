// Fuzz target of the sign-in's reports: the input is a sequence of steps, one
// a line, each through the real listener and dispatcher into the facade
// (SdkManager) and the application state (DataManager), over a recording
// core host and a manual clock. A line's first byte picks the step: an
// authentication, log-in-type, endpoint, system, provisioning, network or
// core-settings event (the rest of the line its details), a core-settings or
// sign-in response (the rest its result), or a user's step (sign in, single
// sign-on, log-in types, sign out, the restart's second passing).
// What must hold after every step: no crash; zunAuthStatus is a sign-in
// status (0 to 33); zunAuthenticated becomes YES only while the endpoint is
// registered; every sign-out sends one "quit" and stops the core once, a
// step at most one; the facade's flags change only in a step whose core
// settings the dispatcher took.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/DataManager.h"
#include "ui/state/FacadeSignInRole.h"

namespace {

constexpr int REGISTERED = 2;
constexpr int LAST_SIGN_IN_STATUS = 33;
// Steps past this many in one input add nothing new.
constexpr size_t MAX_STEPS = 64;

// Counts the core's starts and stops.
struct CountingHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override {
        ++stops;
        return true;
    }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override { return true; }
    int stops = 0;
};

const char* const EVENTS[] = {
    "authenticationNotification", "logInTypesNotification", "endpointNotification",
    "systemErrorNotification",    "provisioningError",      "networkNotification",
    "coreSettingsNotification",
};
constexpr size_t EVENT_COUNT = sizeof(EVENTS) / sizeof(EVENTS[0]);
const char* const RESPONSES[] = {"getCoreSettings", "performAuthentication",
                                 "determineSupportedLogInTypes"};
constexpr size_t RESPONSE_COUNT = sizeof(RESPONSES) / sizeof(RESPONSES[0]);
// The events, the responses, then the user's five steps.
constexpr size_t STEP_KINDS = EVENT_COUNT + RESPONSE_COUNT + 5;

struct Objects {
    QTemporaryDir folder;
    fnd::ManualRunLoopClock clock;
    CountingHost host;
    std::unique_ptr<fnd::UserDefaults> defaults;
    std::unique_ptr<state::DataManager> data;
    std::unique_ptr<bridge::SdkManager> sdk;
    std::unique_ptr<state::StateForFacade> forFacade;
    std::unique_ptr<state::FacadeSignInRole> facade;
    int quits = 0;
    int settingsTaken = 0;
    fnd::NotificationObservations observations;

    Objects() {
        defaults = std::make_unique<fnd::UserDefaults>(QStringLiteral("korvanta"),
                                                       folder.filePath(QStringLiteral("config")));
        defaults->setValue(QStringLiteral("zunUsername"), QStringLiteral("ann@example.com"));
        defaults->setValue(QStringLiteral("zunServer"), QStringLiteral("vc.example"));
        // The first sign-in's device prompt is no part of the reports.
        defaults->setValue(QStringLiteral("zunFirstLoginNoted"), true);
        data = std::make_unique<state::DataManager>(*defaults,
                                                    folder.filePath(QStringLiteral("keychain")));
        bridge::SdkManager::Seams seams;
        seams.defaults = defaults.get();
        seams.host = &host;
        seams.clock = &clock;
        seams.guestSalt = QStringLiteral("Qz7-x.K");
        sdk = std::make_unique<bridge::SdkManager>(seams);
        forFacade = std::make_unique<state::StateForFacade>(*data);
        sdk->setStateRole(forFacade.get());
        sdk->listenerCore().setSink([this](const QByteArray& text) {
            if (QJsonDocument::fromJson(text).object().value("command").toString() ==
                QLatin1String("quit")) {
                ++quits;
            }
        });
        sdk->listenerCore().setCipher([](const QString& t) { return t; },
                                      [](const QString& t) { return t; });
        sdk->initialize();
        facade = std::make_unique<state::FacadeSignInRole>(*sdk);
        data->setSignInFacadeRole(facade.get());
        data->initialize();
        observations.observe("NotificationSetCoreSettings", nullptr,
                             [this](const fnd::Notification&) { ++settingsTaken; });
    }
    ~Objects() {
        data->setSignInFacadeRole(nullptr);
        sdk->setStateRole(nullptr);
    }

    std::vector<bool> flags() const {
        std::vector<bool> values;
        for (const fnd::Observable<bool>* flag : {&sdk->supportsViewVideosView,
                                                  &sdk->supportsCameraOnOffButton,
                                                  &sdk->supportsSSO,
                                                  &sdk->supportsVoiceCalling,
                                                  &sdk->supportsVoicePlusCallingMeetingsOnly,
                                                  &sdk->supportsRecentsCollapsingFlag,
                                                  &sdk->supportsMeetingChatFlag,
                                                  &sdk->supportsFavorites,
                                                  &sdk->supportsChatFlag,
                                                  &sdk->supportsMeetingCreation,
                                                  &sdk->supportsModeratorFlag,
                                                  &sdk->supportsLecturerFlag,
                                                  &sdk->supportsPresencesOnlyOnFavoritesFlag,
                                                  &sdk->supportsInboundPSTN,
                                                  &sdk->supportsOutboundPSTNFlag,
                                                  &sdk->supportsRecording,
                                                  &sdk->supportsCoronerUpload,
                                                  &sdk->supportsSurveys,
                                                  &sdk->supportsVoicePlusCalling,
                                                  &sdk->supportsDataCallingFlag,
                                                  &sdk->supportsPresentToViewFlag,
                                                  &sdk->supportsWindowPresenting,
                                                  &sdk->supportsContextualAutoResize,
                                                  &sdk->supportsOSContractsIngetration,
                                                  &sdk->kioskMode,
                                                  &sdk->hasUserInviteURL,
                                                  &sdk->hasManageAccountURL,
                                                  &sdk->hasChangePasswordURL,
                                                  &sdk->hasHelpURL,
                                                  &sdk->hasReleaseNotesURL,
                                                  &sdk->hasLegalURL,
                                                  &sdk->hasRecordingsURL}) {
            values.push_back(flag->get());
        }
        return values;
    }

    void step(uint8_t kind, const QByteArray& rest) {
        static int seq = 0;
        auto& listener = sdk->listenerCore();
        if (kind < EVENT_COUNT) {
            const QByteArray name = EVENTS[kind];
            listener.onEvent(QString::fromLatin1(name),
                             "{\"event\":\"" + name + "\",\"seqN\":" + QByteArray::number(++seq) +
                                 ",\"details\":" + rest + "}");
            return;
        }
        kind -= EVENT_COUNT;
        if (kind < RESPONSE_COUNT) {
            listener.onResponse(
                RESPONSES[kind],
                "{\"appID\":3,\"seqN\":" + QByteArray::number(++seq) + ",\"result\":" + rest + "}");
            return;
        }
        switch (kind - RESPONSE_COUNT) {
            case 0:
                data->login(QString::fromUtf8(rest));
                break;
            case 1:
                data->ssoLogin();
                break;
            case 2:
                data->determineLoginTypes();
                break;
            case 3:
                data->logout();
                break;
            default:
                clock.advance(bridge::SdkManager::RESTART_DELAY + 0.1);
                break;
        }
    }
};

void check(bool holds) {
    if (!holds) abort();
}

}  // namespace

// The offscreen platform's font cache stays for the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first sign-in's sheet needs an application; no window is shown.
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "signin_reports_fuzz";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)application;
    Objects objects;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    size_t steps = 0;
    for (const QByteArray& line : input.split('\n')) {
        if (line.isEmpty()) continue;
        if (++steps > MAX_STEPS) break;
        const bool wasSignedIn = objects.data->zunAuthenticated.get();
        const std::vector<bool> flagsBefore = objects.flags();
        const int quitsBefore = objects.quits, stopsBefore = objects.host.stops;
        const int settingsBefore = objects.settingsTaken;

        objects.step(static_cast<uint8_t>(line.at(0)) % STEP_KINDS, line.mid(1));

        const int status = objects.data->zunAuthStatus.get();
        check(status >= 0 && status <= LAST_SIGN_IN_STATUS);
        if (!wasSignedIn && objects.data->zunAuthenticated.get()) {
            check(objects.sdk->jsonHandler()->getEndPointStatus() == REGISTERED);
        }
        const int quits = objects.quits - quitsBefore;
        check(quits == objects.host.stops - stopsBefore);
        check(quits <= 1);
        if (objects.settingsTaken == settingsBefore) check(objects.flags() == flagsBefore);
    }
    return 0;
}
