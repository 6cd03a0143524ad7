/*
 * Runs the render thread of an OpenGL composer: it opens the window, draws the sources in order
 * with their GUI on top, and paces the frames. The constructor starts the thread and waits until
 * it has published its window, context and supported formats, or found none. From then on the
 * thread keeps the context acquired, giving it up only while another thread asks for it through
 * acquireContext. Other threads reach the window and the sources under the composer's mutex, and
 * pass GL objects to be deleted through a separate queue. At the end the thread stops taking
 * frames, wakes blocked producers and releases everything while the context is still current.
 */
#include "gui/composer/VideoComposerOGL.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "gui/composer/ComposerWindow.h"
#include "gui/composer/RendererVideoVCompOGL.h"
#include "gui/gl/GLFragmentProgram.h"
#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/gl/GLTexture.h"
#include "gui/toolkit/GuiComponent.h"
#include "log/stats/MeasureRepo.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr int kFullFormats = PIXEL_FORMAT_RGB32 | PIXEL_FORMAT_I420 | PIXEL_FORMAT_I420A;
constexpr int kPausedSleepMs = 5;
// A frame that started this soon after the one before is paced even when the
// swap waits for the display.
constexpr uint32_t kBackToBackMs = 4;
constexpr int kCaptionStripPixels = 20;

// Shared by all composers of the process, so the driver details are logged once.
std::atomic<bool> oglInfoLogged{false};

ComposerWindow* makeDesktopComposerWindow(const char* name, UniLogger* logger) {
    std::string error;
    ComposerWindow* window = DesktopComposerWindow::create(
        DesktopComposerWindow::kDefaultWidth, DesktopComposerWindow::kDefaultHeight, name, &error);
    if (window == nullptr) logger->error("No window for the composer: %s", error.c_str());
    return window;
}

// The GUI component of a source over the source's placement p (x and width
// in fractions of the surface width, y and height in units of it).
void placeSourceComponent(GuiComponent* c, const SourcePlacement& p, double aspect, double w,
                          double h) {
    // y and height are in units of the surface width, so h / aspect turns them into pixels. On a
    // 704x576 surface aspect is 0.818, and a y of 0.409 becomes 0.409 * 576 / 0.818 = 288. A
    // caption strip takes only the bottom 20 pixels of the source, while its children are still
    // laid out over the whole placement.
    if ((c->getFlags() & GuiComponent::GUI_FLAG_CAPTION_STRIP) != 0) {
        c->setPixelRect(p.x * w, (p.y + p.height) * h / aspect - kCaptionStripPixels, p.width * w,
                        kCaptionStripPixels);
        c->layoutChildren(p.x, p.y, p.width, p.height, aspect, w, h);
    } else {
        c->setPixelRect(p.x * w, p.y * h / aspect, p.width * w, p.height * h / aspect);
        c->setPosition(0, p.x, p.y / aspect);
        c->setSize(p.width, p.height / aspect);
        c->layoutChildren(0, 0, p.width, p.height, aspect, w, h);
    }
}

}  // namespace

VideoComposerOGL::VideoComposerOGL(const char* name, bool nativeFlag, WindowFactory factory,
                                   MillisecondClock* clock)
    : VideoComposer(TYPE_OPENGL, name, kFullFormats),
      logger_(UniLogger::getLogger("libquenbitogl.VideoComposerOGL")),
      clock_(MillisecondClock::orMonotonic(clock)),
      factory_(std::move(factory)),
      nativeFlag_(nativeFlag) {
    thread_ = new UniThread(this, kRenderThreadPriority, kRenderThreadStackKB);
    thread_->setName(name);
    if (!thread_->start()) {
        logger_->error("VideoComposerOGL[%s]: the render thread did not start", name);
        // Returns without waiting, since no thread is there to set started_.
        return;
    }
    // The thread signals also when it found no window, so this ends.
    std::unique_lock<std::mutex> lock(startedMutex_);
    startedCv_.wait(lock, [this] { return started_; });
}

// The thread must have stopped before finishThread runs here. A second run after the thread's own
// does no harm: the first left the lists empty and the pointers null.
VideoComposerOGL::~VideoComposerOGL() {
    stopRenderThread();
    delete thread_;
    // The thread released them itself unless it never got to run.
    finishThread();
}

void VideoComposerOGL::stopRenderThread() {
    thread_->stop(true);
}

uint32_t VideoComposerOGL::nowMs() const {
    return clock_->nowMs();
}

bool VideoComposerOGL::isAvailable() {
    std::lock_guard<UniMutex> guard(mutex_);
    return ctx_ != nullptr && ctx_->hasContext();
}

// The picture goes to the window, not to a buffer, so there is no frame to hand out and the
// arguments stay untouched.
const uint8_t* VideoComposerOGL::drawFrame(int& width, int& height, int& pixelFormat) {
    (void)width;
    (void)height;
    (void)pixelFormat;
    return nullptr;
}

bool VideoComposerOGL::setWindowVisible(bool visible) {
    std::lock_guard<UniMutex> guard(mutex_);
    // Without a window there is nothing to show or hide, and that counts as success.
    if (window_ == nullptr) return true;
    return window_->show(visible);
}

// Returns the ComposerWindow with a new reference that the caller must release, whereas
// getNativeHandle passes on a bare pointer.
void* VideoComposerOGL::getNativeWindow() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (window_ == nullptr) return nullptr;
    window_->addRef();
    return window_;
}

void* VideoComposerOGL::getNativeHandle() {
    std::lock_guard<UniMutex> guard(mutex_);
    return window_ != nullptr ? window_->getNativeHandle() : nullptr;
}

bool VideoComposerOGL::setOutputSize(int width, int height) {
    if (width < 1 || height < 1) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    return window_ != nullptr && window_->resize(width, height);
}

void VideoComposerOGL::resetOutput() {
    // Takes effect for one frame: drawFrame reads the flag and resets it in a single step.
    skipOutlines_.store(true);
}

RendererVideoVComp* VideoComposerOGL::createRenderer(const char* name) {
    auto* renderer = new RendererVideoVCompOGL(this, name);
    // The base offers I420 to every renderer; a card that cannot convert it
    // takes RGB32 only.
    if ((supportedFormats_ & PIXEL_FORMAT_I420) == 0) renderer->setPixelFormat(PIXEL_FORMAT_RGB32);
    return renderer;
}

// The caller gets its own reference, so the context object stays alive even if the render thread
// ends meanwhile.
GLRenderCtx* VideoComposerOGL::getGLRenderCtx() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (ctx_ != nullptr) ctx_->addRef();
    return ctx_;
}

// Lets another thread use the context that the render thread otherwise keeps. Raising paused_
// makes the loop give the context up; once it is acquired here, paused_ can drop, as the loop then
// blocks in its own acquire until releaseContext. The wait can last until the current frame is
// finished.
void VideoComposerOGL::acquireContext() {
    GLRenderCtx* ctx = getGLRenderCtx();
    if (ctx == nullptr) return;
    paused_.store(true);
    ctx->acquire();
    paused_.store(false);
    ctx->release();
}

void VideoComposerOGL::releaseContext() {
    GLRenderCtx* ctx = getGLRenderCtx();
    if (ctx == nullptr) return;
    ctx->releaseCtx();
    ctx->release();
}

// The count is a total since the start, not a number of further frames: with 10 drawn, pass 12 to
// wait for two more. False means that the time ran out.
bool VideoComposerOGL::waitForFrames(uint64_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(framesMutex_);
    return framesCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return frames_.load() >= count; });
}

// Passes the references to the render thread and empties the caller's variables. Once the queue is
// closed it returns false and leaves them untouched, so the caller must delete the objects itself.
// It needs only the queue's mutex, not the composer's.
bool VideoComposerOGL::retire(std::vector<GLTexture*>& textures, GLFragmentProgram*& program) {
    std::lock_guard<std::mutex> lock(retiredMutex_);
    if (retiredClosed_) return false;
    retiredTextures_.insert(retiredTextures_.end(), textures.begin(), textures.end());
    textures.clear();
    if (program != nullptr) retiredPrograms_.push_back(program);
    program = nullptr;
    return true;
}

void VideoComposerOGL::deleteRetired(bool close) {
    std::vector<GLTexture*> textures;
    std::vector<GLFragmentProgram*> programs;
    {
        std::lock_guard<std::mutex> lock(retiredMutex_);
        // Closing and emptying happen under one lock, so nothing can be queued after the last
        // sweep.
        if (close) retiredClosed_ = true;
        textures.swap(retiredTextures_);
        programs.swap(retiredPrograms_);
    }
    // Released outside the lock, so retire is not held up by GL calls. The context must be current
    // here.
    for (GLTexture* texture : textures) texture->release();
    for (GLFragmentProgram* program : programs) program->release();
}

// Takes the shared pointers out under the mutex and releases them after it, so other threads find
// either a whole window and context or null. The order matters: textures first, then the queue,
// and the window and context last.
void VideoComposerOGL::finishThread() {
    takingFrames_.store(false, std::memory_order_release);
    std::vector<UniRef<RendererVideoVComp>> sources;
    ComposerWindow* window = nullptr;
    GLRenderCtx* ctx = nullptr;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        sources.swap(sources_);
        // Holds plain pointers to the sources, so it has to be emptied along with them.
        drawOrder_.clear();
        window = window_;
        window_ = nullptr;
        ctx = ctx_;
        ctx_ = nullptr;
    }
    for (UniRef<RendererVideoVComp>& source : sources) {
        // Their textures go while the context is still there.
        static_cast<RendererVideoVCompOGL*>(source.get())->dropTextures();
        source.reset();
    }
    // A renderer destroyed from now on is refused by retire and deletes its textures under its own
    // context reference.
    deleteRetired(true);
    if (window != nullptr) window->release();
    if (ctx != nullptr) ctx->release();
}

void VideoComposerOGL::setUpState() {
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_DITHER);
    glDisable(GL_NORMALIZE);
    glDisable(GL_DEPTH_TEST);
    glDrawBuffer(GL_BACK);
    glShadeModel(GL_FLAT);
    glEnable(GL_BLEND);
    // Needed for the opacity of the sources and for the half-transparent outlines.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_TEXTURE_2D);
    // Plane rows are tightly packed. With GL's default of 4, a row of 177 bytes would be taken to
    // span 180 and the picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ctx_->setTransparent(true);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    glLoadIdentity();
}

void VideoComposerOGL::drawBackground() {
    bool flat = true;
    for (int c = 1; c < 4; ++c) {
        // Compares each colour channel of corners 1 to 3 with corner 0; a single difference
        // selects the gradient.
        for (int k = 0; k < 3; ++k) flat = flat && getCornerColour(c, k) == getCornerColour(0, k);
    }
    if (flat) {
        // One colour: the clear paints it, without shading every pixel (a
        // software renderer spends a fifth of a frame on that quad).
        glClearColor(getCornerColour(0, 0), getCornerColour(0, 1), getCornerColour(0, 2), 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Smooth shading blends the corner colours over the quad. It is switched back to flat
    // afterwards, as setUpState left it, and texturing is turned on again for the sources.
    glShadeModel(GL_SMOOTH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 1, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    // Corners 0 top left, 1 top right, 3 bottom right, 2 bottom left.
    const int corners[4] = {0, 1, 3, 2};
    const double xs[4] = {0, 1, 1, 0};
    const double ys[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        const int c = corners[i];
        glColor4f(getCornerColour(c, 0), getCornerColour(c, 1), getCornerColour(c, 2), 1);
        glVertex2d(xs[i], ys[i]);
    }
    glEnd();
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);
}

// Draws one frame with the context acquired. The composer's mutex is held while sources and
// layouts are read, but let go around each GUI paint, so GUI code does not run under it. width and
// height keep the last known surface size between calls.
void VideoComposerOGL::drawFrame(uint32_t frameStartMs, int& width, int& height) {
    const bool skipOutlines = skipOutlines_.exchange(false);
    drawBackground();
    mutex_.lock();
    int w = width;
    int h = height;
    if (window_->getContentSize(&w, &h) && (w != width || h != height)) {
        // At least 1, because the aspect below divides by the width.
        width = std::max(w, 1);
        height = std::max(h, 1);
        ctx_->update();
        glViewport(0, 0, width, height);
    }
    const double aspect = static_cast<double>(height) / width;
    const bool guiVisible = guiVisible_.load();
    // The order may change while the mutex is let go for a GUI paint.
    const std::vector<RendererVideoVComp*> order = drawOrder_;
    // The references keep the copied sources alive even if one is removed while the mutex is free.
    for (RendererVideoVComp* s : order) s->addRef();
    for (RendererVideoVComp* s : order) {
        auto* source = static_cast<RendererVideoVCompOGL*>(s);
        const bool noPicture = source->draw(aspect, frameStartMs);
        // For such a source draw returned early without setting matrices, so neither an outline
        // nor a component may follow.
        if (!source->isDrawn()) continue;
        GuiComponent* component = nullptr;
        // At opacity 0 the component is neither placed nor painted.
        if (source->getOpacity() > 0) {
            component = source->getGuiComponent();
            if (component != nullptr) {
                placeSourceComponent(component, source->getLayoutEntry().current, aspect, width,
                                     height);
            }
        }
        if (skipOutlines || noPicture) {
            if (component != nullptr && guiVisible) {
                mutex_.unlock();
                component->paint(frameStartMs, false, true);
                mutex_.lock();
            }
        } else {
            // Must follow the source's draw directly: the unit square is framed with the matrices
            // that draw left behind. Texturing is off so that the line shows its own colour.
            glDisable(GL_TEXTURE_2D);
            glLineWidth(1);
            glColor4d(0, 0, 0, 0.5);
            glBegin(GL_LINE_LOOP);
            glVertex2d(0, 0);
            glVertex2d(1, 0);
            glVertex2d(1, 1);
            glVertex2d(0, 1);
            glEnd();
            glEnable(GL_TEXTURE_2D);
        }
        if (component != nullptr) component->release();
    }
    if (guiVisible) {
        // A second pass after all the pictures, so these paints are not covered by a source drawn
        // later. Sources disabled in the meantime are left out.
        for (RendererVideoVComp* s : order) {
            auto* source = static_cast<RendererVideoVCompOGL*>(s);
            if (source->getOpacity() <= 0 || !source->getLayoutEntry().enabled) continue;
            GuiComponent* component = source->getGuiComponent();
            if (component == nullptr) continue;
            mutex_.unlock();
            component->paint(frameStartMs, true, true);
            mutex_.lock();
            component->release();
        }
    }
    GuiComponent* root = window_->getGuiRoot();
    mutex_.unlock();
    // This may be the last reference, and the destructor then queues its textures through retire;
    // the loop deletes them before its next frame.
    for (RendererVideoVComp* s : order) s->release();
    if (root != nullptr) {
        // The root covers the whole surface: 1 wide and aspect high, in units of the surface
        // width.
        root->layoutChildren(0, 0, 1, aspect, aspect, width, height);
        if (guiVisible) root->paint(frameStartMs, false, true);
    }
    glFlush();
    ctx_->swapBuffers();
}

// The body of the render thread. Window and context are created here, since this is the thread
// that goes on to use them.
void VideoComposerOGL::run() {
    ComposerWindow* window = factory_ ? factory_(getName().c_str())
                                      : makeDesktopComposerWindow(getName().c_str(), logger_);
    GLRenderCtx* ctx = window != nullptr ? window->getCtx() : nullptr;
    if (ctx != nullptr) {
        // The window keeps its own reference; this one becomes ctx_ and is released in
        // finishThread.
        ctx->addRef();
        ctx->acquire();
        GLInfo info(ctx);
        maxTextureSize_ = info.getMaxTextureSize();
        textureUnits_ = info.getTextureUnits();
        // Converting I420 on the card takes fragment programs and one texture unit for each of the
        // three planes, hence more than two. Otherwise only RGB32 is offered. Set before started_,
        // so createRenderer finds the final value.
        supportedFormats_ =
            info.isExtensionSupported("GL_ARB_fragment_program") && textureUnits_ > 2
                ? kFullFormats
                : PIXEL_FORMAT_RGB32;
        if (!oglInfoLogged.exchange(true)) {
            logger_->info("OpenGL version = %s", info.getGLVersion().c_str());
            logger_->info("OpenGL vendor = %s", info.getVendor().c_str());
            logger_->info("OpenGL renderer = %s", info.getRenderer().c_str());
            logger_->info("OpenGL texture units = %d", textureUnits_);
            logger_->info("OpenGL max texture size = %d", maxTextureSize_);
            logger_->info("OpenGL extensions = %s", info.getExtensions().c_str());
        }
        // This thread paces its frames itself (a swap interval of 0).
        swapInterval_ = ctx->setSwapInterval(0);
        ctx->releaseCtx();
    }
    {
        std::lock_guard<UniMutex> guard(mutex_);
        window_ = window;
        ctx_ = ctx;
    }
    // Producers may hand frames in as soon as the constructor returns.
    takingFrames_.store(ctx != nullptr && window->isShown(), std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(startedMutex_);
        // Set even without a window, and after window_ and ctx_ are published, because the
        // constructor blocks until then.
        started_ = true;
    }
    startedCv_.notify_all();
    if (ctx == nullptr) {
        // Still needed here: it closes the queue and releases a window that came without a
        // context.
        finishThread();
        return;
    }

    ctx->acquire();
    logger_->info("VSync interval = %d.", swapInterval_);
    setUpState();
    int width = 1;
    int height = 1;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        window_->getContentSize(&width, &height);
    }
    glViewport(0, 0, width, height);
    // One frame back, so that the first frame does not look like one that follows its predecessor
    // at once.
    int64_t previousStart = MillisecondClock::monotonicNowMs64() - kFrameMs;
    while (!isStopRequested()) {
        if (paused_.load()) {
            // Lets the thread blocked in acquireContext have the context; paused_ drops only once
            // it has it, so the acquire below waits for its turn.
            ctx->releaseCtx();
            while (paused_.load()) UniThread::sleepMs(kPausedSleepMs);
            ctx->acquire();
        }
        deleteRetired(false);
        // Two clocks: the composer's own, which can be supplied from outside, times the
        // transitions, and the monotonic one paces the loop.
        const uint32_t frameStartMs = clock_->nowMs();
        const int64_t startMs = MillisecondClock::monotonicNowMs64();
        if (!window->isShown()) {
            // Nothing is uploaded while the window is hidden, so producers are refused at once
            // instead of running into their timeout. The loop keeps turning to delete retired
            // objects and honour pauses.
            takingFrames_.store(false, std::memory_order_release);
            UniThread::sleepMs(kHiddenSleepMs);
            continue;
        }
        takingFrames_.store(true, std::memory_order_release);
        drawFrame(frameStartMs, width, height);
        // Sleeps when the swap does not wait for the display, or when it evidently did not: starts
        // at 997 and 1000 ms are 3 ms apart, within the limit of 4. A frame that took 6 ms then
        // sleeps for kFrameMs - 6. One that overran is not made up for.
        if (swapInterval_ == 0 || startMs - previousStart <= kBackToBackMs) {
            int64_t elapsed = MillisecondClock::monotonicNowMs64() - startMs;
            while (elapsed < kFrameMs && !isStopRequested()) {
                UniThread::sleepMs(static_cast<int>(kFrameMs - elapsed));
                // Measured again after each sleep, so waking early leads to another short sleep
                // and not to an early frame.
                elapsed = MillisecondClock::monotonicNowMs64() - startMs;
            }
        }
        previousStart = startMs;
        MeasureRepo* repo = MeasureRepo::getInstance();
        if (repo->isEnabled()) repo->pushValue(kFrameCountName, 1.0);
        {
            std::lock_guard<std::mutex> lock(framesMutex_);
            // Raised under the mutex, although atomic, so that waitForFrames cannot check the old
            // count and then miss the signal.
            frames_.fetch_add(1, std::memory_order_acq_rel);
        }
        framesCv_.notify_all();
    }
    // Has to come before the wake-up below, because the producers check this flag when they wake.
    takingFrames_.store(false, std::memory_order_release);
    // Producers waiting for an upload see the thread gone.
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (const UniRef<RendererVideoVComp>& s : sources_) {
            static_cast<RendererVideoVCompOGL*>(s.get())->wakeProducers();
        }
    }
    // Runs with the context still acquired, as deleting the textures and programs requires it.
    finishThread();
    ctx->releaseCtx();
}
