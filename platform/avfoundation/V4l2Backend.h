#pragma once

// The cameras of Video4Linux2: every /dev/video* node that captures video
// (VIDIOC_QUERYCAP), its pixel formats (ENUM_FMT), sizes (ENUM_FRAMESIZES)
// and frame intervals (ENUM_FRAMEINTERVALS); S_FMT and S_PARM apply a format
// and a rate; capture streams through memory-mapped buffers on a thread of the
// device's own that polls the node and reports an unplugged device (ENODEV);
// udev's "video4linux" removals report it while it does not capture.
//
// Identity: USB cameras get the unique id "0x" + the eight-hex-digit location
// made from their sysfs port path, a colon and the V4L2 bus_info, and the
// model "UVC Camera VendorID_<vid> ProductID_<pid>" (decimal); other cameras
// use the bus_info and the driver name. V4L2 has no default camera: the first
// listed is the default.

#include <memory>
#include <string>

#include "platform/avfoundation/AVFoundationBackend.h"

namespace avfoundation {

std::unique_ptr<Backend> createV4l2Backend();

class UdevMonitor;

// The capture device over an opened node (the device owns fd from now on).
// With a "video4linux" monitor, the node's removal reports the camera
// unplugged (onDisconnected once, info().connected false) whether or not it
// captures.
std::unique_ptr<CaptureDevice> adoptV4l2Node(int fd, const std::string& path,
                                             const DeviceInfo& identity,
                                             std::shared_ptr<UdevMonitor> presence);

// The pixel-type code of a V4L2 pixel format, 0 for the formats we leave out.
uint32_t pixelTypeFromV4l2(uint32_t v4l2Format);
uint32_t v4l2FromPixelType(uint32_t pixelType);

// The identity of the camera behind one device node ("/dev/video0"), as the
// device list gives it; false with the reason when the node is missing,
// cannot be opened or is not a streaming capture device.
bool identifyCameraNode(const std::string& path, DeviceInfo* info, std::string* error);

}  // namespace avfoundation
