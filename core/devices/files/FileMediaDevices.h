#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace avfoundation {
class Y4mBackend;
}
namespace coreaudio {
class FileBackend;
class OtherPlayback;
}  // namespace coreaudio

// Devices played from and written to files instead of the machine's, for a
// core that runs without sound or camera hardware (corehost, the tests): a
// microphone playing a WAV of a 1 kHz tone, a loudspeaker (also the ringer)
// writing what it plays into a WAV, and a camera playing a small moving Y4M
// pattern. They are the platform's file audio back-end and its Y4M camera
// back-end, installed as the process's back-ends while the object is open,
// so the device registry lists them under the names below and the settings
// choose them by those names like any other device.
//
// Threads: open and close on the controlling thread, before the core's
// media are made and after they are gone.
class FileMediaDevices {
public:
    static constexpr const char* kMicrophone = "File microphone";
    static constexpr const char* kLoudspeaker = "File loudspeaker";
    static constexpr const char* kCamera = "File camera";
    // The tone: 1 kHz at -6 dBFS, one second at 48000 Hz, looped.
    static constexpr double kToneHz = 1000.0;
    static constexpr int kToneRate = 48000;
    // The pattern: 320 x 180 at 15 frames a second, 30 frames looped.
    static constexpr int kPatternWidth = 320;
    static constexpr int kPatternHeight = 180;
    static constexpr int kPatternFps = 15;
    static constexpr int kPatternFrames = 30;

    // The other applications' playback while the devices are files: none to
    // turn down (one object for the process).
    static coreaudio::OtherPlayback& noOtherPlayback();

    FileMediaDevices();
    ~FileMediaDevices();
    FileMediaDevices(const FileMediaDevices&) = delete;
    FileMediaDevices& operator=(const FileMediaDevices&) = delete;

    // Writes "tone.wav" and "pattern.y4m" into folder (which must exist),
    // makes the devices and installs the back-ends; the loudspeaker writes
    // "loudspeaker.wav" there. False with the reason when a file cannot be
    // written or a back-end does not open.
    bool open(const std::string& folder, std::string* why);
    // Empties the registry of the file devices and removes the back-ends.
    void close();
    bool isOpen() const { return installed_; }
    // Samples the loudspeaker has written into its WAV so far (its position
    // on the file's timeline), -1 while closed. Any thread.
    int64_t loudspeakerFrames() const;

private:
    std::unique_ptr<coreaudio::FileBackend> audio_;
    std::unique_ptr<avfoundation::Y4mBackend> camera_;
    bool installed_ = false;
};
