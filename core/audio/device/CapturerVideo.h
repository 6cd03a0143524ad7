#pragma once

#include <atomic>
#include <mutex>

#include "audio/device/CameraControls.h"
#include "audio/device/Capturer.h"
#include "audio/device/Renderer.h"
#include "audio/device/VideoFormat.h"

class UniImgBuffer;

// A picture capturer (class 4): camera or screen grabber. It caches the three
// camera controls, created on first use under a lock of their own.
class CapturerVideo : public Capturer {
public:
    CapturerVideo(const UniStr& name, int implementationId)
        : Capturer(CLASS_CAPTURER_VIDEO, name), implementationId_(implementationId) {}
    // Releases the cached controls without stopping movements.
    ~CapturerVideo() override;

    virtual bool isOpen() = 0;
    virtual bool start(int timeoutMs) = 0;
    virtual bool pause(int timeoutMs) = 0;
    virtual bool stop(int timeoutMs) = 0;
    virtual int getState() = 0;
    virtual bool isScreenGrabber() = 0;
    virtual bool getFlag1() { return false; }
    virtual int getVideoFormatCount() = 0;
    // A copy; an index outside the list gives an empty format.
    virtual VideoFormat getVideoFormat(int index) = 0;
    virtual bool setVideoFormat(const VideoFormat& format) = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getPixelFormat() = 0;
    // False for a value not above 0.
    virtual bool setFrameInterval(int64_t intervalNs) = 0;
    virtual int64_t getFrameInterval() = 0;
    virtual double getScale() { return 1.0; }
    // Each answers null unless the implementation has the control; the
    // result carries the creator's reference.
    virtual PTZInterface* createPTZInterface() { return nullptr; }
    virtual PTZControllerInterface* createPTZController() { return nullptr; }
    virtual UVCInterface* createUVCInterface() { return nullptr; }

    // The cached control with a new reference for the caller, created on
    // first use; null when it cannot be created (retried on the next call).
    PTZInterface* getPTZInterface();
    // Kept only when the new controller reports itself connected.
    PTZControllerInterface* getPTZController();
    UVCInterface* getUVCInterface();
    // Stops every PTZ movement, then releases and forgets all three.
    void releaseCameraControls();
    bool supportsVideoFormat(const VideoFormat& format);

    bool isDisconnected() const { return disconnected_; }
    void setDisconnected() { disconnected_ = true; }
    int getImplementationId() const { return implementationId_; }

private:
    const int implementationId_;
    // Set by the device's notice thread, read by every operation.
    std::atomic<bool> disconnected_{false};
    std::recursive_mutex controlsMutex_;
    PTZInterface* ptz_ = nullptr;
    PTZControllerInterface* ptzController_ = nullptr;
    UVCInterface* uvc_ = nullptr;
};

// A picture input of a video composer (class 2); the composers implement it.
class RendererVideo : public Renderer {
public:
    RendererVideo(const UniStr& name, int implementationId)
        : Renderer(CLASS_RENDERER_VIDEO, name), implementationId_(implementationId) {}

    virtual bool hasFrame() = 0;
    virtual bool getFlag() = 0;
    virtual void setFlag(bool flag) = 0;
    virtual int getDisplayModes() = 0;
    virtual void setDisplayModes(int modes) = 0;
    virtual void clearFrame() = 0;
    virtual bool putFrame(const void* pixels, int width, int height) = 0;
    virtual bool putImage(UniImgBuffer* image) = 0;

    // Composers draw the renderer only while the weight is above 0.
    float getVisibilityWeight() const { return visibilityWeight_; }
    void setVisibilityWeight(float weight) { visibilityWeight_ = weight; }
    int getImplementationId() const { return implementationId_; }

private:
    const int implementationId_;
    float visibilityWeight_ = 1.0f;
};
