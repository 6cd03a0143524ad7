#include "media/manager/NotificationPlayerFactory.h"

#include "audio/notification/NotificationPlayer.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/UniDevice.h"

NotificationPlayer* createNotificationPlayer(ArcHandler* archive, NotificationPlayerHost* host,
                                             const UniStr& resourceName, bool loop,
                                             const UniStr& requestedDeviceName, UniDevice* device) {
    if (device == nullptr) return nullptr;
    switch (device->getDeviceClass()) {
        case UniDevice::CLASS_RENDERER_AUDIO: {
            auto* renderer = dynamic_cast<RendererAudio*>(device);
            if (renderer == nullptr) return nullptr;
            return new NotificationPlayerPCM(archive, host, resourceName, requestedDeviceName,
                                             renderer);
        }
        case UniDevice::CLASS_RESOURCE_PLAYER_AUDIO:
        case UniDevice::CLASS_VIBRATOR:
        case UniDevice::CLASS_RINGER: {
            auto* player = dynamic_cast<ResourcePlayerDevice*>(device);
            if (player == nullptr) return nullptr;
            return new NotificationPlayerResource(archive, host, resourceName, loop ? 1 : 0,
                                                  requestedDeviceName, player);
        }
        default:
            return nullptr;
    }
}
