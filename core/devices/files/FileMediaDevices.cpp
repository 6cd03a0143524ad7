#include "devices/files/FileMediaDevices.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/file/WavFile.h"
#include "devices/audio/CoreAudioServices.h"
#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/avfoundation/Y4mBackend.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/FileBackend.h"

namespace {

constexpr double kToneAmplitude = 0.5 * 32767;  // -6 dBFS
// The registry's device kinds the back-ends fill, emptied before they go.
constexpr int kRegistryClasses[] = {1, 3, 4, 6, 7};

class NoOtherPlayback : public coreaudio::OtherPlayback {
public:
    int listStreams(std::vector<coreaudio::PlaybackStream>* streams) override {
        streams->clear();
        return coreaudio::kOk;
    }
    int setStreamVolumes(uint32_t, const std::vector<uint32_t>&) override {
        return coreaudio::kErrorNoDevice;
    }
    int setStreamMute(uint32_t, bool) override { return coreaudio::kErrorNoDevice; }
    int setRememberedState(const std::string&, const std::vector<uint32_t>&, bool) override {
        return coreaudio::kErrorNotSettable;
    }
};

// One second of the tone: a whole number of periods, so it loops without a
// seam.
bool writeTone(const std::string& path) {
    std::vector<int16_t> samples(FileMediaDevices::kToneRate);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(std::lround(
            kToneAmplitude * std::sin(2 * M_PI * FileMediaDevices::kToneHz *
                                      static_cast<double>(i) / FileMediaDevices::kToneRate)));
    }
    return wav_file::write(path, samples, FileMediaDevices::kToneRate);
}

// YUV4MPEG2 4:2:0: a grey ramp that moves one step a frame over neutral
// colour planes.
bool writePattern(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    constexpr int w = FileMediaDevices::kPatternWidth;
    constexpr int h = FileMediaDevices::kPatternHeight;
    bool ok = std::fprintf(file, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", w, h,
                           FileMediaDevices::kPatternFps) > 0;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int n = 0; ok && n < FileMediaDevices::kPatternFrames; ++n) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                frame[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(16 + (x + n * 8) % 220);
        }
        ok = std::fputs("FRAME\n", file) >= 0 &&
             std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    }
    return std::fclose(file) == 0 && ok;
}

}  // namespace

coreaudio::OtherPlayback& FileMediaDevices::noOtherPlayback() {
    static NoOtherPlayback playback;
    return playback;
}

FileMediaDevices::FileMediaDevices() = default;

FileMediaDevices::~FileMediaDevices() {
    close();
}

bool FileMediaDevices::open(const std::string& folder, std::string* why) {
    if (installed_) return true;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    if (!writeTone(base + "tone.wav") || !writePattern(base + "pattern.y4m")) {
        *why = "cannot write the device files into " + folder;
        return false;
    }
    coreaudio::FileBackend::Options options;
    options.inputWav = base + "tone.wav";
    options.outputWav = base + "loudspeaker.wav";
    options.inputName = kMicrophone;
    options.outputName = kLoudspeaker;
    audio_ = std::make_unique<coreaudio::FileBackend>(options);
    camera_ = std::make_unique<avfoundation::Y4mBackend>(base + "pattern.y4m", kCamera);
    if (!audio_->ok() || !camera_->ok()) {
        *why = audio_->error() + camera_->error();
        audio_.reset();
        camera_.reset();
        return false;
    }
    coreaudio::setOtherPlayback(&noOtherPlayback());
    coreaudio::setBackend(audio_.get());
    avfoundation::setBackend(camera_.get());
    installed_ = true;
    return true;
}

int64_t FileMediaDevices::loudspeakerFrames() const {
    return installed_ && audio_ != nullptr ? audio_->framesWritten() : -1;
}

void FileMediaDevices::close() {
    if (!installed_) return;
    GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
    for (int kind : kRegistryClasses) registry->refreshClass(kind);
    registry->refreshCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION);
    CoreAudioServices::shutdown();
    avfoundation::setBackend(nullptr);
    coreaudio::setBackend(nullptr);
    coreaudio::setOtherPlayback(nullptr);
    installed_ = false;
    camera_.reset();
    audio_.reset();
}
