#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class CapturerAudio;
class CapturerVideo;
class GlobalDeviceEnumerator;
class MixerAudio;
class RendererAudio;
class UniLogger;

// How the manager finds the device a setting names, and what it takes when
// that one is missing or does not open: the first device of the kind that
// opens, then (for the microphone) the first at all. Each choice is logged.
// Holds no device and no lock: the registry is thread-safe.
class DeviceFallbacks {
public:
    // Device kinds of the registry.
    static constexpr int DEVICE_PLAYBACK = 1;
    static constexpr int DEVICE_CAPTURE = 3;
    static constexpr int DEVICE_CAMERA = 4;
    static constexpr int DEVICE_PLAYBACK_MIXER = 6;
    static constexpr int DEVICE_CAPTURE_MIXER = 7;

    DeviceFallbacks(GlobalDeviceEnumerator* registry, UniLogger* logger)
        : registry_(registry), logger_(logger) {}

    // The microphone of that name, else (fallback) another: an open device
    // or null.
    UniRef<CapturerAudio> microphone(const UniStr& name, bool fallback);
    // The hardware mixer of a device (a *_MIXER kind), else the first of the
    // kind; side names it in the log ("Capture", "Playback").
    UniRef<MixerAudio> mixerOf(int mixerKind, const UniStr& deviceName, const char* side);

    // The playback device to use for a setting: the name itself when the
    // system lists it (exact), else (fallback) the first listed; empty: none.
    struct PlaybackChoice {
        UniStr name;
        bool exact = false;
    };
    PlaybackChoice playbackName(const UniStr& name, bool fallback);
    // The speaker of that name, else (fallback) the first.
    UniRef<RendererAudio> speaker(const UniStr& name, bool fallback);
    // The first playback device other than that one; empty when none.
    UniStr otherSpeaker(const UniStr& name);

    // The camera of that name, else (fallback) the first that opens; a
    // camera that is there but did not open is handed back all the same.
    UniRef<CapturerVideo> camera(const UniStr& name, bool fallback);

private:
    UniRef<CapturerAudio> firstOpenMicrophone();

    GlobalDeviceEnumerator* registry_;
    UniLogger* logger_;
};
