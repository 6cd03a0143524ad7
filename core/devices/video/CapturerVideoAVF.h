#pragma once

// The camera capturer. On Linux the camera service behind it is Video4Linux2
// (platform/avfoundation's V4L2 back-end): one capture session per camera,
// frames handed to the listeners on the session's capture thread as one
// packed image of the current format. MJPG modes are listed as MJPG and their
// frames handed over as they come (one JPEG picture each): the listener
// decodes them, so a frame nobody shows is never decoded.
//
// Threads and lifetime: public operations take the capturer's mutex; the
// frame path (capture thread) takes none and reads the state and format
// without it. The delegate's notices run under the back-end's delegate lock,
// so the destructor, after stopping, detaches the delegate (which waits for a
// running notice to end) before any member goes: no frame reaches a capturer
// being destroyed, from whichever thread it is destroyed. The size and pixel
// format getters take no lock either: listeners call them on the capture
// thread while a control thread may hold the mutex, waiting for that very
// thread to report the session's stop.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread/UniSyncEvent.h"
#include "devicemodel/CapturerVideo.h"
#include "platform/avfoundation/AVFoundationBackend.h"

class CapturerVideoAVF;
class UniLogger;

// Receives the capture session's frames and notices for one capturer.
class CapturerVideoAVF_DelegateImpl : public avfoundation::SessionDelegate {
public:
    CapturerVideoAVF_DelegateImpl(CapturerVideoAVF* capturer, UniLogger* logger)
        : capturer_(capturer), logger_(logger) {}
    void onFrame(const avfoundation::CapturedFrame& frame) override;
    void onSessionError(const std::string& description, const std::string& reason) override;
    void onSessionStart() override;
    void onSessionStop() override;
    void onDisconnected() override;
    UniSyncEvent& evStart() { return evStart_; }
    UniSyncEvent& evStop() { return evStop_; }

private:
    CapturerVideoAVF* capturer_;
    UniLogger* logger_;
    UniSyncEvent evStart_;
    UniSyncEvent evStop_;
};

class CapturerVideoAVF : public CapturerVideo {
public:
    static constexpr int STATE_STOPPED = 1;
    static constexpr int STATE_PAUSED = 2;
    static constexpr int STATE_RUNNING = 4;
    static constexpr int kImplementationId = 8;
    static constexpr int kDestroyStopTimeoutMs = 10000;
    static constexpr const char* kLoggerName = "libquenbitmm.CapturerVideo.AVF";

    // entry: the enumerator's text (unique id, separator, name) for the
    // camera with this unique id.
    CapturerVideoAVF(const UniStr& entry, const std::string& uniqueId);
    ~CapturerVideoAVF() override;

    const char* getClassName() override { return "CapturerVideoAVF"; }
    bool isOpen() override;
    bool start(int timeoutMs) override;
    bool pause(int timeoutMs) override;
    bool stop(int timeoutMs) override;
    int getState() override { return state_.load(); }
    bool isScreenGrabber() override { return false; }
    int getVideoFormatCount() override;
    VideoFormat getVideoFormat(int index) override;
    bool setVideoFormat(const VideoFormat& format) override;
    int getWidth() override;
    int getHeight() override;
    int getPixelFormat() override;
    bool setFrameInterval(int64_t intervalNs) override;
    int64_t getFrameInterval() override;
    // The camera's pan-tilt-zoom over its UVC controls, when it has any.
    UniRef<PTZInterface> createPTZInterface() override;
    UniRef<UVCInterface> createUVCInterface() override;
    // The CC3000e's key controller, for that camera model only.
    UniRef<PTZControllerInterface> createPTZController() override;
    // Whether the camera is a USB camera; then the location id from the first
    // characters of its unique id.
    bool getLocationID(uint64_t* out);

    // The chosen four-character type, -1 while none.
    int64_t getPreferredPixelType() const { return preferredType_; }
    // "4CC" or lower-case hex for codes up to 0xFFF.
    static std::string printPixelType(uint32_t code);
    // The preferred-type rule over a list of types; -1 when none maps.
    static int64_t choosePixelType(const std::vector<uint32_t>& types);

private:
    friend class CapturerVideoAVF_DelegateImpl;
    void handleFrame(const avfoundation::CapturedFrame& frame);
    // The picture to the listeners with the size and format it has now.
    void deliver(const uint8_t* data, int size);
    bool noteFrameWhileNotRunning();
    void markDisconnected();
    // Stops a running session and waits for its stop notice.
    bool haltSession(int timeoutMs, const char* timeoutText);
    std::string prefix();
    void initialize();

    UniLogger* logger_;
    std::recursive_mutex mutex_;
    std::string uniqueId_;
    std::unique_ptr<avfoundation::CaptureDevice> device_;
    std::unique_ptr<CapturerVideoAVF_DelegateImpl> delegate_;
    std::atomic<int> state_{STATE_STOPPED};
    int64_t preferredType_ = -1;
    VideoFormat current_;
    std::vector<VideoFormat> formats_;
    // Written by the capture thread: the size of the last frame (0 until one
    // came after the last format change); the pixel format it reads.
    std::atomic<int> frameWidth_{0}, frameHeight_{0};
    std::atomic<int> framePixelFormat_{0};
    // current_'s size, for the lock-free getters.
    std::atomic<int> currentWidth_{0}, currentHeight_{0};
    // Capture thread only.
    std::vector<uint8_t> copyBuffer_;
    int notRunningFrames_ = 0;
    std::chrono::steady_clock::time_point notRunningLogged_{};
};
