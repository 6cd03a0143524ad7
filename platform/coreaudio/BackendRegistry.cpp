#include <atomic>
#include <mutex>

#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/PulseBackend.h"

namespace coreaudio {

namespace {

std::atomic<Backend*> installedBackend{nullptr};
std::atomic<MusicPlayer*> installedPlayer{nullptr};

}  // namespace

Backend* getBackend() {
    Backend* backend = installedBackend.load(std::memory_order_acquire);
    if (backend != nullptr) return backend;
    static std::unique_ptr<Backend> pulse = createPulseBackend();
    return pulse.get();
}

void setBackend(Backend* backend) { installedBackend.store(backend, std::memory_order_release); }

MusicPlayer* getMusicPlayer() {
    MusicPlayer* player = installedPlayer.load(std::memory_order_acquire);
    if (player != nullptr) return player;
    static std::unique_ptr<MusicPlayer> pulse = createPulseMusicPlayer();
    return pulse.get();
}

void setMusicPlayer(MusicPlayer* player) { installedPlayer.store(player, std::memory_order_release); }

}  // namespace coreaudio
