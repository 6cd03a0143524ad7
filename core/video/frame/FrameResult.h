#pragma once

#include "base/text/UniStr.h"

class FrameProducer;

// Results of FrameProducer::getFrame(): 1 a frame, 2 an SEI message instead of
// a frame, 0 and below failures.
enum FrameResult : int {
    NF_SUCCESS_SEI = 2,
    NF_SUCCESS = 1,
    NF_GENERIC_ERROR = 0,
    NF_END_OF_STREAM = -1,
    NF_END_OF_STREAM_MARKER = -2,
    NF_OUT_OF_MEM_ERROR = -3,
    NF_SIZE_ERROR = -4,
    NF_UNSUPPORTED_FORMAT = -5,
    NF_NOT_YET_AVAILABLE = -6,
    NF_CODEC_ERROR = -7,
    NF_CODEC_NOT_AVAILABLE = -9,
    NF_NOT_IMPLEMENTED = -10,
};

// The code's name; "NF_?" for -8 and every code outside -10..2.
const char* nfResultName(int code);

// The names of every bit set in the producer's errorFlags, from bit 1 upward,
// joined by "," (no blanks); empty when none is set.
UniStr errorFlagsToString(FrameProducer& producer);
