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

#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "testbed/ChildRun.h"
#include "testbed/FreePorts.h"
#include "testbed/KamailioProcess.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/LineModels.h"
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

// What the pump delivers, read through the wrappers into the models; the
// near side's answers to the core's start-up requests. Runs on the pump
// thread; the main thread reads under the lock.
class ProbeDelegate : public bridge::TaveshCoreListenerDelegate {
public:
    ProbeDelegate(QJsonObject coreSettings, QString password)
        : coreSettings_(std::move(coreSettings)), password_(std::move(password)) {}

    void didReceiveEvent(bridge::TaveshCoreListener& listener,
                         std::shared_ptr<const bridge::JSONEvent> event) override {
        const QJsonObject all = event->dictRepresentation();
        const QString name = all.value("event").toString();
        const QJsonObject details = event->details().toObject();
        const QString notification = details.value("notification").toString();
        std::vector<std::string> lines{"EVT " + compact(all)};
        if (name == "callNotification") {
            const int lineNum = details.value("lineNum").toInt(0);
            if (LineModel* line = endpoint_.getLineModelForLineNum(lineNum)) {
                line->parseCallNotificationDetails(details);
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
            endpoint_.parseEndPointNotificationDetails(details);
            const EndPointModel::Snapshot s = endpoint_.snapshot();
            lines.push_back("endpoint: status " + std::to_string(s.endPointStatus) + " " +
                            endpointStatusName(s.endPointStatus) + ", sub-type " +
                            std::to_string(s.endPointStatusSubType));
            std::lock_guard<std::mutex> guard(mutex_);
            if (endpointStatuses_.empty() || endpointStatuses_.back() != s.endPointStatus)
                endpointStatuses_.push_back(s.endPointStatus);
        } else if (notification == "requestUserSettings") {
            listener.setUserSettings(QJsonObject{
                {"enablePresence", false}, {"enableInstantMsg", false}, {"language", "en"}});
        } else if (name == "coreSettingsNotification" &&
                   notification == "missing_mandatory_configuration" &&
                   !configured_.exchange(true)) {
            listener.processCommand("setCoreSettings",
                                    QJsonObject{{"reinitEndpoints", true},
                                                {"reinitAudioSubsystem", true},
                                                {"reinitVideoSubsystem", true},
                                                {"coreSettings", coreSettings_}});
        } else if (name == "authenticationNotification" && notification == "credentialNotValid") {
            // The registrar's challenge, answered for the SIP account with
            // the realm the core names; the password crosses the channel in
            // the core's encrypted form only, as the builders send it.
            const auto facade = bridge::TaveshSDK::getTaveshCoreSDK();
            listener.processCommand(
                "performAuthentication",
                QJsonObject{{"authType", "sip"},
                            {"username", coreSettings_.value("sip_authUsername")},
                            {"encpasswd", facade ? facade->encryptString(password_) : QString()},
                            {"realm", details.value("realm").toString()}});
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if (notification == "initCompleted") initCompleted_ = true;
        texts_.push_back(QJsonDocument(all).toJson(QJsonDocument::Compact).toStdString());
        pending_.insert(pending_.end(), lines.begin(), lines.end());
    }

    void didReceiveResponse(bridge::TaveshCoreListener&,
                            std::shared_ptr<const bridge::JSONResponse> response) override {
        const QJsonObject all = response->dictRepresentation();
        std::lock_guard<std::mutex> guard(mutex_);
        responses_.push_back(all);
        texts_.push_back(compact(all));
        pending_.push_back("RES " + response->command().toStdString() + " " + compact(all));
    }

    // The lines that came since the last call.
    std::vector<std::string> takeLines() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> lines;
        lines.swap(pending_);
        return lines;
    }
    bool initCompleted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return initCompleted_;
    }
    int lineStatus() const { return endpoint_.getLineModelForLineNum(0)->snapshot().lineStatus; }
    int endpointStatus() const { return endpoint_.getEndPointStatus(); }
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

    const QJsonObject coreSettings_;
    const QString password_;
    EndPointModel endpoint_{kLines};
    std::atomic<bool> configured_{false};
    std::mutex mutex_;
    bool initCompleted_ = false;
    std::vector<std::string> pending_, texts_;
    std::vector<QJsonObject> responses_;
    std::vector<int> lineStatuses_, endpointStatuses_;
    bool audioRx_ = false, audioTx_ = false, videoRx_ = false, videoTx_ = false;
    bool channelsAudio_ = false;
    int disconnectSubType_ = -1;
};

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
    // Turns the main thread's events (the models' notifications among them)
    // until done holds or the seconds pass.
    auto waitUntil = [&](const std::function<bool()>& done, double seconds) {
        QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
        while (!done()) {
            flush();
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        flush();
        return true;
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
    delegate = std::make_shared<ProbeDelegate>(coreSettings, password);
    bridge::TaveshCoreListener listener;
    listener.setDelegate(delegate);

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
        result.failure = why;
        result.pass = why.empty() && result.farExit == 0;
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
    if (!waitUntil([&] { return delegate->initCompleted(); }, 90))
        return finish("no initCompleted from the hosted core");
    if (!waitUntil([&] { return delegate->endpointStatus() == 2; }, 60))
        return finish("the near side did not register");
    if (!waitUntil(
            [&] { return kamailio.control("ul.dump").find("AoR: bob") != std::string::npos; }, 120))
        return finish("the far side did not register");
    say("# both sides registered at " + registrar);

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
    return finish(std::string());
}

}  // namespace bridgeprobe
