// The dispatchers and the sync machines behind the real core in this
// process, with real peers on loopback: a kamailio (one for the suite) the
// core registers at with the password asked through the channel, and a
// corehost on the file devices that answers a call and calls back. The core
// starts from a configuration file of the older "[QUENBIT]" form, which the
// hosting renames to the section the client's white label names, so the core
// reads it; the address book is a "contacts.db" fixture.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <mutex>

#include "api/json/TaveshCoreJSON.h"
#include "app/core/CorePaths.h"
#include "devices/files/FileMediaDevices.h"
#include "support/FakeRoles.h"
#include "support/Replay.h"
#include "support/WhiteLabel.h"
#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/sync/CoreRequestHandler.h"

using namespace bridge;

namespace {

constexpr const char* kPassword = "br1dge-k4m-pass";

bool waitFor(const std::function<bool()>& done, double seconds = 30.0) {
    return bridge_test::runEventsUntil(done, seconds);
}

// Passes every message on to the handler and keeps the events, for the
// reports the handler keeps no state of (the credentials asked).
struct Recorder : TaveshCoreListenerDelegate {
    explicit Recorder(std::shared_ptr<CoreListenerHandler> inner) : handler(std::move(inner)) {}
    void didReceiveEvent(TaveshCoreListener& listener,
                         std::shared_ptr<const JSONEvent> event) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(event->dictRepresentation());
        }
        handler->didReceiveEvent(listener, std::move(event));
    }
    void didReceiveResponse(TaveshCoreListener& listener,
                            std::shared_ptr<const JSONResponse> response) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            responses.push_back(response->dictRepresentation());
        }
        handler->didReceiveResponse(listener, std::move(response));
    }
    bool sawEvent(const QString& event, const QString& notification) {
        std::lock_guard<std::mutex> guard(mutex);
        for (const QJsonObject& e : events) {
            if (e["event"].toString() == event &&
                e["details"].toObject()["notification"].toString() == notification)
                return true;
        }
        return false;
    }
    std::optional<QJsonObject> responseTo(const QString& command) {
        std::lock_guard<std::mutex> guard(mutex);
        for (const QJsonObject& r : responses) {
            if (r["command"].toString() == command) return r;
        }
        return std::nullopt;
    }

    // The call reports and the answers to the call commands, for a failure.
    std::string callTrace() {
        std::lock_guard<std::mutex> guard(mutex);
        std::string out;
        for (const QJsonObject& e : events) {
            if (e["event"].toString().startsWith("call"))
                out += QJsonDocument(e).toJson(QJsonDocument::Compact).toStdString() + "\n";
        }
        for (const QJsonObject& r : responses) {
            const QString command = r["command"].toString();
            if (command == "makeCall" || command == "answerCall" || command == "dropCall")
                out += QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString() + "\n";
        }
        return out;
    }

    std::shared_ptr<CoreListenerHandler> handler;
    std::mutex mutex;
    std::vector<QJsonObject> events, responses;
};

// corehost running a script of this folder, in a scratch home of its own.
class CorehostPeer {
public:
    bool start(const std::string& script, int sipPort, const std::string& peer) {
        const std::string& s = scratch_.path();
        for (const char* kind :
             {"data", "config", "state", "cache", "runtime", "resources", "devices"}) {
            QDir().mkpath(QString::fromStdString(s + "/" + kind));
        }
        const std::string command =
            "XDG_DATA_HOME=" + s + "/data XDG_CONFIG_HOME=" + s + "/config XDG_STATE_HOME=" + s +
            "/state XDG_CACHE_HOME=" + s + "/cache XDG_RUNTIME_DIR=" + s +
            "/runtime UNI_RESOURCE_DIR=" + s + "/resources DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + s +
            "/no-bus COREHOST_SIP_PORT=" + std::to_string(sipPort) + " COREHOST_PEER='" + peer +
            "' exec " + UNI_COREHOST_PATH + " --script " + UNI_TEST_DATA_DIR + "/" + script +
            " --file-devices " + s + "/devices --quit-wait 5";
        return child_.start({"sh", "-c", command}, s + "/out.txt");
    }
    int wait(int timeoutMs) { return child_.wait(timeoutMs); }
    std::string transcript() const {
        QFile file(QString::fromStdString(scratch_.path() + "/out.txt"));
        file.open(QIODevice::ReadOnly);
        return file.readAll().right(6000).toStdString();
    }

private:
    ScratchFolder scratch_;
    ChildProcess child_;
};

class BridgeDispatchPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!KamailioServer::available()) return;
        KamailioServer::Settings settings;
        settings.port = loopback_test::freeSignalingPort();
        settings.users = {{"alice", "127.0.0.1", kPassword}};
        kamailio_ = std::make_unique<KamailioServer>(settings);
        started_ = kamailio_->start();
    }
    static void TearDownTestSuite() { kamailio_.reset(); }
    void SetUp() override {
        if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
        ASSERT_TRUE(started_) << kamailio_->log();
    }

    static inline std::unique_ptr<KamailioServer> kamailio_;
    static inline bool started_ = false;
};

}  // namespace

// The client's white label names the company whose upper-cased name is the
// section the core's configuration store reads: the one the hosting renames
// the old header to. Without it the core would read "[QUENBIT]" and find a
// renamed file empty.
TEST(BridgeWhiteLabel, TheCoreReadsTheSectionTheHostingWrites) {
    CorePaths without(nullptr);
    EXPECT_FALSE(without.loadWhiteLabel());
    EXPECT_STREQ(without.getCompanyName().toUpperCase().c_str(), "QUENBIT");
    const bridge_test::WhiteLabelInstalled whiteLabel;
    ASSERT_TRUE(whiteLabel.copied());
    CorePaths paths(nullptr);
    ASSERT_TRUE(paths.loadWhiteLabel());
    EXPECT_STREQ(paths.getCompanyName().toUpperCase().c_str(), "KORVANTA");
    // The folders stay the core's own.
    EXPECT_STREQ(paths.getProductName().c_str(), CorePaths::DEFAULT_PRODUCT_NAME);
}

// Signed in at kamailio from an old-form configuration file: "getContacts"
// fills the lists from the fixture; a call to corehost and its call back
// leave two history entries, the call back first.
TEST_F(BridgeDispatchPeers, RegisteredContactsAndTheCallsInTheHistory) {
    bridge_test::FakeRoles roles;
    const bridge_test::WhiteLabelInstalled whiteLabel;
    ASSERT_TRUE(whiteLabel.copied());
    FileMediaDevices devices;
    const std::string media = bridge_test::scratchRoot() + "/media";
    QDir().mkpath(QString::fromStdString(media));
    std::string why;
    ASSERT_TRUE(devices.open(media + "/", &why)) << why;

    const QString ini = TaveshSDK::configurationFile();
    const QString cfg = QFileInfo(ini).path();
    QDir().mkpath(cfg);
    QDir().mkpath(TaveshSDK::baseFolder());
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\n"
                              "enableAEC=0\nautostart=0\nmicDevice=") +
                   FileMediaDevices::kMicrophone +
                   "\nspeakerDevice=" + FileMediaDevices::kLoudspeaker +
                   "\ncameraDevice=" + FileMediaDevices::kCamera + "\nringNotifications=[]\n");
    }
    QFile::remove(cfg + "/contacts.db");
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(UNI_TEST_DATA_DIR "/contacts.db"), cfg + "/contacts.db"));

    ASSERT_TRUE(TaveshSDK::initSDK());
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().startsWith("[KORVANTA]\n"));
    }
    auto facade = TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(facade);
    TaveshCoreListener listener;
    auto handler = std::make_shared<CoreListenerHandler>();
    auto recorder = std::make_shared<Recorder>(handler);
    listener.setDelegate(recorder);
    CoreRequestHandler requests(listener, handler);
    listener.setAppID(facade->registerListener(&listener));
    ASSERT_TRUE(facade->start());

    // The renamed file was read: the core starts on its settings and never
    // reports them missing.
    TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
    ASSERT_TRUE(waitFor([&] { return channel->getState() == TaveshCoreJSONState::INITIALIZED; }))
        << TaveshCoreJSON::getStateName(channel->getState());
    EXPECT_FALSE(recorder->sawEvent("coreSettingsNotification", "missing_mandatory_configuration"));

    // The registrar; its challenge comes back through the channel and is
    // answered there.
    const int alicePort = loopback_test::freeSignalingPort();
    ASSERT_GT(alicePort, 0);
    listener.processCommand(
        "setCoreSettings",
        QJsonObject{{"reinitEndpoints", true},
                    {"coreSettings", QJsonObject{{"useSIP", true},
                                                 {"sip_alias", "alice"},
                                                 {"sip_authUsername", "alice"},
                                                 {"sip_displayName", "Alice"},
                                                 {"sip_useRegistrar", true},
                                                 {"sip_registrar", "127.0.0.1"},
                                                 {"sip_customportRegistrar",
                                                  QString::number(kamailio_->settings().port)},
                                                 {"sip_useUDP", true},
                                                 {"sip_useTCP", false},
                                                 {"sip_useTLS", false},
                                                 {"sip_localport", QString::number(alicePort)},
                                                 {"autoSelectLocalInterface", false},
                                                 {"ipLocal", "127.0.0.1"}}}});
    ASSERT_TRUE(waitFor([&] {
        return recorder->sawEvent("authenticationNotification", "credentialNotValid");
    })) << kamailio_->log();
    listener.processCommand("performAuthentication", QJsonObject{{"authType", "sip"},
                                                                 {"username", "alice"},
                                                                 {"password", kPassword},
                                                                 {"realm", "127.0.0.1"}});
    ASSERT_TRUE(waitFor([&] {
        return kamailio_->control("ul.dump").find("AoR: alice") != std::string::npos;
    })) << kamailio_->control("ul.dump")
        << kamailio_->log();

    // The contacts machine: sync, then load; the lists hold the fixture.
    handler->forceContactsResync();
    ASSERT_TRUE(waitFor([&] { return handler->getContactsStatus() == 4; }))
        << "status " << handler->getContactsStatus();
    {
        const auto lists = handler->contactLists();
        QStringList names;
        for (const auto& entry : lists.contacts) {
            if (!entry->isSection() && !entry->isFooter()) names << entry->displayableName();
        }
        names.sort();
        EXPECT_EQ(names, QStringList({"Carol Example", "Dave Baker", "Erin Zeller"}));
        EXPECT_EQ(lists.meetings.size(), 0u);
        const auto carol = handler->getContactByID("c1");
        ASSERT_TRUE(carol);
        EXPECT_EQ(carol->displayableName(), "Carol Example");
        EXPECT_EQ(handler->getContactByIDOrNumber(QString(), "sip:dave@127.0.0.1"),
                  handler->getContactByID("c2"));
    }

    // The calls log, loaded before the calls.
    handler->forceHistoryResync();
    ASSERT_TRUE(waitFor([&] { return handler->getHistoryStatus() == 4; }))
        << "status " << handler->getHistoryStatus();
    const size_t before = handler->history().size();

    // A call to corehost, ended here; corehost calls back, answered here and
    // ended here too.
    const int bobPort = loopback_test::freeSignalingPort();
    ASSERT_GT(bobPort, 0);
    CorehostPeer bob;
    ASSERT_TRUE(bob.start("bob-answers-and-calls-back.txt", bobPort,
                          "sip:alice@127.0.0.1:" + std::to_string(alicePort)));
    const QString bobAddress = QString("sip:bob@127.0.0.1:%1").arg(bobPort);
    // corehost listens once its start-up has run; a call before that fails
    // and is tried again.
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        // The command as the core's table names its members ("dialString").
        listener.processCommand(
            "makeCall",
            QJsonObject{{"lineNum", 0}, {"dialString", bobAddress}, {"channels", "AUDIO"}});
        connected = waitFor([&] { return handler->isLineConnected(0); }, 6.0);
        if (!connected) {
            listener.dropCall(0, false);
            waitFor([&] { return !handler->isLineConnected(0); }, 1.0);
        }
    }
    ASSERT_TRUE(connected) << recorder->callTrace() << bob.transcript();
    listener.dropCall(0, false);
    ASSERT_TRUE(waitFor([&] { return !handler->isLineConnected(0); })) << bob.transcript();

    ASSERT_TRUE(waitFor([&] {
        return handler->getLineStatusForLineModelNum(0) == LineModel::INCOMING;
    })) << bob.transcript();
    listener.answerCall(0);
    ASSERT_TRUE(waitFor([&] { return handler->isLineConnected(0); })) << bob.transcript();
    listener.dropCall(0, false);
    EXPECT_EQ(bob.wait(30000), 0) << bob.transcript();

    // Both calls reach the history (the store reports its change, the
    // machine syncs and loads): the call back is the newest, first.
    ASSERT_TRUE(waitFor([&] {
        return handler->history().size() >= before + 2 && handler->getHistoryStatus() == 4;
    })) << handler->history().size();
    const auto history = handler->history();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[0]->historyCallType(), HistoryEntry::INCOMING)
        << history[0]->remoteParty().toStdString();
    EXPECT_EQ(history[1]->historyCallType(), HistoryEntry::OUTGOING)
        << history[1]->remoteParty().toStdString();
    EXPECT_TRUE(history[1]->remoteParty().contains("bob@127.0.0.1"))
        << history[1]->remoteParty().toStdString();
    EXPECT_TRUE(history[0]->remoteParty().contains("bob"))
        << history[0]->remoteParty().toStdString();
    EXPECT_GE(history[0]->answeredTime(), history[1]->answeredTime());

    listener.quit();
    EXPECT_TRUE(waitFor([&] { return channel->isCoreUninitialized(); }));
    // The quit unregistered.
    EXPECT_TRUE(waitFor(
        [&] { return kamailio_->control("ul.dump").find("AoR: alice") == std::string::npos; }));
    facade->stop();
    facade.reset();
    TaveshSDK::uninitSDK();
    devices.close();
}
