#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"

namespace coreaudio::detail {

class PulseBackendImpl;

// A playback stream fed from a queue of buffers: each buffer written to the
// server goes back to the owner to be filled again.
class PulseQueue : public OutputQueue {
public:
    PulseQueue(PulseBackendImpl* owner, std::string uid, double rate, uint32_t frames,
               OutputCallback* callback)
        : owner_(owner), uid_(std::move(uid)), rate_(rate), frames_(frames), callback_(callback) {}
    ~PulseQueue() override { stop(); }
    int allocateBuffer(uint32_t bytes, OutputBuffer** buffer) override;
    int enqueue(OutputBuffer* buffer) override;
    int start() override;
    int stop() override;

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onState(pa_stream* stream, void* self);

    struct Owned {
        OutputBuffer buffer;
        std::vector<uint8_t> storage;
    };
    PulseBackendImpl* owner_;
    std::string uid_;
    double rate_;
    uint32_t frames_;
    OutputCallback* callback_;
    std::mutex mutex_;  // guards the queue; never held across a server call
    std::vector<std::unique_ptr<Owned>> owned_;
    std::vector<OutputBuffer*> queued_;
    pa_stream* stream_ = nullptr;
};

}  // namespace coreaudio::detail
