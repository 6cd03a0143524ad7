#include "platform/coreaudio/pulse/PulseQueue.h"

#include <cstring>

#include "platform/coreaudio/pulse/PulseBackendImpl.h"
#include "platform/coreaudio/pulse/PulseConnection.h"
#include "platform/coreaudio/pulse/PulseLock.h"
#include "platform/coreaudio/pulse/PulseStreams.h"

namespace coreaudio::detail {

int PulseQueue::allocateBuffer(uint32_t bytes, OutputBuffer** buffer) {
    auto owned = std::make_unique<Owned>();
    owned->storage.assign(bytes, 0);
    owned->buffer.data = owned->storage.data();
    owned->buffer.capacity = bytes;
    *buffer = &owned->buffer;
    std::lock_guard<std::mutex> guard(mutex_);
    owned_.push_back(std::move(owned));
    queued_.reserve(owned_.size());
    return kOk;
}

int PulseQueue::enqueue(OutputBuffer* buffer) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (buffer->byteSize > buffer->capacity) return kErrorFailed;
    queued_.push_back(buffer);
    return kOk;
}

int PulseQueue::start() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ != nullptr) return kOk;
    if (!owner_->connect()) return kErrorNoServer;
    PulseConnection& connection = owner_->connection();
    PulseLock lock(connection);
    const pa_sample_spec format = pulseSampleFormat(rate_);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
    stream_ =
        pa_stream_new_with_proplist(connection.context(), "playback", &format, nullptr, properties);
    pa_proplist_free(properties);
    if (stream_ == nullptr) return kErrorFailed;
    pa_stream_set_write_callback(stream_, &PulseQueue::onWrite, this);
    pa_stream_set_underflow_callback(stream_, &PulseQueue::onUnderflow, this);
    pa_stream_set_state_callback(stream_, &PulseQueue::onState, this);
    // Three blocks in the server and its own request size: two blocks
    // underran on a loaded machine, and a request size of one block kept the
    // client's loop busy (about four times the CPU).
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.tlength = frames_ * 2 * 3;
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.prebuf = frames_ * 2;
    const bool followDefault = uid_ == kDefaultOutputUid;
    const int connected =
        pa_stream_connect_playback(stream_, followDefault ? nullptr : uid_.c_str(), &attributes,
                                   PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    if (!pulseStreamReady(stream_, connected, connection)) return kErrorFailed;
    owner_->streamOpened();
    return kOk;
}

int PulseQueue::stop() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ == nullptr) return kOk;
    PulseLock lock(owner_->connection());
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pulseStreamRelease(stream_);
    owner_->streamClosed();
    return kOk;
}

void PulseQueue::onState(pa_stream*, void* self) {
    static_cast<PulseQueue*>(self)->owner_->connection().signal();
}

void PulseQueue::onUnderflow(pa_stream*, void* self) {
    auto* queue = static_cast<PulseQueue*>(self);
    queue->owner_->postOverload(queue->uid_, false);
}

// Writes whole queued buffers while the server asks for data; each buffer
// goes to the owner, who fills it and queues it again, and is then written.
void PulseQueue::onWrite(pa_stream* stream, size_t bytes, void* self) {
    auto* queue = static_cast<PulseQueue*>(self);
    while (bytes > 0) {
        OutputBuffer* buffer = nullptr;
        {
            std::lock_guard<std::mutex> guard(queue->mutex_);
            if (queue->queued_.empty()) return;
            buffer = queue->queued_.front();
            queue->queued_.erase(queue->queued_.begin());
        }
        // Filled just before it is written: the buffers waiting in the queue
        // add no latency to what the owner plays.
        queue->callback_->onBufferDone(buffer);
        if (buffer->byteSize > 0) {
            pa_stream_write(stream, buffer->data, buffer->byteSize, nullptr, 0, PA_SEEK_RELATIVE);
        }
        bytes = bytes > buffer->byteSize ? bytes - buffer->byteSize : 0;
    }
}

}  // namespace coreaudio::detail
