#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class GLRenderCtx;
class UniLogger;

// What a context offers, read once at construction (with the context
// acquired): versions, vendor and renderer, texture units and size, and the
// few optional features the drawing code chooses between.
class GLInfo {
public:
    enum Feature : uint32_t {
        FEATURE_FRAMEBUFFER_BLIT = 0x1,
        FEATURE_WINDOW_POS = 0x2,      // the glWindowPos2i entry point
        FEATURE_ARB_WINDOW_POS = 0x4,  // ARB_window_pos
    };

    // Takes a reference on the context.
    explicit GLInfo(GLRenderCtx* ctx);
    virtual ~GLInfo();
    // A record of the same context with the same answers and a reference of
    // its own; it asks the driver nothing, so it needs no acquire (a
    // component joining a tree holds the tree's lock, and the drawing thread
    // takes the tree's lock with the context acquired).
    GLInfo(const GLInfo& other);
    GLInfo& operator=(const GLInfo&) = delete;

    GLRenderCtx* getCtx() const { return ctx_; }
    const UniStr& getGlewVersion() const { return glewVersion_; }
    const UniStr& getGLVersion() const { return glVersion_; }
    const UniStr& getVendor() const { return vendor_; }
    const UniStr& getRenderer() const { return renderer_; }
    int getGLMajor() const { return glMajor_; }
    int getGLMinor() const { return glMinor_; }
    int getTextureUnits() const { return textureUnits_; }
    int getMaxTextureSize() const { return maxTextureSize_; }
    uint32_t getFeatures() const { return features_; }
    bool hasFeature(Feature feature) const { return (features_ & feature) != 0; }

    // GL_EXTENSIONS, empty (with an error line) when the driver gives none.
    UniStr getExtensions() const;
    bool isExtensionSupported(const char* name) const;
    // Ask the driver again.
    int queryTextureUnits() const;
    int queryMaxTextureSize() const;

    // Sets the features from the extension flags and the renderer's name,
    // logging what it finds; the constructor's last step.
    static uint32_t decideFeatures(UniLogger* logger, const UniStr& renderer, bool framebufferBlit,
                                   bool arbWindowPos, bool windowPosEntry);

private:
    GLRenderCtx* ctx_;
    UniLogger* logger_;
    UniStr glewVersion_;
    UniStr glVersion_;
    UniStr vendor_;
    UniStr renderer_;
    int glMajor_ = 0;
    int glMinor_ = 0;
    int textureUnits_ = 1;
    int maxTextureSize_ = 0;
    uint32_t features_ = 0;
};
