#pragma once

#include <cstdint>
#include <memory>

#include "audio/dsp/FFTReal.h"
#include "base/container/FifoBufferST.h"
#include "base/object/ReferencedObject.h"

class AudioDSPListener;
class UniLogger;

// The spectrum tap of a call's decoded audio: samples gather in a FIFO and,
// whenever a block of 1024 is there, the block and its spectrum go to the
// listener, one block per call of addSamples().
//
// Not locked: the owner calls the setters and addSamples() from one thread
// (its receive path), and the listener runs there.
//
// The FIFO holds at most kMaxBufferedBlocks blocks: a feeder that hands more
// than a block per call would otherwise grow it without end, since only one
// block leaves per call. Beyond that the oldest samples are dropped, counted
// and logged (the first time and every 100th).
class AudioDSP : public ReferencedObject {
public:
    static constexpr int kBlockSamples = 1024;
    static constexpr int kFftOrder = 10;
    static constexpr int kSpectrumValues = kBlockSamples + 2;
    static constexpr int kMaxBufferedBlocks = 4;
    static constexpr int kMaxBufferedBytes = kMaxBufferedBlocks * kBlockSamples * 2 + 2;

    explicit AudioDSP(int sampleRate);
    ~AudioDSP() override;

    // A change empties the FIFO.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // A change empties the FIFO.
    void setSampleRate(int sampleRate);
    int getSampleRate() const { return sampleRate_; }
    // Not reference counted: the listener outlives its registration.
    void setListener(AudioDSPListener* listener) { listener_ = listener; }

    void addSamples(const int16_t* samples, int count);

    // Samples waiting for the next block.
    int getBufferedSamples() const { return fifo_.getUsedSpace() / 2; }
    // Samples dropped because the FIFO was full.
    int64_t getDroppedSamples() const { return droppedSamples_; }

private:
    bool makeRoom(int bytes);
    void dropOldest(int bytes);
    void noteDropped(int samples);

    UniLogger* logger_;
    int sampleRate_;
    FifoBufferST fifo_;
    FFTReal fft_;
    AudioDSPListener* listener_ = nullptr;
    bool enabled_ = false;
    int16_t block_[kBlockSamples] = {};
    int32_t spectrum_[kSpectrumValues] = {};
    int64_t droppedSamples_ = 0;
    int64_t dropEvents_ = 0;
};
