#pragma once

// Each endpoint of the probe gets a media manager, as the core would give
// it one: this is the core object the manager asks for (MediaCoreHost). The
// manager is brought up by applySettings from the endpoint's settings record
// (its devices, the echo canceller and noise suppression off unless --aec,
// the ringing on its notification device), overridden by each key a
// --settings file holds. A call takes the endpoint's call line 0 while no
// other call holds it: its audio and video then go through the manager's
// engines and devices (MediaCallLine), and its call states reach the
// manager, which rings the notification devices for an incoming call and
// plays the remote ringing on the speaker for an outgoing one.
//
// What the manager did is heard through its callbacks: the devices it chose
// (written into the record by applySettings), the result bits, the sounds it
// started and the players it finished (core event 8, whose handling on the
// host's core thread releases them).
//
// Threads: start and stop run on the controlling thread; the calls' threads
// take and give back the line and report call states; the manager calls the
// MediaCoreHost operations from its own threads; the core thread handles the
// posted core events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProbeMediaDevices.h"
#include "ProbeVideoDevice.h"
#include "devicemodel/DeviceListeners.h"
#include "media/handler/MediumVideoLines.h"
#include "media/manager/MediaCoreHost.h"
#include "settings/CfgParams.h"

class CapturerVideo;
class MediaCallLine;
class MediaManager;

namespace callprobe {

class ProbeDspFeed;
class ProbeSettings;

// What the manager's camera or screen grabber captured while a call line
// sent it, and how much of it the encoder took: a listener on the device,
// and a count of the line output's frames pulled while the device had
// delivered a new image since the last.
class ProbeSourceWatch : public ListenerCapturer {
public:
    explicit ProbeSourceWatch(std::string description) : description_(std::move(description)) {}
    // The device whose images are counted (null: none); a reference is held.
    void watch(CapturerVideo* device);
    // One frame of the line output taken by the encoder.
    void taken();
    VideoSourceReport report();
    // ListenerCapturer (the device's capture thread).
    void onCaptured(Capturer* capturer, void* data, int byteCount) override;

private:
    const std::string description_;
    std::mutex mutex_;
    CapturerVideo* device_ = nullptr;
    bool grabber_ = false;
    int format_ = 0;
    int width_ = 0;
    int height_ = 0;
    int captured_ = 0;
    int refused_ = 0;
    int capturedAtTake_ = 0;
    int pulled_ = 0;
    int pulledNew_ = 0;
    std::chrono::steady_clock::time_point first_{};
    std::chrono::steady_clock::time_point last_{};
};

// The media manager's services to a call's video handlers (the manager is
// their MediumVideoLines), with the line output's frames the encoder pulls
// counted for the watch, and their size known from the start.
class ProbeLineVideo : public MediumVideoLines {
public:
    // watch: counts what the encoder takes, or null. The manager outlives it.
    ProbeLineVideo(MediaManager* manager, ProbeSourceWatch* watch)
        : manager_(manager), watch_(watch) {}
    bool startLineVideoOutput(int line, bool presentation) override;
    bool stopLineVideoOutput(int line, bool presentation) override;
    FrameProducer* getLineFrameProducer(int line, bool presentation) override;
    bool setLineOutputSize(int line, int width, int height, bool presentation) override;
    bool setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) override;
    bool setScreenGrabbingFrameRate(double fps) override;
    bool getCurrentVideoCaptureFormat(int* width, int* height, double* pixelRatio, int* nsPerFrame,
                                      int* pixelFormat) override;
    bool setCameraPrivacyMode(bool on) override;
    bool setLineRecording(int line, bool on) override;

private:
    MediaManager* const manager_;
    ProbeSourceWatch* const watch_;
};

// A sound the manager played, as its callbacks told it.
struct ProbeSoundReport {
    std::string resource;
    std::string device;
    double seconds = 0;  // from its start to the core event of its end; 0 while it plays
};

class ProbeMediaHost : public MediaCoreHost {
public:
    // The sound the managers ring with, on each notification device.
    static constexpr const char* kRingResource = "wav/tone.wav";

    // What the run asks of the endpoint's media.
    struct Choices {
        bool aec = false;      // --aec: line 0's echo canceller ("durav")
        bool screen = false;   // --screen: the line shares the screen, no camera
        bool present = false;  // --present: the screen is grabbed for the presentation
        bool video = true;     // false: audio-only calls, no camera
    };

    // The side's record: the defaults, its devices and choices, then every
    // value whose key the store's file holds, as the store read it.
    static CfgParams makeRecord(const ProbeSideDevices& devices, const Choices& choices,
                                ProbeSettings* settings);

    ProbeMediaHost(std::string side, CfgParams record, const Choices& choices,
                   std::string resourceFolder);
    ~ProbeMediaHost() override;
    ProbeMediaHost(const ProbeMediaHost&) = delete;
    ProbeMediaHost& operator=(const ProbeMediaHost&) = delete;

    // Makes the manager with its video engine and applies the record; the
    // CORE_RESULT_ERR_MM_* bits of the groups that failed (0 when none).
    uint64_t start();
    // Shuts the manager down and lets it go.
    void stop();
    const std::string& side() const { return side_; }
    MediaManager* manager() const { return manager_; }
    uint64_t result() const { return result_; }
    // The record as applied, with the devices the manager ended up using.
    CfgParams applied();

    // The call line for a new call (held until giveBack), or null while
    // another call holds it.
    MediaCallLine* takeLine();
    // The call's video starts on the line: the camera is acquired (its
    // pictures from their start) and the watch, when there is one, counts
    // the camera's or the screen's images.
    void attachVideo(MediaCallLine* line);
    void giveBack(MediaCallLine* line);
    // Counts the camera's or the screen's images of the calls (not owned).
    void setSourceWatch(ProbeSourceWatch* watch) { watch_ = watch; }
    ProbeSourceWatch* sourceWatch() const { return watch_; }
    // Where the calls' received audio is analysed for (not owned), or null:
    // set before a call, it switches the call's spectrum tap on.
    void setDspFeed(ProbeDspFeed* feed) { dspFeed_.store(feed); }
    ProbeDspFeed* dspFeed() const { return dspFeed_.load(); }
    // A call state of the call on `line` (MediaLineCallState), as the core
    // reports them to the manager.
    void onCallState(int line, int state);

    // What the run prints: the result bits by name, the devices and the
    // camera format ("-" lines for what is not in use).
    std::vector<std::string> describe();
    // The first notification device the record rings on, "" for none.
    std::string ringer();
    // The sounds started so far, in order.
    std::vector<ProbeSoundReport> sounds();

    // MediaCoreHost
    CfgParams getCfgParams() override;
    void onMediaDevicesUsed(const CfgParams& used) override;
    UniStr getFilePath(const char* fileName) override;
    UniStr getReportFolder() override;
    ArcHandler* getResourceArchive() override;
    UniStr getProductName() override { return UniStr("Korvanta callprobe"); }
    int getNumLines() override { return 1; }
    bool isLineCallOnHold(int line) override {
        (void)line;
        return false;
    }
    bool isHighEndVideoEnabled() override { return true; }
    void postCoreEvent(int kind, const UniStr& text) override;
    void onNotificationStarted(const UniStr& resource, const UniStr& deviceName) override;

private:
    void runCoreEvents();
    void releaseFinished();

    const std::string side_;
    const Choices choices_;
    const std::string resourceFolder_;
    MediaManager* manager_ = nullptr;  // one reference
    uint64_t result_ = 0;
    std::mutex mutex_;
    CfgParams record_;  // under mutex_
    std::unique_ptr<MediaCallLine> line_;
    bool lineTaken_ = false;  // under mutex_
    ProbeSourceWatch* watch_ = nullptr;
    std::atomic<ProbeDspFeed*> dspFeed_{nullptr};
    struct Sound {
        ProbeSoundReport report;
        std::chrono::steady_clock::time_point started;
        bool ended = false;
    };
    std::vector<Sound> sounds_;  // under mutex_
    // The manager as the core thread reaches it (null once it goes).
    std::mutex coreMutex_;
    MediaManager* coreManager_ = nullptr;
    // The core thread and its queue.
    std::mutex eventMutex_;
    std::condition_variable eventWake_;
    std::deque<int> events_;
    bool stopping_ = false;
    std::thread coreThread_;
};

}  // namespace callprobe
