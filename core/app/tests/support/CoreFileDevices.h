#pragma once

// File-driven devices for the core's start-up: a microphone playing a WAV
// tone and a loudspeaker and ringer writing WAV files (the platform's file
// audio back-end), and a camera playing a small Y4M pattern (its Y4M
// back-end), installed as the process's back-ends while the object lives;
// plus the user configuration that names them ("Tavesh.ini" of the
// configuration folder) for a standalone core with SIP configured.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/file/WavFile.h"
#include "devices/audio/CoreAudioServices.h"
#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/avfoundation/Y4mBackend.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/FileBackend.h"

class CoreFileDevices {
public:
    static constexpr const char* kMicrophone = "Core file microphone";
    static constexpr const char* kLoudspeaker = "Core file loudspeaker";
    static constexpr const char* kCamera = "Core Y4M camera";

    // folder: where the device files go (exists).
    explicit CoreFileDevices(const std::string& folder) {
        std::vector<int16_t> tone(48000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
        wav_file::write(folder + "tone.wav", tone, 48000);
        writePattern(folder + "pattern.y4m");
        coreaudio::FileBackend::Options options;
        options.inputWav = folder + "tone.wav";
        options.outputWav = folder + "loudspeaker.wav";
        options.inputName = kMicrophone;
        options.outputName = kLoudspeaker;
        audio_ = std::make_unique<coreaudio::FileBackend>(options);
        camera_ = std::make_unique<avfoundation::Y4mBackend>(folder + "pattern.y4m", kCamera);
        coreaudio::setOtherPlayback(&none_);
        coreaudio::setBackend(audio_.get());
        avfoundation::setBackend(camera_.get());
    }
    ~CoreFileDevices() {
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        for (int kind : {1, 3, 4, 6, 7}) registry->refreshClass(kind);
        registry->refreshCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION);
        CoreAudioServices::shutdown();
        avfoundation::setBackend(nullptr);
        coreaudio::setBackend(nullptr);
        coreaudio::setOtherPlayback(nullptr);
    }
    CoreFileDevices(const CoreFileDevices&) = delete;
    CoreFileDevices& operator=(const CoreFileDevices&) = delete;

    bool ok() const { return audio_->ok() && camera_->ok(); }
    std::string error() const { return audio_->error() + camera_->error(); }
    coreaudio::FileBackend& audio() { return *audio_; }
    avfoundation::Y4mBackend& camera() { return *camera_; }

    // The user configuration naming devices (and SIP configured, so the
    // standalone stack check passes), in the configuration folder.
    static void writeUserConfig(const std::string& configFolder, const std::string& microphone,
                                const std::string& loudspeaker, const std::string& camera) {
        std::ofstream file(configFolder + "Tavesh.ini");
        file << "[QUENBIT]\n"
             << "curUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\n"
             << "enableAEC=0\nautostart=0\n"
             << "micDevice=" << microphone << "\nspeakerDevice=" << loudspeaker
             << "\ncameraDevice=" << camera << "\nringNotifications=[]\n";
    }

private:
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

    // 64x48, 15 frames a second, 8 grey frames.
    static void writePattern(const std::string& path) {
        std::ofstream file(path, std::ios::binary);
        file << "YUV4MPEG2 W64 H48 F15:1 C420jpeg\n";
        for (int frame = 0; frame < 8; ++frame) {
            file << "FRAME\n";
            file << std::string(64 * 48, static_cast<char>(16 + frame * 20));
            file << std::string(64 * 48 / 2, static_cast<char>(128));
        }
    }

    NoOtherPlayback none_;
    std::unique_ptr<coreaudio::FileBackend> audio_;
    std::unique_ptr<avfoundation::Y4mBackend> camera_;
};
