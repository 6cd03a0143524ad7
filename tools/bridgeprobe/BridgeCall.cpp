#include "BridgeCall.h"
#include "ProbeAccount.h"

#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "ProbeEvents.h"
#include "ProbeRecorder.h"
#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "platform/foundation/NotificationCenter.h"
#include "testbed/ChildRun.h"
#include "testbed/FreePorts.h"
#include "testbed/KamailioProcess.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/HistoryEntry.h"
#include "ui/bridge/records/LineModels.h"
#include "ui/bridge/sync/CoreRequestHandler.h"
#include "ui/bridge/wire/JsonEnvelope.h"

namespace bridgeprobe {

namespace {

using bridge::LineModel;

// The state singleton's part in the run: the user counts as signed in once
// the near side registered, which lets the request handler run the stores'
// machines. Installed for the run.
class ProbeState : public bridge::StateLogRole {
public:
    ProbeState() {
        previous_ = bridge::BridgeRoles::install({nullptr, nullptr, nullptr, nullptr, this});
    }
    ~ProbeState() override { bridge::BridgeRoles::install(previous_); }
    ProbeState(const ProbeState&) = delete;
    ProbeState& operator=(const ProbeState&) = delete;
    bool zunAuthenticated() const override { return signedIn.load(); }
    std::atomic<bool> signedIn{false};

private:
    bridge::BridgeRoles::Set previous_;
};

}  // namespace

const char* lineStatusName(int status) {
    static const char* const names[] = {"NO_CALL",        "DIALTONE",    "INCOMING",
                                        "REMOTE_RINGING", "EARLY_MEDIA", "CONNECTED",
                                        "DISCONNECTED",   "TERMINATED"};
    return status >= 0 && status < 8 ? names[status] : "UNKNOWN";
}

const char* endpointStatusName(int status) {
    static const char* const names[] = {"STATUS_UNREGISTERED",
                                        "STATUS_REGISTERING",
                                        "STATUS_REGISTERED",
                                        "STATUS_OK_NO_GK",
                                        "STATUS_UNREGISTERING",
                                        "FINAL_REGISTRATION_FAILURE",
                                        "UNINIT"};
    return status >= 0 && status < 7 ? names[status] : "UNKNOWN";
}

CallResult runCall(const CallOptions& options) {
    CallResult result;
    auto say = [&](const std::string& line) {
        if (options.print) options.print(line);
    };
    std::shared_ptr<ProbeDelegate> delegate;
    auto flush = [&] {
        if (delegate)
            for (const std::string& line : delegate->takeLines()) say(line);
    };
    auto waitUntil = [&](const std::function<bool()>& done, double seconds) {
        return turnEventsUntil(done, seconds, flush);
    };
    auto fail = [&](const std::string& why) {
        result.failure = why;
        return result;
    };

    if (!testbed::KamailioProcess::available()) return fail("kamailio is not installed");
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    testbed::KamailioProcess kamailio(
        options.folder + "/kamailio", loopback_test::freeSignalingPort(),
        {{"alice", password.toStdString()}, {"bob", password.toStdString()}});
    if (kamailio.port() <= 0 || !kamailio.start()) return fail("kamailio did not start");
    const std::string registrar = "127.0.0.1:" + std::to_string(kamailio.port());
    say("# kamailio at " + registrar);

    const std::string far = options.folder + "/bob";
    if (!makeFolders(options.folder + "/alice-devices") || !makeFolders(far))
        return fail("cannot make the scratch folders in " + options.folder);
    // Before the hosted core is made: its media find the devices at their start.
    FileMediaDevices devices;
    std::string why;
    if (!devices.open(options.folder + "/alice-devices", &why))
        return fail("no file devices: " + why);

    const int farPort = loopback_test::freeSignalingPort();
    const int nearPort = loopback_test::freeSignalingPort();
    if (farPort <= 0 || nearPort <= 0) return fail("no free SIP port");
    testbed::ChildRun farSide;
    const std::vector<std::string> environment = {
        "XDG_DATA_HOME=" + far + "/data",
        "XDG_CONFIG_HOME=" + far + "/config",
        "XDG_STATE_HOME=" + far + "/state",
        "XDG_CACHE_HOME=" + far + "/cache",
        "XDG_RUNTIME_DIR=" + far + "/runtime",
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + far + "/no-bus",
        "COREHOST_SIP_PORT=" + std::to_string(farPort),
        "BRIDGEPROBE_REGISTRAR_PORT=" + std::to_string(kamailio.port()),
        "BRIDGEPROBE_PASSWORD=" + password.toStdString()};
    if (!farSide.start({options.corehost, "--script", options.script, "--file-devices",
                        far + "/devices", "--quit-wait", "20"},
                       environment, far + "/out.txt"))
        return fail("corehost did not start");
    say("# bob: corehost on 127.0.0.1:" + std::to_string(farPort));

    const QJsonObject coreSettings = aliceCoreSettings(nearPort, kamailio.port());
    ProbeState state;
    auto handler = std::make_shared<bridge::CoreListenerHandler>();
    delegate = std::make_shared<ProbeDelegate>(handler);
    bridge::TaveshCoreListener listener;
    listener.setDelegate(delegate);
    // The user settings the core asks for are the request handler's answer,
    // and it runs the contacts and history machines.
    bridge::CoreRequestHandler requests(listener, handler);

    // The sign-in through the dispatchers' reports, on the main thread: the
    // missing core settings are given once; the registrar's challenge,
    // reported as credentials not valid, is answered for the SIP account
    // (the realm is the registrar's host) with the password in the core's
    // encrypted form only, as the builders send it.
    bool configured = false;
    fnd::NotificationObservations observations;
    observations.observe(QString(), nullptr, [&](const fnd::Notification& n) {
        if (isReading(n.name)) return;
        std::string line = "NOTE " + n.name.toStdString();
        if (n.name == "NotificationAuthentication") {
            line += ": auth status " + std::to_string(handler->getAuthStatus());
        } else if (n.name == "NotificationEndPoint") {
            const int status = handler->getEndPointStatus();
            line += ": status " + std::to_string(status) + " " + endpointStatusName(status);
        } else if (n.name == "NotificationContacts") {
            line += ": status " + std::to_string(handler->getContactsStatus());
        } else if (n.name == "NotificationHistory") {
            line += ": status " + std::to_string(handler->getHistoryStatus());
        }
        delegate->note(line);
        result.notifications.push_back(n.name.toStdString());
        if (n.name == "NotificationMissingCoreSettings" && !configured) {
            configured = true;
            listener.processCommand("setCoreSettings", QJsonObject{{"reinitEndpoints", true},
                                                                   {"reinitAudioSubsystem", true},
                                                                   {"reinitVideoSubsystem", true},
                                                                   {"coreSettings", coreSettings}});
        } else if (n.name == "NotificationAuthentication" &&
                   handler->getAuthStatus() == bridge::CoreListenerHandler::CREDENTIAL_NOT_VALID) {
            const auto facade = bridge::TaveshSDK::getTaveshCoreSDK();
            listener.processCommand(
                "performAuthentication",
                QJsonObject{{"authType", "sip"},
                            {"username", coreSettings.value("sip_authUsername")},
                            {"encpasswd", facade ? facade->encryptString(password) : QString()},
                            {"realm", "127.0.0.1"}});
        }
    });

    bool dialled = false;  // the call ended: its bar is due
    auto finish = [&](const std::string& why) {
        // Whatever happened, the hosted core goes and the far side ends.
        if (auto facade = bridge::TaveshSDK::getTaveshCoreSDK()) {
            if (facade->wrapper() && facade->wrapper()->getCoreJSON() &&
                facade->wrapper()->getCoreJSON()->isStarted()) {
                listener.quit();
                TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
                waitUntil([&] { return channel->isCoreUninitialized(); }, 30);
            }
        }
        bridge::TaveshSDK::uninitSDK();
        flush();
        result.farExit = farSide.wait(60000);
        devices.close();
        delegate->fill(result);
        if (dialled) {
            std::string statuses;
            for (int status : result.lineStatuses)
                statuses += (statuses.empty() ? "" : " ") + std::to_string(status);
            const bool audio = result.connectedAudioRx && result.connectedAudioTx;
            const bool ended = !result.lineStatuses.empty() && result.lineStatuses.back() == 7;
            // Before the history bar, which follows the call.
            result.bars.insert(result.bars.end() - 1,
                               {"line 0 connected with audio both ways and ended",
                                statuses + (audio ? ", audio RX,TX" : ", audio not both ways"),
                                "5 then 7, audio RX,TX", audio && ended});
        }
        result.bars.push_back({"far side met its script", "exit " + std::to_string(result.farExit),
                               "exit 0", result.farExit == 0});
        result.failure = why;
        result.pass =
            why.empty() && std::all_of(result.bars.begin(), result.bars.end(),
                                       [](const CallResult::Bar& bar) { return bar.held; });
        if (why.empty() && result.farExit != 0)
            result.failure = "the far side ended with " + std::to_string(result.farExit);
        return result;
    };

    if (!bridge::TaveshSDK::initSDK()) return finish("the hosting did not start");
    const auto facade = bridge::TaveshSDK::getTaveshCoreSDK();
    if (!facade) return finish("no hosting facade");
    listener.setAppID(facade->registerListener(&listener));
    say("# near side: appID " + std::to_string(listener.appID()) +
        ", SIP on 127.0.0.1:" + std::to_string(nearPort));
    if (!facade->start()) return finish("the hosted core did not start");
    TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
    if (!waitUntil([&] { return channel->getState() == TaveshCoreJSONState::INITIALIZED; }, 90))
        return finish("the hosted core did not initialise");
    const bool registered = waitUntil([&] { return delegate->endpointStatus() == 2; }, 60);
    result.bars.push_back({"near side registered",
                           std::to_string(delegate->endpointStatus()) + " " +
                               endpointStatusName(delegate->endpointStatus()),
                           "2 STATUS_REGISTERED", registered});
    if (!registered) return finish("the near side did not register");
    state.signedIn = true;
    if (!waitUntil(
            [&] { return kamailio.control("ul.dump").find("AoR: bob") != std::string::npos; }, 120))
        return finish("the far side did not register");
    say("# both sides registered at " + registrar);

    // The stores: a service's account starts both machines on registering;
    // a plain SIP account asks for them.
    if (handler->getContactsStatus() == 0 &&
        handler->getAuthStatus() != bridge::CoreListenerHandler::AUTHENTICATED) {
        say("# a SIP account: the contacts and history are synced on request");
        handler->forceContactsResync();
        handler->forceHistoryResync();
    }
    const bool synced = waitUntil(
        [&] { return handler->getContactsStatus() == 4 && handler->getHistoryStatus() == 4; }, 30);
    {
        const auto lists = handler->contactLists();
        auto count = [](const bridge::ContactList& list) {
            return std::count_if(list.begin(), list.end(), [](const bridge::ContactEntry::Ref& e) {
                return !e->isSection() && !e->isFooter();
            });
        };
        result.contacts = static_cast<int>(count(lists.contacts));
        result.meetings = static_cast<int>(count(lists.meetings));
    }
    result.bars.push_back({"stores synced and loaded",
                           "contacts " + std::to_string(handler->getContactsStatus()) +
                               ", history " + std::to_string(handler->getHistoryStatus()) + "; " +
                               std::to_string(result.contacts) + " contacts, " +
                               std::to_string(result.meetings) + " meetings",
                           "both 4 (loaded)", synced});
    say("# " + std::to_string(result.contacts) + " contacts, " + std::to_string(result.meetings) +
        " meetings");
    if (!synced) return finish("the contacts and history machines did not finish");
    const size_t historyBefore = handler->history().size();

    // A call without its dial string: the core names what is missing,
    // answered under the same id and number.
    result.refusedAppID = listener.appID();
    const qint64 before = listener.sequenceNumber();
    listener.processCommand("makeCall", QJsonObject{});
    const qint64 after = listener.sequenceNumber();
    std::optional<QJsonObject> refused;
    if (!waitUntil(
            [&] {
                return (refused = delegate->responseWithSeqN("makeCall", before, after))
                    .has_value();
            },
            30))
        return finish("no answer to the makeCall without a dial string");
    result.refusedAnswer = *refused;
    result.refusedSeqN = refused->value("seqN").toInteger();

    const QString dial = QStringLiteral("sip:bob@") + QString::fromStdString(registrar);
    say("# dialling " + dial.toStdString());
    listener.makeCall(dial, "Bob", "Alice", "AUDIO", QString());
    if (!waitUntil([&] { return delegate->lineStatus() == LineModel::CONNECTED; }, 60))
        return finish("the call did not connect");
    if (!waitUntil([&] { return delegate->audioBothWays(); }, 20))
        return finish("the connected call has no audio both ways");
    waitUntil([] { return false; }, options.talkSeconds);
    say("# hanging up");
    listener.dropCall(0, false);
    if (!waitUntil([&] { return delegate->lineStatus() == LineModel::TERMINATED; }, 30))
        return finish("the call did not end");
    dialled = true;

    // The calls log reports its change; the machine syncs and loads; the
    // call is the newest entry, as the recents list shows it.
    const bool logged = waitUntil(
        [&] {
            return handler->history().size() > historyBefore && handler->getHistoryStatus() == 4;
        },
        30);
    if (logged) {
        const bridge::HistoryEntry::Ref newest = handler->history().front();
        result.newestHistory = recentsRow(*newest);
        result.newestOutgoingToBob = newest->historyCallType() == bridge::HistoryEntry::OUTGOING &&
                                     newest->remoteParty().contains("bob");
    }
    result.bars.push_back({"newest history entry",
                           logged ? result.newestHistory : std::string("none"),
                           "the outgoing call to bob", logged && result.newestOutgoingToBob});
    say("# newest history entry: " + result.newestHistory);
    if (!logged) return finish("the call did not reach the history");
    if (!result.newestOutgoingToBob) return finish("the newest history entry is not the call");
    return finish(std::string());
}

}  // namespace bridgeprobe
