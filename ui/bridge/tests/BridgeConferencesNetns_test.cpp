// The dispatchers and the conference records behind the real core in this
// process, signed in through the fake carrier in a network namespace of the
// suite's own (skipped without one, that is without root). The carrier
// provisions the SIP account (over TCP, through a relay to the service's
// UDP) with the scripted conferencing service (tools/confservice) as its
// registrar; once registered, the service's notifications reach the
// interface as the conference cache (read after each event on the delivery
// thread), the current conference, the key order and the main-thread
// notifications: a conference created, updated with two who joined, one of
// whom left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "api/json/TaveshCoreJSON.h"
#include "api/tests/support/CarrierDeployment.h"
#include "api/tests/support/ScriptedConferenceService.h"
#include "app/core/TaveshCore.h"
#include "conference/tests/support/ConferenceTestSupport.h"
#include "devices/files/FileMediaDevices.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/BridgeTestApp.h"
#include "support/FakeRoles.h"
#include "support/WhiteLabel.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/sync/CoreRequestHandler.h"

using namespace bridge;
using conference_test::conf;
using conference_test::part;
using conference_test::self;

namespace {

constexpr double kWait = 30.0;

bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The files removed when the test ends: the other suites of the process
// start their cores without a carrier.
struct RemovedAfter {
    std::vector<QString> paths;
    ~RemovedAfter() {
        for (const QString& path : paths) QFile::remove(path);
    }
};

class BridgeConferencesNetns : public CarrierNetnsSuite<BridgeConferencesNetns> {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        env_ = new CarrierNetns;
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vb0", "10.56.0.1", "vb1", "10.56.0.2") &&
                 env_->startNode("IP:127.0.0.2", false);
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
        CarrierNetnsSuite::SetUp();
    }
    void TearDown() override {
        service_.stop();
        if (HasFailure()) {
            service_.printForFailure();
            if (env_ != nullptr) std::fprintf(stderr, "carrier: %s\n", env_->carrier.log().c_str());
        }
        CarrierNetnsSuite::TearDown();
    }
    void runService(const std::string& text) {
        std::string error;
        ASSERT_TRUE(service_.run(text, &error)) << error;
    }

    ScriptedConferenceService service_;
};

// "c1[*]: id:state, ..." of the cached conference, "*" when it is current.
QString describe(const CoreListenerHandler& handler, const QString& id) {
    const auto conference = handler.getConferenceByID(id);
    if (!conference) return id + ": none";
    const auto current = handler.getCurrentConference();
    QString text = id + (current && current->ID() == id ? "*" : "") + ":";
    for (const auto& participant : conference->data()->Participants) {
        text += " " + participant->data()->ID + ":" + QString::number(participant->data()->State);
        if (participant->data()->IsSelf) text += "(self)";
    }
    return text;
}

// Passes every message on to the handler and keeps "event conference
// [participant]" of the conference events, for a failure's message.
struct ConferenceEvents : TaveshCoreListenerDelegate {
    explicit ConferenceEvents(std::shared_ptr<CoreListenerHandler> inner)
        : handler(std::move(inner)) {}
    void didReceiveEvent(TaveshCoreListener& listener,
                         std::shared_ptr<const JSONEvent> event) override {
        const QString name = event->stringRepresentation();
        const QJsonObject details = event->details().toObject();
        handler->didReceiveEvent(listener, std::move(event));
        if (!name.startsWith("conference")) return;
        QString line = name + " " + details["conference"].toObject()["id"].toString();
        if (details.contains("participant"))
            line += " " + details["participant"].toObject()["id"].toString();
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line.toStdString());
        // What the event left in the records, read on the delivery thread
        // right after it (the main thread's observers may run after later
        // events changed them again).
        states.push_back(name + ": " + describe(*handler, "c1"));
    }
    void didReceiveResponse(TaveshCoreListener& listener,
                            std::shared_ptr<const JSONResponse> response) override {
        handler->didReceiveResponse(listener, std::move(response));
    }
    std::string text() {
        std::lock_guard<std::mutex> guard(mutex);
        return ::testing::PrintToString(lines);
    }

    std::vector<QString> takeStates() {
        std::lock_guard<std::mutex> guard(mutex);
        return states;
    }

    std::shared_ptr<CoreListenerHandler> handler;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<QString> states;
};

// What an observer saw of one conference notification, on the main thread.
struct Seen {
    QString name;
    QString text;
    bool onMain;
};

}  // namespace

TEST_F(BridgeConferencesNetns, TheServicesConferenceReachesTheRecords) {
    bridge_test::FakeRoles roles;
    const bridge_test::WhiteLabelInstalled whiteLabel;
    ASSERT_TRUE(whiteLabel.copied());
    const std::string root = bridge_test::scratchRoot();
    const RemovedAfter removed{{QString::fromStdString(root + "/resources/deployment.ini"),
                                TaveshSDK::configurationFile()}};
    ASSERT_TRUE(writeFile(QString::fromStdString(root + "/resources/deployment.ini"),
                          QByteArray("carrierProvisioning=1\nserverList=*127.0.0.2\n"
                                     "tcsCertificate=") +
                              carrier_deployment::pemBody(env_->caText()).c_str() + "\n"));
    ASSERT_TRUE(writeFile(
        TaveshSDK::configurationFile(),
        QByteArray("[QUENBIT]\nenableAEC=0\nautostart=0\nmicDevice=") +
            FileMediaDevices::kMicrophone + "\nspeakerDevice=" + FileMediaDevices::kLoudspeaker +
            "\ncameraDevice=" + FileMediaDevices::kCamera + "\nringNotifications=[]\n"));
    FileMediaDevices devices;
    std::string why;
    QDir().mkpath(QString::fromStdString(root + "/media"));
    ASSERT_TRUE(devices.open(root + "/media/", &why)) << why;

    ASSERT_TRUE(service_.start(static_cast<int>(kWait * 1000)));
    env_->carrier.script(service_.carrierRules());

    const std::string s1 = self("s1", "CONNECTED");
    const std::string a = part("a", "CONNECTED", R"("displayName":"Ann")");
    const std::string b = part("b", "CONNECTED", R"("displayName":"Bob")");
    // Created with ourselves alone; updated with a and b; b leaves. The
    // last step waits for the interface to have seen the leave.
    runService("registered\nnotify " + conf("c1", {s1}, "", 1) + "\nnotify " +
               conf("c1", {s1, a, b}, "", 2) + "\nnotify " +
               conf("c1", {s1, a}, R"("removedParticipants":[{"id":"b","termRC":"NORMAL"}])", 3) +
               "\n");

    ASSERT_TRUE(TaveshSDK::initSDK());
    auto facade = TaveshSDK::getTaveshCoreSDK();
    ASSERT_TRUE(facade);
    TaveshCoreListener listener;
    auto handler = std::make_shared<CoreListenerHandler>();
    auto events = std::make_shared<ConferenceEvents>(handler);
    listener.setDelegate(events);
    CoreRequestHandler requests(listener, handler);

    // Every conference notification, with the records as its observer read
    // them.
    std::vector<Seen> seen;
    fnd::NotificationObservations observations;
    for (const char* name : {"NotificationConferences", "NotificationConfParticipantChanged"}) {
        observations.observe(name, nullptr, [&](const fnd::Notification& n) {
            QString text;
            if (n.name == "NotificationConfParticipantChanged") {
                const auto participant =
                    n.userInfo.value("participantEntry").value<ParticipantEntry::Ref>();
                text = n.userInfo.value("type").toString() + " " +
                       (participant ? participant->data()->ID + " " + participant->displayableName()
                                    : QString("none"));
            }
            seen.push_back({n.name, text, fnd::MainQueue::isMainThread()});
        });
    }

    listener.setAppID(facade->registerListener(&listener));
    ASSERT_TRUE(facade->start());
    TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
    ASSERT_TRUE(channel->getCore()->isCarrierServerMode());
    // The user settings are the request handler's answer; the credentials
    // are asked through the authentication report.
    ASSERT_TRUE(bridge_test::runEventsUntil(
        [&] { return channel->getState() == TaveshCoreJSONState::WAITING_TCS_CREDENTIALS; }, kWait))
        << TaveshCoreJSON::getStateName(channel->getState());
    listener.processCommand("performAuthentication", QJsonObject{{"username", "alice@example.com"},
                                                                 {"password", "pa55-w0rd-9"},
                                                                 {"authType", "TCS"}});
    ASSERT_TRUE(
        bridge_test::runEventsUntil([&] { return handler->getEndPointStatus() == 2; }, kWait))
        << "auth status " << handler->getAuthStatus() << ", endpoint "
        << handler->getEndPointStatus() << "\n"
        << env_->carrier.log();
    EXPECT_EQ(handler->getAuthStatus(), CoreListenerHandler::AUTHENTICATED);
    EXPECT_EQ(handler->settings()->pdsApiVersionConferencing, 2);

    // The script's three notifications: created (the core reports it
    // created and updated), updated with the two joins, updated after the
    // leave; the last state is ourselves and a.
    const QString last = "c1*: s1:6(self) a:6";
    auto settled = [&] {
        return seen.size() >= 10 && describe(*handler, "c1") == last && service_.scriptDone();
    };
    ASSERT_TRUE(bridge_test::runEventsUntil(settled, kWait))
        << seen.size() << " " << describe(*handler, "c1").toStdString() << " " << events->text();
    { EXPECT_EQ(service_.error(), ""); }

    // What each event left in the records: the participant events leave the
    // cached conference as it was; the update that follows them brings the
    // new list.
    const QString alone = "c1*: s1:6(self)", three = "c1*: s1:6(self) a:6 b:6";
    EXPECT_EQ(events->takeStates(), (std::vector<QString>{
                                        "conferenceCreated: " + alone,
                                        "conferenceUpdated: " + alone,
                                        "conferenceParticipantJoined: " + alone,
                                        "conferenceParticipantJoined: " + alone,
                                        "conferenceUpdated: " + three,
                                        "conferenceParticipantLeft: " + three,
                                        "conferenceUpdated: " + last,
                                    }))
        << events->text();

    // On the main thread, in order: one "conferences" notification per
    // event, a participant's change just before its event's.
    std::vector<QString> names, participants;
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.onMain) << s.name.toStdString();
        names.push_back(s.name == "NotificationConferences" ? "C" : "P");
        if (s.name != "NotificationConferences") participants.push_back(s.text);
    }
    EXPECT_EQ(names, (std::vector<QString>{"C", "C", "P", "C", "P", "C", "C", "P", "C", "C"}))
        << events->text();
    ASSERT_EQ(participants.size(), 3u) << events->text();
    // The joins in the core's order, then the leave.
    std::sort(participants.begin(), participants.begin() + 2);
    EXPECT_EQ(participants, (std::vector<QString>{"joined a Ann", "joined b Bob", "left b Bob"}));
    EXPECT_EQ(handler->getNumConferences(), 1);
    EXPECT_EQ(handler->conferencesKeyOrder(), std::vector<QString>{"c1"});
    const auto current = handler->getCurrentConference();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->ID(), "c1");
    EXPECT_EQ(current->data()->Name, "room-c1");
    EXPECT_EQ(current->SelfState(), ParticipantEntry::CONNECTED);
    ASSERT_EQ(current->data()->Participants.size(), 2u);
    EXPECT_EQ(current->data()->Participants[1]->displayableName(), "Ann");
    EXPECT_EQ(current->data()->Participants[1]->conference(), current);

    listener.quit();
    EXPECT_TRUE(bridge_test::runEventsUntil([&] { return channel->isCoreUninitialized(); }, kWait));
    facade->stop();
    facade.reset();
    TaveshSDK::uninitSDK();
    devices.close();
}
