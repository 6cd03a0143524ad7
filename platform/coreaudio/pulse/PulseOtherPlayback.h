#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/pulse/PulseConnection.h"

namespace coreaudio::detail {

// The other applications' playback streams: sink inputs of other clients
// whose media role is neither "phone" (calls, ours included) nor "event"
// (notification sounds). Used by the ducking thread alone.
class PulseOtherPlayback : public OtherPlayback {
public:
    ~PulseOtherPlayback() override;

    int listStreams(std::vector<PlaybackStream>* streams) override;
    int setStreamVolumes(uint32_t id, const std::vector<uint32_t>& volumes) override;
    int setStreamMute(uint32_t id, bool muted) override;
    // Reads module-stream-restore's entry and writes it back with the given
    // volumes and mute, keeping its channel map and device.
    int setRememberedState(const std::string& restoreKey, const std::vector<uint32_t>& volumes,
                           bool muted) override;

private:
    // Set on every sink input by module-stream-restore: the name of its
    // group's entry.
    static constexpr const char* kRestoreKeyProperty = "module-stream-restore.id";

    std::mutex mutex_;
    PulseConnection connection_;
};

}  // namespace coreaudio::detail
