#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <atomic>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/BridgeTestApp.h"
#include "ui/bridge/records/LineModels.h"

using namespace bridge;

namespace {

QJsonObject obj(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

QJsonObject typed(const QString& type, const QString& subtype = QString()) {
    QJsonObject details{{"type", type}, {"lineNum", 0}};
    if (!subtype.isNull()) details.insert("subtype", subtype);
    return details;
}

// Every notification the models post, in the order the main thread sees them.
struct Observed {
    Observed() {
        auto& center = fnd::NotificationCenter::defaultCenter();
        for (const char* name : {LineModel::NOTIFICATION, EndPointModel::NOTIFICATION}) {
            center.addObserver(this, name, nullptr, [this](const fnd::Notification& n) {
                EXPECT_TRUE(fnd::MainQueue::isMainThread());
                seen.push_back({n.name, n.object});
            });
        }
    }
    ~Observed() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::pair<QString, const void*>> seen;
};

}  // namespace

TEST(BridgeModels, StatusAndSubTypeTables) {
    const struct {
        const char* text;
        int status;
    } lines[] = {{"STATE_DIALTONE", 1},   {"STATE_INCOMING", 2},  {"STATE_REMOTE_RINGING", 3},
                 {"STATE_EARLYMEDIA", 4}, {"STATE_CONNECTED", 5}, {"STATE_DISCONNECTED", 6},
                 {"STATE_TERMINATED", 7}, {"STATE_OTHER", -1}};
    for (const auto& c : lines) EXPECT_EQ(LineModel::statusForType(c.text), c.status) << c.text;
    const struct {
        const char* text;
        int subType;
    } reasons[] = {{"DISCONNECTED_BUSY", 1},
                   {"DISCONNECTED_TEMPORARY_UNAVAILABLE", 1},
                   {"DISCONNECTED_REJECT", 2},
                   {"DISCONNECTED_UNREACHABLE", 3},
                   {"DISCONNECTED_UNANSWERED", 4},
                   {"DISCONNECTED_NORMAL", 5},
                   {"DISCONNECTED_UNKNOWN", 6},
                   {"DISCONNECTED_LOCAL", 7},
                   {"DISCONNECTED_INCOMPLETADDRESS", 8},
                   {"DISCONNECTED_INCOMPLETEADDRESS", 8},
                   {"DISCONNECTED_UNAUTHORIZED", 9},
                   {"DISCONNECTED_TRANSPORT_FAILURE", 10},
                   {"REDIRECTING", 11},
                   {"disconnected_busy", 0}};
    for (const auto& c : reasons) EXPECT_EQ(LineModel::subTypeFor(c.text), c.subType) << c.text;

    const struct {
        const char* text;
        int status;
        bool outOfSync;
    } endpoint[] = {{"STATUS_UNREGISTERED", 0, true},        {"STATUS_NOTREGISTERED", 0, true},
                    {"STATUS_REGISTERING", 1, false},        {"STATUS_REGISTERED", 2, false},
                    {"STATUS_OK_NO_GK", 3, false},           {"STATUS_UNREGISTERING", 4, false},
                    {"FINAL_REGISTRATION_FAILURE", 5, true}, {"UNINIT", 6, true}};
    for (const auto& c : endpoint) {
        EndPointModel model(1);
        model.outOfSyncProcessed();
        model.parseEndPointNotificationDetails(
            QJsonObject{{"type", c.text}, {"subtype", "TCS_SEIZED"}});
        EXPECT_EQ(model.getEndPointStatus(), c.status) << c.text;
        EXPECT_EQ(model.snapshot().outOfSync, c.outOfSync) << c.text;
        EXPECT_EQ(model.getEndPointStatusSubType(), 2);
    }
    EndPointModel model(1);
    model.parseEndPointNotificationDetails(
        QJsonObject{{"type", "STATUS_REGISTERED"}, {"subtype", "TUNNEL_MODE_ENABLED"}});
    EXPECT_EQ(model.getEndPointStatusSubType(), 6);
    model.parseEndPointNotificationDetails(QJsonObject{{"type", "SOMETHING"}});
    EXPECT_EQ(model.getEndPointStatus(), 2);
    EXPECT_EQ(model.getEndPointStatusSubType(), 0);
}

TEST(BridgeModels, LinesOutsideTheRangeAreNone) {
    EndPointModel model(2);
    EXPECT_EQ(model.getLineModelForLineNum(-1), nullptr);
    EXPECT_EQ(model.getLineModelForLineNum(2), nullptr);
    ASSERT_NE(model.getLineModelForLineNum(1), nullptr);
    EXPECT_EQ(model.getLineModelForLineNum(1)->lineNum(), 1);
}

TEST(BridgeModels, IncomingCallsAndConferenceIds) {
    EndPointModel endpoint(1);
    LineModel& line = *endpoint.getLineModelForLineNum(0);
    line.parseCallNotificationDetails(typed("STATE_INCOMING"));
    auto s = line.snapshot();
    EXPECT_EQ(s.lineStatus, 2);
    EXPECT_EQ(s.lineStatusSubType, 6);
    EXPECT_EQ(s.incomingCaller, "unknown");

    const struct {
        const char* id;
        const char* conf;
        const char* dial;
    } ids[] = {{"sip:m@x;pdsconfid=12345", "12345", "sip:m@x"},
               {"sip:m@x;transport=tcp;pdsconfid=9", "", "sip:m@x"},
               {"sip:m@x", "", "sip:m@x"}};
    for (const auto& c : ids) {
        line.parseCallNotificationDetails(
            QJsonObject{{"type", "STATE_INCOMING"},
                        {"remotePartyInfo",
                         QJsonObject{{"id", c.id}, {"alias", "Guest"}, {"displayName", "  "}}}});
        s = line.snapshot();
        EXPECT_EQ(s.pdsConfID, c.conf) << c.id;
        EXPECT_EQ(s.rawDialString, c.id);
        EXPECT_EQ(s.dialString, c.dial);
        EXPECT_EQ(s.incomingCaller, QString(c.dial) + "\n Alias Guest");
        EXPECT_EQ(s.getDisplayName(), "Guest");
        EXPECT_EQ(s.getCallerInfo(), "Guest");
    }
}

TEST(BridgeModels, DisconnectReasonsAndMedia) {
    EndPointModel endpoint(1);
    LineModel& line = *endpoint.getLineModelForLineNum(0);
    line.parseCallNotificationDetails(
        typed("STATE_DISCONNECTED", "DISCONNECTED_INCOMPLETEADDRESS"));
    EXPECT_EQ(line.snapshot().lineStatusSubType, 8);
    line.parseCallNotificationDetails(typed("STATE_DISCONNECTED", "REDIRECTING"));
    line.parseCallNotificationDetails(typed("STATE_DISCONNECTED", ""));
    EXPECT_EQ(line.snapshot().lineStatusSubType, 11);
    line.parseCallNotificationDetails(typed("STATE_TERMINATED"));
    EXPECT_EQ(line.snapshot().lineStatus, 7);
    EXPECT_EQ(line.snapshot().lineStatusSubType, 11);

    line.parseCallNotificationDetails(obj(
        R"({"type":"STATE_CONNECTED","mediaChannels":{"Audio":"RX,TX","Video":"INACTIVE","H239":"DISABLED"}})"));
    EXPECT_TRUE(line.snapshot().mediaChannels->supportsVideo());
    for (const char* type : {"AUDIO_RX", "AUDIO_TX", "VIDEO_H239_RX", "DATA_TX"}) {
        line.parseCallNotificationDetails(typed(type));
    }
    auto s = line.snapshot();
    EXPECT_TRUE(s.hasAudioRx && s.hasAudioTx && s.hasPresentationRx && s.hasDataTx);
    EXPECT_FALSE(s.hasVideo());
    line.parseCallNotificationDetails(typed("AUDIO_RX_END"));
    line.parseCallNotificationDetails(typed("STATE_TERMINATED"));
    s = line.snapshot();
    EXPECT_FALSE(s.hasAudioRx);
    EXPECT_TRUE(s.hasAudioTx);  // flags follow their own events only
    EXPECT_FALSE(s.mediaChannels->supportsAudio());
}

TEST(BridgeModels, ConnectedAndRingingOnlyWhileRegistered) {
    const char* statuses[] = {"STATUS_UNREGISTERED",
                              "STATUS_REGISTERING",
                              "STATUS_REGISTERED",
                              "STATUS_OK_NO_GK",
                              "STATUS_UNREGISTERING",
                              "FINAL_REGISTRATION_FAILURE",
                              "UNINIT"};
    for (const char* status : statuses) {
        EndPointModel endpoint(1);
        endpoint.parseEndPointNotificationDetails(QJsonObject{{"type", status}});
        LineModel& line = *endpoint.getLineModelForLineNum(0);
        const bool registered = endpoint.getEndPointStatus() == 2;
        line.parseCallNotificationDetails(typed("STATE_CONNECTED"));
        EXPECT_EQ(line.isConnected(), registered) << status;
        EXPECT_FALSE(line.isLocalRinging());
        line.parseCallNotificationDetails(typed("STATE_INCOMING"));
        EXPECT_EQ(line.isLocalRinging(), registered) << status;
        EXPECT_FALSE(line.isConnected());
    }
}

TEST(BridgeModels, NotificationsOnTheMainThreadInPostingOrder) {
    Observed observed;
    EndPointModel endpoint(2);
    LineModel* line0 = endpoint.getLineModelForLineNum(0);
    LineModel* line1 = endpoint.getLineModelForLineNum(1);
    std::thread pump([&] {
        line0->parseCallNotificationDetails(typed("UNKNOWN_THING"));
        endpoint.parseEndPointNotificationDetails(QJsonObject{{"type", "UNKNOWN_TOO"}});
    });
    pump.join();
    ASSERT_TRUE(bridge_test::runEventsUntil([&] { return observed.seen.size() >= 4; }));
    const std::vector<std::pair<QString, const void*>> expected = {
        {LineModel::NOTIFICATION, line0},
        {LineModel::NOTIFICATION, line0},
        {LineModel::NOTIFICATION, line1},
        {EndPointModel::NOTIFICATION, &endpoint}};
    EXPECT_EQ(observed.seen, expected);
}

TEST(BridgeThreads, ModelsParsedOnThePumpWhileTheMainThreadReads) {
    EndPointModel endpoint(1);
    LineModel& line = *endpoint.getLineModelForLineNum(0);
    std::atomic<bool> done{false};
    std::thread pump([&] {
        const char* cycle[] = {"STATE_DIALTONE", "STATE_REMOTE_RINGING", "STATE_CONNECTED",
                               "AUDIO_RX",       "STATE_DISCONNECTED",   "STATE_TERMINATED"};
        for (int round = 0; round < 300; ++round) {
            for (const char* type : cycle)
                line.parseCallNotificationDetails(typed(type, "DISCONNECTED_NORMAL"));
            endpoint.parseEndPointNotificationDetails(
                QJsonObject{{"type", round % 2 ? "STATUS_REGISTERED" : "STATUS_REGISTERING"}});
        }
        done = true;
    });
    int reads = 0;
    while (!done) {
        const auto s = line.snapshot();
        // A snapshot is one whole parse: connected lines always carry their channels.
        if (s.lineStatus == LineModel::CONNECTED) {
            EXPECT_TRUE(s.mediaChannels != nullptr);
        }
        EXPECT_GE(s.lineStatus, 0);
        EXPECT_LE(s.lineStatus, 7);
        (void)line.isConnected();
        ++reads;
        QCoreApplication::processEvents();
    }
    pump.join();
    QCoreApplication::processEvents();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(line.snapshot().lineStatus, 7);
    EXPECT_EQ(line.snapshot().lineStatusSubType, 5);
}
