#pragma once

#include <atomic>
#include <mutex>

#include "base/object/UniRef.h"
#include "devicemodel/CameraControls.h"
#include "devicemodel/Capturer.h"
#include "devicemodel/Renderer.h"
#include "devicemodel/VideoFormat.h"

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
    // Each answers a new control, or empty unless the implementation has it.
    virtual UniRef<PTZInterface> createPTZInterface() { return nullptr; }
    virtual UniRef<PTZControllerInterface> createPTZController() { return nullptr; }
    virtual UniRef<UVCInterface> createUVCInterface() { return nullptr; }

    // The cached control, shared with the caller and created on first use;
    // empty when it cannot be created (retried on the next call).
    UniRef<PTZInterface> getPTZInterface();
    // Kept only when the new controller reports itself connected.
    UniRef<PTZControllerInterface> getPTZController();
    UniRef<UVCInterface> getUVCInterface();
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
    UniRef<PTZInterface> ptz_;
    UniRef<PTZControllerInterface> ptzController_;
    UniRef<UVCInterface> uvc_;
};

// A picture input of a video composer (class 2); the composers implement it.
// The renderer's name, given after construction, is its description (what
// toString prints as its name): composers use it as the source name.
class RendererVideo : public Renderer {
public:
    RendererVideo(const UniStr& name, int implementationId)
        : Renderer(CLASS_RENDERER_VIDEO, name), implementationId_(implementationId) {}

    // The image operations, in the order the composers give them.
    virtual bool hasImage() = 0;
    virtual bool isVisible() = 0;
    virtual bool setVisible(bool visible) = 0;
    virtual int getPixelFormat() = 0;
    // True when the format was taken (or one had been taken before).
    virtual bool setPixelFormat(int pixelFormat) = 0;
    virtual bool clearImage() = 0;
    // A raw frame of the renderer's pixel format, width x height.
    virtual bool renderFrame(const uint8_t* data, int width, int height) = 0;
    // A shared picture the renderer holds with a reference of its own.
    virtual bool renderImage(UniImgBuffer* image) = 0;

    const UniStr& getName() const { return getDescription(); }
    void setName(const UniStr& name) { setDescription(name); }
    // The opacity last drawn (1.0 until a composer says otherwise).
    float getOpacity() const { return opacity_; }
    void setOpacity(float opacity) { opacity_ = opacity; }
    int getImplementationId() const { return implementationId_; }

private:
    const int implementationId_;
    float opacity_ = 1.0f;
};
