#pragma once

#include <atomic>
#include <cstdint>

// The moment a stream of audio blocks first carried sound: the first block
// with a sample of at least a tenth of full scale, louder than a decoder's
// start or a quiet room, on the steady clock. A call's delay is read off two
// of them (the tone's onset as sent and as heard).
//
// Threads: one thread notes the blocks (the renderer's or a device's);
// any thread reads the moment.
class MediumAudioOnset {
public:
    // A tenth of full scale.
    static constexpr int kLoudSample = 3277;

    // True when this block is the first loud one: its moment is noted now.
    // After that a block costs one load, not a scan.
    bool note(const int16_t* samples, int count);
    // When the first loud block came, in microseconds of the steady clock
    // (std::chrono::steady_clock), or -1 before it.
    int64_t atUs() const { return atUs_.load(); }

    // Whether a block holds a sample of at least a tenth of full scale.
    static bool isLoud(const int16_t* samples, int count);
    // Now on the clock atUs() reads.
    static int64_t steadyNowUs();

private:
    std::atomic<int64_t> atUs_{-1};
};
