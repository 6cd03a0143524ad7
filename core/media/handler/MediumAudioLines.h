#pragma once

#include <cstdint>

class ArcHandler;
class CapturerAudio;
class RendererAudio;
class UniStr;
class UniWav;

// The engine lines an audio medium handler plugs into: the media manager's
// per-call wiring, where call line n is engine line n + 1. Tests give their
// own to see what a handler installs and to play the engine's mix.
class MediumAudioLines {
public:
    virtual ~MediumAudioLines() = default;

    // The capturer that feeds the call line's engine line (null removes it).
    virtual bool setLineCapturer(int line, CapturerAudio* capturer) = 0;
    // The renderer that pulls the call line's mix for the far end (null
    // removes it).
    virtual bool setLineRenderer(int line, RendererAudio* renderer) = 0;
    // The codec class the call line sends (0: none), for its echo canceller.
    virtual bool setLineEncoder(int line, int codecClass) = 0;
    // A sound resource as 16-bit mono (a new reference), or null; archive
    // null: the application's resources.
    virtual UniWav* loadSound(const UniStr& name, ArcHandler* archive) = 0;
    // Every block sent to the far end passes here (the AV sync test's beep).
    virtual void processSendAudio(int16_t* samples, int count, int sampleRate) {
        (void)samples, (void)count, (void)sampleRate;
    }
};
