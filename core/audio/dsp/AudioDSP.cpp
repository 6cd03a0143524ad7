#include "audio/dsp/AudioDSP.h"

#include <algorithm>

#include "audio/dsp/AudioDSPListener.h"
#include "base/logging/UniLogger.h"

namespace {

constexpr int kBlockBytes = AudioDSP::kBlockSamples * 2;
constexpr int kInitialFifoBytes = 2 * kBlockBytes + 2;
constexpr int64_t kDropLogInterval = 100;

}  // namespace

AudioDSP::AudioDSP(int sampleRate)
    : logger_(UniLogger::getLogger("Codecs.AudioDSP")),
      sampleRate_(sampleRate),
      fifo_(kInitialFifoBytes),
      fft_(kFftOrder) {}

AudioDSP::~AudioDSP() = default;

void AudioDSP::setEnabled(bool enabled) {
    if (enabled != enabled_) fifo_.clear();
    enabled_ = enabled;
}

void AudioDSP::setSampleRate(int sampleRate) {
    if (sampleRate != sampleRate_) fifo_.clear();
    sampleRate_ = sampleRate;
}

void AudioDSP::addSamples(const int16_t* samples, int count) {
    if (!enabled_ || samples == nullptr || count <= 0) return;
    // Of a call larger than the FIFO's bound only the newest samples are kept.
    const int keptSamples = std::min(count, (kMaxBufferedBytes - 2) / 2);
    if (keptSamples < count) noteDropped(count - keptSamples);
    const int16_t* kept = samples + (count - keptSamples);
    const int bytes = keptSamples * 2;

    if (fifo_.getFreeSpace() < bytes && !makeRoom(bytes)) {
        logger_->error(
            "Failed to reserve space for the incoming %d samples. Stored samples will be discarded "
            "and will be added incoming samples.",
            count);
        fifo_.clear();
    }
    if (fifo_.write(kept, bytes) < bytes) logger_->error("Failed to add all incoming samples.");

    if (fifo_.getUsedSpace() < kBlockBytes) return;
    fifo_.read(block_, kBlockBytes);
    fft_.forward(block_, spectrum_);
    if (listener_ != nullptr)
        listener_->onDspBlock(this, block_, kBlockSamples, spectrum_, kSpectrumValues);
}

// Grows the FIFO up to its bound; what still does not fit is made room for by
// dropping the oldest samples.
bool AudioDSP::makeRoom(int bytes) {
    const int wanted = std::min(bytes + fifo_.getUsedSpace() + 2, kMaxBufferedBytes);
    if (wanted > fifo_.getCapacity() && !fifo_.setCapacity(wanted)) return false;
    const int excess = bytes - fifo_.getFreeSpace();
    if (excess > 0) dropOldest(excess + (excess & 1));
    return fifo_.getFreeSpace() >= bytes;
}

void AudioDSP::dropOldest(int bytes) {
    int left = std::min(bytes, fifo_.getUsedSpace());
    const int samples = left / 2;
    int16_t scratch[256];
    while (left > 0) {
        const int step = std::min(left, static_cast<int>(sizeof(scratch)));
        fifo_.read(scratch, step);
        left -= step;
    }
    noteDropped(samples);
}

void AudioDSP::noteDropped(int samples) {
    droppedSamples_ += samples;
    if (dropEvents_++ % kDropLogInterval == 0) {
        logger_->warn(
            "Spectrum analysis falls behind the audio: %lld samples dropped so far (%lld times, "
            "logged every %lld)",
            static_cast<long long>(droppedSamples_), static_cast<long long>(dropEvents_),
            static_cast<long long>(kDropLogInterval));
    }
}
