#include "ProbeMediaHost.h"

#include <sys/stat.h>

#include <cstdio>

#include "ProbeSettings.h"
#include "ProbeVideo.h"
#include "audio/registry/UniEnumerator.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/file/UniPath.h"
#include "codec/video/FrameProducer.h"
#include "devicemodel/CapturerVideo.h"
#include "devicemodel/VideoFormat.h"
#include "media/manager/MediaCallLine.h"
#include "media/manager/MediaManager.h"
#include "services/host/CoreResult.h"
#include "settings/CfgFieldTable.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace callprobe {

namespace {

constexpr const char* kEchoCanceller = "durav";
constexpr int kCallAudioRate = 8000;  // G.711

// The value of the row in `from`, into `to`.
void copyField(const CfgField& field, const CfgParams& from, CfgParams& to) {
    // The member reaches the same field in either record, so one row serves for reading and
    // writing. The accessor has to match the row's type; a type without a case here would leave
    // the target's value as it was.
    const CfgMember& m = field.member;
    switch (m.type()) {
        case CfgType::Bool:
            m.boolOf(to) = m.boolOf(from);
            break;
        case CfgType::Int:
            m.intOf(to) = m.intOf(from);
            break;
        case CfgType::Int64:
            m.int64Of(to) = m.int64Of(from);
            break;
        case CfgType::Text:
            m.textOf(to) = m.textOf(from);
            break;
        case CfgType::Colour:
            m.colourOf(to) = m.colourOf(from);
            break;
        case CfgType::JsonArray:
            m.arrayOf(to) = m.arrayOf(from);
            break;
        case CfgType::JsonObject:
            m.objectOf(to) = m.objectOf(from);
            break;
    }
}

// The ringing of an incoming call on one device, in the configuration's form.
std::string ringingOn(const std::string& device) {
    // Both an empty name and "-" stand for no device and give an empty text, so nothing is listed
    // to ring. A device named Desk gives one entry whose "device" value is Desk, the shape
    // ringer() searches later.
    if (device.empty() || device == "-") return "";
    return "[{\"device\":\"" + device + "\",\"deviceClass\":\"RendererAudio\",\"resource\":\"" +
           ProbeMediaHost::kRingResource + "\"}]";
}

// A device name as the user reads it: a camera's display name without its id.
std::string shown(const UniStr& name) {
    if (name.isEmpty()) return "-";
    UniStr display;
    splitDeviceName(name, &display, nullptr);
    return std::string("\"") + display.c_str() + "\"";
}

// No result bits give an empty list of names, which is printed as CORE_RESULT_OK so the line is
// never blank.
std::string resultText(uint64_t result) {
    const std::string names = CoreResult::describe(result).c_str();
    return names.empty() ? "CORE_RESULT_OK" : names;
}

}  // namespace

// ---- the source's watch ----

void ProbeSourceWatch::watch(CapturerVideo* device) {
    // Switches the watch to another device, or to none with null. The counters are not reset, so
    // one watch adds up over all the devices and calls it is given.
    CapturerVideo* previous;
    // A camera's format is read before its images come: its getters take
    // the lock its capture thread holds. A grabber's are read as they come.
    const bool grabber = device != nullptr && device->isScreenGrabber();
    // The zeros stored for a grabber are placeholders; onCaptured replaces them with the grabber's
    // values at each image.
    const int format = device != nullptr && !grabber ? device->getPixelFormat() : 0;
    const int width = device != nullptr && !grabber ? device->getWidth() : 0;
    const int height = device != nullptr && !grabber ? device->getHeight() : 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        previous = std::exchange(device_, device);
        // The watch's own reference keeps the device alive until its listener has been removed,
        // whatever the caller does with its reference.
        if (device_ != nullptr) device_->addRef();
        grabber_ = grabber;
        format_ = format;
        width_ = width;
        height_ = height;
    }
    // Outside the lock: leaving waits for a capture callback in progress.
    if (previous != nullptr) {
        // onCaptured takes mutex_, so waiting for it here with the mutex held would deadlock. The
        // reference is dropped only after the listener is gone.
        previous->removeListener(this);
        previous->release();
    }
    // Registered last, so the first image already finds the format and size it is checked against.
    if (device != nullptr) device->addListener(this);
}

// A pull is new when more usable images have arrived than at the pull before. With 10 captured, 1
// refused and 7 noted last time, 9 > 7 counts as new and 9 is noted; another pull before the next
// image raises only pulled_.
void ProbeSourceWatch::taken() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++pulled_;
    if (captured_ - refused_ > capturedAtTake_) ++pulledNew_;
    capturedAtTake_ = captured_ - refused_;
}

VideoSourceReport ProbeSourceWatch::report() {
    std::lock_guard<std::mutex> guard(mutex_);
    VideoSourceReport report;
    report.description = description_;
    report.captured = captured_;
    report.refused = refused_;
    // The rate counts the intervals between images, not the images: 31 images with 1 second from
    // first to last give 30 a second. A single image has no interval and reports 0.
    const double seconds = std::chrono::duration<double>(last_ - first_).count();
    report.capturedFps = captured_ > 1 && seconds > 0.0 ? (captured_ - 1) / seconds : 0.0;
    report.pulled = pulled_;
    report.pulledNew = pulledNew_;
    return report;
}

// An image the engine cannot take is one whose size is not its format's.
void ProbeSourceWatch::onCaptured(Capturer* capturer, void* data, int byteCount) {
    auto* device = dynamic_cast<CapturerVideo*>(capturer);
    int format, width, height;
    {
        // The lock is held just long enough to copy the expected format, and is taken again
        // further down for the counting; the size check between them works on local values.
        std::lock_guard<std::mutex> guard(mutex_);
        format = format_;
        width = width_;
        height = height_;
        if (grabber_ && device != nullptr) {
            format = device->getPixelFormat();
            width = device->getWidth();
            height = device->getHeight();
        }
    }
    // An MJPG image is compressed and has no fixed size, so any non-empty one passes. Other
    // formats must match the computed frame size to the byte.
    const bool whole =
        data != nullptr && byteCount > 0 &&
        (format == PIXEL_FORMAT_MJPG || byteCount == computeFrameSize(format, width, height));
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    if (captured_ == 0) first_ = now;
    last_ = now;
    // A refused image is counted here too, so the usable ones are captured_ minus refused_, the
    // difference taken() works with.
    ++captured_;
    if (!whole) ++refused_;
}

// ---- the call line's video ----

namespace {

// The line output, counted for the watch (when there is one).
class WatchedLineOutput : public FrameProducer {
public:
    // Takes over the caller's reference to output and gives it back in the destructor. The watch
    // is only borrowed and must outlive the wrapper.
    WatchedLineOutput(FrameProducer* output, ProbeSourceWatch* watch)
        : output_(output), watch_(watch) {}
    int getSupportedPixelFormats() override { return output_->getSupportedPixelFormats(); }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        const int result = output_->getFrame(buffer, pixelFormat);
        // Only a frame really delivered into a buffer counts as taken; calls with a null buffer
        // and failed pulls go through with their result unchanged.
        if (buffer != nullptr && result == NF_SUCCESS && watch_ != nullptr) watch_->taken();
        return result;
    }
    int getWidth() override { return output_->getWidth(); }
    int getHeight() override { return output_->getHeight(); }

protected:
    ~WatchedLineOutput() override { output_->release(); }

private:
    FrameProducer* output_;  // one reference
    ProbeSourceWatch* watch_;
};

}  // namespace

// This and the other operations of the class hand back the manager's answer unchanged; only
// getLineFrameProducer puts something in between.
bool ProbeLineVideo::startLineVideoOutput(int line, bool presentation) {
    return manager_->startLineVideoOutput(line, presentation);
}

bool ProbeLineVideo::stopLineVideoOutput(int line, bool presentation) {
    return manager_->stopLineVideoOutput(line, presentation);
}

FrameProducer* ProbeLineVideo::getLineFrameProducer(int line, bool presentation) {
    FrameProducer* output = manager_->getLineFrameProducer(line, presentation);
    if (output == nullptr) return nullptr;
    // The watch counts the people video's source.
    return new WatchedLineOutput(output, presentation ? nullptr : watch_);
}

bool ProbeLineVideo::setLineOutputSize(int line, int width, int height, bool presentation) {
    return manager_->setLineOutputSize(line, width, height, presentation);
}

bool ProbeLineVideo::setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) {
    return manager_->setLineVideoSource(line, capturer, presentation);
}

bool ProbeLineVideo::setScreenGrabbingFrameRate(double fps) {
    return manager_->setScreenGrabbingFrameRate(fps);
}

bool ProbeLineVideo::getCurrentVideoCaptureFormat(int* width, int* height, double* pixelRatio,
                                                  int* nsPerFrame, int* pixelFormat) {
    return manager_->getCurrentVideoCaptureFormat(width, height, pixelRatio, nsPerFrame,
                                                  pixelFormat);
}

bool ProbeLineVideo::setCameraPrivacyMode(bool on) {
    return manager_->setCameraPrivacyMode(on);
}

bool ProbeLineVideo::setLineRecording(int line, bool on) {
    return manager_->setLineRecording(line, on);
}

// ---- the host ----

CfgParams ProbeMediaHost::makeRecord(const ProbeSideDevices& devices, const Choices& choices,
                                     ProbeSettings* settings) {
    CfgParams record;
    record.micDevice = devices.microphone.c_str();
    record.speakerDevice = devices.loudspeaker.c_str();
    // "-" means no camera, chosen for audio-only calls and when the screen takes the camera's
    // place on the line.
    record.cameraDevice = choices.video && !choices.screen ? devices.camera.c_str() : "-";
    record.ringNotifications = ringingOn(devices.ringer).c_str();
    // The echo canceller's kind is named; it runs only with --aec. Noise
    // suppression would take a steady tone for noise.
    record.aecAlgorithm = kEchoCanceller;
    record.enableAEC = choices.aec;
    record.useDEN = false;
    if (settings == nullptr) return record;
    // What the file sets (each key it holds, as the store read it) takes
    // the place of the probe's own.
    const CfgParams values = settings->store().getCfgParams();
    // This runs last on purpose: a key held by the file wins over the devices and choices filled
    // in above, while rows absent from the file keep the probe's values.
    for (const CfgField* field : settings->rowsInFile()) copyField(*field, values, record);
    return record;
}

ProbeMediaHost::ProbeMediaHost(std::string side, CfgParams record, const Choices& choices,
                               std::string resourceFolder)
    : side_(std::move(side)),
      choices_(choices),
      resourceFolder_(std::move(resourceFolder)),
      record_(std::move(record)) {
    // Started in the constructor's body, when the mutexes, the queue and the flags the thread uses
    // are all constructed.
    coreThread_ = std::thread([this] { runCoreEvents(); });
}

// The manager is stopped while the core thread still runs, so events posted during shutdown have a
// taker. The flag is set under the queue's lock so the waiting thread cannot miss the wake-up, and
// the join comes before the members are destroyed.
ProbeMediaHost::~ProbeMediaHost() {
    stop();
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        stopping_ = true;
    }
    eventWake_.notify_all();
    coreThread_.join();
}

uint64_t ProbeMediaHost::start() {
    manager_ = new MediaManager(this);
    {
        // From here the core thread may use the manager; before this, releaseFinished finds null
        // and returns.
        std::lock_guard<std::mutex> guard(coreMutex_);
        coreManager_ = manager_;
    }
    manager_->createEngineVideo(getNumLines());
    // The manager works on a copy and mutex_ is not held during the call, because getCfgParams and
    // onMediaDevicesUsed take that mutex when the manager calls back. The copy, with the devices
    // chosen, is stored afterwards.
    CfgParams record = getCfgParams();
    result_ = manager_->applySettings(record, false);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        record_ = record;
    }
    line_ = std::make_unique<MediaCallLine>(manager_, 0, kCallAudioRate);
    // Sharing the screen takes precedence: with both choices set, only this branch runs and the
    // rate is fixed here.
    if (choices_.screen) {
        // The screen is shared on the line in the camera's place, at the
        // rate the probe sends.
        manager_->setScreenGrabbing(true, 0, false);
        manager_->setLineStandardVideoSharing(0, true);
        manager_->setScreenGrabbingFrameRate(kSendVideoFps);
    } else if (choices_.present) {
        // The screen is grabbed for the presentation; the presentation's
        // handler sets its rate.
        manager_->setScreenGrabbing(true, 0, false);
    }
    return result_;
}

void ProbeMediaHost::stop() {
    // Without a manager there is nothing to undo, so the destructor may call this even when start
    // never ran.
    if (manager_ == nullptr) return;
    // The line was built on the manager, so it goes first.
    line_.reset();
    if (choices_.screen || choices_.present) manager_->setScreenGrabbing(false, 0, false);
    {
        // The core thread lets the manager go first: shutdown releases what
        // is left itself.
        std::lock_guard<std::mutex> guard(coreMutex_);
        // releaseFinished holds this mutex for its whole run, so getting it means no core event is
        // still inside the manager, and later ones find null.
        coreManager_ = nullptr;
    }
    manager_->shutdown();
    uniReleaseAndClear(manager_);
}

CfgParams ProbeMediaHost::applied() {
    std::lock_guard<std::mutex> guard(mutex_);
    return record_;
}

// One call at a time: the first caller gets the line, and the next ones get null until giveBack
// clears the flag. Before start there is no line and the answer is null too.
MediaCallLine* ProbeMediaHost::takeLine() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (line_ == nullptr || lineTaken_) return nullptr;
    lineTaken_ = true;
    return line_.get();
}

void ProbeMediaHost::attachVideo(MediaCallLine* line) {
    if (line == nullptr) return;
    // The line's video is attached before the source is asked for, since attaching is what
    // acquires the camera.
    line->attachVideo(kSendVideoWidth, kSendVideoHeight);
    if (watch_ == nullptr) return;
    const UniRef<CapturerVideo> source =
        choices_.screen ? manager_->getScreenGrabber() : manager_->getCapturerVideo();
    // The watch adds its own reference, so the local one may end with this function. A null source
    // leaves the watch with no device.
    watch_->watch(source.get());
}

void ProbeMediaHost::giveBack(MediaCallLine* line) {
    if (line == nullptr) return;
    // The watch lets go of the device before the video is detached, so no image is counted once
    // the call is being taken down.
    if (watch_ != nullptr) watch_->watch(nullptr);
    line->detachVideo();
    line->detachAudio();
    std::lock_guard<std::mutex> guard(mutex_);
    // Cleared only after both detach calls, so another call cannot take the line while this one is
    // still leaving it.
    if (line == line_.get()) lineTaken_ = false;
}

void ProbeMediaHost::onCallState(int line, int state) {
    if (manager_ == nullptr) return;
    manager_->onLineCallStateChanged(line, state == LINE_STATE_CONNECTED, state);
}

std::vector<std::string> ProbeMediaHost::describe() {
    std::vector<std::string> lines;
    lines.push_back("media settings applied: " + resultText(result_));
    const std::string ringing = ringer();
    const std::string shownRinger = ringing.empty() ? "-" : "\"" + ringing + "\"";
    UniStr microphone = manager_ != nullptr ? manager_->getAudioCaptureDeviceName() : UniStr();
    UniStr loudspeaker = manager_ != nullptr ? manager_->getAudioPlaybackDeviceName() : UniStr();
    UniStr camera;
    if (manager_ != nullptr) {
        if (const UniRef<CapturerVideo> video = manager_->getCapturerVideo())
            camera = video->getDeviceName();
    }
    lines.push_back("devices: microphone " + shown(microphone) + ", loudspeaker " +
                    shown(loudspeaker) + ", ringing on " + shownRinger + ", camera " +
                    (choices_.screen ? std::string("- (the screen is shared)") : shown(camera)));
    int width = 0, height = 0, nsPerFrame = 0, pixelFormat = 0;
    double aspect = 0;
    if (manager_ != nullptr && manager_->getCurrentVideoCaptureFormat(&width, &height, &aspect,
                                                                      &nsPerFrame, &pixelFormat)) {
        char text[128];
        // The frame time is in nanoseconds: 33333333 prints as 30.0 frames a second. A time of
        // zero prints 0.0 instead of dividing by it.
        std::snprintf(text, sizeof text, "camera format: %dx%d %s at %.1f frames a second", width,
                      height, pixelFormatName(pixelFormat),
                      nsPerFrame > 0 ? 1e9 / nsPerFrame : 0.0);
        lines.push_back(text);
    } else {
        lines.emplace_back("camera format: - (no camera)");
    }
    return lines;
}

std::string ProbeMediaHost::ringer() {
    // The device of the first entry, as the record names it.
    const std::string text = applied().ringNotifications.c_str();
    // The closing quote in the key keeps "deviceClass" from matching. For an entry starting
    // {"device":"Desk", the text up to the next quote, Desk, is returned; without the key or the
    // closing quote the result is empty.
    const std::string key = "\"device\":\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    const size_t end = text.find('"', from);
    return end == std::string::npos ? "" : text.substr(from, end - from);
}

std::vector<ProbeSoundReport> ProbeMediaHost::sounds() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<ProbeSoundReport> reports;
    // Reports are copied under the lock, so the caller's list stays as it was while new sounds
    // start or end.
    for (const Sound& sound : sounds_) reports.push_back(sound.report);
    return reports;
}

CfgParams ProbeMediaHost::getCfgParams() {
    std::lock_guard<std::mutex> guard(mutex_);
    return record_;
}

void ProbeMediaHost::onMediaDevicesUsed(const CfgParams& used) {
    std::lock_guard<std::mutex> guard(mutex_);
    record_ = used;
}

UniStr ProbeMediaHost::getFilePath(const char* fileName) {
    // The echo canceller's settings are kept with the user's preferences,
    // made only when it runs.
    UniStr path(UniPath::getSpecialFolder(UniPath::FOLDER_PREFERENCES, choices_.aec).c_str());
    path += fileName;
    return path;
}

UniStr ProbeMediaHost::getReportFolder() {
    return UniStr(UniPath::getSpecialFolder(UniPath::FOLDER_LOGS, false).c_str());
}

ArcHandler* ProbeMediaHost::getResourceArchive() {
    struct stat info {};
    // An empty name, a missing path and a path that is not a directory all give null; an archive
    // is made only over an existing folder.
    if (resourceFolder_.empty() || stat(resourceFolder_.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        return nullptr;
    }
    return new ArcHandlerFileSys(resourceFolder_.c_str());
}

void ProbeMediaHost::postCoreEvent(int kind, const UniStr& text) {
    (void)text;
    std::lock_guard<std::mutex> guard(eventMutex_);
    // Only queues the kind and returns, so the manager's thread that posts it never waits for the
    // handling.
    events_.push_back(kind);
    eventWake_.notify_all();
}

void ProbeMediaHost::onNotificationStarted(const UniStr& resource, const UniStr& deviceName) {
    std::lock_guard<std::mutex> guard(mutex_);
    Sound sound;
    sound.report.resource = resource.c_str();
    sound.report.device = deviceName.c_str();
    sound.started = std::chrono::steady_clock::now();
    // Each start adds an entry of its own, even for the same sound on the same device. Entries are
    // never removed or reordered, which releaseFinished relies on for its indexes.
    sounds_.push_back(sound);
}

// The core's event thread: a finished notification player is released here,
// and the sounds no longer playing are marked ended.
void ProbeMediaHost::runCoreEvents() {
    std::unique_lock<std::mutex> lock(eventMutex_);
    for (;;) {
        eventWake_.wait(lock, [this] { return stopping_ || !events_.empty(); });
        // The wait ends with an empty queue only when stopping, so events queued before the stop
        // are still worked off first.
        if (events_.empty()) return;
        const int kind = events_.front();
        events_.pop_front();
        if (kind != CORE_EVENT_NOTIFICATION_STOPPED) continue;
        // A finished player reports from inside the manager's calls: the
        // queue's lock is not held while the manager works.
        lock.unlock();
        releaseFinished();
        lock.lock();
    }
}

void ProbeMediaHost::releaseFinished() {
    // Held to the end so that stop cannot shut the manager down meanwhile. mutex_ is taken inside
    // it, and that order must be kept wherever both are needed.
    std::lock_guard<std::mutex> core(coreMutex_);
    if (coreManager_ == nullptr) return;
    coreManager_->releaseFinishedPlayers();
    const auto now = std::chrono::steady_clock::now();
    std::vector<Sound> listed;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The manager is asked about a copy, so mutex_ is free while it answers and its callbacks
        // can take it. Sounds started meanwhile sit past the end of the copy and wait for a later
        // event.
        listed = sounds_;
    }
    for (size_t i = 0; i < listed.size(); ++i) {
        const ProbeSoundReport& report = listed[i].report;
        if (listed[i].ended || coreManager_->isNotificationPlaying(UniStr(report.resource.c_str()),
                                                                   UniStr(report.device.c_str())))
            continue;
        std::lock_guard<std::mutex> guard(mutex_);
        sounds_[i].ended = true;
        // The length runs to the handling of the event, not to the last sample: started at 2.0 s
        // and handled at 5.5 s gives 3.5. The ended flag keeps later events from changing it.
        sounds_[i].report.seconds = std::chrono::duration<double>(now - sounds_[i].started).count();
    }
}

}  // namespace callprobe
