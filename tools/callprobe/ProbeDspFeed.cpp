#include "ProbeDspFeed.h"

#include <utility>

namespace callprobe {

ProbeDspFeed& ProbeDspFeed::instance() {
    // Never destroyed before the handlers that may still call it: it lives
    // as long as the process.
    static ProbeDspFeed feed;
    return feed;
}

void ProbeDspFeed::onAudioBlock(uint32_t, const int16_t* samples, int count, int sampleRate,
                                int peak, const int32_t* spectrum, int bins) {
    if (samples == nullptr || count <= 0) return;
    Block block;
    block.samples.assign(samples, samples + count);
    if (spectrum != nullptr && bins > 0) block.spectrum.assign(spectrum, spectrum + bins);
    block.peak = peak;
    block.sampleRate = sampleRate;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!open_) return;
    if (blocks_.size() >= static_cast<size_t>(kMaxBlocks)) {
        blocks_.pop_front();
        dropped_.fetch_add(1);
    }
    blocks_.push_back(std::move(block));
}

void ProbeDspFeed::open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
}

void ProbeDspFeed::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = false;
    blocks_.clear();
}

std::deque<ProbeDspFeed::Block> ProbeDspFeed::take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::deque<Block> taken;
    taken.swap(blocks_);
    return taken;
}

}  // namespace callprobe
