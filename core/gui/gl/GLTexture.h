#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class GLRenderCtx;
class UniBuffer;
class UniLogger;

// A 2-D texture that takes pictures of any size. When the driver refuses a
// size, the picture is halved (the shrink factor, a power of two up to 8)
// and rescaled in software; the allocation only grows, and the factor drops
// again when a later picture fits the allocation with less halving.
//
// The texture lives in its context and must go before it: it keeps a plain
// pointer.
class GLTexture : public ReferencedObject {
public:
    // The largest factor tried before giving up on a picture.
    static constexpr int kMaxShrink = 8;

    GLTexture(GLRenderCtx* ctx, const char* name);

    // Transfers a picture of RGB24, RGB32, MONO, RGB15 or RGB16 to the
    // texture's top-left corner, at reduced size when it has to shrink. False
    // for another format, when no allocation could be had at any factor, and
    // when the software rescale could not run (nothing transferred then).
    bool upload(int pixelFormat, const void* data, int width, int height);

    unsigned getTextureId() const { return textureId_; }
    int getContentWidth() const { return contentWidth_; }
    int getContentHeight() const { return contentHeight_; }
    int getTextureWidth() const { return textureWidth_; }
    int getTextureHeight() const { return textureHeight_; }
    int getTextureFormat() const { return textureFormat_; }
    int getShrink() const { return shrink_; }

    // The OpenGL forms of a pixel format; false for a format the texture
    // does not take.
    struct GLForms {
        int internalFormat;
        unsigned transferFormat;
        unsigned transferType;
        int bytesPerPixel;
    };
    static bool glFormsOf(int pixelFormat, GLForms* forms);

protected:
    ~GLTexture() override;

private:
    GLRenderCtx* ctx_;
    UniStr name_;
    UniLogger* logger_;
    unsigned textureId_ = 0;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    int textureFormat_ = 0;
    int shrink_ = 1;
    UniBuffer* rescaleBuffer_ = nullptr;
};
