// The bridge's threads, for ThreadSanitizer: command texts built on the
// main and the delivery thread at once, and the line and endpoint models
// parsed on a pump thread while the main thread reads their snapshots and
// takes their notifications.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/BridgeTestApp.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/LineModels.h"

using namespace bridge;

namespace {

// Answers the core's request for user settings from the delivery thread, as
// the interface does.
struct AnsweringDelegate : TaveshCoreListenerDelegate {
    std::atomic<int> answered{0};
    void didReceiveEvent(TaveshCoreListener& listener,
                         std::shared_ptr<const JSONEvent> event) override {
        if (event->details().toObject().value("notification").toString() == "requestUserSettings") {
            listener.setUserSettings(QJsonObject{{"language", "en"}});
            ++answered;
        }
    }
    void didReceiveResponse(TaveshCoreListener&, std::shared_ptr<const JSONResponse>) override {}
};

QByteArray eventText(int seqN, const char* event, const char* details) {
    return QByteArray("{\"seqN\":") + QByteArray::number(seqN) + ",\"event\":\"" + event +
           "\",\"details\":" + details + "}";
}

}  // namespace

// The delivery thread answers requests with "setUserSettings" while the main
// thread builds calls and levels: every text has its own number, and the
// numbers run from 1 without a gap.
TEST(BridgeThreads, BuildersOnTheMainAndTheDeliveryThreadNumberWithoutGaps) {
    constexpr int kEach = 2000;
    TaveshCoreListener listener;
    listener.setAppID(3);
    std::mutex mutex;
    std::vector<QByteArray> sent;
    listener.setSink([&](const QByteArray& text) {
        std::lock_guard<std::mutex> guard(mutex);
        sent.push_back(text);
    });
    auto delegate = std::make_shared<AnsweringDelegate>();
    listener.setDelegate(delegate);
    std::atomic<bool> go{false};
    std::thread delivery([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i) {
            listener.onEvent("applicationNotification",
                             eventText(i + 1, "applicationNotification",
                                       R"({"notification":"requestUserSettings"})"));
        }
    });
    go = true;
    for (int i = 0; i < kEach; ++i) {
        if (i % 2 == 0) {
            listener.makeCall("sip:bob@127.0.0.1", "Bob", "", "AUDIO", "");
        } else {
            listener.getMicLevel();
        }
    }
    delivery.join();
    EXPECT_EQ(delegate->answered.load(), kEach);
    ASSERT_EQ(sent.size(), size_t(2 * kEach));
    std::vector<qint64> numbers;
    std::set<QString> commands;
    for (const QByteArray& text : sent) {
        const QJsonObject envelope = QJsonDocument::fromJson(text).object();
        EXPECT_EQ(envelope.value("appID").toInteger(), 3);
        numbers.push_back(envelope.value("seqN").toInteger());
        commands.insert(envelope.value("command").toString());
    }
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], qint64(i + 1));
    EXPECT_EQ(commands, (std::set<QString>{"makeCall", "getMicLevel", "setUserSettings"}));
    EXPECT_EQ(listener.sequenceNumber(), 2 * kEach);
}

// A pump thread parses call and endpoint reports while the main thread reads
// snapshots (never half of a parse) and takes the models' notifications (on
// the main thread, each of them, the lines' before their endpoint's).
TEST(BridgeThreads, ModelsParsedOnThePumpWhileTheMainThreadReadsSnapshots) {
    constexpr int kRounds = 300;
    EndPointModel endpoint(2);
    LineModel* line = endpoint.getLineModelForLineNum(0);
    ASSERT_NE(line, nullptr);
    int lineNotes = 0, endpointNotes = 0, offMain = 0, endpointBeforeLines = 0;
    std::vector<const void*> order;
    fnd::NotificationObservations observations;
    observations.observe(LineModel::NOTIFICATION, nullptr, [&](const fnd::Notification& note) {
        if (!fnd::MainQueue::isMainThread()) ++offMain;
        ++lineNotes;
        order.push_back(note.object);
    });
    observations.observe(EndPointModel::NOTIFICATION, &endpoint, [&](const fnd::Notification&) {
        if (!fnd::MainQueue::isMainThread()) ++offMain;
        // Each endpoint report announces its two lines, in order, first.
        const size_t n = order.size();
        if (n < 2 || order[n - 2] != endpoint.getLineModelForLineNum(0) ||
            order[n - 1] != endpoint.getLineModelForLineNum(1))
            ++endpointBeforeLines;
        order.push_back(&endpoint);
        ++endpointNotes;
    });
    const QJsonObject incoming = QJsonDocument::fromJson(R"({"type":"STATE_INCOMING","lineNum":0,
        "remotePartyInfo":{"id":"sip:bob@127.0.0.1;pdsconfid=7","alias":"bob","displayName":"Bob",
        "IPAddress":"127.0.0.1"}})")
                                     .object();
    const QJsonObject connected = QJsonDocument::fromJson(R"({"type":"STATE_CONNECTED","lineNum":0,
        "mediaChannels":{"Audio":"RX,TX","Video":"INACTIVE"}})")
                                      .object();
    const QJsonObject audio =
        QJsonDocument::fromJson(R"({"type":"AUDIO_RX","lineNum":0})").object();
    const QJsonObject ended =
        QJsonDocument::fromJson(R"({"type":"STATE_TERMINATED","lineNum":0})").object();
    const QJsonObject registered =
        QJsonDocument::fromJson(
            R"({"type":"STATUS_REGISTERED","subtype":"REGISTRATION_REFRESHED"})")
            .object();
    std::atomic<bool> done{false};
    std::thread pump([&] {
        for (int round = 0; round < kRounds; ++round) {
            line->parseCallNotificationDetails(incoming);
            line->parseCallNotificationDetails(connected);
            line->parseCallNotificationDetails(audio);
            endpoint.parseEndPointNotificationDetails(registered);
            line->parseCallNotificationDetails(ended);
        }
        done = true;
    });
    int torn = 0, reads = 0;
    while (!done.load()) {
        const LineModel::Snapshot s = line->snapshot();
        ++reads;
        // An incoming call's details come whole with its status; a connected
        // line holds the report's channels.
        if (s.lineStatus == LineModel::INCOMING &&
            (s.alias != "bob" || s.pdsConfID != "7" || s.dialString != "sip:bob@127.0.0.1"))
            ++torn;
        if (s.lineStatus == LineModel::CONNECTED && !s.mediaChannels->hasAudioRx()) ++torn;
        const EndPointModel::Snapshot e = endpoint.snapshot();
        if (e.endPointStatus != 6 && e.endPointStatus != 2) ++torn;
        (void)line->isConnected();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    pump.join();
    const int expectedLines = kRounds * (4 + 2);
    ASSERT_TRUE(bridge_test::runEventsUntil(
        [&] { return lineNotes == expectedLines && endpointNotes == kRounds; }, 60))
        << lineNotes << " line and " << endpointNotes << " endpoint notifications";
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(endpointBeforeLines, 0);
    EXPECT_EQ(line->snapshot().lineStatus, LineModel::TERMINATED);
    EXPECT_EQ(endpoint.getEndPointStatus(), 2);
    std::printf("%d snapshots read while %d reports were parsed\n", reads, kRounds * 5);
}
