#include "ProbeView.h"

#include <X11/Xutil.h>
#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ProbeCallsSide.h"
#include "ProbeDspFeed.h"
#include "ProbeMediaHost.h"
#include "ProbeReport.h"
#include "audio/dsp/AudioDSP.h"
#include "audio/dsp/FFTReal.h"
#include "calls/handler/CallHandler.h"
#include "composer/layout/VideoSourceLayoutEntry.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "gui/composer/ComposerWindow.h"
#include "gui/composer/RendererVideoVCompOGL.h"
#include "gui/composer/VideoComposerOGL.h"
#include "gui/stats/GuiAudioDSP.h"
#include "gui/stats/GuiCallStats.h"
#include "gui/toolkit/UniWin.h"
#include "media/manager/MediaManager.h"
#include "platform/appkit/DesktopWindow.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/image/FrameConverter.h"

namespace callprobe {

namespace {

using Entry = VideoSourceLayoutEntry;

// The statistics window of line 0, as GuiCallStats titles it.
constexpr const char* kStatsTitle = "Stats A";
constexpr int kStatsWidth = 964;
// Where the view's own window stands (the desktop window's origin) and its
// size: the diagnostic windows go to its right.
constexpr int kViewWidth = DesktopComposerWindow::kDefaultWidth;

Entry placed(double x, double y, double scale, int priority, uint32_t flags) {
    Entry e;
    e.x = x;
    e.y = y;
    e.scale = scale;
    e.priority = priority;
    e.flags = flags;
    e.given = 0x3FFF;
    e.enabled = true;
    return e;
}

// The view's own connection reads windows that another thread may destroy
// meanwhile (the statistics window goes with its call): the X errors of that
// connection fail the read; every other connection's errors go to the
// handler that was there before.
std::mutex errorMutex;
Display* viewDisplay = nullptr;  // errorMutex
XErrorHandler previousHandler = nullptr;
std::atomic<long> viewErrors{0};

int onXError(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(errorMutex);
        if (display == viewDisplay) {
            viewErrors.fetch_add(1);
            return 0;
        }
        previous = previousHandler;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

void takeErrorsOf(Display* display) {
    std::lock_guard<std::mutex> guard(errorMutex);
    viewDisplay = display;
    if (display != nullptr && previousHandler == nullptr) {
        previousHandler = XSetErrorHandler(onXError);
    } else if (display == nullptr && previousHandler != nullptr) {
        XSetErrorHandler(previousHandler);
        previousHandler = nullptr;
    }
}

// Mesa's software driver and the LLVM it compiles with keep a few blocks for
// the life of the process and unload when the last display closes, so that
// the leak checker of a sanitized build sees them from an unknown module.
// The view keeps those libraries loaded to the end, so that the reports name
// them, and leaks inside them (and only there) are left off the list.
void pinDriverLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name != nullptr && (std::strstr(name, "_dri.so") != nullptr ||
                                    std::strstr(name, "libLLVM") != nullptr ||
                                    std::strstr(name, "libgallium") != nullptr)) {
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            }
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:_dri.so\nleak:libGLX_mesa\nleak:libgallium\n";
}

// ---- ProbeView ---------------------------------------------------------------------------

ProbeView::ProbeView(Options options, ProbeCallsSide& side)
    : options_(std::move(options)), side_(side) {}

ProbeView::~ProbeView() {
    stop();
}

bool ProbeView::start(std::string* why) {
    if (!options_.any() || started_) return true;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        *why = "the desktop view needs an X display, and $DISPLAY is not set";
        return false;
    }
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        *why = std::string("the X display ") + name + " cannot be opened";
        return false;
    }
    takeErrorsOf(display_);
    if (!options_.screenshot.empty()) {
        // A file that cannot be written fails before the call, not after it.
        const std::string partial = options_.screenshot + ".partial";
        FILE* probe = std::fopen(partial.c_str(), "wb");
        if (probe == nullptr) {
            *why = "--screenshot: cannot write " + partial + ": " + std::strerror(errno);
            stop();
            return false;
        }
        std::fclose(probe);
        std::remove(partial.c_str());
    }
    ProbeMediaHost* host = side_.media();
    manager_ = host != nullptr ? host->manager() : nullptr;
    if (manager_ == nullptr && (options_.view || options_.dspWindow)) {
        *why = "the desktop view needs the endpoint's media manager";
        stop();
        return false;
    }
    started_ = true;
    if (options_.view) {
        main_ = manager_->getVideoComposer(MediaManager::getMainComposerName()).release();
        if (main_ == nullptr) {
            *why = "the media manager has no main composer";
            stop();
            return false;
        }
        // The engine hands the local picture to the main composer's local
        // source once one is there, as it does for the desktop's view.
        if (!main_->getSource(kLocalSource)) addedLocal_ = bool(main_->addSource(kLocalSource));
        view_ = new VideoComposerOGL(kViewName, false);
        if (!view_->isAvailable()) {
            *why = "the OpenGL composer found no window or context on " + std::string(name);
            stop();
            return false;
        }
        pinDriverLibraries();
        remote_ = static_cast<RendererVideoVCompOGL*>(view_->addSource("REMOTE").release());
        local_ = static_cast<RendererVideoVCompOGL*>(view_->addSource("LOCAL").release());
        view_->lock();
        remote_->setLayout(placed(
            0, 0, 1, 10, Entry::KEEP_ASPECT_RATIO | Entry::HALIGN_CENTER | Entry::VALIGN_CENTER));
        local_->setLayout(placed(0.7, 0.7, 0.28, 20, Entry::KEEP_ASPECT_RATIO | Entry::BORDER));
        view_->unlock();
        view_->sortSources();
    }
    if (options_.dspWindow) {
        dsp_ = UniRef<GuiAudioDSP>::adopt(new GuiAudioDSP());
        ProbeDspFeed::instance().open();
        host->setDspFeed(&ProbeDspFeed::instance());
    }
    if (options_.statsWindow) GuiCallStatsDisplays::registerDisplays();
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        stopping_ = false;
    }
    thread_ = std::thread(&ProbeView::run, this);
    say("view", std::string("on ") + name + (options_.view ? ": the call's view" : "") +
                    (options_.statsWindow ? ", its statistics window" : "") +
                    (options_.dspWindow ? ", its audio DSP window" : ""));
    return true;
}

void ProbeView::stop() {
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The call handler closes its statistics window with the call (or when
    // it goes); the view holds no call handler, which would keep the call's
    // media handlers alive past the call.
    statsAsked_ = false;
    if (options_.statsWindow && started_) GuiCallStatsDisplays::unregisterDisplays();
    if (dsp_) {
        if (ProbeMediaHost* host = side_.media()) host->setDspFeed(nullptr);
        ProbeDspFeed::instance().close();
        dsp_.reset();
    }
    uniReleaseAndClear(remote_);
    uniReleaseAndClear(local_);
    if (view_ != nullptr) view_->stopRenderThread();
    uniReleaseAndClear(view_);
    if (main_ != nullptr && addedLocal_) main_->removeSource(kLocalSource);
    addedLocal_ = false;
    uniReleaseAndClear(main_);
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        takeErrorsOf(nullptr);
    }
    display_ = nullptr;
    // Each picture asked for was written at least once, or the run fails.
    if (started_ && !options_.screenshot.empty() && screenshotError_.empty()) {
        if (screenshots_ == 0) {
            screenshotError_ =
                "--screenshot: no picture of the view was written to " + options_.screenshot;
        } else if (options_.statsWindow && statsShots_ == 0) {
            screenshotError_ = "--screenshot: the statistics window never showed, " +
                               besideName(options_.screenshot, "-stats") + " was not written";
        } else if (options_.dspWindow && dspShots_ == 0) {
            screenshotError_ = "--screenshot: the DSP window never showed, " +
                               besideName(options_.screenshot, "-dsp") + " was not written";
        }
    }
    if (started_) {
        std::string line = std::to_string(screenshots_) + " screenshots";
        if (options_.statsWindow && !options_.screenshot.empty())
            line += " (" + std::to_string(statsShots_) + " of the statistics window)";
        if (options_.dspWindow)
            line += ", " + std::to_string(blocksDrawn_) + " audio blocks drawn at " +
                    std::to_string(dspRate_) + " Hz (" +
                    std::to_string(ProbeDspFeed::instance().dropped()) + " dropped)";
        if (!screenshotError_.empty()) line += "; " + screenshotError_;
        say("view", "closed: " + line);
    }
    started_ = false;
}

void ProbeView::run() {
    if (dsp_) {
        dsp_->setVisible(true);
        pinDriverLibraries();
    }
    using Clock = std::chrono::steady_clock;
    auto nextShot = Clock::now() + std::chrono::milliseconds(kScreenshotMs);
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stopping_) {
        lock.unlock();
        const auto turn = Clock::now();
        if (view_ != nullptr) feedPictures();
        if (dsp_) drawAudio();
        if (options_.statsWindow) startStatistics();
        placeWindows();
        if (!options_.screenshot.empty() && Clock::now() >= nextShot) {
            saveScreenshots();
            nextShot += std::chrono::milliseconds(kScreenshotMs);
        }
        lock.lock();
        stopWake_.wait_until(lock, turn + std::chrono::milliseconds(kFeedMs),
                             [this] { return stopping_; });
    }
}

// ---- the pictures ------------------------------------------------------------------------

void ProbeView::feedPictures() {
    feedSource(kRemoteSource, remote_, remoteCopy_);
    feedSource(kLocalSource, local_, localCopy_);
}

void ProbeView::feedSource(const char* mainName, RendererVideoVCompOGL* target,
                           std::vector<uint8_t>& copy) {
    const UniRef<RendererVideoVComp> source = main_->getSource(mainName);
    auto* held = dynamic_cast<RendererVideoVComp_OSX*>(source.get());
    const UniRef<UniImgBuffer> image = held != nullptr ? held->getImage() : nullptr;
    if (!image) return;
    int width = 0;
    int height = 0;
    image->lock();
    const int frame = computeFrameSize(PIXEL_FORMAT_I420, image->width, image->height);
    const size_t bytes = frame > 0 ? static_cast<size_t>(frame) : 0;
    if (image->pixelFormat == PIXEL_FORMAT_I420 && bytes > 0 && image->width > 0 &&
        image->height > 0 && static_cast<size_t>(image->frameBytes) >= bytes &&
        static_cast<size_t>(image->getCapacity()) >= bytes) {
        width = image->width;
        height = image->height;
        copy.assign(image->getData(), image->getData() + bytes);
    }
    image->unlock();
    if (width == 0) return;
    // The renderer asks for RGB32 when the card refused its I420 program.
    if (target->getPixelFormat() == PIXEL_FORMAT_RGB32) {
        rgbCopy_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        if (!FrameConverter::i420ToBGRA(copy.data(), rgbCopy_.data(), width, height, 255, true,
                                        copy.size(), rgbCopy_.size()))
            return;
        target->renderFrame(rgbCopy_.data(), width, height);
        return;
    }
    target->renderFrame(copy.data(), width, height);
}

// ---- the diagnostic windows --------------------------------------------------------------

void ProbeView::drawAudio() {
    if (!fft_) fft_ = std::make_unique<FFTReal>(AudioDSP::kFftOrder);
    FFTReal& fft = *fft_;
    for (const ProbeDspFeed::Block& block : ProbeDspFeed::instance().take()) {
        const int count = static_cast<int>(block.samples.size());
        dsp_->drawFrequencyScale(block.sampleRate / 1000);
        dsp_->scroll();
        dsp_->drawOscilloscope(block.samples.data(), count);
        dsp_->drawSampleLevel(static_cast<int16_t>(block.peak > 32767 ? 32767 : block.peak));
        dsp_->drawFrequencies(fft, block.spectrum.empty() ? nullptr : block.spectrum.data(), count);
        ++blocksDrawn_;
        dspRate_ = block.sampleRate;
    }
}

void ProbeView::startStatistics() {
    if (statsAsked_) return;
    const UniRef<CallHandler> handler = side_.callHandler();
    if (!handler || !handler->isConnected()) return;
    handler->startGuiStatistics(true);
    statsAsked_ = true;
}

unsigned long ProbeView::findWindow(const char* title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name != nullptr) {
            if (std::strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

void ProbeView::placeWindows() {
    // Every desktop window opens at the screen's origin: the diagnostic ones
    // move to the right of the view, so that none hides another.
    int x = options_.view ? kViewWidth : 0;
    if (options_.statsWindow && statsAsked_ && statsWindow_ == 0 && !statsClosed_) {
        statsWindow_ = findWindow(kStatsTitle);
        if (statsWindow_ != 0) {
            XMoveWindow(display_, statsWindow_, x, 0);
            XFlush(display_);
        }
    }
    if (options_.statsWindow) x += kStatsWidth;
    if (dsp_ && !placedDsp_) {
        UniWin* native = dsp_->getNativeWindow();
        auto* desktop =
            native != nullptr ? static_cast<DesktopWindow*>(native->getNativeHandle()) : nullptr;
        if (desktop != nullptr) {
            XMoveWindow(display_, desktop->getWindow(), x, 0);
            XFlush(display_);
            placedDsp_ = true;
        }
        if (native != nullptr) native->release();
    }
}

// ---- screenshots -------------------------------------------------------------------------

std::string ProbeView::besideName(const std::string& file, const char* suffix) {
    const size_t slash = file.find_last_of('/');
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return file + suffix;
    return file.substr(0, dot) + suffix + file.substr(dot);
}

bool ProbeView::saveWindow(Display* display, unsigned long window, const std::string& file,
                           std::string* why) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        *why = "the window is gone";
        return false;
    }
    const int width = attributes.width;
    const int height = attributes.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        *why = "the X server gave no picture of the window";
        return false;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb[at++] = static_cast<uint8_t>((pixel >> 16) & 0xFF);
            rgb[at++] = static_cast<uint8_t>((pixel >> 8) & 0xFF);
            rgb[at++] = static_cast<uint8_t>(pixel & 0xFF);
        }
    }
    XDestroyImage(image);
    const std::string partial = file + ".partial";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        *why = "cannot write " + partial + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fprintf(out, "P6\n%d %d\n255\n", width, height) > 0 &&
                         std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(partial.c_str(), file.c_str()) != 0) {
        *why = "cannot write " + file + ": " + std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

void ProbeView::saveScreenshots() {
    std::string why;
    bool saved = false;
    if (view_ != nullptr) {
        auto* window = static_cast<ComposerWindow*>(view_->getNativeWindow());
        auto* desktop = window != nullptr ? static_cast<DesktopComposerWindow*>(window) : nullptr;
        if (desktop != nullptr) {
            // Between two of the render thread's frames.
            view_->acquireContext();
            saved = saveWindow(display_, desktop->getDesktopWindow()->getWindow(),
                               options_.screenshot, &why);
            view_->releaseContext();
        }
        if (window != nullptr) window->release();
    }
    if (statsWindow_ != 0 && saved) {
        std::string gone;
        // The window closes with its call: the last picture saved stays.
        if (!saveWindow(display_, statsWindow_, besideName(options_.screenshot, "-stats"), &gone)) {
            statsWindow_ = 0;
            statsClosed_ = true;
        } else {
            ++statsShots_;
        }
    }
    if (dsp_ && saved) {
        UniWin* native = dsp_->getNativeWindow();
        auto* desktop =
            native != nullptr ? static_cast<DesktopWindow*>(native->getNativeHandle()) : nullptr;
        if (desktop != nullptr) {
            saved = saveWindow(display_, desktop->getWindow(),
                               besideName(options_.screenshot, "-dsp"), &why);
            dspShots_ += saved ? 1 : 0;
        }
        if (native != nullptr) native->release();
    }
    if (saved) {
        ++screenshots_;
    } else if (screenshotError_.empty()) {
        screenshotError_ = why;
        say("view", "screenshot failed: " + why);
    }
}

}  // namespace callprobe
