#pragma once

// Where a call's received audio goes once its spectrum tap analysed it, for
// the probe's audio DSP window (ProbeView.h).

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "media/handler/MediumAudioDspOverlay.h"

namespace callprobe {

// Where a call's analysed audio goes while a view shows it: blocks are
// queued (at most kMaxBlocks; the oldest goes first) for the view's thread.
// One lives for the whole process, so an audio handler that outlives the
// view never calls into freed memory; nothing is queued while no view
// takes the blocks.
class ProbeDspFeed : public MediumAudioDspOverlay {
public:
    static constexpr int kMaxBlocks = 8;

    struct Block {
        std::vector<int16_t> samples;
        std::vector<int32_t> spectrum;
        int peak = 0;
        int sampleRate = 0;
    };

    static ProbeDspFeed& instance();

    void onAudioBlock(uint32_t timeMs, const int16_t* samples, int count, int sampleRate, int peak,
                      const int32_t* spectrum, int bins) override;

    // Blocks are kept from open() to close(); close() drops what is left.
    void open();
    void close();
    // What is queued, oldest first.
    std::deque<Block> take();
    // Blocks dropped because the view did not keep up.
    long dropped() const { return dropped_.load(); }

private:
    std::mutex mutex_;
    bool open_ = false;         // mutex_
    std::deque<Block> blocks_;  // mutex_
    std::atomic<long> dropped_{0};
};

}  // namespace callprobe
