#pragma once

// The "CoreScreenCapture" notice: the screen grabber posts it after every
// capture, on its grab thread. The preview implements the observer; the
// grabber only knows this interface.

class ScreenCaptureObserver {
public:
    virtual ~ScreenCaptureObserver() = default;
    virtual void onCoreScreenCapture() = 0;
};

// At most one observer; null removes it. The caller keeps ownership and
// removes the observer before destroying it; removal waits for a running
// notice to end.
void setScreenCaptureObserver(ScreenCaptureObserver* observer);
void postCoreScreenCapture();
