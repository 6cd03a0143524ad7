/*
 * Records 16-bit mono audio from a PulseAudio source and hands it on in blocks of a fixed size.
 * The read callback, on the main loop's thread, pushes samples into a ring buffer; a second thread
 * takes whole blocks out and calls the client at a limited pace. The ring's mutex covers its
 * indices and the running flag, while the owner's mutex serialises start() and stop(). The
 * client's callback runs without the ring's mutex, so a slow client does not hold up the loop's
 * thread.
 */
#include "platform/coreaudio/pulse/PulseInput.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/coreaudio/pulse/PulseBackendImpl.h"
#include "platform/coreaudio/pulse/PulseConnection.h"
#include "platform/coreaudio/pulse/PulseLock.h"
#include "platform/coreaudio/pulse/PulseStreams.h"

namespace coreaudio::detail {

int PulseInput::start() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ != nullptr) return kOk;
    if (!owner_->connect()) return kErrorNoServer;
    PulseConnection& connection = owner_->connection();
    PulseLock lock(connection);
    const pa_sample_spec format = pulseSampleFormat(rate_);
    stream_ = pa_stream_new(connection.context(), "capture", &format, nullptr);
    if (stream_ == nullptr) return kErrorFailed;
    {
        // Emptied before the stream connects, not once it is ready: the
        // read callback runs while the connection is awaited, and a source
        // may hand over its first seconds in that one burst (the sine source
        // does, then nothing until they have played).
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        head_ = 0;
        count_ = 0;
    }
    pa_stream_set_read_callback(stream_, &PulseInput::onRead, this);
    pa_stream_set_overflow_callback(stream_, &PulseInput::onOverflow, this);
    pa_stream_set_state_callback(stream_, &PulseInput::onState, this);
    pa_buffer_attr attributes;
    // All bits set is PulseAudio's mark for "server's choice"; only the fragment size is then
    // given, in bytes: 320 frames make 640.
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = frames_ * 2;
    const bool followDefault = uid_ == kDefaultInputUid;
    // A null device name leaves the choice of source to the server.
    const int connected = pa_stream_connect_record(stream_, followDefault ? nullptr : uid_.c_str(),
                                                   &attributes, PA_STREAM_ADJUST_LATENCY);
    // On failure the helper has already released the stream and set stream_ to null, so a later
    // start() begins afresh.
    if (!pulseStreamReady(stream_, connected, connection)) return kErrorFailed;
    owner_->streamOpened();
    {
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        // Set before the thread exists, since deliver() returns as soon as it sees false.
        delivering_ = true;
    }
    delivery_ = std::thread([this] { deliver(); });
    return kOk;
}

// With the loop's lock held no read callback runs; after the disconnect none
// will; the delivery thread ends before stop() returns.
int PulseInput::stop() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ == nullptr) return kOk;
    {
        PulseLock lock(owner_->connection());
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pulseStreamRelease(stream_);
    }
    owner_->streamClosed();
    {
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        // Changed under the mutex so that it cannot fall between deliver()'s test and its wait,
        // where the wake-up would be missed. Samples still in the ring are not delivered.
        delivering_ = false;
    }
    fifoReady_.notify_all();
    if (delivery_.joinable()) delivery_.join();
    return kOk;
}

void PulseInput::push(const int16_t* samples, size_t count) {
    bool dropped = false;
    {
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        const size_t capacity = fifo_.size();
        for (size_t i = 0; i < count; ++i) {
            if (count_ == capacity) {  // full: the oldest sample goes
                head_ = (head_ + 1) % capacity;
                --count_;
                dropped = true;
            }
            // The write position is head_ + count_, wrapped. In a full ring the step above has
            // just freed that very slot.
            fifo_[(head_ + count_) % capacity] = samples != nullptr ? samples[i] : 0;
            ++count_;
        }
    }
    fifoReady_.notify_all();
    // Posted after the mutex is released, and once per call however many samples were lost.
    if (dropped) owner_->postOverload(uid_, true);
}

void PulseInput::deliver() {
    using Clock = std::chrono::steady_clock;
    // The length of a block: 320 frames at 16000 Hz give 20000 microseconds.
    const auto period = std::chrono::microseconds(static_cast<long>(frames_ * 1e6 / rate_));
    double tokens = kBurstBlocks;
    auto last = Clock::now();
    std::unique_lock<std::mutex> fifo(fifoMutex_);
    while (true) {
        const auto now = Clock::now();
        // One token pays for one block and one accrues per period, up to kBurstBlocks. After a
        // long silence four blocks may go at once, and the next ones wait for their period.
        tokens = std::min<double>(kBurstBlocks,
                                  tokens + std::chrono::duration<double>(now - last) / period);
        last = now;
        if (!delivering_) return;
        if (count_ < frames_) {
            fifoReady_.wait(fifo);
            continue;
        }
        if (tokens < 1) {
            // Sleeps for the missing part of a token: at 0.25 tokens and a 20 ms period, 15 ms.
            // New samples may wake it sooner, and the loop then works everything out again.
            fifoReady_.wait_for(fifo, period * (1 - tokens));
            continue;
        }
        tokens -= 1;
        const size_t capacity = fifo_.size();
        // Copied out under the mutex, because push() may overwrite these slots once count_ drops.
        // With a capacity of 32000, a block of 320 from 31900 wraps and leaves head_ at 220.
        for (uint32_t i = 0; i < frames_; ++i) block_[i] = fifo_[(head_ + i) % capacity];
        head_ = (head_ + frames_) % capacity;
        count_ -= frames_;
        fifo.unlock();
        callback_->onInput(block_.data(), static_cast<int>(frames_));
        fifo.lock();
    }
}

void PulseInput::onState(pa_stream*, void* self) {
    static_cast<PulseInput*>(self)->owner_->connection().signal();
}

void PulseInput::onOverflow(pa_stream*, void* self) {
    auto* input = static_cast<PulseInput*>(self);
    input->owner_->postOverload(input->uid_, true);
}

void PulseInput::onRead(pa_stream* stream, size_t, void* self) {
    auto* input = static_cast<PulseInput*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        // Zero bytes means nothing was peeked, so there is nothing to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        input->push(static_cast<const int16_t*>(data), bytes / 2);  // a hole (null) is silence
        // The peeked memory is valid only until this call; push() has copied it by then.
        pa_stream_drop(stream);
    }
}

}  // namespace coreaudio::detail
