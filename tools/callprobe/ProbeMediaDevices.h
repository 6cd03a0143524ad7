#pragma once

// The devices the probe's media managers run on. By default every endpoint
// has file-driven devices of its own: a microphone playing a WAV of the
// probe's 1 kHz tone, a loudspeaker and a ringer (the notification device)
// that write what they play into WAV files, and a camera playing a Y4M of the
// probe's numbered test pattern; the files live in a folder of the run.
// --devices gives the local side the sound server's default source and sink
// instead (and its playback for the other applications' ducking), their
// sources at the volume the server has (the probe never sets it); --camera
// gives it that Video4Linux2 camera. The other side keeps its files.
//
// Each side's audio files are back-ends of their own, installed with the
// server's as the core's audio device sources: the registry lists every
// side's devices and each device runs on its own back-end. The cameras are
// one process-wide camera back-end routing a camera's operations to the part
// that owns it. Each side's settings name its own devices.
//
// Threads: open and close run on the controlling thread, before the media
// managers are made and after they are gone; the back-ends' operations run
// on the device threads in between.

#include <memory>
#include <string>
#include <vector>

struct AudioDeviceSource;
namespace avfoundation {
class Y4mBackend;
}

namespace callprobe {

class ProbeCameraRouter;

// One side's devices by the names the registry lists them under ("-" for
// none), and the files its devices write ("" for a device of the system).
struct ProbeSideDevices {
    std::string microphone = "-";
    std::string loudspeaker = "-";
    std::string ringer = "-";
    std::string camera = "-";
    std::string loudspeakerWav;
    std::string ringerWav;
};

class ProbeMediaDevices {
public:
    struct Options {
        std::string folder;              // where the device files go (made when missing)
        std::vector<std::string> sides;  // the endpoints' names
        std::string localSide;           // the side of --devices and --camera, "" for none
        bool soundServer = false;        // --devices
        std::string cameraUniqueId;      // --camera: the V4L2 camera's unique id, "" for none
        std::string cameraName;          // and its display name
        bool video = true;               // false: no camera at all (audio-only calls)
        int patternWidth = 640;          // the file cameras' pattern size
        int patternHeight = 360;
        bool stillPattern = false;  // the pattern's first frame only
    };

    // The tone the file microphones play: 1 kHz at -6 dBFS, 48000 Hz.
    static constexpr double kToneHz = 1000.0;
    static constexpr int kToneRate = 48000;
    // The pattern the file cameras play: its first frames (4 s), looped.
    static constexpr int kPatternFrames = 60;

    ProbeMediaDevices();
    ~ProbeMediaDevices();
    ProbeMediaDevices(const ProbeMediaDevices&) = delete;
    ProbeMediaDevices& operator=(const ProbeMediaDevices&) = delete;

    // Writes the files, makes the devices and installs the back-ends; false
    // with the reason when a file cannot be written or the sound server does
    // not answer.
    bool open(const Options& options, std::string* why);
    // Removes the back-ends (the registry is emptied of their devices first).
    void close();
    ProbeSideDevices side(const std::string& name) const;
    // The sound server's devices of --devices, one line each as "name [UID]"
    // lists: "capture devices: ...", "playback devices: ...".
    std::vector<std::string> serverDeviceLines() const;
    const std::string& folder() const { return options_.folder; }

private:
    struct Side;
    std::vector<AudioDeviceSource> audioSources() const;
    Options options_;
    std::vector<std::unique_ptr<Side>> sides_;
    std::unique_ptr<avfoundation::Y4mBackend> pattern_;  // every side's camera
    std::unique_ptr<ProbeCameraRouter> cameras_;
    bool installed_ = false;
};

}  // namespace callprobe
