// The hosting against the real channel and core in this process, standalone,
// in the run's scratch home.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <atomic>
#include <mutex>
#include <thread>

#include "api/json/TaveshCoreJSON.h"
#include "base/logging/UniLogger.h"
#include "support/BridgeTestApp.h"
#include "testsupport/LogCapture.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/wire/CoreRecords.h"

using namespace bridge;

namespace {

// Keeps every valid message, and answers the core's request for user
// settings with the builder's "setUserSettings" (on the pump thread: posting
// a command never waits).
struct LiveDelegate : TaveshCoreListenerDelegate {
    std::mutex mutex;
    std::vector<QJsonObject> events, responses;
    std::vector<QByteArray> texts;
    void didReceiveEvent(TaveshCoreListener& listener,
                         std::shared_ptr<const JSONEvent> event) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(event->dictRepresentation());
        }
        if (event->details().toObject().value("notification").toString() == "requestUserSettings") {
            listener.setUserSettings(QJsonObject{{"standalone", true}});
        }
    }
    void didReceiveResponse(TaveshCoreListener&,
                            std::shared_ptr<const JSONResponse> response) override {
        std::lock_guard<std::mutex> guard(mutex);
        responses.push_back(response->dictRepresentation());
    }
    size_t eventCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return events.size();
    }
    std::optional<QJsonObject> responseTo(const QString& command) {
        std::lock_guard<std::mutex> guard(mutex);
        for (const QJsonObject& r : responses) {
            if (r["command"].toString() == command) return r;
        }
        return std::nullopt;
    }
};

bool waitFor(const std::function<bool()>& done) {
    return bridge_test::runEventsUntil(done, 60.0);
}

}  // namespace

TEST(BridgeHostingLive, StartCommandCipherQuitAndSignOut) {
    const QString base = TaveshSDK::baseFolder();
    const QString ini = TaveshSDK::configurationFile();
    QDir().mkpath(QFileInfo(ini).path());
    QDir().mkpath(base);
    EXPECT_EQ(ini.toStdString(), bridge_test::scratchRoot() + "/config/Tavesh/Tavesh.ini");
    // Standalone SIP without a registrar: the start-up completes on file.
    const QByteArray original =
        "[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\nenableAEC=0\n"
        "autostart=0\ncurSIP_displayName=Zoë 日本\n[QUENBIT]\n";
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
        QFile console(base + "/console.log");
        ASSERT_TRUE(console.open(QIODevice::WriteOnly));
        console.write("last run\n");
    }
    // The client's logger configuration, as the bundle carries it.
    QFile::remove(QString::fromStdString(bridge_test::scratchRoot() + "/resources/unilog.cfg"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(UNI_TEST_SOURCE_DIR "/../hosting/unilog.cfg"),
                    QString::fromStdString(bridge_test::scratchRoot() + "/resources/unilog.cfg")));
    {
        LogCapture before("TaveshSDK", UniLogger::LEVEL_DEBUG);
        EXPECT_FALSE(TaveshSDK::getTaveshCoreSDK());
        EXPECT_EQ(before.count("Core not valid"), 1);
    }
    ASSERT_TRUE(TaveshSDK::initSDK());
    // Only the identity is kept: a held wrapper would keep its channel, and
    // the core's single-instance marker, alive past the sign-out below.
    const CoreJSONWrapper* firstWrapper = TaveshSDK::sharedCore().get();
    ASSERT_TRUE(TaveshSDK::initSDK());
    EXPECT_EQ(TaveshSDK::sharedCore().get(), firstWrapper);
    // Loading the configuration replaced every appender: from here on the
    // lines are captured again, and the two start-up lines are in the file.
    LogCapture log({"TaveshSDK", "TaveshCoreSDK"}, UniLogger::LEVEL_DEBUG);
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray expected = original;
        expected.replace("[QUENBIT]", "[KORVANTA]");
        EXPECT_EQ(file.readAll(), expected);
        QFile previous(base + "/previous.log");
        ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
        EXPECT_EQ(previous.readAll(), QByteArray("last run\n"));
    }
    // The configuration's file appender writes the interface's console log.
    UniLogger::getLogger("Application")->info("bridge live test line");
    {
        QFile console(base + "/console.log");
        ASSERT_TRUE(console.open(QIODevice::ReadOnly));
        const QByteArray written = console.readAll();
        EXPECT_TRUE(written.contains("bridge live test line"));
        EXPECT_EQ(written.count("TaveshSDK initialization complete"), 2) << written.constData();
    }
    EXPECT_EQ(QFileInfo(base).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    auto facade = TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(facade);
    TaveshCoreListener first, second;
    auto firstDelegate = std::make_shared<LiveDelegate>();
    auto secondDelegate = std::make_shared<LiveDelegate>();
    first.setDelegate(firstDelegate);
    second.setDelegate(secondDelegate);
    const int firstId = facade->registerListener(&first);
    const int secondId = facade->registerListener(&second);
    EXPECT_EQ(secondId, firstId + 1);
    second.setAppID(secondId);
    ASSERT_TRUE(facade->start());
    EXPECT_TRUE(facade->start());
    EXPECT_EQ(log.count("start: Core already started"), 1);
    ASSERT_TRUE(waitFor([&] { return secondDelegate->eventCount() > 0; }));

    // A command the core refuses is answered under the same id and number.
    ASSERT_TRUE(waitFor([&] { return secondDelegate->responseTo("setUserSettings").has_value(); }));
    // The pump may send "setUserSettings" meanwhile, so the number of the
    // refused command is the one before or the one after the call.
    const qint64 before = second.sequenceNumber();
    ASSERT_TRUE(second.processCommand("answerCall", QJsonObject{}));
    const qint64 after = second.sequenceNumber();
    std::optional<QJsonObject> answer;
    ASSERT_TRUE(
        waitFor([&] { return (answer = secondDelegate->responseTo("answerCall")).has_value(); }));
    EXPECT_EQ((*answer)["appID"].toInteger(), secondId);
    EXPECT_GT((*answer)["seqN"].toInteger(), before);
    EXPECT_LE((*answer)["seqN"].toInteger(), after);
    // Without media devices on file the core stops at its mandatory
    // configuration and refuses calls with that state's error.
    EXPECT_FALSE((*answer)["result"].toObject()["error"].toString().isEmpty())
        << QJsonDocument(*answer).toJson().constData();
    EXPECT_TRUE(CoreResponse(*answer).failedWithError());
    EXPECT_EQ(firstDelegate->eventCount(), 0u);
    EXPECT_FALSE(firstDelegate->responseTo("answerCall"));

    const QString plain = QString::fromUtf8("pässwörd 日本");
    const QString sealed = facade->encryptString(plain);
    EXPECT_NE(sealed, plain);
    EXPECT_FALSE(sealed.isEmpty());
    EXPECT_EQ(facade->decryptString(sealed), plain);

    // "quit" finishes the core; stop then recycles at once, without a wait.
    second.quit();
    TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
    ASSERT_TRUE(waitFor([&] { return channel->isCoreUninitialized(); }));
    facade->stop();
    EXPECT_EQ(log.count("Waiting for core to complete quit procedure..."), 0);
    EXPECT_EQ(log.count("Recycling core"), 1);
    const qint64 lastBefore = second.sequenceNumber();
    TaveshSDK::uninitSDK();
    EXPECT_FALSE(TaveshSDK::getTaveshCoreSDK());

    // Sign-out cycle: a new channel, ids from 1, numbers going on.
    QFile(base + "/console.log").open(QIODevice::WriteOnly);
    ASSERT_TRUE(TaveshSDK::initSDK());
    auto again = TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(again);
    EXPECT_NE(again.get(), facade.get());
    const int renewed = again->registerListener(&second);
    EXPECT_EQ(renewed, 1);
    second.setAppID(renewed);
    secondDelegate->events.clear();
    const bool restarted = again->start();
    if (!restarted) {
        QFile console(base + "/console.log");
        console.open(QIODevice::ReadOnly);
        ADD_FAILURE() << console.readAll().right(3000).constData();
    }
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(waitFor([&] { return secondDelegate->eventCount() > 0; }));
    second.getMicLevel();
    std::optional<QJsonObject> micLevel;
    ASSERT_TRUE(waitFor(
        [&] { return (micLevel = secondDelegate->responseTo("getMicLevel")).has_value(); }));
    EXPECT_EQ((*micLevel)["appID"].toInteger(), 1);
    EXPECT_GT((*micLevel)["seqN"].toInteger(), lastBefore);
    // The console log is rotated once per process only.
    EXPECT_TRUE(QFileInfo::exists(base + "/console.log"));
    {
        QFile previous(base + "/previous.log");
        ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
        EXPECT_EQ(previous.readAll(), QByteArray("last run\n"));
    }
    TaveshSDK::uninitSDK();
    EXPECT_FALSE(TaveshSDK::getTaveshCoreSDK());
}

// Commands stream from another thread while the main thread replaces the
// listener and then stops the core: no deadlock, each delivery reaches the
// listener registered at that moment, and nothing arrives after stop.
// A suite of its own, so that the ThreadSanitizer run (the "Threads"
// suites) takes it; the folders and logs are prepared by its own initSDK.
TEST(BridgeHostingThreads, ListenerReplacedAndStopWhileMessagesStream) {
    ASSERT_TRUE(TaveshSDK::initSDK());
    auto facade = TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(facade);
    TaveshCoreListener a, b;
    auto aDelegate = std::make_shared<LiveDelegate>();
    auto bDelegate = std::make_shared<LiveDelegate>();
    a.setDelegate(aDelegate);
    b.setDelegate(bDelegate);
    a.setAppID(facade->registerListener(&a));
    ASSERT_TRUE(facade->start());
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) {
            a.getMicLevel();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int swap = 0; swap < 20; ++swap) {
        TaveshCoreListener& next = swap % 2 == 0 ? b : a;
        next.setAppID(facade->registerListener(&next));
        bridge_test::runEventsUntil([] { return false; }, 0.02);
    }
    facade->stop();
    const size_t aEvents = aDelegate->eventCount(), bEvents = bDelegate->eventCount();
    size_t aResponses, bResponses;
    {
        std::lock_guard<std::mutex> ga(aDelegate->mutex), gb(bDelegate->mutex);
        aResponses = aDelegate->responses.size();
        bResponses = bDelegate->responses.size();
    }
    bridge_test::runEventsUntil([] { return false; }, 0.3);
    sending = false;
    sender.join();
    EXPECT_EQ(aDelegate->eventCount(), aEvents);
    EXPECT_EQ(bDelegate->eventCount(), bEvents);
    std::lock_guard<std::mutex> ga(aDelegate->mutex), gb(bDelegate->mutex);
    EXPECT_EQ(aDelegate->responses.size(), aResponses);
    EXPECT_EQ(bDelegate->responses.size(), bResponses);
    EXPECT_GT(aResponses + bResponses, 0u);
    TaveshSDK::uninitSDK();
}
