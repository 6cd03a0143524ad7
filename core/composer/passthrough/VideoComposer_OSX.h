#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "video/frame/UniImgBuffer.h"

class UniLogger;

// The pass-through composer of the desktop view ("VCOMP_MAIN"): it composes
// nothing. The desktop interface draws the main window's pictures itself and
// pulls, about 30 times a second, the last image of a few named sources.
class VideoComposer_OSX : public VideoComposer {
public:
    explicit VideoComposer_OSX(const char* name);

    bool isAvailable() override { return true; }
    bool setOutputSize(int width, int height) override;
    void resetOutput() override;

protected:
    RendererVideoVComp* createRenderer(const char* name) override;
    // Draws nothing: the frame is always empty.
    const uint8_t* drawFrame(int& width, int& height, int& pixelFormat) override;
};

// A source of the pass-through composer: keeps the last image handed to it
// (a reference of its own) for the desktop view.
//
// The renderer's mutex guards which image is held; the image's own lock guards
// its pixels while the view copies them.
class RendererVideoVComp_OSX : public RendererVideoVComp {
public:
    RendererVideoVComp_OSX(VideoComposer_OSX* composer, const char* name);

    const char* getClassName() override { return "RendererVideoVComp_OSX"; }
    bool hasImage() override { return true; }
    bool isVisible() override;
    bool setVisible(bool visible) override;
    // The last image stays available.
    bool clearImage() override { return true; }
    // Checks the frame and keeps nothing: raw frames have no owner to share.
    bool renderFrame(const uint8_t* data, int width, int height) override;
    // Holds `image` (null lets go).
    bool renderImage(UniImgBuffer* image) override;
    // The held image, shared, or null. The caller locks it while copying its
    // pixels.
    UniRef<UniImgBuffer> getImage();

protected:
    ~RendererVideoVComp_OSX() override;

private:
    bool visible_ = false;
    UniRef<UniImgBuffer> image_;
};
