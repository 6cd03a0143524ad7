/*
 * Declares the host that serves device commands from a media manager, a resource archive, a
 * settings source and a device registry, all handed over at construction. It keeps no results of
 * its own, so each answer comes from those sources at the time of the call.
 */
#pragma once

#include <functional>

#include "api/commands/DeviceCommandsHost.h"
#include "base/file/ArcHandler.h"
#include "base/object/UniRef.h"
#include "settings/CfgParams.h"

class GlobalDeviceEnumerator;
class MediaManager;

// The device commands' host over the core's media manager and the
// process's device registry. The sounds come from the channel's resource
// archive; the configured devices from the core's settings.
class DeviceCommandsMediaHost : public DeviceCommandsHost {
public:
    // registry null: the process-wide one. manager null: no media manager.
    DeviceCommandsMediaHost(UniRef<MediaManager> manager, UniRef<ArcHandler> archive,
                            std::function<CfgParams()> settings,
                            std::function<void()> openDriverSettings,
                            GlobalDeviceEnumerator* registry = nullptr);

    // manager_ is set only by the constructor, so the answer holds for the host's whole life and
    // one check covers the calls after it.
    bool hasMediaManager() override { return static_cast<bool>(manager_); }
    UniStrList videoCaptureDevices() override;
    UniStrList audioCaptureDevices() override;
    UniStrList audioPlaybackDevices() override;
    std::vector<NotificationDeviceEntry> notificationDevices() override;
    bool formatsUnreliable() override;
    bool currentFormat(CaptureFormat* format) override;
    int formatCount() override;
    bool formatAt(int index, CaptureFormat* format) override;
    bool isPlaybackDevice(const UniStr& name) override;
    bool isNotificationDevice(const UniStr& name) override;
    bool playResource(const UniStr& resource, bool loop, const UniStr& device,
                      int category) override;
    bool stopResource(const UniStr& resource, const UniStr& device) override;
    bool stopDevice(const UniStr& device) override;
    void setMicLevel(int level) override;
    void setSpeakerLevel(int level) override;
    int micLevel() override;
    int speakerLevel() override;
    UniStr configuredMic() override;
    UniStr configuredSpeaker() override;
    void openDriverSettings() override;
    bool startCapturerVideo() override;
    bool stopCapturerVideo() override;

private:
    UniRef<MediaManager> manager_;
    // Used only by playResource, which hands the manager the plain pointer.
    UniRef<ArcHandler> archive_;
    // May be empty; both configured names are then empty texts.
    std::function<CfgParams()> settings_;
    // May be empty as well; opening the driver settings then has no effect.
    std::function<void()> openDriverSettings_;
    // Not owned and, after construction, expected to be non-null; a registry passed in must
    // outlive the host.
    GlobalDeviceEnumerator* registry_;
};
