#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "composer/RendererVideoVComp.h"
#include "video/frame/UniImgBuffer.h"

class VideoComposerSW;

// A source of the software composer: it keeps the last picture it was given
// (a shared image, or its own copy of a raw frame) and a cached copy scaled to
// the size the composer last drew it at.
//
// Its mutex guards picture, scaled copy and the new-picture flag. The engine's
// threads hand pictures in; the composer reads them holding this mutex and
// the picture's own lock (composer mutex, then this mutex, then the picture).
class RendererVideoVCompSW : public RendererVideoVComp {
public:
    RendererVideoVCompSW(VideoComposerSW* composer, const char* name);

    const char* getClassName() override { return "RendererVideoVCompSW"; }
    bool hasImage() override;
    bool isVisible() override;
    bool setVisible(bool visible) override;
    // Drops the picture; the composer repaints the background there.
    bool clearImage() override;
    // Copies width x height of the renderer's pixel format from data.
    bool renderFrame(const uint8_t* data, int width, int height) override;
    // Holds the image itself (a reference of its own): later writes into it
    // show once the composer composes again.
    bool renderImage(UniImgBuffer* image) override;

    // ---- for the composer, which holds this renderer's mutex (lockPicture) ----

    // Takes the renderer's mutex and the picture's lock; unlockPicture undoes both.
    void lockPicture();
    void unlockPicture();
    bool hasNewPicture();
    bool hasNoPicture();
    // I420A, or RGB32 (which the composer draws through an opaque I420A copy).
    bool hasAlpha();
    int getPictureWidth();
    int getPictureHeight();
    double getPicturePixelAspectRatio();
    // The picture scaled to w x h (its own bytes when it has that size and
    // needs no conversion), in I420, or I420A when hasAlpha(). Null without a
    // picture, for a size not above 0 or when scaling fails.
    const uint8_t* getScaledPicture(int w, int h, int mode);

protected:
    ~RendererVideoVCompSW() override;

private:
    // The picture as I420 or I420A: itself, or its opaque I420A conversion
    // (RGB32). Null when it cannot be converted.
    UniImgBuffer* drawablePicture();

    VideoComposerSW* composerSW_;
    bool visible_ = false;
    bool newPicture_ = false;
    UniRef<UniImgBuffer> picture_;
    UniRef<UniImgBuffer> scaled_;
    UniRef<UniImgBuffer> converted_;  // RGB32 pictures as I420A
    bool convertedCurrent_ = false;
};
