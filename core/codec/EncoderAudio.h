#pragma once

#include "base/object/ReferencedObject.h"
#include "codec/Codec.h"

// Base of the audio encoders. There is no common encode operation: each
// encoder declares its own, and its owner calls it on the concrete type.
class EncoderAudio : public CodecAudio, public virtual ReferencedObject {
public:
    explicit EncoderAudio(int codecClass) : CodecAudio(DIR_ENCODER, codecClass) {}
};
