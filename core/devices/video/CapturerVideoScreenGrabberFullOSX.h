#pragma once

// The screen grabber over X11 (platform/coregraphics: XShmGetImage of the
// root window, XQueryPointer). Full-screen sharing leaves out this process's
// own windows by blanking their rectangles (black); sharing a window sends
// only that window, with every window stacked above it blanked.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/object/UniRef.h"
#include "devices/video/CapturerVideoScreenGrabber.h"

class UniImgBuffer;

namespace coregraphics {
class ScreenSource;
}

class CapturerVideoScreenGrabberFullOSX : public CapturerVideoScreenGrabber {
public:
    static constexpr const char* kLoggerName = "libquenbitmm.CapturerVideoScreenGrabber.OSX";
    CapturerVideoScreenGrabberFullOSX();
    ~CapturerVideoScreenGrabberFullOSX() override;
    const char* getClassName() override { return "CapturerVideoScreenGrabberFullOSX"; }

    // The preview's copy of a grabbed image (RGB24, bottom-up), taken out of
    // the process-wide slot; empty when the slot is empty.
    static UniRef<UniImgBuffer> takeGrabbedImage();

protected:
    bool grabImage(uint64_t windowHandle) override;
    bool getPointerPosition(int* x, int* y) override;

private:
    std::unique_ptr<coregraphics::ScreenSource> source_;
    bool openFailed_ = false;
    std::vector<uint8_t> padded_;  // an odd size's last column or row with its padding
};
