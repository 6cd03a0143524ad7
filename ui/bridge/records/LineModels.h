#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/bridge/wire/CoreRecords.h"

// What the core reports about the endpoint's registration and each call
// line, decoded into integer states and flags. The event thread parses; the
// main thread reads whole snapshots taken under the model's small lock, so a
// reader never sees half of a parse. Each parse announces itself on the main
// thread ("NotificationLine" with the line, "NotificationEndPoint" with the
// endpoint), in posting order, the lines' before the endpoint's.
namespace bridge {

class EndPointModel;

class LineModel {
public:
    static constexpr const char* NOTIFICATION = "NotificationLine";

    enum Status {
        NO_CALL = 0,
        DIALTONE = 1,
        INCOMING = 2,
        REMOTE_RINGING = 3,
        EARLY_MEDIA = 4,
        CONNECTED = 5,
        DISCONNECTED = 6,
        TERMINATED = 7,
    };

    struct Snapshot {
        int lineNum = 0;
        int lineStatus = NO_CALL;
        int lineStatusSubType = 0;
        QString rawDialString, pdsConfID, alias, displayName, productID, versionID, ipAddress;
        QString dialString, incomingCaller;
        bool hasAudioRx = false, hasAudioTx = false, hasVideoRx = false, hasVideoTx = false;
        bool hasPresentationRx = false, hasPresentationTx = false;
        bool hasDataRx = false, hasDataTx = false;
        std::shared_ptr<const CoreMediaChannels> mediaChannels =
            std::make_shared<const CoreMediaChannels>();

        bool hasAudio() const { return hasAudioRx || hasAudioTx; }
        bool hasVideo() const { return hasVideoRx || hasVideoTx; }
        bool hasPresentation() const { return hasPresentationRx || hasPresentationTx; }
        bool hasH224() const { return hasDataRx || hasDataTx; }
        // The trimmed display name, else the trimmed alias.
        QString getDisplayName() const;
        // "guest" aliases read as the localised guest label.
        QString getCallerInfo() const;
    };

    LineModel(const EndPointModel* parent, int lineNum);
    LineModel(const LineModel&) = delete;
    LineModel& operator=(const LineModel&) = delete;

    int lineNum() const { return lineNum_; }
    Snapshot snapshot() const;
    // Connected (or ringing here) while the endpoint is registered.
    bool isConnected() const;
    bool isLocalRinging() const;

    void parseCallNotificationDetails(const QJsonObject& details);
    void forceNotification() const;

    // The tables, for the decoders and their tests: -1 for an unknown state.
    static int statusForType(const QString& type);
    static int subTypeFor(const QString& subtype);

private:
    const EndPointModel* parent_;
    const int lineNum_;
    mutable std::mutex mutex_;
    Snapshot state_;
};

class EndPointModel {
public:
    static constexpr const char* NOTIFICATION = "NotificationEndPoint";

    struct Snapshot {
        int endPointStatus = 6;
        int endPointStatusSubType = 0;
        bool outOfSync = true;
    };

    explicit EndPointModel(int numberOfLines);
    EndPointModel(const EndPointModel&) = delete;
    EndPointModel& operator=(const EndPointModel&) = delete;

    // None for a number outside the lines.
    LineModel* getLineModelForLineNum(int lineNum) const;
    Snapshot snapshot() const;
    int getEndPointStatus() const { return snapshot().endPointStatus; }
    int getEndPointStatusSubType() const { return snapshot().endPointStatusSubType; }

    void parseEndPointNotificationDetails(const QJsonObject& details);
    void forceNotification() const;
    void notifyLines() const;
    void outOfSyncProcessed();

    static int statusForType(const QString& type);
    static int subTypeFor(const QString& subtype);

private:
    std::vector<std::unique_ptr<LineModel>> lines_;
    mutable std::mutex mutex_;
    Snapshot state_;
};

}  // namespace bridge
