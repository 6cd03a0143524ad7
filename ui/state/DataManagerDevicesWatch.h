#pragma once

// The state singleton's device watch: what the device choice keeps besides
// its observable members (the audio objects with their listeners, the
// timers, the capture devices' notices). Private to the device code.

#include <functional>
#include <memory>
#include <vector>

#include "platform/coreaudio/AudioObjects.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/state/DataManager.h"

namespace avfoundation {
class CameraPresence;
}

namespace state {

struct DataManager::DeviceWatch {
    explicit DeviceWatch(DataManager& owner);
    // The listeners end here: removing them waits for a call under way.
    ~DeviceWatch();

    // Runs the work on the main queue while the state object lives; any thread.
    void post(std::function<void(DataManager&)> work);
    // Cameras from udev, microphones from the sound server's device list.
    void watchCaptureDevices();

    DataManager& data;
    std::weak_ptr<fnd::ObservableObject*> alive;
    coreaudio::AudioObjects objects;
    std::unique_ptr<fnd::RunLoopTimer> cameraTimer;
    std::vector<std::unique_ptr<fnd::RunLoopTimer>> levelTimers;
    // The volume and mute listeners as installed, so that they are removed
    // also from a device gone meanwhile.
    struct Installed {
        uint32_t object;
        coreaudio::AudioObjectAddress address;
    };
    std::vector<Installed> volumeListeners;
    // The built-in devices whose data source is watched.
    std::vector<uint32_t> dataSourceWatched;
    // The selected camera's suspended flag as last seen.
    bool suspendedSeen = false;
    class InputList;
    std::unique_ptr<InputList> inputs;
    std::unique_ptr<avfoundation::CameraPresence> cameras;
};

}  // namespace state
