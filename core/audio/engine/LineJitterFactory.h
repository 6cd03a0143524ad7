#pragma once

#include "base/text/UniStr.h"

class AudioJitterAbstract;
class MeasureRepo;
class MillisecondClock;

// Which jitter buffer a line gives one source: the adaptive engine for
// network audio whose decoder cannot conceal or rebuild frames itself, the
// FIFO buffer for capture sources and for decoders that can (Opus).
enum class LineJitterKind { NetEQ, Fifo };

const char* lineJitterKindName(LineJitterKind kind);
LineJitterKind chooseLineJitterKind(bool networkSource, bool decoderHandlesLoss);

// The one place a line's jitter buffers are made (the caller owns the
// result). minDelayMs is the line's jitter minimum delay; clock null means
// the monotonic clock. A FIFO buffer of a network source resumes after a
// starvation as soon as audio is back in it (AudioJitterBuffer), so that the
// packets behind a late one are not held back in silence.
AudioJitterAbstract* createLineJitterBuffer(LineJitterKind kind, int rate, int minDelayMs,
                                            const UniStr& name, MeasureRepo* repository,
                                            MillisecondClock* clock = nullptr,
                                            bool networkSource = false);
