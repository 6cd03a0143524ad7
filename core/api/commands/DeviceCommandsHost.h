#pragma once

#include <vector>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

// What the device, playback and level commands ask of the media side: the
// device lists (each beginning with "-", no device), the registry's answers
// about a device name, the camera's scanned formats, the sound players, the
// two mixer levels and the camera capturer. DeviceCommandsMediaHost answers
// over the media manager and the device registry; the tests use fakes.
//
// Threads: called on a channel worker under the channel mutex; the media
// manager and the registry lock what they touch.
struct NotificationDeviceEntry {
    UniStr device;
    UniStr deviceClass;  // UniDevice::classTypeName of its class
};

struct CaptureFormat {
    int width = 0;
    int height = 0;
    int nsPerFrame = 0;
    int pixelFormat = 0;
};

class DeviceCommandsHost {
public:
    virtual ~DeviceCommandsHost() = default;

    // False before the core made its media manager: the lists are empty and
    // the camera commands answer false.
    virtual bool hasMediaManager() = 0;
    virtual UniStrList videoCaptureDevices() = 0;
    virtual UniStrList audioCaptureDevices() = 0;
    virtual UniStrList audioPlaybackDevices() = 0;
    // Refreshes the "Notification" category first.
    virtual std::vector<NotificationDeviceEntry> notificationDevices() = 0;

    virtual bool formatsUnreliable() = 0;
    // False while no camera capturer runs.
    virtual bool currentFormat(CaptureFormat* format) = 0;
    virtual int formatCount() = 0;
    // False for an entry that is not a valid format (format left as it was).
    virtual bool formatAt(int index, CaptureFormat* format) = 0;

    // Whether the registry knows the name as a playback device (class 1), or
    // as a member of the "Notification" category.
    virtual bool isPlaybackDevice(const UniStr& name) = 0;
    virtual bool isNotificationDevice(const UniStr& name) = 0;
    // category 0: a playback device, 1: a notification device.
    virtual bool playResource(const UniStr& resource, bool loop, const UniStr& device,
                              int category) = 0;
    // That resource's players on that device; false when there are none.
    virtual bool stopResource(const UniStr& resource, const UniStr& device) = 0;
    // Every player of the device (of every device for the empty text); false
    // only when a stop failed.
    virtual bool stopDevice(const UniStr& device) = 0;

    // The levels of the microphone and speaker mixer controls; -1 without a
    // control, whose level a set leaves unchanged.
    virtual void setMicLevel(int level) = 0;
    virtual void setSpeakerLevel(int level) = 0;
    virtual int micLevel() = 0;
    virtual int speakerLevel() = 0;
    // The configured devices (the settings' micDevice and speakerDevice).
    virtual UniStr configuredMic() = 0;
    virtual UniStr configuredSpeaker() = 0;

    // Starts the driver-settings thread unless it runs.
    virtual void openDriverSettings() = 0;
    virtual bool startCapturerVideo() = 0;
    virtual bool stopCapturerVideo() = 0;
};
