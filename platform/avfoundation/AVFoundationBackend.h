#pragma once

// The camera services the camera capturer is written against: the device list
// (unique id, name, model, transport, state flags, the default device), the
// pixel types a device can deliver, its formats (sizes with frame-rate ranges)
// for one pixel type, the active format and frame duration, and a capture
// session that calls back with each frame (planes and strides), its start and
// stop notices, run-time errors and the device's disconnection.
//
// Two back-ends serve it: V4l2Backend (Video4Linux2 ioctls with memory-mapped
// streaming on a capture thread of its own) and FakeBackend (scripted devices
// and frames for the unit tests). Every operation answers a status: 0 for
// success, any other value is an error code of the back-end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace avfoundation {

constexpr int kOk = 0;
constexpr int kErrorNoDevice = -60;     // no device with that unique id, or it has gone
constexpr int kErrorBusy = -61;         // the device is locked or in use
constexpr int kErrorFailed = -62;       // the driver refused the request
constexpr int kErrorBadArgument = -63;  // an index or value outside what the device lists

// Four-character codes, first character in the top byte.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr uint32_t kTransportUSB = fourCC("usb ");
constexpr uint32_t kTransportVirtual = fourCC("virt");
constexpr uint32_t kTransportBuiltIn = fourCC("bltn");

// The pixel-type codes the device's V4L2 formats are reported as.
constexpr uint32_t kPixelTypeUYVY = fourCC("2vuy");
constexpr uint32_t kPixelTypeYUY2 = fourCC("yuvs");
constexpr uint32_t kPixelTypeNV12 = fourCC("420v");
constexpr uint32_t kPixelTypeMJPG = fourCC("dmb1");

struct DeviceInfo {
    std::string uniqueId;
    std::string localizedName;
    std::string modelId;
    uint32_t transportType = 0;
    bool connected = true;
    bool suspended = false;
    bool inUseByAnotherApplication = false;
};

struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    int64_t minFrameDurationNs = 0;  // the duration of the fastest rate
    bool operator==(const FrameRateRange&) const = default;
};

struct DeviceFormat {
    int width = 0;
    int height = 0;
    std::vector<FrameRateRange> frameRateRanges;
    bool operator==(const DeviceFormat&) const = default;
};

// One captured image, valid during the delegate's call only. Planar images
// give their planes; packed ones the base, size and stride; compressed ones
// (MJPG) their bytes in base/dataSize.
struct FramePlane {
    const uint8_t* base = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
};

struct CapturedFrame {
    static constexpr int kMaxPlanes = 3;
    bool valid = true;
    bool ready = true;
    uint32_t pixelType = 0;
    bool planar = false;
    int planeCount = 0;
    FramePlane planes[kMaxPlanes];
    const uint8_t* base = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    size_t dataSize = 0;
};

// The capture session's notices. Called on the back-end's capture thread,
// never two at once for one device, and never after setDelegate(nullptr) has
// returned.
class SessionDelegate {
public:
    virtual ~SessionDelegate() = default;
    virtual void onFrame(const CapturedFrame& frame) = 0;
    virtual void onSessionError(const std::string& description, const std::string& reason) = 0;
    virtual void onSessionStart() = 0;
    virtual void onSessionStop() = 0;
    virtual void onDisconnected() = 0;
};

// One opened camera and its capture session.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;  // stops the session; no notice after it

    virtual DeviceInfo info() = 0;
    // The delegate is swapped under the lock the callbacks run under, so after
    // setDelegate(nullptr) returns no callback reaches the old delegate.
    virtual void setDelegate(SessionDelegate* delegate) = 0;
    // The types the output can deliver, in the device's order.
    virtual std::vector<uint32_t> availablePixelTypes() = 0;
    // The device's formats for one pixel type, in the device's order.
    virtual std::vector<DeviceFormat> formats(uint32_t pixelType) = 0;
    // Index into formats(pixelType) of the format in use, -1 when unknown.
    virtual int activeFormatIndex(uint32_t pixelType) = 0;
    virtual int lockForConfiguration(std::string* error) = 0;
    virtual void unlockForConfiguration() = 0;
    virtual int setActiveFormat(uint32_t pixelType, int index) = 0;
    // Both the minimum and maximum frame duration of the active format.
    virtual int setActiveFrameDuration(int64_t durationNs) = 0;
    // The pixel type and size the session's output delivers.
    virtual int setOutputSettings(uint32_t pixelType, int width, int height) = 0;
    // Starts capture; onSessionStart follows on the capture thread.
    virtual int startRunning() = 0;
    // Asks capture to stop and returns; onSessionStop follows on the capture
    // thread once the session has stopped.
    virtual void stopRunning() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // The cameras in the system's order, and the position of the default one
    // (-1 when there is none).
    virtual int listDevices(std::vector<DeviceInfo>* devices, int* defaultIndex) = 0;
    // kErrorNoDevice when no listed device has the id; error gets the text.
    virtual int openDevice(const std::string& uniqueId, std::unique_ptr<CaptureDevice>* device,
                           std::string* error) = 0;
};

// The process-wide back-end: the one installed with setBackend, else the
// V4L2 back-end. The caller keeps ownership of an installed back-end and
// removes it (nullptr) before destroying it.
Backend* getBackend();
void setBackend(Backend* backend);

// A 32-bit USB location id made from a sysfs port path ("1-1.4"): the bus in
// the top byte, then one nibble per port, first port first. 0 for a path that
// is not a USB port path or has more ports than fit.
uint32_t usbLocationFromPortPath(const std::string& portPath);

}  // namespace avfoundation
