#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/object/Runnable.h"
#include "composer/VideoComposer.h"

class ComposerWindow;
class GLFragmentProgram;
class GLRenderCtx;
class GLTexture;
class MillisecondClock;
class UniLogger;
class UniThread;

// The OpenGL composer: draws its sources straight into an on-screen window
// from a render thread of its own, over a gradient of the corner colours,
// with a thin outline around each picture, moving sources smoothly when the
// layout changes and painting each source's GUI component over it.
//
// Threads and locks:
// - The render thread holds the window's context for its whole life; another
//   thread borrows it with acquireContext() / releaseContext() (the render
//   thread lets go and waits meanwhile).
// - Sources are drawn under the composer mutex, which is released around
//   every GUI paint, so GUI handlers may call into the composer.
// - A producer's renderFrame waits for the render thread to take the frame,
//   but never longer than kUploadWaitMs, and not at all while the window is
//   hidden or the render thread has ended: the frame is dropped then.
class VideoComposerOGL : public VideoComposer, public Runnable {
public:
    // Makes the window the render thread draws into (called on that thread).
    using WindowFactory = std::function<ComposerWindow*(const char* name)>;

    static constexpr int kRenderThreadPriority = 4;
    static constexpr int kRenderThreadStackKB = 512;
    // A frame takes at least this long when the thread paces itself.
    static constexpr int kFrameMs = 17;
    // While the window is hidden the thread looks again this often.
    static constexpr int kHiddenSleepMs = 100;
    // The longest a producer waits for its frame to be taken: six frame times.
    static constexpr int kUploadWaitMs = 6 * kFrameMs;
    static constexpr const char* kFrameCountName = "opengl.frameCount";

    // Starts the render thread and returns once its window, context and
    // formats exist (or it found none: isAvailable() then answers false).
    // A null factory makes a 704 x 576 desktop window; a null clock is the
    // monotonic one (it times the layout transitions; frame pacing always
    // follows the monotonic clock).
    VideoComposerOGL(const char* name, bool nativeFlag, WindowFactory factory = nullptr,
                     MillisecondClock* clock = nullptr);

    bool isAvailable() override;
    bool setWindowVisible(bool visible) override;
    // The window with a new reference (a ComposerWindow), or null.
    void* getNativeWindow() override;
    bool setOutputSize(int width, int height) override;
    // The outlines are left out of the next frame.
    void resetOutput() override;
    virtual void* getNativeHandle();
    void run() override;
    // Stops the render thread and waits for it (the destructor does it too):
    // it releases the sources, the window and the context itself, and
    // producers' frames are dropped from then on.
    void stopRenderThread();

    // The window's context with a new reference, or null.
    GLRenderCtx* getGLRenderCtx();
    // Takes the context away from the render thread (blocks until it let go).
    void acquireContext();
    void releaseContext();
    void setGuiVisible(bool visible) { guiVisible_.store(visible); }

    // For the renderers: the transition clock's reading, and whether a
    // producer's frame can be taken at all now.
    uint32_t nowMs() const;
    bool isTakingFrames() const { return takingFrames_.load(std::memory_order_acquire); }
    // Frames drawn and swapped so far; the caller may wait for a count.
    uint64_t getFrameCount() const { return frames_.load(std::memory_order_acquire); }
    // Blocks until at least `count` frames have been drawn or timeoutMs passed.
    bool waitForFrames(uint64_t count, int timeoutMs);
    // Takes the textures and the program of a source going away on any
    // thread, for the render thread to delete with its context at its next
    // turn (nobody else may take the context from it meanwhile). False once
    // the thread has ended: the caller deletes them, the context is free.
    bool retire(std::vector<GLTexture*>& textures, GLFragmentProgram*& program);

protected:
    // Draws nothing into memory (the window shows the picture): empty.
    const uint8_t* drawFrame(int& width, int& height, int& pixelFormat) override;
    ~VideoComposerOGL() override;
    RendererVideoVComp* createRenderer(const char* name) override;

private:
    // Steps 8 to 13 of a turn: background, sources, GUI, swap.
    void drawFrame(uint32_t frameStartMs, int& width, int& height);
    void drawBackground();
    void setUpState();
    void finishThread();
    // With the context held: deletes what retire() took; with `close` takes
    // no more from then on.
    void deleteRetired(bool close);

    UniLogger* logger_;
    MillisecondClock* clock_;
    WindowFactory factory_;
    const bool nativeFlag_;
    UniThread* thread_ = nullptr;
    ComposerWindow* window_ = nullptr;  // one reference; set before `started`
    GLRenderCtx* ctx_ = nullptr;        // one reference; set before `started`
    int maxTextureSize_ = 0;
    int textureUnits_ = 0;
    int swapInterval_ = 0;
    int supportedFormats_ = 0;

    std::mutex startedMutex_;
    std::condition_variable startedCv_;
    bool started_ = false;

    std::atomic<bool> skipOutlines_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> guiVisible_{true};
    std::atomic<bool> takingFrames_{false};
    std::mutex retiredMutex_;  // guards the three below
    std::vector<GLTexture*> retiredTextures_;
    std::vector<GLFragmentProgram*> retiredPrograms_;
    bool retiredClosed_ = false;
    std::atomic<uint64_t> frames_{0};
    std::mutex framesMutex_;
    std::condition_variable framesCv_;
};
