/*
 * Plays mono 16-bit samples held in memory through an output queue of the audio back-end. play()
 * opens the queue with a Feed as its callback, primes it with silent buffers and starts it; each
 * buffer the back-end hands back is then refilled by the Feed and queued again. The player and the
 * audio thread share the sample vector and an atomic done flag. The queue refers to the Feed and
 * the Feed to the samples, so they are torn down in that order.
 */
#include "platform/avfoundation/AudioFilePlayer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/avfoundation/AudioFileDecoding.h"
#include "platform/coreaudio/CoreAudioBackend.h"

namespace avfoundation {

namespace {

constexpr size_t kPlayerMaxSamples =
    static_cast<size_t>(AudioFilePlayer::MAX_SECONDS) * AudioFilePlayer::SAMPLE_RATE;

}  // namespace

// Fills the stream's buffers on the back-end's audio thread: the samples
// with their repeats, then TAIL_BUFFERS of silence, then nothing (the
// buffers are no longer queued) and the finished handler, once.
class AudioFilePlayer::Feed : public coreaudio::OutputCallback {
public:
    Feed(const std::vector<int16_t>& samples, int loops, FinishedHandler finished)
        : samples_(samples), loopsLeft_(loops), finished_(std::move(finished)) {}
    // The queue exists only after it was opened with this object as callback, so it is handed over
    // afterwards, before start() can bring buffers back.
    void attach(coreaudio::OutputQueue* queue) { queue_ = queue; }
    bool done() const { return done_.load(std::memory_order_acquire); }

    void onBufferDone(coreaudio::OutputBuffer* buffer) override {
        if (done()) {
            buffer->byteSize = 0;
            return;
        }
        auto* out = reinterpret_cast<int16_t*>(buffer->data);
        const size_t frames = buffer->capacity / sizeof(int16_t);
        const size_t filled = fill(out, frames);
        std::memset(out + filled, 0, (frames - filled) * sizeof(int16_t));
        // A buffer that still carries the last samples is not counted as tail; the countdown
        // starts with the first one that is all silence.
        if (ending_ && filled == 0) {
            if (tailLeft_ == 0) {
                buffer->byteSize = 0;
                // Set before the handler runs, so isPlaying() already answers false inside it. The
                // release pairs with the acquire in done().
                done_.store(true, std::memory_order_release);
                if (finished_) finished_();
                return;
            }
            --tailLeft_;
        }
        buffer->byteSize = static_cast<uint32_t>(frames * sizeof(int16_t));
        queue_->enqueue(buffer);
    }

private:
    // Copies up to `frames` samples, starting the sound again while repeats
    // are left; the count copied.
    size_t fill(int16_t* out, size_t frames) {
        size_t filled = 0;
        // With 5 samples, one repeat and 8 frames, the first call copies 5, rewinds and copies 3;
        // the second copies the remaining 2, sets ending_ and returns 2. The samples must not be
        // empty, or an endless repeat would never advance.
        while (filled < frames && !ending_) {
            const size_t take = std::min(frames - filled, samples_.size() - position_);
            std::memcpy(out + filled, samples_.data() + position_, take * sizeof(int16_t));
            position_ += take;
            filled += take;
            if (position_ < samples_.size()) continue;
            if (loopsLeft_ == 0) {
                ending_ = true;
            } else {
                position_ = 0;
                // A negative count is never lowered, so the sound repeats until stop().
                if (loopsLeft_ > 0) --loopsLeft_;
            }
        }
        return filled;
    }

    const std::vector<int16_t>& samples_;
    size_t position_ = 0;
    int loopsLeft_;
    bool ending_ = false;
    int tailLeft_ = TAIL_BUFFERS;
    std::atomic<bool> done_{false};
    FinishedHandler finished_;
    coreaudio::OutputQueue* queue_ = nullptr;
};

AudioFilePlayer::AudioFilePlayer(std::vector<int16_t> samples) : samples_(std::move(samples)) {}

AudioFilePlayer::~AudioFilePlayer() {
    stop();
}

std::unique_ptr<AudioFilePlayer> AudioFilePlayer::withContentsOfFile(const std::string& path,
                                                                     std::string* error) {
    std::vector<int16_t> samples;
    std::string why;
    // The decoder needs a place for its reason, while the caller may pass null, hence the local
    // string.
    if (!decodeAudioFile(path, SAMPLE_RATE, MAX_SECONDS, &samples, &why)) {
        if (error != nullptr) *error = why;
        return nullptr;
    }
    return withSamples(std::move(samples));
}

std::unique_ptr<AudioFilePlayer> AudioFilePlayer::withSamples(std::vector<int16_t> samples) {
    if (samples.empty() || samples.size() > kPlayerMaxSamples) return nullptr;
    return std::unique_ptr<AudioFilePlayer>(new AudioFilePlayer(std::move(samples)));
}

// The file was decoded when it was loaded: nothing is left to prepare.
bool AudioFilePlayer::prepareToPlay() {
    return !samples_.empty();
}

bool AudioFilePlayer::play() {
    if (isPlaying()) return true;
    // A sound that has run out still holds its queue and Feed; they are released before new ones
    // are made.
    stop();
    auto feed = std::make_unique<Feed>(samples_, loops_, finished_);
    coreaudio::OutputQueue* opened = nullptr;
    int status = coreaudio::getBackend()->openOutput(coreaudio::kDefaultOutputUid, SAMPLE_RATE,
                                                     BUFFER_FRAMES, feed.get(), &opened);
    std::unique_ptr<coreaudio::OutputQueue> queue(opened);
    // Success without a queue is treated as a failure, so the steps below can use the pointer.
    if (status == coreaudio::kOk && !queue) status = coreaudio::kErrorFailed;
    if (status == coreaudio::kOk) feed->attach(queue.get());
    for (int i = 0; status == coreaudio::kOk && i < QUEUE_BUFFERS; ++i) {
        coreaudio::OutputBuffer* buffer = nullptr;
        status = queue->allocateBuffer(BUFFER_FRAMES * sizeof(int16_t), &buffer);
        if (status != coreaudio::kOk) break;
        // The first buffers are pure silence; the sound itself starts with the first buffer that
        // returns to the Feed.
        std::memset(buffer->data, 0, buffer->capacity);
        buffer->byteSize = buffer->capacity;
        status = queue->enqueue(buffer);
    }
    if (status == coreaudio::kOk) status = queue->start();
    if (status != coreaudio::kOk) {
        lastStatus_ = status;
        // The queue goes before the Feed it was opened with, which is freed on return.
        queue.reset();
        return false;
    }
    feed_ = std::move(feed);
    queue_ = std::move(queue);
    return true;
}

void AudioFilePlayer::stop() {
    if (queue_) queue_->stop();
    queue_.reset();
    feed_.reset();
}

bool AudioFilePlayer::isPlaying() const {
    // feed_ is set before queue_ and released after it, so a queue implies a Feed.
    return queue_ && !feed_->done();
}

}  // namespace avfoundation
