#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "devicemodel/CameraControls.h"

class MediaManager;

// Where the far end's camera commands find this side's camera: the media
// manager's current camera capturer and its pan-tilt-zoom control.
class CallCameraSource {
public:
    virtual ~CallCameraSource() = default;

    // False when no camera captures now. Otherwise text receives the camera's
    // description and ptz its control, left empty when the camera has none.
    virtual bool currentCamera(UniStr& text, UniRef<PTZInterface>& ptz) = 0;
};

// The camera capturer of a media manager (not counted; it outlives the calls).
class MediaManagerCameraSource : public CallCameraSource {
public:
    explicit MediaManagerCameraSource(MediaManager* manager) : manager_(manager) {}

    bool currentCamera(UniStr& text, UniRef<PTZInterface>& ptz) override;

private:
    MediaManager* manager_;
};
