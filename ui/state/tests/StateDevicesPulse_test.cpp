// The microphone and speaker choice on a PulseAudio daemon of the test's own
// (one for the suite): null sinks and sources loaded and unloaded by pactl
// reach the lists and the choice; the volume and mute of another sink, set
// by pactl, reach the core as "setSpeakerLevel" and "setSpeakerMuted"
// through the real facade, whose command texts Python's json module reads
// back.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <memory>
#include <string>
#include <vector>

#include "StateDevicesFixture.h"
#include "platform/coreaudio/PulseBackend.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/FacadeSignInRole.h"

namespace {

using state_devices_test::DevicesState;
using state_test::runEventsUntil;

struct SilentHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override { return true; }
};

// Levels pass as percentages.
struct PercentModels : bridge::TaviosAppModelsDelegate {
    int getMicLevelRange() const override { return 100; }
    int getSpeakerLevelRange() const override { return 100; }
    QString getRequiredAuthTypeString() const override { return QString(); }
    bool getIsServerRequired() const override { return false; }
};

class StateDevicesPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!PulseAudioDaemon::available()) return;
        daemon_ = new PulseAudioDaemon;
        if (!daemon_->start()) {
            delete daemon_;
            daemon_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        coreaudio::closeServices();
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override {
        if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
        ASSERT_NE(daemon_, nullptr) << "the PulseAudio daemon did not start";
    }
    // The module's index, from pactl's answer; -1 when it failed.
    static int load(const std::vector<std::string>& args) {
        std::vector<std::string> all{"load-module"};
        all.insert(all.end(), args.begin(), args.end());
        const std::string out = daemon_->pactlOutput(all);
        return out.empty() ? -1 : std::atoi(out.c_str());
    }
    static void unload(int module) { daemon_->pactl({"unload-module", std::to_string(module)}); }

    static PulseAudioDaemon* daemon_;
};

PulseAudioDaemon* StateDevicesPulse::daemon_ = nullptr;

// The state over the daemon: no cameras, the sound server's devices.
struct PulseState : DevicesState {
    PulseState() {
        coreaudio::setBackend(nullptr);
        data->watchDeviceNotices();
    }
    bool micListed(const QString& name) const {
        return DevicesState::names(data->micDevices.get()).contains(name);
    }
};

TEST_F(StateDevicesPulse, SinksAndSourcesLoadedAndUnloadedReachTheListsAndTheChoice) {
    PulseState s;
    s.data->initializeDevices();
    const QStringList firstOutputs = DevicesState::names(s.data->outDevices.get());
    ASSERT_EQ(firstOutputs.size(), 1) << firstOutputs.join(",").toStdString();
    // Null sinks are neither built in nor headphones: the first is the speaker.
    EXPECT_EQ(s.data->selectedOutDevice.get(), firstOutputs[0]);
    // The monitor is no microphone; the sine and pipe sources are, virtual.
    const QStringList firstMics = DevicesState::names(s.data->micDevices.get());
    ASSERT_EQ(firstMics.size(), 2) << firstMics.join(",").toStdString();
    EXPECT_FALSE(firstMics.join(",").contains("Monitor"));
    EXPECT_EQ(s.data->micDevices.get()[0]->uniqueID, "sine");
    EXPECT_EQ(s.data->micDevices.get()[0]->transportType, 0x76697274u);  // 'virt'
    EXPECT_EQ(s.data->selectedMicDevice.get()->uniqueID, "sine");
    EXPECT_NE(s.data->defaultOutDeviceId, state::DataManager::kNoAudioDevice);
    EXPECT_NE(s.data->defaultMicDeviceId, state::DataManager::kNoAudioDevice);

    // A sink: listed at the next refresh, chosen by preference.
    const int sink = load({"module-null-sink", "sink_name=second",
                           "sink_properties=device.description=Second-Speakers"});
    ASSERT_GE(sink, 0);
    s.prefer("zunOutID", "Second-Speakers");
    s.data->handleAudioPlaybackDevicesChanged(fnd::Notification{});
    EXPECT_EQ(DevicesState::names(s.data->outDevices.get()),
              (QStringList{firstOutputs[0], "Second-Speakers"}));
    EXPECT_EQ(s.data->selectedOutDevice.get(), "Second-Speakers");

    // A source: the server's notice refreshes the microphones; preferred, it
    // is chosen.
    s.prefer("zunMicID", "extra_mic");
    const int source =
        load({"module-null-source", "source_name=extra_mic", "description=Extra-Mic"});
    ASSERT_GE(source, 0);
    EXPECT_TRUE(runEventsUntil([&] { return s.micListed("Extra-Mic"); }));
    EXPECT_EQ(s.data->selectedMicDevice.get()->uniqueID, "extra_mic");
    EXPECT_EQ(s.facade.only("mic").last(), "mic extra_mic Extra-Mic");

    unload(source);
    EXPECT_TRUE(runEventsUntil([&] { return !s.micListed("Extra-Mic"); }));
    EXPECT_EQ(s.data->selectedMicDevice.get()->uniqueID, "sine");
    unload(sink);
    s.data->handleAudioPlaybackDevicesChanged(fnd::Notification{});
    EXPECT_EQ(DevicesState::names(s.data->outDevices.get()), QStringList{firstOutputs[0]});
    EXPECT_EQ(s.data->selectedOutDevice.get(), firstOutputs[0]);
}

// The facade signed in over a recording channel.
struct SignedInFacade {
    explicit SignedInFacade(PulseState& s) {
        bridge::SdkManager::Seams seams;
        seams.defaults = s.defaults.get();
        seams.host = &host;
        seams.clock = &s.clock;
        sdk = std::make_unique<bridge::SdkManager>(seams);
        forFacade = std::make_unique<state::StateForFacade>(*s.data);
        sdk->setStateRole(forFacade.get());
        sdk->listenerCore().setSink(
            [this](const QByteArray& text) { texts.push_back(text.toStdString()); });
        sdk->initialize();
        sdk->listenerCore().setModels(std::make_shared<PercentModels>());
        role = std::make_unique<state::FacadeDevicesRole>(*sdk);
        s.data->setDevicesFacadeRole(role.get());
        s.data->updateZunAuthenticated(true);
    }
    // The commands of a name, each read by Python's json module first.
    std::vector<QJsonObject> sent(const QString& command) const {
        std::vector<QJsonObject> found;
        for (const std::string& text : python_json::canonical(texts)) {
            const QJsonObject object =
                QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
            if (object.value("command").toString() == command) found.push_back(object);
        }
        return found;
    }
    int count(const char* command) const {
        int n = 0;
        for (const std::string& text : texts) {
            n += QJsonDocument::fromJson(QByteArray::fromStdString(text))
                     .object()
                     .value("command")
                     .toString() == command;
        }
        return n;
    }
    SilentHost host;
    std::vector<std::string> texts;
    std::unique_ptr<bridge::SdkManager> sdk;
    std::unique_ptr<state::StateForFacade> forFacade;
    std::unique_ptr<state::FacadeDevicesRole> role;
};

TEST_F(StateDevicesPulse, AnotherSinksVolumeAndMuteReachTheCore) {
    const int sink = load(
        {"module-null-sink", "sink_name=other", "sink_properties=device.description=Other-Sink"});
    ASSERT_GE(sink, 0);
    {
        PulseState s;
        SignedInFacade facade(s);
        s.data->initializeDevices();
        ASSERT_EQ(s.data->selectedOutDevice.get(), s.data->outDevices.get()[0]->name());
        ASSERT_EQ(DevicesState::names(s.data->outDevices.get()).last(), "Other-Sink");
        facade.texts.clear();

        // The chosen speaker's own volume stays with the core.
        ASSERT_EQ(daemon_->pactl({"set-sink-volume", PulseAudioDaemon::kSink, "30%"}), 0);
        ASSERT_EQ(daemon_->pactl({"set-sink-volume", "other", "40%"}), 0);
        EXPECT_TRUE(runEventsUntil([&] { return facade.count("setSpeakerLevel") >= 1; }));
        ASSERT_EQ(daemon_->pactl({"set-sink-mute", "other", "1"}), 0);
        EXPECT_TRUE(runEventsUntil([&] { return facade.count("setSpeakerMuted") >= 1; }));
        // Time for a late notice of the chosen speaker to arrive.
        runEventsUntil([] { return false; }, 300);
        const auto levels = facade.sent("setSpeakerLevel");
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels[0].value("params").toObject().value("level").toInt(), 40);
        const auto mutes = facade.sent("setSpeakerMuted");
        ASSERT_EQ(mutes.size(), 1u);
        EXPECT_TRUE(mutes[0].value("params").toObject().value("speakerMuted").toBool());

        // The system default's level: the default sink's master volume and mute.
        facade.texts.clear();
        s.data->updateSpeakerLevelToDefault();
        const auto defaults = facade.sent("setSpeakerLevel");
        ASSERT_EQ(defaults.size(), 1u);
        EXPECT_EQ(defaults[0].value("params").toObject().value("level").toInt(), 30);
        ASSERT_EQ(facade.sent("setSpeakerMuted").size(), 1u);
        EXPECT_FALSE(facade.sent("setSpeakerMuted")[0]
                         .value("params")
                         .toObject()
                         .value("speakerMuted")
                         .toBool());
        s.data->setDevicesFacadeRole(nullptr);
    }
    daemon_->pactl({"set-sink-volume", PulseAudioDaemon::kSink, "100%"});
    unload(sink);
}

}  // namespace
