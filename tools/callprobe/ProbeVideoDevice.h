#pragma once

// A camera (a V4L2 node through CapturerVideoAVF) or the X screen (through
// CapturerVideoScreenGrabberFullOSX) as the probe's video source instead of
// the test pattern. Each captured image is converted to I420 and fitted into
// the sending size (aspect ratio kept, black bars); the H.264 front-end pulls
// the newest picture at its own rate, so a slow device has its last picture
// repeated and a fast one has pictures left out.
//
// Threads: the device's capture thread converts (onCaptured) and swaps the
// newest picture in under mutex_; the encoder's thread copies it out
// (getFrame); open and close run on the controlling thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/video/FrameProducer.h"
#include "devicemodel/DeviceListeners.h"

class CapturerVideo;
class DecoderMJPEG;

namespace callprobe {

// What the device gave.
struct VideoSourceReport {
    std::string description;  // "camera /dev/video0 (name) 640x480 YUY2", "screen :91 1366x768"
    int captured = 0;         // images the device delivered
    int refused = 0;          // of those, images that could not be converted
    double capturedFps = 0.0;
    int pulled = 0;     // pictures the front-end took
    int pulledNew = 0;  // of those, not a repeat of the one before
};

class ProbeVideoDevice : public FrameProducer, public ListenerCapturer {
public:
    // The camera with this unique id in the camera back-end's list; label
    // names it in the description and the errors.
    static ProbeVideoDevice* openCameraById(const std::string& uniqueId, const std::string& name,
                                            const std::string& label, int width, int height,
                                            double fps, std::string* error);
    static ProbeVideoDevice* openScreen(int width, int height, double fps, std::string* error);

    // Stops the capture; no image arrives after it returns.
    void close();
    VideoSourceReport report();

    // FrameProducer
    int getSupportedPixelFormats() override;
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }

    // ListenerCapturer
    void onCaptured(Capturer* capturer, void* data, int byteCount) override;

private:
    ProbeVideoDevice(int width, int height);
    ~ProbeVideoDevice() override;
    bool startCapture(CapturerVideo* capturer, std::string* error);
    // The image as I420 at its own even size in i420_; false for a size or
    // format we cannot take.
    bool toI420(const uint8_t* data, int byteCount, int pixelFormat, int width, int height,
                int* evenWidth, int* evenHeight);

    const int width_;
    const int height_;
    CapturerVideo* capturer_ = nullptr;
    bool screen_ = false;
    // The camera's format, fixed before capture starts (the capturer's own
    // getters take its lock, which its capture thread must not wait for).
    int cameraFormat_ = 0;
    int cameraWidth_ = 0;
    int cameraHeight_ = 0;
    std::string description_;
    // Capture thread only.
    std::unique_ptr<DecoderMJPEG> mjpeg_;
    std::vector<uint8_t> i420_;
    std::vector<uint8_t> scratch_;
    // Shared with the encoder's thread.
    std::mutex mutex_;
    std::vector<uint8_t> newest_;
    bool fresh_ = false;
    int captured_ = 0;
    int refused_ = 0;
    int converted_ = 0;
    int pulled_ = 0;
    int pulledNew_ = 0;
    std::chrono::steady_clock::time_point firstCapture_{};
    std::chrono::steady_clock::time_point lastCapture_{};
};

}  // namespace callprobe
