#include "ProbeMediaDevices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "ProbeFrameTimes.h"
#include "ProbeVideo.h"
#include "ToneAnalysis.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/file/WavFile.h"
#include "devices/audio/AudioDeviceSources.h"
#include "devices/audio/CoreAudioServices.h"
#include "devices/files/FileMediaDevices.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/avfoundation/Y4mBackend.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/FileBackend.h"
#include "platform/coreaudio/PulseBackend.h"

namespace callprobe {

namespace {

constexpr double kToneAmplitude = 0.5;  // -6 dBFS, the level of the generated tone
constexpr int kPatternFps = 15;
constexpr size_t kMaxPatternBytes = 24u << 20;
constexpr int kServerWaitMs = 2000;
// The registry's device kinds the back-ends fill, emptied before they go.
constexpr int kRegistryClasses[] = {1, 3, 4, 6, 7};

constexpr const char* kDefaultSourceName = "sound server default source";
constexpr const char* kDefaultSinkName = "sound server default sink";

bool makeFolder(const std::string& folder, std::string* why) {
    std::string path;
    for (size_t at = 0; at != std::string::npos;) {
        const size_t next = folder.find('/', at + 1);
        path = folder.substr(0, next);
        if (!path.empty() && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "cannot make " + path + ": " + std::strerror(errno);
            return false;
        }
        at = next;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *why = "no folder " + folder;
        return false;
    }
    return true;
}

// Probes that share a data folder write the same files as they start, while
// an earlier one may be opening them: each is written under a name of this
// process and renamed into place, so a reader sees one whole file or the
// other.
bool writeInPlace(const std::string& path, const std::function<bool(const std::string&)>& write) {
    const std::string part = path + "." + std::to_string(getpid()) + ".part";
    if (!write(part) || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

// One second of the tone: a whole number of periods, so the file loops
// without a seam.
bool writeToneWav(const std::string& path) {
    std::vector<int16_t> samples(ProbeMediaDevices::kToneRate);
    double phase = 0;
    makeTone(samples.data(), static_cast<int>(samples.size()), ProbeMediaDevices::kToneHz,
             ProbeMediaDevices::kToneRate, kToneAmplitude, &phase);
    return wav_file::write(path, samples, ProbeMediaDevices::kToneRate);
}

// The pattern's first frames as YUV4MPEG2 (4:2:0, the pattern's own planes)
// at width x height: a still clip is frame 0 alone; a moving one has fewer
// frames at large sizes, so that the file stays within some 24 MB.
bool writePatternY4m(const std::string& path, int width, int height, bool still) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    char header[96];
    std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width,
                  height, kPatternFps);
    bool ok = std::fputs(header, file) >= 0;
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
    const int frames = still ? 1
                             : std::clamp(static_cast<int>(kMaxPatternBytes / frame.size()),
                                          kPatternFps, ProbeMediaDevices::kPatternFrames);
    for (int n = 0; ok && n < frames; ++n) {
        drawPatternFrame(static_cast<unsigned>(n), width, height, frame.data());
        ok = std::fputs("FRAME\n", file) >= 0 &&
             std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    }
    return std::fclose(file) == 0 && ok;
}

// Passes a file camera's notices on, writing each frame's number and the time
// the camera handed it on (--frame-times) first.
class FrameTimingDelegate : public avfoundation::SessionDelegate {
public:
    explicit FrameTimingDelegate(std::string side) : side_(std::move(side)) {}
    void setTarget(avfoundation::SessionDelegate* target) { target_.store(target); }

    void onFrame(const avfoundation::CapturedFrame& frame) override {
        const auto now = std::chrono::steady_clock::now();
        const avfoundation::FramePlane& luma = frame.planes[0];
        if (luma.base != nullptr && luma.width > 0 && luma.height > 0) {
            const PatternPlace whole =
                placePattern(luma.width, luma.height, luma.width, luma.height, false);
            ProbeFrameTimes::captured(
                side_,
                readPatternNumber(luma.base, luma.bytesPerRow, whole, luma.width, luma.height),
                now);
        }
        if (avfoundation::SessionDelegate* target = target_.load()) target->onFrame(frame);
    }
    void onSessionError(const std::string& description, const std::string& reason) override {
        if (avfoundation::SessionDelegate* target = target_.load())
            target->onSessionError(description, reason);
    }
    void onSessionStart() override {
        if (avfoundation::SessionDelegate* target = target_.load()) target->onSessionStart();
    }
    void onSessionStop() override {
        if (avfoundation::SessionDelegate* target = target_.load()) target->onSessionStop();
    }
    void onDisconnected() override {
        if (avfoundation::SessionDelegate* target = target_.load()) target->onDisconnected();
    }

private:
    const std::string side_;
    std::atomic<avfoundation::SessionDelegate*> target_{nullptr};
};

// A camera of a routed part, known to the core by the routed id. A side's
// file camera (side given) has its frames' times written with --frame-times.
class RoutedCaptureDevice : public avfoundation::CaptureDevice {
public:
    RoutedCaptureDevice(std::unique_ptr<avfoundation::CaptureDevice> inner, std::string uniqueId,
                        std::string name, const std::string& side)
        : timing_(side.empty() || !ProbeFrameTimes::enabled()
                      ? nullptr
                      : std::make_unique<FrameTimingDelegate>(side)),
          inner_(std::move(inner)),
          uniqueId_(std::move(uniqueId)),
          name_(std::move(name)) {}
    // The session stops before the timing delegate goes.
    ~RoutedCaptureDevice() override { inner_.reset(); }
    avfoundation::DeviceInfo info() override {
        avfoundation::DeviceInfo info = inner_->info();
        info.uniqueId = uniqueId_;
        if (!name_.empty()) info.localizedName = name_;
        return info;
    }
    void setDelegate(avfoundation::SessionDelegate* delegate) override {
        if (!timing_) {
            inner_->setDelegate(delegate);
            return;
        }
        // Detached while its target changes, so that no notice reaches the
        // old target once this returns.
        inner_->setDelegate(nullptr);
        timing_->setTarget(delegate);
        if (delegate != nullptr) inner_->setDelegate(timing_.get());
    }
    std::vector<uint32_t> availablePixelTypes() override { return inner_->availablePixelTypes(); }
    std::vector<avfoundation::DeviceFormat> formats(uint32_t pixelType) override {
        return inner_->formats(pixelType);
    }
    int activeFormatIndex(uint32_t pixelType) override {
        return inner_->activeFormatIndex(pixelType);
    }
    int lockForConfiguration(std::string* error) override {
        return inner_->lockForConfiguration(error);
    }
    void unlockForConfiguration() override { inner_->unlockForConfiguration(); }
    int setActiveFormat(uint32_t pixelType, int index) override {
        return inner_->setActiveFormat(pixelType, index);
    }
    int setActiveFrameDuration(int64_t durationNs) override {
        return inner_->setActiveFrameDuration(durationNs);
    }
    int setOutputSettings(uint32_t pixelType, int width, int height) override {
        return inner_->setOutputSettings(pixelType, width, height);
    }
    int startRunning() override { return inner_->startRunning(); }
    void stopRunning() override { inner_->stopRunning(); }

private:
    std::unique_ptr<FrameTimingDelegate> timing_;
    std::unique_ptr<avfoundation::CaptureDevice> inner_;
    const std::string uniqueId_;
    const std::string name_;
};

template <typename Part>
Part* longestPrefix(std::vector<Part>& parts, const std::string& id, std::string* inner) {
    Part* found = nullptr;
    for (Part& part : parts) {
        if (part.prefix.empty() || id.rfind(part.prefix, 0) != 0) continue;
        if (found == nullptr || part.prefix.size() > found->prefix.size()) found = &part;
    }
    if (found == nullptr) {
        for (Part& part : parts) {
            if (part.prefix.empty()) found = &part;
        }
        if (found != nullptr) *inner = id;
        return found;
    }
    *inner = id.substr(found->prefix.size());
    return found;
}

}  // namespace

// ---- the camera back-end of the run ----

// The camera back-ends of the run behind one: each part's cameras are
// listed with its prefix before their unique ids,
// under a name of the part's own when it has one (one file camera serves
// every side, each opening it afresh).
class ProbeCameraRouter : public avfoundation::Backend {
public:
    void add(avfoundation::Backend* backend, const std::string& prefix,
             const std::string& name = "", const std::string& side = "") {
        std::lock_guard<std::mutex> guard(mutex_);
        parts_.push_back({backend, prefix, name, side});
    }
    void empty() {
        std::lock_guard<std::mutex> guard(mutex_);
        emptied_ = true;
    }

    int listDevices(std::vector<avfoundation::DeviceInfo>* devices, int* defaultIndex) override {
        devices->clear();
        *defaultIndex = -1;
        std::vector<Part> parts;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (emptied_) return avfoundation::kOk;
            parts = parts_;
        }
        for (const Part& part : parts) {
            std::vector<avfoundation::DeviceInfo> listed;
            int first = -1;
            if (part.backend->listDevices(&listed, &first) != avfoundation::kOk) continue;
            if (*defaultIndex < 0 && first >= 0)
                *defaultIndex = static_cast<int>(devices->size()) + first;
            for (avfoundation::DeviceInfo& info : listed) {
                info.uniqueId = part.prefix + info.uniqueId;
                if (!part.name.empty()) info.localizedName = part.name;
                devices->push_back(info);
            }
        }
        return avfoundation::kOk;
    }

    int openDevice(const std::string& uniqueId,
                   std::unique_ptr<avfoundation::CaptureDevice>* device,
                   std::string* error) override {
        avfoundation::Backend* backend = nullptr;
        std::string inner;
        std::string name;
        std::string side;
        bool prefixed = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            Part* part = emptied_ ? nullptr : longestPrefix(parts_, uniqueId, &inner);
            if (part != nullptr) {
                backend = part->backend;
                prefixed = !part->prefix.empty();
                name = part->name;
                side = part->side;
            }
        }
        if (backend == nullptr) {
            *error = "no camera " + uniqueId;
            return avfoundation::kErrorNoDevice;
        }
        std::unique_ptr<avfoundation::CaptureDevice> opened;
        const int status = backend->openDevice(inner, &opened, error);
        if (status != avfoundation::kOk) return status;
        if (prefixed) {
            *device =
                std::make_unique<RoutedCaptureDevice>(std::move(opened), uniqueId, name, side);
        } else {
            *device = std::move(opened);
        }
        return avfoundation::kOk;
    }

private:
    struct Part {
        avfoundation::Backend* backend;
        std::string prefix;
        std::string name;
        std::string side;  // a side's file camera
    };
    std::mutex mutex_;
    std::vector<Part> parts_;
    bool emptied_ = false;
};

// ---- the devices ----

struct ProbeMediaDevices::Side {
    std::string name;
    ProbeSideDevices devices;
    std::unique_ptr<coreaudio::FileBackend> sound;   // microphone and loudspeaker
    std::unique_ptr<coreaudio::FileBackend> ringer;  // the notification device
};

ProbeMediaDevices::ProbeMediaDevices() = default;

ProbeMediaDevices::~ProbeMediaDevices() {
    close();
}

bool ProbeMediaDevices::open(const Options& options, std::string* why) {
    options_ = options;
    cameras_ = std::make_unique<ProbeCameraRouter>();
    if (options.soundServer && !coreaudio::pulseServerReachable(kServerWaitMs)) {
        *why = "no sound server is reachable (PulseAudio)";
        return false;
    }
    if (!makeFolder(options.folder, why)) return false;
    const std::string tone = options.folder + "/tone.wav";
    const std::string pattern = options.folder + "/pattern.y4m";
    if (!writeInPlace(tone, writeToneWav)) {
        *why = "cannot write " + tone;
        return false;
    }
    if (options.video) {
        const auto write = [&options](const std::string& path) {
            return writePatternY4m(path, options.patternWidth, options.patternHeight,
                                   options.stillPattern);
        };
        if (!writeInPlace(pattern, write)) {
            *why = "cannot write " + pattern;
            return false;
        }
        pattern_ = std::make_unique<avfoundation::Y4mBackend>(pattern);
        if (!pattern_->ok()) {
            *why = pattern_->error();
            return false;
        }
    }
    for (const std::string& name : options.sides) {
        auto side = std::make_unique<Side>();
        side->name = name;
        const bool local = name == options.localSide;
        const std::string prefix = name + "/";
        if (local && options.soundServer) {
            side->devices.microphone = kDefaultSourceName;
            side->devices.loudspeaker = kDefaultSinkName;
            side->devices.ringer = kDefaultSinkName;
        } else {
            coreaudio::FileBackend::Options sound;
            sound.inputWav = tone;
            sound.outputWav = options.folder + "/" + name + "-loudspeaker.wav";
            sound.inputName = name + " file microphone";
            sound.outputName = name + " file loudspeaker";
            side->sound = std::make_unique<coreaudio::FileBackend>(sound);
            coreaudio::FileBackend::Options ringer;
            ringer.outputWav = options.folder + "/" + name + "-ringer.wav";
            ringer.outputName = name + " file ringer";
            side->ringer = std::make_unique<coreaudio::FileBackend>(ringer);
            for (coreaudio::FileBackend* backend : {side->sound.get(), side->ringer.get()}) {
                if (!backend->ok()) {
                    *why = backend->error();
                    return false;
                }
            }
            side->devices.microphone = sound.inputName;
            side->devices.loudspeaker = sound.outputName;
            side->devices.ringer = ringer.outputName;
            side->devices.loudspeakerWav = sound.outputWav;
            side->devices.ringerWav = ringer.outputWav;
        }
        if (local && !options.cameraUniqueId.empty()) {
            side->devices.camera = options.cameraUniqueId +
                                   MMEnumeratorCapturerVideoAVF::kSeparator + options.cameraName;
        } else if (options.video) {
            side->devices.camera = name + " file camera";
            cameras_->add(pattern_.get(), prefix, side->devices.camera, name);
        }
        sides_.push_back(std::move(side));
    }
    if (!options.soundServer) coreaudio::setOtherPlayback(&FileMediaDevices::noOtherPlayback());
    if (!options.cameraUniqueId.empty()) cameras_->add(avfoundation::getBackend(), "");
    AudioDeviceSources::install(audioSources());
    avfoundation::setBackend(cameras_.get());
    installed_ = true;
    return true;
}

void ProbeMediaDevices::close() {
    if (installed_) {
        AudioDeviceSources::install({});
        cameras_->empty();
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        for (int kind : kRegistryClasses) registry->refreshClass(kind);
        registry->refreshCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION);
        // The ducking's thread and the server's connections end while main
        // still runs; then the back-ends go.
        CoreAudioServices::shutdown();
        avfoundation::setBackend(nullptr);
        AudioDeviceSources::uninstall();
        if (!options_.soundServer) coreaudio::setOtherPlayback(nullptr);
        installed_ = false;
    }
    sides_.clear();
    pattern_.reset();
}

ProbeSideDevices ProbeMediaDevices::side(const std::string& name) const {
    for (const auto& side : sides_) {
        if (side->name == name) return side->devices;
    }
    return ProbeSideDevices();
}

// The sound server first, so that its default devices head the lists (the
// registry's default names), then each side's files.
std::vector<AudioDeviceSource> ProbeMediaDevices::audioSources() const {
    std::vector<AudioDeviceSource> sources;
    if (options_.soundServer) {
        AudioDeviceSource server;  // the process's own connection to the server
        server.defaultInputName = kDefaultSourceName;
        server.defaultOutputName = kDefaultSinkName;
        // The echo canceller's level control would otherwise set the
        // microphone to its initial level on the first tick and move it from
        // there, which leaves the user's source turned down after the run and
        // puts the figures the probe prints on a microphone quieter than the
        // one it was given.
        server.fixedInputVolume = true;
        sources.push_back(server);
    }
    for (const auto& side : sides_) {
        for (coreaudio::FileBackend* files : {side->sound.get(), side->ringer.get()}) {
            if (files == nullptr) continue;
            AudioDeviceSource source;
            source.backend = files;
            sources.push_back(source);
        }
    }
    return sources;
}

std::vector<std::string> ProbeMediaDevices::serverDeviceLines() const {
    std::vector<std::string> lines;
    if (!installed_ || !options_.soundServer) return lines;
    for (bool input : {true, false}) {
        // The server's own list, without the other sources of the run.
        std::vector<coreaudio::DeviceInfo> devices;
        coreaudio::getBackend()->listDevices(input, &devices);
        std::string text;
        for (const coreaudio::DeviceInfo& d : devices) {
            if (!text.empty()) text += ", ";
            text += (d.name.empty() ? d.uid : d.name) + " [" + d.uid + "]";
        }
        lines.push_back(std::string(input ? "capture devices: " : "playback devices: ") +
                        (text.empty() ? "none" : text));
    }
    return lines;
}

}  // namespace callprobe
