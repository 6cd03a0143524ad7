#pragma once

#include "callcontrol/medium/RtpSessionStats.h"

class MeasureRepo;

// The per-second measures of a call's audio, video and presentation that the
// statistics files take their columns from: twenty names per medium, each
// pushed for "audio", "video" and "H239" in turn ("audio.rx.curBitrate",
// "video.rx.curBitrate", "H239.rx.curBitrate", "audio.rx.curBitrateOvh" ...),
// 60 values a second. A medium the call lacks (null) pushes nothing, so its
// columns keep what they had.
namespace call_measures {

constexpr int kMedia = 3;
constexpr int kNamesPerMedium = 20;

// The full name of measure `index` (0..19) of medium (0 audio, 1 video, 2
// presentation).
const char* name(int medium, int index);
// Its value in a snapshot.
double value(const RtpSessionStats& stats, int index);

void push(MeasureRepo& repo, const RtpSessionStats* const media[kMedia]);

}  // namespace call_measures
