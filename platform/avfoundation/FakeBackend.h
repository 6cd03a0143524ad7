#pragma once

// A scripted camera back-end for the unit tests: devices with their pixel
// types, formats and frame-rate ranges, configuration failures, and a capture
// thread per started session that reports start and stop and, when a frame is
// loaded, delivers it again and again until the session stops. Tests can also
// hand one frame over from their own thread and unplug a device.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/avfoundation/AVFoundationBackend.h"

namespace avfoundation {

class FakeCaptureDevice;

class FakeBackend : public Backend {
public:
    struct Device {
        DeviceInfo info;
        std::vector<uint32_t> pixelTypes;
        std::vector<DeviceFormat> formats;  // the same list for every pixel type
        int activeFormat = 0;
        std::string openError;    // not empty: opening fails with this text
        std::string lockError;    // not empty: lockForConfiguration fails
        bool reportsStop = true;  // false: the session never reports its stop
    };

    ~FakeBackend() override;
    int listDevices(std::vector<DeviceInfo>* devices, int* defaultIndex) override;
    int openDevice(const std::string& uniqueId, std::unique_ptr<CaptureDevice>* device,
                   std::string* error) override;

    // The most recently opened, still living device with this id, or null.
    FakeCaptureDevice* opened(const std::string& uniqueId);
    void forget(FakeCaptureDevice* device);

    std::vector<Device> devices;
    int defaultIndex = -1;

private:
    std::mutex mutex_;
    std::vector<FakeCaptureDevice*> opened_;
};

// A frame with storage of its own: the planes and base point into bytes.
struct FakeFrame {
    CapturedFrame frame;
    std::vector<uint8_t> bytes;
    // Packed: height rows of bytesPerRow, each row's first width*bytesPerPixel
    // bytes made by pattern(row, column).
    static FakeFrame packed(uint32_t pixelType, int width, int height, int bytesPerRow,
                            int bytesPerPixel);
    // NV12: the Y plane, then gap bytes, then the interleaved chroma plane;
    // both planes with the given stride.
    static FakeFrame nv12(int width, int height, int bytesPerRow, int gap);
    // The byte the fake frames carry at (row, column) of a plane.
    static uint8_t pattern(int plane, int row, int column) {
        return static_cast<uint8_t>(plane * 50 + row * 7 + column * 3);
    }
};

class FakeCaptureDevice : public CaptureDevice {
public:
    FakeCaptureDevice(FakeBackend* owner, const FakeBackend::Device& script);
    ~FakeCaptureDevice() override;

    DeviceInfo info() override;
    void setDelegate(SessionDelegate* delegate) override;
    std::vector<uint32_t> availablePixelTypes() override;
    std::vector<DeviceFormat> formats(uint32_t pixelType) override;
    int activeFormatIndex(uint32_t pixelType) override;
    int lockForConfiguration(std::string* error) override;
    void unlockForConfiguration() override;
    int setActiveFormat(uint32_t pixelType, int index) override;
    int setActiveFrameDuration(int64_t durationNs) override;
    int setOutputSettings(uint32_t pixelType, int width, int height) override;
    int startRunning() override;
    void stopRunning() override;

    // Delivers frames on the capture thread while the session runs; load
    // before startRunning.
    void loadFrame(const FakeFrame& frame);
    // Hands one frame to the delegate from the caller's thread.
    void deliver(const CapturedFrame& frame);
    void unplug();

    std::atomic<int> locks{0}, unlocks{0}, starts{0}, stops{0}, framesDelivered{0};
    std::atomic<int64_t> frameDurationNs{0};
    std::atomic<uint32_t> outputPixelType{0};
    std::atomic<int> outputWidth{0}, outputHeight{0}, activeIndex{-1};

private:
    void captureLoop();
    void joinThread();

    FakeBackend* owner_;
    FakeBackend::Device script_;
    std::mutex delegateMutex_;  // held while any notice runs
    SessionDelegate* delegate_ = nullptr;
    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool running_ = false;
    FakeFrame loaded_;
    bool hasFrame_ = false;
    std::thread thread_;
};

}  // namespace avfoundation
