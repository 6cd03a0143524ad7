#pragma once

class CapturerAudio;

// The engine lines an audio medium handler plugs into: the media manager's
// per-call wiring, where call line n is engine line n + 1. Tests give their
// own to see what a handler installs.
class MediumAudioLines {
public:
    virtual ~MediumAudioLines() = default;

    // The capturer that feeds the call line's engine line (null removes it).
    virtual bool setLineCapturer(int line, CapturerAudio* capturer) = 0;
};
