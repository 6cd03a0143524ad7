#pragma once

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"

namespace coreaudio::detail {

class PulseBackendImpl;

// A record stream delivering framesPerCallback frames per callback, on a
// delivery thread of its own paced like a device: a source that hands over
// large chunks (PulseAudio's sine source sends about 370 ms at once) still
// reaches the owner one block per block period, with up to kBurstBlocks
// released at once to catch up; what arrives flows through at once otherwise.
class PulseInput : public InputStream {
public:
    static constexpr int kBurstBlocks = 4;
    static constexpr int kFifoBlocks = 100;  // 2 s of 20-ms blocks; older audio is dropped

    PulseInput(PulseBackendImpl* owner, std::string uid, double rate, uint32_t frames,
               InputCallback* callback)
        : owner_(owner),
          uid_(std::move(uid)),
          rate_(rate),
          frames_(frames),
          callback_(callback),
          block_(frames, 0),
          fifo_(static_cast<size_t>(frames) * kFifoBlocks, 0) {}
    ~PulseInput() override { stop(); }
    int start() override;
    int stop() override;

private:
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onOverflow(pa_stream* stream, void* self);
    static void onState(pa_stream* stream, void* self);
    void push(const int16_t* samples, size_t count);  // null: silence
    void deliver();

    PulseBackendImpl* owner_;
    std::string uid_;
    double rate_;
    uint32_t frames_;
    InputCallback* callback_;
    std::vector<int16_t> block_;
    std::vector<int16_t> fifo_;
    size_t head_ = 0;   // oldest sample
    size_t count_ = 0;  // samples held
    std::mutex fifoMutex_;
    std::condition_variable fifoReady_;
    bool delivering_ = false;
    std::thread delivery_;
    pa_stream* stream_ = nullptr;
};

}  // namespace coreaudio::detail
