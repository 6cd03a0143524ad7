/*
 * Answers the device commands by forwarding them to the media manager, the device registry and two
 * callbacks, converting arguments and results where the shapes differ. Methods that go through
 * manager_ dereference it unchecked, so a caller asks hasMediaManager() first; the registry
 * checks, the configured names and the driver settings work without it.
 */
#include "api/commands/DeviceCommandsMediaHost.h"

#include "audio/notification/NotificationPlayer.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "devicemodel/UniDevice.h"
#include "media/manager/MediaManager.h"

// The registry falls back to the process-wide instance here, so later methods use registry_
// without a null test.
DeviceCommandsMediaHost::DeviceCommandsMediaHost(UniRef<MediaManager> manager,
                                                 UniRef<ArcHandler> archive,
                                                 std::function<CfgParams()> settings,
                                                 std::function<void()> openDriverSettings,
                                                 GlobalDeviceEnumerator* registry)
    : manager_(std::move(manager)),
      archive_(std::move(archive)),
      settings_(std::move(settings)),
      openDriverSettings_(std::move(openDriverSettings)),
      registry_(registry != nullptr ? registry : GlobalDeviceEnumerator::getInstance()) {}

UniStrList DeviceCommandsMediaHost::videoCaptureDevices() {
    return manager_->getVideoCaptureDevices();
}

UniStrList DeviceCommandsMediaHost::audioCaptureDevices() {
    return manager_->getAudioCaptureDevices();
}

UniStrList DeviceCommandsMediaHost::audioPlaybackDevices() {
    return manager_->getAudioPlaybackDevices();
}

// The names are fetched before any class is looked up: that call refreshes the category which the
// registry is then asked about.
std::vector<NotificationDeviceEntry> DeviceCommandsMediaHost::notificationDevices() {
    const UniStrList names = manager_->getNotificationDevices();
    std::vector<NotificationDeviceEntry> entries;
    for (int i = 0; i < names.size(); ++i) {
        const int deviceClass = registry_->getDeviceClassByCategory(
            GlobalDeviceEnumerator::CATEGORY_NOTIFICATION, names.get(i));
        entries.push_back({names.get(i), UniStr(UniDevice::classTypeName(deviceClass))});
    }
    return entries;
}

bool DeviceCommandsMediaHost::formatsUnreliable() {
    return manager_->isNsPerFrameUnreliable();
}

// The manager also reports an aspect ratio, which CaptureFormat has no field for, so it is
// dropped.
bool DeviceCommandsMediaHost::currentFormat(CaptureFormat* format) {
    double aspect = 0;
    return manager_->getCurrentVideoCaptureFormat(&format->width, &format->height, &aspect,
                                                  &format->nsPerFrame, &format->pixelFormat);
}

int DeviceCommandsMediaHost::formatCount() {
    return manager_->getNumVideoCaptureFormats();
}

bool DeviceCommandsMediaHost::formatAt(int index, CaptureFormat* format) {
    return manager_->getVideoCaptureFormat(index, &format->width, &format->height,
                                           &format->nsPerFrame, &format->pixelFormat);
}

// The registry answers with an index; 0 is a valid one, so the test is >= 0 and only a negative
// value means unknown.
bool DeviceCommandsMediaHost::isPlaybackDevice(const UniStr& name) {
    return registry_->getDeviceIndexByClass(UniDevice::CLASS_RENDERER_AUDIO, name) >= 0;
}

bool DeviceCommandsMediaHost::isNotificationDevice(const UniStr& name) {
    return registry_->getDeviceIndexByCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION,
                                               name) >= 0;
}

// Only category 1 is passed on as a notification; any other value plays as ordinary audio.
bool DeviceCommandsMediaHost::playResource(const UniStr& resource, bool loop, const UniStr& device,
                                           int category) {
    const int flags = loop ? NotificationPlayer::FLAG_LOOP : 0;
    return manager_->playResourceOnDevice(resource, flags, archive_.get(), category == 1, device,
                                          UniStr());
}

// Serves both playback families despite the manager method's name, as stopDevice does: one stops
// by resource and device, the other by device alone.
bool DeviceCommandsMediaHost::stopResource(const UniStr& resource, const UniStr& device) {
    return manager_->stopNotification(resource, device);
}

bool DeviceCommandsMediaHost::stopDevice(const UniStr& device) {
    return manager_->stopAudioPlayback(device);
}

// The level is passed on as given, with no range check or scaling here.
void DeviceCommandsMediaHost::setMicLevel(int level) {
    manager_->setMicMixerValue(level);
}

void DeviceCommandsMediaHost::setSpeakerLevel(int level) {
    manager_->setSpeakerMixerValue(level);
}

int DeviceCommandsMediaHost::micLevel() {
    return manager_->getMicMixerValue();
}

int DeviceCommandsMediaHost::speakerLevel() {
    return manager_->getSpeakerMixerValue();
}

// The settings are fetched anew on each call, so a changed device shows up at once. The test is
// needed because calling an empty std::function throws; without settings the name is empty.
UniStr DeviceCommandsMediaHost::configuredMic() {
    return settings_ ? settings_().micDevice : UniStr();
}

UniStr DeviceCommandsMediaHost::configuredSpeaker() {
    return settings_ ? settings_().speakerDevice : UniStr();
}

void DeviceCommandsMediaHost::openDriverSettings() {
    // Without a callback the command does nothing and reports nothing.
    if (openDriverSettings_) openDriverSettings_();
}

bool DeviceCommandsMediaHost::startCapturerVideo() {
    return manager_->startCapturerVideo();
}

bool DeviceCommandsMediaHost::stopCapturerVideo() {
    return manager_->stopCapturerVideo();
}
