#include "media/manager/DeviceFallbacks.h"

#include "audio/mixer/MixerAudio.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/CapturerVideo.h"

UniRef<CapturerAudio> DeviceFallbacks::microphone(const UniStr& name, bool fallback) {
    UniRef<CapturerAudio> device;
    const int index = registry_->getDeviceIndexByClass(DEVICE_CAPTURE, name);
    if (index < 0) {
        logger_->warn("Cannot get index of last selected audio capture device");
    } else {
        logger_->info("DSE Index of last selected audio capture device = %d", index);
        device =
            uniDeviceAs<CapturerAudio>(registry_->createDeviceAtByClass(DEVICE_CAPTURE, index));
    }
    if (fallback && (!device || !device->isOpen())) {
        logger_->warn("Cannot find audio capture device %s.", name.c_str());
        device = firstOpenMicrophone();
    }
    if (!device || !device->isOpen()) {
        logger_->error("System has no working audio capture device available. Giving up");
        return nullptr;
    }
    const int used = registry_->getDeviceIndexByClass(DEVICE_CAPTURE, device->getDeviceName());
    if (used >= 0) {
        logger_->info("Index of last selected audio capture device = %d", used);
    } else {
        logger_->warn("Cannot get index of audio capture device");
    }
    return device;
}

UniRef<CapturerAudio> DeviceFallbacks::firstOpenMicrophone() {
    const int count = registry_->getDeviceNamesByClass(DEVICE_CAPTURE).size();
    for (int i = 0; i < count; ++i) {
        UniRef<CapturerAudio> device =
            uniDeviceAs<CapturerAudio>(registry_->createDeviceAtByClass(DEVICE_CAPTURE, i));
        if (device && device->isOpen()) {
            logger_->warn(
                "There is a problem with the current audio capture device. Falling back to first "
                "available device: \"%s\"",
                device->getDeviceName().c_str());
            return device;
        }
    }
    logger_->error(
        "Could not find a working audio capture device. Desperate fallback to default. Expect "
        "problems");
    return uniDeviceAs<CapturerAudio>(registry_->createDeviceAtByClass(DEVICE_CAPTURE, 0));
}

UniRef<MixerAudio> DeviceFallbacks::mixerOf(int mixerKind, const UniStr& deviceName,
                                            const char* side) {
    logger_->info("Initializing %s mixer", side);
    UniRef<MixerAudio> mixer =
        uniDeviceAs<MixerAudio>(registry_->createDeviceByClass(mixerKind, deviceName));
    if (!mixer) {
        logger_->warn(
            "%s mixer not found by its device name. Falling back to the first mixer available",
            side);
        mixer = uniDeviceAs<MixerAudio>(registry_->createDeviceAtByClass(mixerKind, 0));
    }
    if (!mixer) {
        logger_->warn("Cannot find default %s mixer", side);
        return nullptr;
    }
    logger_->info("%s", mixer->toString(false).c_str());
    return mixer;
}

DeviceFallbacks::PlaybackChoice DeviceFallbacks::playbackName(const UniStr& name, bool fallback) {
    PlaybackChoice choice;
    if (registry_->getDeviceIndexByClass(DEVICE_PLAYBACK, name) >= 0) {
        choice.name = name;
        choice.exact = true;
        return choice;
    }
    logger_->warn("Cannot get index of audio conference playback device \"%s\"", name.c_str());
    const UniStrList names = registry_->getDeviceNamesByClass(DEVICE_PLAYBACK);
    if (fallback && !names.isEmpty()) {
        choice.name = names.get(0);
        logger_->warn("Falling back to first available audio playback device: \"%s\"",
                      choice.name.c_str());
    }
    return choice;
}

UniRef<RendererAudio> DeviceFallbacks::speaker(const UniStr& name, bool fallback) {
    UniRef<RendererAudio> renderer =
        uniDeviceAs<RendererAudio>(registry_->createDeviceByClass(DEVICE_PLAYBACK, name));
    if (renderer) return renderer;
    logger_->warn("Failed to create audio renderer for currently selected device \"%s\"",
                  name.c_str());
    if (fallback)
        renderer = uniDeviceAs<RendererAudio>(registry_->createDeviceAtByClass(DEVICE_PLAYBACK, 0));
    if (!renderer) logger_->error("Failed to create audio renderer");
    return renderer;
}

UniStr DeviceFallbacks::otherSpeaker(const UniStr& name) {
    registry_->refreshClass(DEVICE_PLAYBACK);
    registry_->refreshClass(DEVICE_PLAYBACK_MIXER);
    const UniStrList devices = registry_->getDeviceNamesByClass(DEVICE_PLAYBACK);
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.get(i) != name) return devices.get(i);
    }
    return UniStr();
}

UniRef<CapturerVideo> DeviceFallbacks::camera(const UniStr& name, bool fallback) {
    const UniStrList names = registry_->getDeviceNamesByClass(DEVICE_CAMERA);
    if (names.isEmpty()) return nullptr;
    UniRef<CapturerVideo> camera;
    if (!name.isEmpty())
        camera = uniDeviceAs<CapturerVideo>(registry_->createDeviceByClass(DEVICE_CAMERA, name));
    if (fallback && (!camera || !camera->isOpen())) {
        for (int i = 0; i < names.size(); ++i) {
            camera = uniDeviceAs<CapturerVideo>(registry_->createDeviceAtByClass(DEVICE_CAMERA, i));
            if (camera && camera->isOpen()) break;
            logger_->warn("Create an invalid capturer device (%s).",
                          camera ? camera->getDeviceName().c_str() : "NULL");
        }
    }
    if (!camera) {
        logger_->error("Capture device is not present.");
        return nullptr;
    }
    if (!camera->isOpen()) {
        logger_->warn("Capture device (%s) is available but initialization failed.",
                      camera->getDeviceName().c_str());
    }
    return camera;
}
