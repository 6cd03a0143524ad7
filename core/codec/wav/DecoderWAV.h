#pragma once

#include <cstdint>

#include "codec/DecoderAudio.h"

// Reads a RIFF/WAVE file from any Reader and delivers its PCM (codec class 21).
// The layout, little-endian throughout:
//
//   "RIFF" size32 "WAVE"  then chunks:  id[4] size32 body[size]
//   "fmt " body: tag16 (1 = PCM) channels16 rate32 byteRate32 align16 bits16 [...]
//   "data" body: the samples
//
// Every other chunk is skipped. A failure is kept in the last error
// (OPEN_ERROR, INVALID_CONTENT, END_OF_FILE or the source's code) with the
// format fields reset and the source released, so every later read fails.
class DecoderWAV : public DecoderAudio {
public:
    static constexpr int kFormatBytes = 16;
    static constexpr int kFormatPcm = 1;

    // Takes a reference on the source.
    explicit DecoderWAV(Reader* source);
    ~DecoderWAV() override;

    const char* getImplementationName() override { return "Tavesh"; }
    int getSupportedAnnexes() override { return 0; }
    bool isSeekable() override;
    long seek(long offset, int whence) override;
    long getSize() override { return dataEnd_ - dataStart_; }
    int readBytes(void* dst, int len) override;
    bool hasTimestamp() { return sampleRate_ > 0; }
    // Milliseconds of the data read so far.
    int64_t getTimestamp();
    int getSampleRate() override { return sampleRate_; }
    int getChannels() override { return channels_; }
    int getBitsPerSample() override { return bitsPerSample_; }

    int getFrameSize(const uint8_t* frame) override;
    int getDecodedFrameSize() override { return -1; }
    int decode(const uint8_t* payload, int payloadBytes, int16_t* pcm, int pcmCapacityBytes,
               bool lost) override;
    bool canConceal() override { return false; }
    bool canDecodeRedundancy() override { return false; }
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) override;

private:
    bool readExact(void* buffer, int n);
    bool skip(int64_t n);
    void fail(int error);

    int16_t channels_ = -1;
    int16_t bitsPerSample_ = -1;
    int32_t sampleRate_ = -1;
    int64_t dataStart_ = 0;
    int64_t position_ = 0;
    int64_t dataEnd_ = -1;
    int64_t sourceOffset_ = 0;
    Reader* source_;
};
