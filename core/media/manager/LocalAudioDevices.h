#pragma once

#include <atomic>
#include <mutex>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class Capturer;
class CapturerAudio;
class ListenerCapturer;
class RendererAudio;
class UniLogger;

// The microphone and the conference speaker the manager uses: who they
// are, whether they run, and the speaker's own mute. The manager chooses
// them (DeviceFallbacks) and wires them into the audio engine; this class
// holds them and starts or stops each as the engine's lines want it.
//
// Threads: the manager's callers; the microphone's capture thread asks
// isMicrophone without a lock. One recursive lock a device (a device's
// start or stop may reach the manager again on the same thread); neither is
// held while the other is taken.
class LocalAudioDevices {
public:
    explicit LocalAudioDevices(UniLogger* logger);
    ~LocalAudioDevices();

    // ---- the microphone ----
    // Takes the microphone in; listener hears its blocks.
    void attachMicrophone(const UniRef<CapturerAudio>& device, ListenerCapturer* listener);
    // Stops the microphone and lets it go, listener removed first.
    void dropMicrophone(ListenerCapturer* listener);
    UniRef<CapturerAudio> microphone();
    // Whether blocks come from the microphone in use.
    bool isMicrophone(const Capturer* capturer) const {
        return capturer != nullptr && capturer == listened_.load();
    }
    // Empty when there is none.
    UniStr microphoneName();

    // ---- the speaker ----
    void attachSpeaker(const UniRef<RendererAudio>& device);
    // Disables the speaker and lets it go.
    void dropSpeaker();
    UniStr speakerName();
    // False when the speaker refused; true without one.
    bool setSpeakerMute(bool muted);
    bool speakerMuted();

    // Starts or stops each device as wanted; true when the speaker was
    // stopped here (its engine line is then reset).
    bool run(bool micWanted, bool speakerWanted);

private:
    UniLogger* logger_;
    std::recursive_mutex micMutex_;
    UniRef<CapturerAudio> mic_;  // micMutex_
    std::atomic<const Capturer*> listened_{nullptr};
    std::recursive_mutex speakerMutex_;
    UniRef<RendererAudio> speaker_;  // speakerMutex_
};
