#pragma once

#include "base/stream/Reader.h"

// A source of audio that whoever needs sound pulls from: decoders, sound
// players, tone generators. readBytes() delivers up to len bytes, -900
// (END_OF_FILE) at the end, or a negative error that getLastError() also
// reports. Each format query answers -1 until a subclass knows better.
class AudioProducer : public Reader {
public:
    virtual int getSampleRate() { return -1; }
    virtual int getChannels() { return -1; }
    virtual int getBitsPerSample() { return -1; }
    virtual int getBitRate() { return -1; }
};

// A producer of PCM: interleaved signed samples in host byte order.
class AudioProducerPCM : public AudioProducer {
public:
    // Bits per second of one channel: bits per sample x sample rate, -1 while
    // either is unknown. The channel count does not enter.
    int getBitRate() override;
};
