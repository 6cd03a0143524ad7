#pragma once

#include <sys/stat.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BridgeCall.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/HistoryEntry.h"
#include "ui/bridge/records/LineModels.h"

// What the probe's runs share: the recorder between the core and the
// dispatchers, which prints every message as the wrappers read it, and the
// texts of the rows they print.
namespace bridgeprobe {

using bridge::EndPointModel;
using bridge::LineModel;

inline std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

inline std::string flags(bool rx, bool tx) {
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
    template <class Result>
    void fill(Result& result) {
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

// A history row's texts as the recents list shows them: name, number,
// direction, answered time and duration.
inline std::string recentsRow(bridge::HistoryEntry& entry) {
    static const char* const kinds[] = {"other", "incoming", "outgoing", "missed"};
    const int type = entry.historyCallType();
    return entry.displayableName().toStdString() + " | " + entry.displayableNumber().toStdString() +
           " | " + kinds[type >= 0 && type < 4 ? type : 0] + " | " +
           entry.displayableAnsweredTime().toStdString() + " | " +
           entry.displayableDuration().toStdString();
}

// The notifications that tell of a level or a power reading: many a second,
// not printed.
inline bool isReading(const QString& name) {
    return name.contains("Level") || name.contains("Power");
}

inline bool makeFolders(const std::string& folder) {
    for (const char* kind : {"", "/data", "/config", "/state", "/cache", "/runtime", "/devices"}) {
        if (mkdir((folder + kind).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace bridgeprobe
