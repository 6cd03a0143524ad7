#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "base/object/UniRef.h"
#include "base/thread/UniMutex.h"
#include "devicemodel/DeviceListeners.h"
#include "log/json/UniColor.h"
#include "media/engine/VideoEngineIds.h"
#include "media/engine/VideoRouteTable.h"

class ArcHandler;
class CapturerVideo;
class DecoderMJPEG;
class EngineVideoOwner;
class FrameProducer;
class Reader;
class RendererVideoVComp;
class UniImgBuffer;
class UniLogger;
class VideoComposer;
class VideoComposerLayout;
class VideoDenoise;

// The core's video router. Every picture the core shows or sends passes
// through it as a numbered source (VideoEngineIds.h): the camera, the screen
// grabber, each line's decoded people and presentation video, the lines' own
// outgoing pictures, slides and icons. It owns one composer per output (the
// line outputs VCOMP_LINE_n_OUT and VCOMP_LINE_n_H239_OUT, software
// composers whose frames the lines' encoders pull; the main composer
// VCOMP_MAIN that the desktop view shows) and a route table saying which
// destination each source fills in each composer. The table follows the
// per-line and global flags of the call state operations.
//
// Threads:
// - Control threads (core, calls, interface) run the state operations,
//   capturer attachment, denoise control and layout access.
// - Capturer threads (camera, screen grabber, video decoders) call
//   onCaptured; encoder threads pull frames through the frame producers.
//   Both end in applySource.
//
// Shared state and locks:
// - `mutex_` (recursive) serialises every writer: the state operations,
//   setCapturer, clearCapturerImage, the denoise control. Writers build a
//   new immutable snapshot of flags and routes and publish it; readers
//   (applySource on any thread) take the current snapshot and never lock
//   `mutex_`. A reader never sees a torn table.
// - Each capturer slot has a mutex of its own, held by the capturer thread
//   for the whole of a frame's handling and by setCapturer to change the
//   slot: once setCapturer has returned, the capturer it replaced is never
//   called again.
// - `denoiseMutex_` guards the denoisers, their switch and level.
// - Source images are created once and locked (their own lock) while
//   written, resized or converted.
// - Lock order: `mutex_`, then a slot mutex, then `denoiseMutex_`, then a
//   composer's mutex, a renderer's, an image's. A capturer thread never takes
//   `mutex_`.
class EngineVideo : public ListenerCapturer {
public:
    // numLines: 1 or 2.
    EngineVideo(EngineVideoOwner* owner, int numLines);

    // ---- names ----
    static const char* getVideoSourceName(int source) { return videoSourceName(source); }
    static const char* getVideoDestinationName(int destination) {
        return videoDestinationName(destination);
    }
    static const char* getVideoComposerName(int composer) { return videoComposerName(composer); }
    static int getVideoSourceId(const char* name) { return videoSourceId(name); }
    static int getVideoDestinationId(const char* name) { return videoDestinationId(name); }
    static int getVideoComposerId(const char* name) { return videoComposerId(name); }

    // ---- routing ----
    void updateRoute(int composer, int destination);
    void updateAllRoutes();
    // The destination that source s fills in composer c, or -1.
    int getRoute(int composer, int source) const;
    // Hands source s's picture to every renderer the routes name for it, and
    // to the main composer's renderer named after the source.
    void applySource(int source);
    // Whether applySource(s) would reach any renderer now.
    bool isSourceShown(int source);
    // Stores a frame as source s's picture (converted to I420, or I420A for
    // RGB32 and I420A input) and returns the image locked (the caller
    // unlocks it); null for a source above 22 and for a frame refused
    // (shorter than its format and size need, an unusable size).
    UniImgBuffer* setSourceImage(int source, const uint8_t* data, int size, int width, int height,
                                 int pixelFormat, bool bottomUp);
    // The same into the source's RGB32 picture (slides and icons for RGB
    // renderers, the head-up display).
    UniImgBuffer* setSourceImageRGB32(int source, const uint8_t* data, int size, int width,
                                      int height, int pixelFormat);

    // ---- capturer input ----
    // Attaches a capturer (or none) to source 0..5; false for another index.
    bool setCapturer(CapturerVideo* capturer, int index);
    void clearCapturerImage(int index);
    // A capturer that hands only bytes has its format read from it; one that
    // hands frames (onCapturedFrame) is not asked.
    void onCaptured(Capturer* capturer, void* data, int byteCount) override;
    void onCapturedFrame(Capturer* capturer, const CapturedFrame& frame) override;
    // Stores a frame of the capturer as any source's picture and delivers it.
    void setSourceFromCapturer(int source, CapturerVideo* capturer, const uint8_t* data, int size);
    // which must be 0 (the camera).
    bool enableCameraDenoise(bool on, int which);
    bool setCameraDenoiseLevel(int level, int which);
    // Composes the line output into the line's local picture (while the line
    // does not encode, nothing else does) when a renderer shows that picture.
    void refreshLineLocal(int line);

    // ---- access ----
    bool setComposerOutputSize(int composer, int width, int height);
    // -1 for a negative line or one above the number of lines.
    int getLineComposerId(int line, bool presentation) const;
    int getLineLocalSource(int line) const;
    int getLineRemoteSource(int line, bool presentation) const;
    // A frame producer over a line output (slots 0, 1, 6, 7) with a reference
    // for the caller; null for other slots and empty ones.
    virtual FrameProducer* createFrameProducer(int composer);
    // Shared, or null.
    UniRef<VideoComposer> getComposer(int composer);
    // Looks only at slots 2 to 5.
    UniRef<VideoComposer> getComposerByName(const char* name);
    bool getComposerLayout(int composer, VideoComposerLayout& layout);
    bool setComposerLayout(int composer, const VideoComposerLayout& layout);
    UniRef<RendererVideoVComp> getSourceRenderer(int composer, int source);
    UniRef<RendererVideoVComp> getDestinationRenderer(int composer, int destination);
    virtual UniRef<RendererVideoVComp> getMainLocalRenderer();
    virtual UniRef<RendererVideoVComp> getMainRemoteRenderer();
    virtual UniRef<RendererVideoVComp> getMainRemotePresentationRenderer();

    // ---- slides, icons and the head-up display (EngineVideoSlides.cpp) ----
    // Slides and icons come from the resource archive: a name ending in
    // ".RGBA" (any case) is a raw picture of exactly kRawSlideWidth x
    // kRawSlideHeight pixels of red, green, blue, alpha bytes, rows top to
    // bottom; any other name a BMP of at most kMaxSlideWidth x
    // kMaxSlideHeight. Icons (20 to 22) stay RGB32 pictures, stamps for the
    // canvas; slides become their source's picture. The source is delivered
    // afterwards whatever the outcome, except without archive or name.
    static constexpr int kRawSlideWidth = 352;
    static constexpr int kRawSlideHeight = 288;
    static constexpr int kRawSlideBytes = kRawSlideWidth * kRawSlideHeight * 4;
    static constexpr int kMaxSlideWidth = 3840;
    static constexpr int kMaxSlideHeight = 2176;
    bool loadSourceImage(int source, const char* resourceName, ArcHandler* archive);
    // False for a null or invalid colour.
    bool setTextColor(const UniColor* colour);
    bool setHudBackgroundColor(const UniColor* colour);
    // The canvas (source 15's RGB32 picture) exists only once made here.
    bool createHudCanvas(int width, int height);
    // Shared, or null while there is none.
    UniRef<UniImgBuffer> getHudCanvas();
    // A null or invalid colour: the default one of the operation.
    void clearHud(const UniColor* colour, bool apply);
    void refreshHud();
    bool drawHudText(int x, int y, const char* text, const UniColor* colour, bool apply);
    bool drawHudIcon(int x, int y, int icon, bool apply);

    // ---- line and call state (false for a bad line) ----
    bool setCurrentLine(int line);
    bool setLineConnected(int line, bool on);
    bool setLineStartingCall(int line, bool on);
    bool setLineOnHold(int line, bool on);
    bool setLineLocalAudioOnly(int line, bool on);
    bool setLineRemoteAudioOnly(int line, bool on);
    bool setLineRecording(int line, bool on);
    void setSharedRecordingOverlay(bool on);
    bool setLineStandardVideoSharing(int line, bool on);
    bool isLineStandardVideoSharing(int line) const;
    bool setLineEncoding(int line, bool on);
    bool setLineCameraPreview(int line, bool on);
    bool setLineLocalVideoHidden(int line, bool on);
    bool setLineRemoteVideoHidden(int line, bool on);
    bool setCameraPrivacyMode(bool on);
    bool isCameraPrivacyMode() const;
    bool setScreenGrabbing(bool on);
    void setLayoutEntryEnabled(int composer, int destination, bool on);

    int getNumLines() const { return numLines_; }
    int getCurrentLine() const;
    // The flags the routes follow (a copy of the current snapshot).
    VideoRouteFlags getFlags() const;
    // Source s's picture, shared (null when it has none yet).
    UniRef<UniImgBuffer> getSourceImage(int source);
    // Frames refused since construction (short frames, unusable sizes).
    int getRefusedFrameCount() const { return refusedFrames_.load(); }

protected:
    ~EngineVideo() override;

private:
    struct Snapshot {
        VideoRouteFlags flags;
        VideoRouteTable routes;
    };

    // ---- state ----
    std::shared_ptr<const Snapshot> snapshot() const;
    // Under mutex_: applies change to a copy of the flags, recomputes the
    // routes (all, or one destination of every composer) and publishes it.
    template <typename Change>
    void changeState(Change change);
    template <typename Change>
    void changeStateRoutingDestination(int destination, Change change);
    bool validLine(int line) const { return line >= 0 && line < numLines_; }
    void holdUpdate(int line);
    void recordingUpdate(bool shared);
    void reapplyLocalLayouts();

    // ---- pictures ----
    UniImgBuffer* imageOf(int source, bool rgb);
    void deliverImage(int source, RendererVideoVComp* renderer, bool isNone, bool& converted);
    void processCameraFrame(const uint8_t* data, int size, int width, int height, int pixelFormat);
    bool denoiseInto(UniImgBuffer* unfiltered, UniImgBuffer* camera);
    void refuse(const char* why, int source, int width, int height, int pixelFormat, int size);
    bool convertInto(UniImgBuffer* image, const uint8_t* data, int size, int width, int height,
                     int pixelFormat, bool bottomUp);
    void createLineOutput(int line);
    void createMainComposer();
    void handleCapturedFrame(int slot, const CapturedFrame& frame);
    bool loadRawSlide(int source, const char* name, Reader* reader);
    bool loadBitmapSlide(int source, const char* name, Reader* reader);

    EngineVideoOwner* owner_;
    UniLogger* logger_;
    const int numLines_;
    const bool blackPlaceholder_;
    UniMutex mutex_;

    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Snapshot> snapshot_;

    std::mutex slotMutex_[kVideoCapturerCount];
    UniRef<CapturerVideo> capturers_[kVideoCapturerCount];  // the slot's mutex

    // A source's pictures are made once, on first use, and live as long as
    // the engine: the holders own them, the atomics publish them to readers
    // that take no lock.
    std::mutex imagesMutex_;  // creation of images only
    UniRef<UniImgBuffer> ownedImages_[kVideoSourceCount];
    UniRef<UniImgBuffer> ownedRgbImages_[kVideoSourceCount];
    std::atomic<UniImgBuffer*> images_[kVideoSourceCount] = {};
    std::atomic<UniImgBuffer*> rgbImages_[kVideoSourceCount] = {};

    UniRef<VideoComposer> composers_[kVideoComposerCount];  // set at construction

    std::mutex denoiseMutex_;
    bool denoiseOn_ = false;
    UniRef<VideoDenoise> denoisers_[3];
    UniRef<UniImgBuffer> prevCameraImage_;  // camera slot's mutex

    std::unique_ptr<DecoderMJPEG> mjpegDecoder_;

    // The default colours of the head-up display.
    std::mutex hudMutex_;
    UniColor textColor_;
    UniColor hudBackground_;

    std::atomic<int> refusedFrames_{0};
};

// The state changes are templates over the change, used by the engine's
// sources in several files: defined here, where each of them sees them.
template <typename Change>
void EngineVideo::changeState(Change change) {
    std::lock_guard<UniMutex> writer(mutex_);
    auto next = std::make_shared<Snapshot>(*snapshot());
    change(next->flags);
    next->routes.updateAll(next->flags);
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    snapshot_ = std::move(next);
}

template <typename Change>
void EngineVideo::changeStateRoutingDestination(int destination, Change change) {
    std::lock_guard<UniMutex> writer(mutex_);
    auto next = std::make_shared<Snapshot>(*snapshot());
    change(next->flags);
    for (int c = 0; c < kVideoComposerCount; ++c) next->routes.update(c, destination, next->flags);
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    snapshot_ = std::move(next);
}
