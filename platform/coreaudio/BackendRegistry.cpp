#include <atomic>
#include <memory>
#include <mutex>

#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/PulseBackend.h"

namespace coreaudio {

namespace {

std::atomic<Backend*> installedBackend{nullptr};
std::atomic<OtherPlayback*> installedPlayback{nullptr};

// The PulseAudio objects created on first use. One object for both, so that
// whatever is constructed after its first use (the ducking's instance, which
// asks for it in its constructor) is destroyed before it at exit.
class PulseServices {
public:
    ~PulseServices() { close(); }

    Backend* backend() {
        Backend* created = backendView_.load(std::memory_order_acquire);
        if (created != nullptr) return created;
        std::lock_guard<std::mutex> guard(mutex_);
        if (backend_ == nullptr) backend_ = createPulseBackend();
        backendView_.store(backend_.get(), std::memory_order_release);
        return backend_.get();
    }

    OtherPlayback* playback() {
        OtherPlayback* created = playbackView_.load(std::memory_order_acquire);
        if (created != nullptr) return created;
        std::lock_guard<std::mutex> guard(mutex_);
        if (playback_ == nullptr) playback_ = createPulseOtherPlayback();
        playbackView_.store(playback_.get(), std::memory_order_release);
        return playback_.get();
    }

    // The playback first: the ducking may still have asked it for a stream
    // list while the devices closed.
    void close() {
        std::unique_ptr<OtherPlayback> playback;
        std::unique_ptr<Backend> backend;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            playbackView_.store(nullptr, std::memory_order_release);
            backendView_.store(nullptr, std::memory_order_release);
            playback = std::move(playback_);
            backend = std::move(backend_);
        }
        playback.reset();
        backend.reset();
    }

private:
    std::mutex mutex_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<OtherPlayback> playback_;
    std::atomic<Backend*> backendView_{nullptr};
    std::atomic<OtherPlayback*> playbackView_{nullptr};
};

PulseServices& pulseServices() {
    static PulseServices services;
    return services;
}

}  // namespace

Backend* getBackend() {
    PulseServices& services = pulseServices();
    Backend* backend = installedBackend.load(std::memory_order_acquire);
    return backend != nullptr ? backend : services.backend();
}

void setBackend(Backend* backend) {
    installedBackend.store(backend, std::memory_order_release);
}

// Every look-up constructs the services first, an object installed or not: a
// static whose constructor looks one up is then destroyed before them at exit.
OtherPlayback* getOtherPlayback() {
    PulseServices& services = pulseServices();
    OtherPlayback* playback = installedPlayback.load(std::memory_order_acquire);
    return playback != nullptr ? playback : services.playback();
}

void setOtherPlayback(OtherPlayback* playback) {
    installedPlayback.store(playback, std::memory_order_release);
}

void closeServices() {
    pulseServices().close();
}

}  // namespace coreaudio
