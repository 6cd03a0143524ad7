#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "codec/AudioProducer.h"

class UniBuffer;

// A whole sound in memory with its format: rate, channels and bits per sample
// (each -1 for an empty sound) and the sample bytes (may be absent). Converts
// to mono or to 16 bits and hands out producers that read it like any PCM
// source.
class UniWav : public ReferencedObject {
public:
    // Empty: -1, -1, -1, no samples.
    UniWav();
    // samples per channel x channels x bits / 8 bytes, not initialised; no
    // buffer when samples x channels x bits is below 8.
    UniWav(int samples, int sampleRate, int channels, int bitsPerSample);
    // Reads the producer's whole output (at most maxSamples frames; negative:
    // no maximum).
    UniWav(AudioProducer* producer, int maxSamples);

    virtual int getSampleRate() { return sampleRate_; }
    virtual int getChannels() { return channels_; }
    virtual int getBitsPerSample() { return bitsPerSample_; }

    // A buffer is present and channels and bits per sample are known.
    bool isValid() const;
    // With a reference for the caller, or null.
    UniBuffer* getBuffer();
    const uint8_t* getData() const;
    uint8_t* getData();
    int getDataSize() const;
    // Sets every sample byte to 0; 0.
    int clear();
    // New sounds (the caller owns them) or null.
    UniWav* clone() const;
    UniWav* toMono() const;
    UniWav* to16Bit() const;
    class AudioProducerPCMUniWav* createProducer();

protected:
    ~UniWav() override;

private:
    int sampleRate_ = -1;
    int channels_ = -1;
    int bitsPerSample_ = -1;
    UniBuffer* samples_ = nullptr;
};

// Reads a UniWav like any PCM producer; seekable.
class AudioProducerPCMUniWav : public AudioProducerPCM {
public:
    explicit AudioProducerPCMUniWav(UniWav* wav);
    ~AudioProducerPCMUniWav() override;

    bool isSeekable() override { return true; }
    // whence 0 from the start, 1 from the position, 2 back from the end;
    // clamped to [0, size]; the new position.
    long seek(long offset, int whence) override;
    int readByte() override;
    int readBytes(void* dst, int len) override;
    long getSize() override { return -1; }
    int getSampleRate() override { return wav_->getSampleRate(); }
    int getChannels() override { return wav_->getChannels(); }
    int getBitsPerSample() override { return wav_->getBitsPerSample(); }

private:
    UniWav* wav_;
    int position_ = 0;
};
