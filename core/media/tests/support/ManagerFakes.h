#pragma once

// The media manager's test neighbours: a core that hands out a settings
// record, the resource archive of the build (or a test's own) and the lines,
// records the application callbacks and runs its core events on a thread of
// its own (as the core's event thread releases finished players); and a rig
// that puts the manager on scripted audio and camera back-ends.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/file/ArcHandlerFileSys.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/hid/ConferenceCamManager.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaCoreHost.h"
#include "media/manager/MediaManager.h"
#include "platform/avfoundation/FakeBackend.h"
#include "platform/coreaudio/FakeBackend.h"

namespace manager_fakes {

// Empties the device registry of the scripted devices while their back-end
// still answers, then takes the scripted back-ends out. The process's ducking
// thread may still be fading the scripted playback streams: it ends (giving
// them back their volumes) before they go; the next renderer that plays
// starts it again.
inline void releaseDeviceBackends() {
    GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
    for (int kind : {1, 3, 4, 6, 7}) registry->refreshClass(kind);
    registry->refreshCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION);
    CoreAudioDucking::getInstance()->shutdown();
    avfoundation::setBackend(nullptr);
    coreaudio::setOtherPlayback(nullptr);
    coreaudio::setBackend(nullptr);
}

// What the application heard, in order: "micLevel=40", "speakerMuted=1".
class FakeCore : public MediaCoreHost {
public:
    explicit FakeCore(const std::string& resources = UNI_RESOURCE_BUILD_DIR)
        : resources_(resources) {
        coreThread_ = std::thread([this] { runEvents(); });
    }
    ~FakeCore() override {
        {
            std::lock_guard<std::mutex> guard(eventMutex_);
            stopping_ = true;
        }
        eventWake_.notify_all();
        coreThread_.join();
    }

    // The manager the core's thread releases finished players of; attaching
    // null waits for a release that is running, so the manager can go.
    void attach(MediaManager* manager) {
        std::lock_guard<std::mutex> guard(managerMutex_);
        manager_ = manager;
    }

    CfgParams getCfgParams() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return cfg;
    }
    void setCfgParams(const CfgParams& values) {
        std::lock_guard<std::mutex> guard(mutex_);
        cfg = values;
    }
    void onMediaDevicesUsed(const CfgParams& used) override {
        std::lock_guard<std::mutex> guard(mutex_);
        cfg = used;
        ++devicesUsed;
    }
    UniStr getFilePath(const char* fileName) override {
        return UniStr((resources_ + "/" + fileName).c_str());
    }
    UniStr getReportFolder() override { return UniStr("/tmp/"); }
    ArcHandler* getResourceArchive() override {
        if (resources_.empty()) return nullptr;
        return new ArcHandlerFileSys(resources_.c_str());
    }
    int getNumLines() override { return lines; }
    bool isLineCallOnHold(int line) override { return line >= 0 && line < 2 && onHold[line]; }
    bool isHighEndVideoEnabled() override { return highEnd; }
    void postCoreEvent(int kind, const UniStr& text) override {
        (void)text;
        std::lock_guard<std::mutex> guard(eventMutex_);
        events_.push_back(kind);
        eventWake_.notify_all();
    }
    ConferenceCamManager* createConferenceCamManager() override {
        return confCams ? confCams() : MediaCoreHost::createConferenceCamManager();
    }

    void onPTZStatus(bool supported) override { heard("PTZStatus", supported); }
    void onCameraPrivacyMode(bool on) override { heard("cameraPrivacyMode", on); }
    void onMicSignalPower(int peak) override { heard("micSignalPower", peak); }
    void onMicLevel(int value) override { heard("micLevel", value); }
    void onSpeakerLevel(int value) override { heard("speakerLevel", value); }
    void onMicBoost(int value) override { heard("micBoost", value); }
    void onMicMuted(bool muted) override { heard("micMuted", muted); }
    void onSpeakerMuted(bool muted) override { heard("speakerMuted", muted); }
    void onMicLevelRange(int min, int max, int step) override {
        heard("micLevelRange", min * 1000000 + max * 1000 + step);
    }
    void onSpeakerLevelRange(int min, int max, int step) override {
        heard("speakerLevelRange", min * 1000000 + max * 1000 + step);
    }
    // "notificationStarted=wav/tone.wav@Speaker"
    void onNotificationStarted(const UniStr& resource, const UniStr& deviceName) override {
        const std::string text =
            std::string("notificationStarted=") + resource.c_str() + "@" + deviceName.c_str();
        std::function<void(const std::string&)> answer;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            callbacks_.push_back(text);
            answer = answer_;
        }
        if (answer) answer(text);
    }

    std::vector<std::string> callbacks() {
        std::lock_guard<std::mutex> guard(mutex_);
        return callbacks_;
    }
    int count(const std::string& text) {
        int n = 0;
        for (const std::string& line : callbacks()) n += line == text;
        return n;
    }
    void clearCallbacks() {
        std::lock_guard<std::mutex> guard(mutex_);
        callbacks_.clear();
    }
    // Finished players the core's thread released, and whether every release
    // ran there.
    int released() const { return released_.load(); }
    bool releasedOnCoreThread() const { return !releasedElsewhere_.load(); }

    CfgParams cfg;
    int lines = 1;
    bool onHold[2] = {false, false};
    bool highEnd = false;
    int devicesUsed = 0;
    std::function<ConferenceCamManager*()> confCams;
    // What the application does on each callback it hears, outside the
    // fake's own locks (null: nothing).
    void answerWith(std::function<void(const std::string&)> answer) {
        std::lock_guard<std::mutex> guard(mutex_);
        answer_ = std::move(answer);
    }

private:
    void heard(const char* name, int value) {
        const std::string text = std::string(name) + "=" + std::to_string(value);
        std::function<void(const std::string&)> answer;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            callbacks_.push_back(text);
            answer = answer_;
        }
        if (answer) answer(text);
    }
    void runEvents() {
        std::unique_lock<std::mutex> lock(eventMutex_);
        for (;;) {
            eventWake_.wait(lock, [this] { return stopping_ || !events_.empty(); });
            if (events_.empty()) return;
            const int kind = events_.front();
            events_.pop_front();
            lock.unlock();
            if (kind == CORE_EVENT_NOTIFICATION_STOPPED) {
                std::lock_guard<std::mutex> guard(managerMutex_);
                if (manager_ != nullptr) {
                    const int n = manager_->releaseFinishedPlayers();
                    if (std::this_thread::get_id() != coreThread_.get_id())
                        releasedElsewhere_ = true;
                    released_ += n;
                }
            }
            lock.lock();
        }
    }

    std::string resources_;
    std::mutex mutex_;
    std::vector<std::string> callbacks_;
    std::function<void(const std::string&)> answer_;
    std::mutex managerMutex_;
    MediaManager* manager_ = nullptr;
    std::mutex eventMutex_;
    std::condition_variable eventWake_;
    std::deque<int> events_;
    bool stopping_ = false;
    std::atomic<int> released_{0};
    std::atomic<bool> releasedElsewhere_{false};
    std::thread coreThread_;
};

// A scripted sound device: its capture or playback side at 48 kHz, with a
// master volume and (unless muteless) a master mute.
inline coreaudio::FakeBackend::Device soundDevice(const char* uid, const char* name, bool input,
                                                  bool output, bool muteless = false) {
    coreaudio::FakeBackend::Device d;
    d.uid = uid;
    d.name = name;
    for (coreaudio::FakeBackend::Direction* dir : {&d.in, &d.out}) {
        const bool used = dir == &d.in ? input : output;
        if (!used) continue;
        dir->channels = 1;
        dir->ranges = {{48000, 48000}};
        dir->volume[0].volume = 0.5f;
        if (!muteless) dir->mute[0].muted = 0;
    }
    return d;
}

// A scripted camera offering formats of one pixel type.
inline avfoundation::FakeBackend::Device camera(const std::string& id, uint32_t pixelType,
                                                std::vector<avfoundation::DeviceFormat> formats) {
    avfoundation::FakeBackend::Device d;
    d.info.uniqueId = id;
    d.info.localizedName = "Cam " + id;
    d.info.transportType = avfoundation::kTransportVirtual;
    d.pixelTypes = {pixelType};
    d.formats = std::move(formats);
    return d;
}

inline avfoundation::FrameRateRange rates(double slowest, double fastest) {
    return {slowest, fastest, static_cast<int64_t>(1e9 / fastest)};
}

// The manager of one test over scripted back-ends; torn down as the core
// does (shutdown, then its last reference), then the registry is emptied of
// the scripted devices while their back-end still answers.
class ManagerRig {
public:
    explicit ManagerRig(int lines = 1) {
        coreaudio::setBackend(&audio);
        coreaudio::setOtherPlayback(&playback);
        avfoundation::setBackend(&cameras);
        core.lines = lines;
        manager = new MediaManager(&core);
        core.attach(manager);
        manager->createEngineVideo(lines);
    }
    ~ManagerRig() {
        core.attach(nullptr);
        manager->shutdown();
        manager->release();
        for (const std::string& uid : added) audio.removeDevice(uid);
        cameras.devices.clear();
        releaseDeviceBackends();
    }
    void addSound(const coreaudio::FakeBackend::Device& device) {
        audio.addDevice(device);
        added.push_back(device.uid);
    }
    // The settings the core would hold: no camera unless named, the given
    // devices, the echo canceller off.
    CfgParams settings(const char* mic, const char* speaker, const char* cameraName = "-") {
        CfgParams cfg;
        cfg.micDevice = mic;
        cfg.speakerDevice = speaker;
        cfg.cameraDevice = cameraName;
        cfg.enableAEC = false;
        cfg.useDEN = false;
        return cfg;
    }

    coreaudio::FakeBackend audio;
    coreaudio::FakeOtherPlayback playback;
    avfoundation::FakeBackend cameras;
    FakeCore core;
    MediaManager* manager = nullptr;
    std::vector<std::string> added;
};

}  // namespace manager_fakes
