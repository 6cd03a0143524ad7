#pragma once

#include <atomic>
#include <cstdint>

#include "base/object/UniRef.h"
#include "composer/VideoComposer.h"
#include "video/frame/UniImgBuffer.h"

class RendererVideoVCompSW;
class UniLogger;

// The software composer: builds the composed picture in memory as one I420
// frame, the picture a line's encoder sends. No thread of its own:
// composeFrame runs in the caller's thread under the composer's mutex.
//
// - Sources are drawn in draw order (lower priority underneath), each fitted
//   into its box (keep_aspect_ratio, crop_x, crop_y, halign, valign); pictures
//   with alpha are blended over what lies below.
// - A frame is rebuilt only when something changed (output size, sources or
//   their order, a cleared or new picture); otherwise the last one is handed
//   out again. Scaled copies of the sources are cached.
// - Layout changes take effect at once; scaleY is not used.
// - Boxes reaching beyond the output are clipped to it, cutting the picture.
// - Background: black (Y 16, U and V 128).
class VideoComposerSW : public VideoComposer {
public:
    static constexpr int kBackgroundY = 16;
    static constexpr int kBackgroundChroma = 128;
    // The largest scaled copy of a source (pixels): a picture of an extreme
    // shape cropped to fill a box would otherwise ask for gigabytes.
    static constexpr int64_t kMaxScaledPixels = 8192LL * 4096LL;

    explicit VideoComposerSW(const char* name);

    bool isAvailable() override { return true; }
    // False for a size below 1; the next composition resizes the output.
    bool setOutputSize(int width, int height) override;
    // The output at the set size, painted black.
    void resetOutput() override;
    // The interpolation index of the rescaler (1 linear by default), taken at
    // the end of the next full composition.
    void setScalingMode(int mode) override;

    // Any thread: the next composeFrame rebuilds the whole picture.
    void markDirty() { dirty_.store(true, std::memory_order_release); }
    // Frames composed in full (not handed out again), for tests and statistics.
    int getCompositionCount();

protected:
    ~VideoComposerSW() override;
    RendererVideoVComp* createRenderer(const char* name) override;
    void onSourcesSorted() override { markDirty(); }
    const uint8_t* drawFrame(int& width, int& height, int& pixelFormat) override;
    // A new frame is drawn straight into the destination (the output keeps
    // the frame before it until a composition asks for it again); the same
    // frame handed out again is copied there.
    const uint8_t* drawFrameInto(uint8_t* destination, int& width, int& height,
                                 int& pixelFormat) override;

private:
    // The frame under the mutex: drawn when something changed (into
    // destination when not null, else into the output), or when the output
    // does not hold the frame; where it is now, null without an output.
    const uint8_t* composeLocked(uint8_t* destination);
    // The output at the set size (created or resized); false when there is none.
    bool prepareOutput();
    void paintBackground();
    void drawSource(RendererVideoVCompSW* source);
    void paintBox(int x, int y, int width, int height);
    void copyRegion(const uint8_t* scaled, int scaledW, int scaledH, int srcX, int srcY, int dstX,
                    int dstY, int w, int h);
    void blendRegion(const uint8_t* scaled, int scaledW, int scaledH, int srcX, int srcY, int dstX,
                     int dstY, int w, int h);

    UniLogger* logger_;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    UniRef<UniImgBuffer> output_;
    // Whether the output holds the last frame composed (not when that frame
    // was drawn into a caller's destination).
    bool outputCurrent_ = true;
    // Where the drawing of a composition goes (the output or a destination).
    uint8_t* target_ = nullptr;
    std::atomic<bool> dirty_{false};
    // Set while no source has been drawn in this composition and the
    // background is still to be painted.
    bool backgroundPending_ = false;
    int scalingMode_ = 1;
    int nextScalingMode_ = 1;
    int compositions_ = 0;
    int refusedPictures_ = 0;
};
