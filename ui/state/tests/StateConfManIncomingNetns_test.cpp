// The call manager's incoming conference calls over the real core in this
// process, signed in through the fake carrier in a network namespace of the
// suite's own (skipped without one, that is without root), with the scripted
// conferencing service (tools/confservice) as the account's registrar. The
// service invites the user to two conferences, each by its second other
// participant: the first is shown, the second queued, each with its inviter;
// the user turns the shown one away (the service takes the removal), the
// service withdraws it, which brings the queued one forward, then withdraws
// that one too.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <string>
#include <vector>

#include "api/json/TaveshCoreJSON.h"
#include "api/tests/support/CarrierDeployment.h"
#include "api/tests/support/ScriptedConferenceService.h"
#include "app/core/TaveshCore.h"
#include "conference/tests/support/ConferenceTestSupport.h"
#include "devices/files/FileMediaDevices.h"
#include "support/StateFixture.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/state/ConfMan.h"

using conference_test::conf;
using conference_test::part;
using conference_test::self;

namespace {

constexpr int WAIT_MS = 30000;

bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The hosting's resources (the white label and the deployment naming the
// carrier) in a folder of the suite's own, for the suite's life.
class SuiteResources {
public:
    SuiteResources() {
        path_ = QDir::tempPath() + QString("/confman-resources-%1").arg(getpid());
        QDir().mkpath(path_);
        setenv("UNI_RESOURCE_DIR", path_.toUtf8().constData(), 1);
        copied_ =
            QFile::copy(QStringLiteral(UNI_TEST_SOURCE_DIR "/../../bridge/hosting/whitelabel"),
                        path_ + "/whitelabel");
    }
    ~SuiteResources() {
        unsetenv("UNI_RESOURCE_DIR");
        QDir(path_).removeRecursively();
    }
    const QString& path() const { return path_; }
    bool copied() const { return copied_; }

private:
    QString path_;
    bool copied_ = false;
};

class StateConfManIncomingNetns : public CarrierNetnsSuite<StateConfManIncomingNetns> {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        env_ = new CarrierNetns;
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vb0", "10.57.0.1", "vb1", "10.57.0.2") &&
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

    ScriptedConferenceService service_;
};

QString idOf(const bridge::ParticipantEntry::Ref& call) {
    return call ? call->data()->ID : QString("none");
}

// The core quit and its hosting gone when the test ends, also after a
// failed assertion (before the facade and the call manager go).
struct CoreStopped {
    explicit CoreStopped(bridge::SdkManager& sdk) : sdk_(sdk) {}
    ~CoreStopped() {
        const auto core = bridge::TaveshSDK::getTaveshCoreSDK();
        if (!core) return;
        TaveshCoreJSON* channel = core->wrapper()->getCoreJSON();
        if (!channel->isCoreUninitialized()) {
            sdk_.listenerCore().quit();
            state_test::runEventsUntil([&] { return channel->isCoreUninitialized(); }, 30000);
        }
        bridge::TaveshSDK::uninitSDK();
    }
    bridge::SdkManager& sdk_;
};

}  // namespace

TEST_F(StateConfManIncomingNetns, InvitationsQueueByInviterAndWithdrawalsMoveTheQueueOn) {
    SuiteResources resources;
    ASSERT_TRUE(resources.copied());
    ASSERT_TRUE(writeFile(resources.path() + "/deployment.ini",
                          QByteArray("carrierProvisioning=1\nserverList=*127.0.0.2\n"
                                     "tcsCertificate=") +
                              carrier_deployment::pemBody(env_->caText()).c_str() + "\n"));
    QDir().mkpath(bridge::TaveshSDK::baseFolder());
    ASSERT_TRUE(writeFile(
        bridge::TaveshSDK::configurationFile(),
        QByteArray("[QUENBIT]\nenableAEC=0\nautostart=0\nmicDevice=") +
            FileMediaDevices::kMicrophone + "\nspeakerDevice=" + FileMediaDevices::kLoudspeaker +
            "\ncameraDevice=" + FileMediaDevices::kCamera + "\nringNotifications=[]\n"));
    state_test::StateObjects state;
    state.setUser("alice@example.com");
    FileMediaDevices devices;
    const QString media = state.folder.filePath("media");
    QDir().mkpath(media);
    std::string why;
    ASSERT_TRUE(devices.open(media.toStdString() + "/", &why)) << why;

    ASSERT_TRUE(service_.start(WAIT_MS));
    env_->carrier.script(service_.carrierRules());
    const std::string ann = part("a", "CONNECTED", R"("displayName":"Ann")");
    const std::string bob = part("b", "CONNECTED", R"("displayName":"Bob")");
    const std::string xia = part("x", "CONNECTED", R"("displayName":"Xia")");
    const std::string yan = part("y", "CONNECTED", R"("displayName":"Yan")");
    const std::string invitedByBob = R"("invitedByParticipantId":"b")";
    const std::string invitedByYan = R"("invitedByParticipantId":"y")";
    std::string error;
    ASSERT_TRUE(service_.run(
        "registered\n"
        "notify " +
            conf("c1", {self("s1", "SEARCHING", invitedByBob), ann, bob}, "", 1) + "\n" +
            "notify " + conf("c2", {self("s2", "SEARCHING", invitedByYan), xia, yan}, "", 1) +
            "\n" + "expect conferenceKick 1\n" + "notify " +
            conf("c1", {self("s1", "NOT_CONNECTED"), ann, bob}, "", 2) + "\n" + "sleep 500\n" +
            "notify " + conf("c2", {self("s2", "NOT_CONNECTED"), xia, yan}, "", 2) + "\n",
        &error))
        << error;

    bridge::SdkManager::Seams seams;
    seams.defaults = state.defaults.get();
    bridge::SdkManager sdk(seams);
    const auto handler = sdk.jsonHandler();
    state::ConfMan calls;
    calls.setFacade(&sdk);
    calls.initialize();
    std::vector<int> counts;
    calls.addObserver("numIncomingCalls",
                      [&counts](const QVariant& value) { counts.push_back(value.toInt()); });
    sdk.initialize();
    const CoreStopped stopped(sdk);
    ASSERT_TRUE(bridge::TaveshSDK::getTaveshCoreSDK());
    TaveshCoreJSON* channel = bridge::TaveshSDK::getTaveshCoreSDK()->wrapper()->getCoreJSON();
    ASSERT_TRUE(channel->getCore()->isCarrierServerMode());
    ASSERT_TRUE(state_test::runEventsUntil(
        [&] { return channel->getState() == TaveshCoreJSONState::WAITING_TCS_CREDENTIALS; },
        WAIT_MS))
        << TaveshCoreJSON::getStateName(channel->getState());
    sdk.listenerCore().processCommand(
        "performAuthentication",
        QJsonObject{
            {"username", "alice@example.com"}, {"password", "pa55-w0rd-9"}, {"authType", "TCS"}});

    // Both invitations: the first shown, the second queued, each its inviter.
    ASSERT_TRUE(state_test::runEventsUntil([&] { return calls.numIncomingCalls() == 2; }, WAIT_MS))
        << "endpoint " << handler->getEndPointStatus() << " shown "
        << idOf(calls.firstIncomingCall.get()).toStdString() << "\n"
        << env_->carrier.log();
    EXPECT_EQ(idOf(calls.firstIncomingCall.get()), "b");
    ASSERT_EQ(calls.incomingCalls.size(), 1u);
    EXPECT_EQ(idOf(calls.incomingCalls[0]), "y");
    EXPECT_EQ(calls.firstIncomingCall->displayableName(), "Bob");

    // Turned away: the service takes the removal, then withdraws the
    // conference; the queued call comes forward.
    calls.rejectFirstIncomingCall();
    ASSERT_TRUE(state_test::runEventsUntil(
        [&] { return calls.numIncomingCalls() == 1 && idOf(calls.firstIncomingCall.get()) == "y"; },
        WAIT_MS))
        << idOf(calls.firstIncomingCall.get()).toStdString() << "\n"
        << ::testing::PrintToString(service_.lines()) << service_.error();
    EXPECT_TRUE(calls.incomingCalls.empty());

    // The second withdrawal empties the queue.
    ASSERT_TRUE(state_test::runEventsUntil(
        [&] { return calls.numIncomingCalls() == 0 && service_.scriptDone(); }, WAIT_MS));
    EXPECT_EQ(service_.error(), "");
    EXPECT_FALSE(calls.firstIncomingCall);
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 0}));

    sdk.listenerCore().quit();
    EXPECT_TRUE(
        state_test::runEventsUntil([&] { return channel->isCoreUninitialized(); }, WAIT_MS));
    bridge::TaveshSDK::uninitSDK();
    devices.close();
    QFile::remove(bridge::TaveshSDK::configurationFile());
}
