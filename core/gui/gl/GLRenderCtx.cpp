/*
 * Shares one GLX context between threads. acquire() locks the mutex, takes a reference and makes
 * the context current; releaseCtx() undoes this in reverse, and the two must be paired on the same
 * thread. Nested pairs only change the depth, so the context is let go by the outermost
 * releaseCtx(). An object whose context could not be created stays usable: its calls find a null
 * context_ and do no drawing work.
 */
#include "gui/gl/GLRenderCtx.h"

#include <GL/glew.h>

#include <string>

#include "base/logging/UniLogger.h"
#include "base/thread/UniMutex.h"
#include "gui/gl/GLNativeSurface.h"
#include "gui/toolkit/UniWin.h"
#include "platform/agl/GlxContext.h"
#include "platform/appkit/DesktopWindow.h"

GLRenderCtx::GLRenderCtx(DesktopWindow* window)
    : window_(window),
      logger_(UniLogger::getLogger("libquenbitogl.GLRenderCtx")),
      mutex_(new UniMutex()) {
    createContext();
}

GLRenderCtx::GLRenderCtx(UniWin* nativeWindow)
    : nativeWindow_(nativeWindow),
      window_(nullptr),
      logger_(UniLogger::getLogger("libquenbitogl.GLRenderCtx")),
      mutex_(new UniMutex()) {
    if (nativeWindow_ == nullptr) return;
    nativeWindow_->addRef();
    // A native window without this interface leaves window_ null, which ends in the error below.
    if (auto* desktop = dynamic_cast<GLNativeSurface*>(nativeWindow_))
        window_ = desktop->getDesktopWindow();
    if (window_ == nullptr) {
        logger_->error("Cannot create context: \"native window %s has no drawing surface\"",
                       nativeWindow_->getName().c_str());
        return;
    }
    createContext();
}

void GLRenderCtx::createContext() {
    if (window_ == nullptr) return;
    // This reference is kept even if creating the context fails; the destructor releases the
    // window by testing window_, not context_.
    window_->addRef();
    std::string error;
    context_ = GlxContext::create(window_->getDisplay(), window_->getWindow(),
                                  window_->getFBConfig(), window_->getAlphaBits(), &error);
    if (context_ == nullptr) logger_->error("Cannot create context: \"%s\"", error.c_str());
}

GLRenderCtx::~GLRenderCtx() {
    // Locking once waits for a thread that still holds the mutex. The context then goes before the
    // window it draws on, and the mutex last.
    mutex_->lock();
    mutex_->unlock();
    delete context_;
    if (window_ != nullptr) window_->release();
    if (nativeWindow_ != nullptr) nativeWindow_->release();
    delete mutex_;
}

void GLRenderCtx::acquire() {
    mutex_->lock();
    addRef();
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && ownerThread_ == self) {
        ++depth_;
    } else if (makeCurrent(true)) {
        ownerThread_ = self;
        depth_ = 1;
    }
}

void GLRenderCtx::releaseCtx() {
    // The test keeps the depth from falling below 0 after an acquire() that failed. After two
    // nested acquires the depth goes from 2 to 1 here and the context stays current.
    if (depth_ > 0) --depth_;
    if (depth_ == 0) {
        if (context_ != nullptr) makeCurrent(false);
        ownerThread_ = std::thread::id();
    }
    // Unlocking comes first because the release may drop the last reference, and the destructor
    // deletes the mutex.
    mutex_->unlock();
    ReferencedObject::release();
}

bool GLRenderCtx::makeCurrent(bool on) {
    if (context_ == nullptr) return false;
    if (!on) return context_->clearCurrent();
    if (!context_->makeCurrent()) {
        logger_->error("Cannot make context current: \"%s\"", context_->lastError().c_str());
        return false;
    }
    // GLEW can only be set up with a context current, so it waits for the first success here. A
    // failure is logged and tried again at the next call, while the context still counts as
    // current.
    if (!glewReady_) {
        const GLenum result = glewInit();
        if (result != GLEW_OK) {
            logger_->error("Cannot initialize GLEW: %s",
                           reinterpret_cast<const char*>(glewGetErrorString(result)));
        } else {
            glewReady_ = true;
        }
    }
    return true;
}

bool GLRenderCtx::swapBuffers() {
    acquire();
    if (context_ != nullptr) context_->swapBuffers();
    releaseCtx();
    return true;
}

void GLRenderCtx::update() {
    if (context_ != nullptr) context_->update();
}

bool GLRenderCtx::setTransparent(bool transparent) {
    return context_ != nullptr && context_->setOpacity(!transparent);
}

// Returns the interval in force, or 0 when it could not be set and the caller has to pace itself.
int GLRenderCtx::setSwapInterval(int interval) {
    if (context_ == nullptr || !context_->enableSwapControl()) {
        logger_->warn("Failed to enable vsync interval control. Will use software sync.");
        return 0;
    }
    acquire();
    const long current = context_->getSwapInterval();
    int result = 0;
    if (current == interval) {
        result = interval;
    } else {
        logger_->info("Changing vsync interval from %ld to %d.", current, interval);
        // The value is read back because a driver may accept the call yet keep its old setting:
        // asking for 1 returns 1 only if 1 is then reported.
        if (context_->setSwapInterval(interval) && context_->getSwapInterval() == interval) {
            result = interval;
        } else {
            logger_->warn("Failed to set vsync interval to %d. Will use software sync.", interval);
        }
    }
    releaseCtx();
    return result;
}

UniStr GLRenderCtx::getLastError() const {
    return context_ != nullptr ? UniStr(context_->lastError().c_str()) : UniStr();
}
