#pragma once

#include "media/handler/MediumHandlerV.h"

// The presentation (second video stream) of a call: the video handler on a
// VIDEO_H239 medium. Everything that differs follows from the medium type:
// the presentation's masks and formats, its TX events, no line output
// control, no CPU adaptation or memory tracking, its own frame-rate table by
// step, the people video's step limits, and an encoder that runs only while
// the presentation token is ours.
class MediumHandlerH239 : public MediumHandlerV {
public:
    static constexpr const char* kLoggerName = "MediumHandlerH239";

    MediumHandlerH239(TlcMedium* medium, MediumHandlerOwner* owner, MediumVideoLines* lines,
                      MillisecondClock* clock = nullptr, VideoDecoderFactory* decoders = nullptr);

protected:
    ~MediumHandlerH239() override;
};
