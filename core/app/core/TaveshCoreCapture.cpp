// The core object's camera-format and capture-device operations: the
// format the lines' people video is told (the camera's while it runs, or
// "not known" while the screen is shared in its place) and the tests of the
// selected microphone and camera.

#include "app/core/LineReference.h"
#include "app/core/TaveshCore.h"
#include "callcontrol/medium/TlcMedium.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaManager.h"

CoreCaptureFormat TaveshCore::getVideoCaptureFormatToHand(bool useCurrent) const {
    CoreCaptureFormat format;
    if (!useCurrent) return format;
    const UniRef<MediaManager> media = getMediaManager();
    if (!media) return format;
    CoreCaptureFormat current;
    int nsPerFrame = 0;
    if (media->getCurrentVideoCaptureFormat(&current.width, &current.height, &current.pixelRatio,
                                            &nsPerFrame, &current.pixelFormat))
        format = current;
    return format;
}

int TaveshCore::updateVideoCaptureFormat(int line, bool useCurrent) {
    const CoreCaptureFormat format = getVideoCaptureFormatToHand(useCurrent);
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    const int count = getNumLines();
    int handed = 0;
    for (int index = line < 0 ? 0 : line; index < (line < 0 ? count : line + 1); ++index) {
        handed += line_reference::withMediumHandler(
            lines.get(), index, TlcMedium::VIDEO, 0, [&](MediumHandler& handler) {
                auto* video = dynamic_cast<MediumHandlerV*>(&handler);
                if (video == nullptr) return 0;
                video->setCameraResolution(format.width, format.height, format.pixelRatio);
                return 1;
            });
    }
    return handed;
}

int TaveshCore::checkAudioCaptureDevice() const {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->isAudioCaptureDeviceWorking() ? 1 : 0;
}

int TaveshCore::checkVideoCaptureDevice() const {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->isVideoCaptureDeviceWorking() ? 1 : 0;
}
