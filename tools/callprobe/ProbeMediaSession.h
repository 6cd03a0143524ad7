#pragma once

// The media of one run of the probe: the devices (ProbeMediaDevices) and a
// media manager for each endpoint (ProbeMediaHost), brought up before the
// calls and taken down after them, and what the run prints of them: at the
// start each side's result bits, devices and camera format, at the end the
// sounds each manager played (the callee's ringing among them), what each
// file loudspeaker and ringer wrote, and what the local camera or screen
// captured.

#include <memory>
#include <string>
#include <vector>

#include "ProbeMediaDevices.h"
#include "ProbeMediaHost.h"

namespace callprobe {

class ProbeSettings;

class ProbeMediaSession {
public:
    struct Options {
        std::string folder;              // the device files
        std::vector<std::string> sides;  // the endpoints, in the order they are reported
        std::string localSide;           // the side of --devices, --camera and --screen
        bool soundServer = false;        // --devices
        bool aec = false;                // --aec
        std::string cameraNode;          // --camera /dev/videoN, "" for none
        bool screen = false;             // --screen
        bool video = true;               // false: audio-only calls
        bool present = false;            // --present: the local side grabs its screen
        int patternWidth = 640;          // --camera-size: the file cameras' size
        int patternHeight = 360;
        bool stillPattern = false;          // --still: the file cameras show one frame
        ProbeSettings* settings = nullptr;  // --settings, or null
    };

    // The pitch of the ring (the first second of its sound).
    static constexpr double kRingHz = 425.0;

    ProbeMediaSession() = default;
    ~ProbeMediaSession();
    ProbeMediaSession(const ProbeMediaSession&) = delete;
    ProbeMediaSession& operator=(const ProbeMediaSession&) = delete;

    // Opens the devices and brings up a manager for each side. False with
    // the reason (and the option it concerns, "" for none) when the devices
    // cannot be made or a side's settings did not apply whole; in the second
    // case every side has its manager, and startReport says what applied.
    bool start(const Options& options, std::string* why, std::string* option);
    // Shuts the managers down, then the devices.
    void stop();
    ProbeMediaHost* host(const std::string& side);
    // Each side's result bits, devices and camera format (and the sound
    // server's devices of --devices), as "side text" pairs to print.
    std::vector<std::pair<std::string, std::string>> startReport();
    // What the managers played and the devices wrote, after the calls.
    std::vector<std::pair<std::string, std::string>> endReport();
    // Whether the side's ringer (or any notification device) played the
    // ringing; with a file ringer also heard at the ring's pitch.
    bool rang(const std::string& side, std::string* why);
    // The local camera's or screen's figures, when it is one.
    ProbeSourceWatch* sourceWatch() { return watch_.get(); }
    // The manager of the side of --devices and --aec, or null.
    MediaManager* localManager();

private:
    Options options_;
    ProbeMediaDevices devices_;
    std::vector<std::unique_ptr<ProbeMediaHost>> hosts_;
    std::unique_ptr<ProbeSourceWatch> watch_;
    bool started_ = false;
};

// The folder of the client's resources (slides, icons, sounds): the one
// UNI_RESOURCE_DIR names, else the installed one, else the build tree's.
std::string probeResourceFolder();

}  // namespace callprobe
