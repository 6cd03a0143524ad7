#pragma once

#include "devicemodel/AudioFormat.h"
#include "devicemodel/Capturer.h"
#include "devicemodel/Renderer.h"

class AECHandler;

// A sound capturer (class 3): a microphone or one of the engine's line
// capturers.
class CapturerAudio : public Capturer {
public:
    // Stopped is the initial state; the numbers are those getState() has
    // always answered.
    enum State : int { STATE_STOPPED = 1, STATE_PAUSED = 2, STATE_STARTED = 4 };
    // "stopped", "paused", "started"; "unknown" for any other number.
    static const char* stateName(State state);

    CapturerAudio(const UniStr& name, int implementationId)
        : Capturer(CLASS_CAPTURER_AUDIO, name), implementationId_(implementationId) {}
    // For the engine's line capturer, which reports class 7.
    CapturerAudio(int deviceClass, const UniStr& name, int implementationId)
        : Capturer(deviceClass, name), implementationId_(implementationId) {}
    ~CapturerAudio() override = default;

    virtual bool isOpen() = 0;
    virtual bool start() = 0;
    virtual bool pause() = 0;
    virtual bool stop() = 0;
    virtual State getState() = 0;
    virtual int getQuery0() = 0;  // 0 in every capturer of this system
    virtual int getSupportedAudioFormatCount() = 0;
    virtual AudioFormat getSupportedAudioFormatAt(int index) = 0;
    // False and nothing changes in every implementation.
    virtual bool setAudioFormat(const AudioFormat& format) = 0;
    virtual AudioFormat getAudioFormat() = 0;
    // Releases the previous echo-canceller handler and holds a reference on
    // the new one (null clears). The audio engine, which knows the handler,
    // keeps it (audio/aec/AECHandlerHolder.h): the device model only names it.
    virtual void setAECHandler(AECHandler* handler) = 0;
    virtual int getQuery1() { return 0; }
    virtual int getQuery2() { return -1; }
    virtual bool setMute(bool mute) = 0;
    virtual bool isMuted() = 0;
    // How long a block the listeners fill now waits before it is heard (the
    // buffers queued ahead of the device); a listener that must be heard to
    // its end before the renderer stops waits this long on silence.
    virtual int getOutputDelayMs() { return 0; }

    int getImplementationId() const { return implementationId_; }

private:
    const int implementationId_;
};

// A sound renderer (class 1): a loudspeaker or the audio medium's network
// renderer. setEnabled(true) starts playback and then notifies the
// listeners; setEnabled(false) stops it and then notifies them.
class RendererAudio : public Renderer {
public:
    RendererAudio(const UniStr& name, int implementationId)
        : Renderer(CLASS_RENDERER_AUDIO, name), implementationId_(implementationId) {}
    ~RendererAudio() override = default;

    virtual bool isOpen() = 0;
    virtual bool isEnabled() = 0;
    virtual bool setEnabled(bool enabled) = 0;
    // As the capturer's.
    virtual void setAECHandler(AECHandler* handler) = 0;
    virtual AudioFormat getAudioFormat() = 0;
    virtual bool setAudioFormat(const AudioFormat& format) = 0;
    virtual int getQuery1() { return 0; }
    virtual int getQuery2() { return -1; }
    // Muted: every output block is overwritten with silence after the
    // listeners filled it.
    virtual bool setMute(bool mute) = 0;
    virtual bool isMuted() = 0;
    // How long a block the listeners fill now waits before it is heard (the
    // buffers queued ahead of the device); a listener that must be heard to
    // its end before the renderer stops waits this long on silence.
    virtual int getOutputDelayMs() { return 0; }

    int getImplementationId() const { return implementationId_; }

private:
    const int implementationId_;
};
