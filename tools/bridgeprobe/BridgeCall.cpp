#include "BridgeCall.h"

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

using bridge::EndPointModel;
using bridge::LineModel;

constexpr int kLines = 2;

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string flags(bool rx, bool tx) {
    if (rx && tx) return "RX,TX";
    if (rx) return "RX";
    if (tx) return "TX";
    return "-";
}

// What the pump delivers goes to the dispatchers (the interface's handler,
// which keeps the caches and the line and endpoint models and posts the
// notifications); this recorder prints each message as the wrappers read it
// and, after each call and endpoint report, the handler's models as they
// stand then, on the pump thread, so that no state is missed.
class ProbeDelegate : public bridge::TaveshCoreListenerDelegate {
public:
    explicit ProbeDelegate(std::shared_ptr<bridge::CoreListenerHandler> handler)
        : handler_(std::move(handler)) {}

    void didReceiveEvent(bridge::TaveshCoreListener& listener,
                         std::shared_ptr<const bridge::JSONEvent> event) override {
        const QJsonObject all = event->dictRepresentation();
        const QString name = all.value("event").toString();
        const QJsonObject details = event->details().toObject();
        handler_->didReceiveEvent(listener, event);
        std::vector<std::string> lines{"EVT " + compact(all)};
        const auto endpoint = handler_->endPoint();
        if (name == "callNotification") {
            const int lineNum = details.value("lineNum").toInt(0);
            if (LineModel* line = endpoint->getLineModelForLineNum(lineNum)) {
                const LineModel::Snapshot s = line->snapshot();
                lines.push_back("line " + std::to_string(lineNum) + ": status " +
                                std::to_string(s.lineStatus) + " " + lineStatusName(s.lineStatus) +
                                ", sub-type " + std::to_string(s.lineStatusSubType) + ", audio " +
                                flags(s.hasAudioRx, s.hasAudioTx) + ", video " +
                                flags(s.hasVideoRx, s.hasVideoTx) + ", presentation " +
                                flags(s.hasPresentationRx, s.hasPresentationTx) + ", data " +
                                flags(s.hasDataRx, s.hasDataTx));
                if (lineNum == 0) recordLine(s);
            }
        } else if (name == "endpointNotification") {
            const EndPointModel::Snapshot s = endpoint->snapshot();
            lines.push_back("endpoint: status " + std::to_string(s.endPointStatus) + " " +
                            endpointStatusName(s.endPointStatus) + ", sub-type " +
                            std::to_string(s.endPointStatusSubType));
            std::lock_guard<std::mutex> guard(mutex_);
            if (endpointStatuses_.empty() || endpointStatuses_.back() != s.endPointStatus)
                endpointStatuses_.push_back(s.endPointStatus);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.push_back(compact(all));
        pending_.insert(pending_.end(), lines.begin(), lines.end());
    }

    void didReceiveResponse(bridge::TaveshCoreListener& listener,
                            std::shared_ptr<const bridge::JSONResponse> response) override {
        const QJsonObject all = response->dictRepresentation();
        handler_->didReceiveResponse(listener, response);
        std::lock_guard<std::mutex> guard(mutex_);
        responses_.push_back(all);
        texts_.push_back(compact(all));
        pending_.push_back("RES " + response->command().toStdString() + " " + compact(all));
    }

    // Main thread: a line of the run's own among the messages' lines.
    void note(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        pending_.push_back(line);
    }
    // The lines that came since the last call.
    std::vector<std::string> takeLines() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> lines;
        lines.swap(pending_);
        return lines;
    }
    int lineStatus() const {
        return handler_->endPoint()->getLineModelForLineNum(0)->snapshot().lineStatus;
    }
    int endpointStatus() const { return handler_->getEndPointStatus(); }
    std::optional<QJsonObject> responseWithSeqN(const QString& command, qint64 low, qint64 high) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const QJsonObject& r : responses_) {
            const qint64 seqN = r.value("seqN").toInteger();
            if (r.value("command").toString() == command && seqN > low && seqN <= high) return r;
        }
        return std::nullopt;
    }
    void fill(CallResult& result) {
        std::lock_guard<std::mutex> guard(mutex_);
        result.lineStatuses = lineStatuses_;
        result.endpointStatuses = endpointStatuses_;
        result.connectedAudioRx = audioRx_;
        result.connectedAudioTx = audioTx_;
        result.connectedVideoRx = videoRx_;
        result.connectedVideoTx = videoTx_;
        result.channelsAudioBothWays = channelsAudio_;
        result.disconnectSubType = disconnectSubType_;
        result.texts = texts_;
    }
    bool audioBothWays() {
        std::lock_guard<std::mutex> guard(mutex_);
        return audioRx_ && audioTx_;
    }

private:
    void recordLine(const LineModel::Snapshot& s) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (lineStatuses_.empty() || lineStatuses_.back() != s.lineStatus)
            lineStatuses_.push_back(s.lineStatus);
        if (s.lineStatus == LineModel::CONNECTED) {
            // The media flags come in reports of their own after the
            // connection; the connected report names the channels too.
            audioRx_ = audioRx_ || s.hasAudioRx;
            audioTx_ = audioTx_ || s.hasAudioTx;
            channelsAudio_ =
                channelsAudio_ || (s.mediaChannels->hasAudioRx() && s.mediaChannels->hasAudioTx());
            videoRx_ = videoRx_ || s.hasVideoRx;
            videoTx_ = videoTx_ || s.hasVideoTx;
        }
        if (s.lineStatus == LineModel::DISCONNECTED) disconnectSubType_ = s.lineStatusSubType;
    }

    const std::shared_ptr<bridge::CoreListenerHandler> handler_;
    std::mutex mutex_;
    std::vector<std::string> pending_, texts_;
    std::vector<QJsonObject> responses_;
    std::vector<int> lineStatuses_, endpointStatuses_;
    bool audioRx_ = false, audioTx_ = false, videoRx_ = false, videoTx_ = false;
    bool channelsAudio_ = false;
    int disconnectSubType_ = -1;
};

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

// A history row's texts as the recents list shows them: name, number,
// direction, answered time and duration.
std::string recentsRow(bridge::HistoryEntry& entry) {
    static const char* const kinds[] = {"other", "incoming", "outgoing", "missed"};
    const int type = entry.historyCallType();
    return entry.displayableName().toStdString() + " | " + entry.displayableNumber().toStdString() +
           " | " + kinds[type >= 0 && type < 4 ? type : 0] + " | " +
           entry.displayableAnsweredTime().toStdString() + " | " +
           entry.displayableDuration().toStdString();
}

// The notifications that tell of a level or a power reading: many a second,
// not printed.
bool isReading(const QString& name) {
    return name.contains("Level") || name.contains("Power");
}

bool makeFolders(const std::string& folder) {
    for (const char* kind : {"", "/data", "/config", "/state", "/cache", "/runtime", "/devices"}) {
        if (mkdir((folder + kind).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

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

    const QJsonObject coreSettings{{"useSIP", true},
                                   {"sip_alias", "alice"},
                                   {"sip_authUsername", "alice"},
                                   {"sip_displayName", "Alice"},
                                   {"sip_localport", QString::number(nearPort)},
                                   {"sip_useRegistrar", true},
                                   {"sip_registrar", "127.0.0.1"},
                                   {"sip_customportRegistrar", QString::number(kamailio.port())},
                                   {"sip_useUDP", true},
                                   {"sip_useTCP", false},
                                   {"sip_useTLS", false},
                                   {"autoSelectLocalInterface", false},
                                   {"ipLocal", "127.0.0.1"},
                                   {"useAEC", false},
                                   {"useDEN", false},
                                   {"micDevice", FileMediaDevices::kMicrophone},
                                   {"speakerDevice", FileMediaDevices::kLoudspeaker},
                                   {"cameraDevice", FileMediaDevices::kCamera}};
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
