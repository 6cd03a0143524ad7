#include "gui/gl/GLTexture.h"

#include <GL/glew.h>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "gui/gl/GLRenderCtx.h"
#include "video/frame/PixelFormat.h"
#include "video/image/FrameRescaler.h"

namespace {

int nextPowerOfTwo(int value) {
    int power = 1;
    while (power < value && power < (1 << 30)) power <<= 1;
    return power;
}

// Transfers rows of width pixels from data to the texture's corner.
void transferRows(const GLTexture::GLForms& forms, const void* data, int width, int height) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, forms.transferFormat, forms.transferType,
                    data);
}

}  // namespace

bool GLTexture::glFormsOf(int pixelFormat, GLForms* forms) {
    switch (pixelFormat) {
        case PIXEL_FORMAT_RGB24:
            // Our RGB24 lies blue, green, red in memory (video/frame/PixelFormat.h),
            // as RGB32 lies blue, green, red, alpha: both are read in that order.
            *forms = {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3};
            return true;
        case PIXEL_FORMAT_RGB32:
            *forms = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
            return true;
        case PIXEL_FORMAT_MONO:
            *forms = {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1};
            return true;
        case PIXEL_FORMAT_RGB15:
            // Blue in the low five bits, the alpha bit on top.
            *forms = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2};
            return true;
        case PIXEL_FORMAT_RGB16:
            // Red in the high five bits, six of green, blue in the low five.
            *forms = {GL_RGB5_A1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
            return true;
        default:
            return false;
    }
}

GLTexture::GLTexture(GLRenderCtx* ctx, const char* name)
    : ctx_(ctx), name_(name), logger_(UniLogger::getLogger("libquenbitogl.GLTexture")) {
    if (ctx_ != nullptr) ctx_->acquire();
    GLuint id = 0;
    glGenTextures(1, &id);
    textureId_ = id;
    if (ctx_ != nullptr) ctx_->releaseCtx();
}

GLTexture::~GLTexture() {
    if (ctx_ != nullptr) ctx_->acquire();
    const GLuint id = textureId_;
    if (id != 0) glDeleteTextures(1, &id);
    if (ctx_ != nullptr) ctx_->releaseCtx();
    uniReleaseAndClear(rescaleBuffer_);
}

bool GLTexture::upload(int pixelFormat, const void* data, int width, int height) {
    GLForms forms{};
    if (!glFormsOf(pixelFormat, &forms)) return false;
    if (data == nullptr || width <= 0 || height <= 0) {
        logger_->error("\"%s\": Cannot upload a picture of size %dx%d%s.", name_.c_str(), width,
                       height, data == nullptr ? " without data" : "");
        return false;
    }
    if (ctx_ != nullptr) ctx_->acquire();
    glBindTexture(GL_TEXTURE_2D, textureId_);

    int w = width;
    int h = height;
    if (textureWidth_ > 0 && textureHeight_ > 0) {
        int factor = 1;
        // Bounded by the factor as well as the size, so that a picture far
        // larger than the allocation stops at the factor that gives up.
        while ((w > textureWidth_ || h > textureHeight_) && factor <= kMaxShrink) {
            w /= 2;
            h /= 2;
            factor *= 2;
        }
        if (factor < shrink_) {
            logger_->warn("\"%s\": Changing shrink factor: old = %d, new = %d.", name_.c_str(),
                          shrink_, factor);
            shrink_ = factor;
        } else {
            w = width / shrink_;
            h = height / shrink_;
        }
    } else if (shrink_ > kMaxShrink) {
        // The last picture found no allocation at any factor: this one starts
        // again unshrunk, so a texture refused once can still take a smaller
        // picture.
        shrink_ = 1;
        w = width;
        h = height;
    }

    const bool npot = GLEW_ARB_texture_non_power_of_two;
    if (pixelFormat != textureFormat_ || w > textureWidth_ || h > textureHeight_) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        textureWidth_ = 0;
        textureHeight_ = 0;
        while (shrink_ <= kMaxShrink) {
            w = width / shrink_;
            h = height / shrink_;
            if (w < 1 || h < 1) {
                // Halving has gone below one pixel: no factor is left to try.
                shrink_ = kMaxShrink * 2;
                break;
            }
            if (!npot) {
                w = nextPowerOfTwo(w);
                h = nextPowerOfTwo(h);
            }
            while (glGetError() != GL_NO_ERROR) {
            }
            glTexImage2D(GL_TEXTURE_2D, 0, forms.internalFormat, w, h, 0, forms.transferFormat,
                         forms.transferType, nullptr);
            if (glGetError() == GL_NO_ERROR) {
                textureWidth_ = w;
                textureHeight_ = h;
                textureFormat_ = pixelFormat;
                break;
            }
            logger_->warn("\"%s\": Failed to allocate texture (size=%dx%d).", name_.c_str(), width,
                          height);
            shrink_ *= 2;
            logger_->warn("\"%s\": Setting shrink factor to %d.", name_.c_str(), shrink_);
        }
    }

    if (textureWidth_ == 0 || textureHeight_ == 0) {
        logger_->error("\"%s\": No texture of %dx%d %s can be had at any shrink factor up to %d.",
                       name_.c_str(), width, height, pixelFormatName(pixelFormat), kMaxShrink);
        textureFormat_ = 0;
        contentWidth_ = width;
        contentHeight_ = height;
        if (ctx_ != nullptr) ctx_->releaseCtx();
        return false;
    }

    bool uploaded = true;
    if (shrink_ == 1) {
        transferRows(forms, data, width, height);
        contentWidth_ = width;
        contentHeight_ = height;
    } else {
        const int bytes = computeFrameSize(textureFormat_, textureWidth_, textureHeight_);
        if (rescaleBuffer_ == nullptr) rescaleBuffer_ = new UniBuffer(0);
        if (bytes <= 0 || rescaleBuffer_->ensureSize(bytes) < bytes) {
            logger_->error("\"%s\": Failed to resize rescaling buffer for size=%dx%d format=%s.",
                           name_.c_str(), textureWidth_, textureHeight_,
                           pixelFormatName(textureFormat_));
            uploaded = false;
        } else if (!FrameRescaler::scale(static_cast<const uint8_t*>(data), pixelFormat, width,
                                         height, rescaleBuffer_->getData(), w, h, 0)) {
            logger_->error(
                "\"%s\": Failed software rescaling srcSize=%dx%d, dstSize=%dx%d format=%s.",
                name_.c_str(), width, height, textureWidth_, textureHeight_,
                pixelFormatName(textureFormat_));
            uploaded = false;
        } else {
            transferRows(forms, rescaleBuffer_->getData(), w, h);
        }
        if (uploaded) {
            contentWidth_ = w;
            contentHeight_ = h;
        } else {
            // Nothing was transferred: the caller learns it (the texture
            // still shows the previous picture).
            contentWidth_ = width;
            contentHeight_ = height;
        }
    }
    if (ctx_ != nullptr) ctx_->releaseCtx();
    return uploaded;
}
