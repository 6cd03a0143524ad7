/*
 * Reads a context's versions, limits and optional features into plain fields, so that later
 * lookups through the getters need neither the driver nor the lock. The constructor keeps the
 * context acquired from the first query to the last and holds a reference until the destructor.
 * The extension lookups and the query methods do go to the driver, and acquire the context for
 * themselves.
 */
#include "gui/gl/GLInfo.h"

#include <GL/glew.h>

#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "gui/gl/GLRenderCtx.h"

namespace {

UniStr glInfoString(GLenum name) {
    // glGetString gives null when it fails, for instance with no context current; an empty string
    // stands for that.
    const GLubyte* text = glGetString(name);
    return UniStr(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

bool containsIgnoringCase(const char* text, const char* wanted) {
    const size_t length = strlen(wanted);
    // Tries the match at each position: "Mesa Intel" contains "intel" from offset 5. An empty text
    // never matches.
    for (const char* at = text; *at != 0; ++at) {
        if (strncasecmp(at, wanted, length) == 0) return true;
    }
    return false;
}

}  // namespace

GLInfo::GLInfo(GLRenderCtx* ctx)
    : ctx_(ctx), logger_(UniLogger::getLogger("libquenbitogl.GLInfo")) {
    // Without a context the fields keep their defaults: one texture unit, size 0 and no features.
    if (ctx_ == nullptr) return;
    ctx_->addRef();
    ctx_->acquire();
    glewVersion_ = UniStr(reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));
    glVersion_ = glInfoString(GL_VERSION);
    const char* version = glVersion_.c_str();
    // atoi stops at the first character that is not a digit, so "4.6.0 Core" gives major 4 and,
    // from behind the first dot, minor 6. An empty string gives 0 and 0.
    glMajor_ = atoi(version);
    const char* dot = strchr(version, '.');
    glMinor_ = dot != nullptr ? atoi(dot + 1) : 0;
    vendor_ = glInfoString(GL_VENDOR);
    renderer_ = glInfoString(GL_RENDERER);
    // Both queries acquire the context again; this nests, because acquire() counts its depth per
    // owning thread.
    textureUnits_ = queryTextureUnits();
    maxTextureSize_ = queryMaxTextureSize();
    // If a native context exists but GLEW could not be set up on it, ready is false and the
    // features come out as 0.
    const bool ready = ctx_->isGlewReady() || !ctx_->hasContext();
    features_ = decideFeatures(logger_, renderer_, ready && GLEW_EXT_framebuffer_blit,
                               ready && GLEW_ARB_window_pos, ready && glWindowPos2i != nullptr);
    ctx_->releaseCtx();
}

GLInfo::GLInfo(const GLInfo& other)
    : ctx_(other.ctx_),
      logger_(other.logger_),
      glewVersion_(other.glewVersion_),
      glVersion_(other.glVersion_),
      vendor_(other.vendor_),
      renderer_(other.renderer_),
      glMajor_(other.glMajor_),
      glMinor_(other.glMinor_),
      textureUnits_(other.textureUnits_),
      maxTextureSize_(other.maxTextureSize_),
      features_(other.features_) {
    if (ctx_ != nullptr) ctx_->addRef();
}

GLInfo::~GLInfo() {
    if (ctx_ != nullptr) ctx_->release();
}

// Works from its arguments alone and makes no GL call. With all three flags true the result is
// 0x7, or 0x6 when the renderer's name contains "intel".
uint32_t GLInfo::decideFeatures(UniLogger* logger, const UniStr& renderer, bool framebufferBlit,
                                bool arbWindowPos, bool windowPosEntry) {
    uint32_t features = 0;
    if (framebufferBlit) {
        // Intel's drivers of the time drew wrongly with the blit; the check
        // is kept so that a renderer of that name takes the copy path.
        if (containsIgnoringCase(renderer.c_str(), "intel")) {
            logger->warn("Ignoring framebuffer blit extension (blacklisted GLRenderer \"%s\").",
                         renderer.c_str());
        } else {
            features |= FEATURE_FRAMEBUFFER_BLIT;
            logger->info("Found framebuffer blit extension.");
        }
    }
    if (arbWindowPos) {
        features |= FEATURE_ARB_WINDOW_POS;
        logger->info("Found glWindowPos2i ARB extension.");
    }
    if (windowPosEntry) {
        features |= FEATURE_WINDOW_POS;
        logger->info("Found glWindowPos2i extension.");
    }
    return features;
}

UniStr GLInfo::getExtensions() const {
    if (ctx_ != nullptr) ctx_->acquire();
    const GLubyte* text = glGetString(GL_EXTENSIONS);
    if (ctx_ != nullptr) ctx_->releaseCtx();
    if (text == nullptr) {
        logger_->error("Failed to retrieve supported OpenGL extensions.");
        return UniStr();
    }
    return UniStr(reinterpret_cast<const char*>(text));
}

bool GLInfo::isExtensionSupported(const char* name) const {
    if (ctx_ != nullptr) ctx_->acquire();
    // glewIsSupported also takes several names separated by spaces and then answers true only if
    // it finds all of them.
    const bool supported = glewIsSupported(name) == GL_TRUE;
    if (ctx_ != nullptr) ctx_->releaseCtx();
    return supported;
}

int GLInfo::queryTextureUnits() const {
    if (ctx_ != nullptr) ctx_->acquire();
    GLint units = 1;
    if (GLEW_ARB_multitexture) {
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
        // Falls back to one unit, so callers always get at least 1.
        if (glGetError() != GL_NO_ERROR || units < 1) units = 1;
    }
    if (ctx_ != nullptr) ctx_->releaseCtx();
    return units;
}

int GLInfo::queryMaxTextureSize() const {
    if (ctx_ != nullptr) ctx_->acquire();
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    if (ctx_ != nullptr) ctx_->releaseCtx();
    return size;
}
