#pragma once

// Cameras coming, going and changing, from udev's "video4linux" events: the
// connection and disconnection notices of the capture devices.

#include <functional>
#include <memory>
#include <string>

namespace avfoundation {

class UdevMonitor;

enum class CameraNotice { Connected, Disconnected, Changed };

// "connected", "disconnected", "changed".
const char* cameraNoticeName(CameraNotice notice);

class CameraPresence {
public:
    // Called on the monitor's thread with each event's kind and device node
    // (empty when udev gives none).
    using Handler = std::function<void(CameraNotice notice, const std::string& node)>;

    // Watches while it lives; without udev it is never called.
    explicit CameraPresence(Handler handler);
    // Returns once no call of the handler runs; none follows.
    ~CameraPresence();
    CameraPresence(const CameraPresence&) = delete;
    CameraPresence& operator=(const CameraPresence&) = delete;

private:
    std::shared_ptr<UdevMonitor> monitor_;
    int watch_ = 0;
};

}  // namespace avfoundation
