#include "calls/controls/CallCameraSource.h"

#include "devicemodel/CapturerVideo.h"
#include "media/manager/MediaManager.h"

bool MediaManagerCameraSource::currentCamera(UniStr& text, UniRef<PTZInterface>& ptz) {
    if (manager_ == nullptr) return false;
    const UniRef<CapturerVideo> camera = manager_->getCapturerVideo();
    if (!camera) return false;
    text = camera->toString();
    ptz = camera->getPTZInterface();
    return true;
}
