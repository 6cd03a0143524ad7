// One frame of the three-source 1280 x 720 layout (a 4:3 camera centred, a
// picture-in-picture, a CIF picture on top) on the screen of an Xvfb, in one
// program:
// - through VideoComposerOGL on Mesa's llvmpipe (the three pictures handed in
//   again every frame, so each frame uploads them as a call's would);
// - through the software composer (redrawn every frame), libyuv's
//   I420ToARGB and XShmPutImage into a desktop window of the same size.
// The figure is the process's CPU time per frame (the driver's own threads
// count; the X server's work does not, for either path); the goal is at
// most 1.5 times the software path's.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <string>
#include <vector>

#include <libyuv.h>

// GoogleTest (the tests' Xvfb brings it) before Xlib, whose macros spoil its names.
#include "testsupport/DesktopServices.h"

#include "composer/software/VideoComposerSW.h"
#include "composer/tests/support/ComposerScenes.h"
#include "gui/composer/ComposerWindow.h"
#include "gui/composer/RendererVideoVCompOGL.h"
#include "gui/composer/VideoComposerOGL.h"
#include "platform/appkit/DesktopWindow.h"
#include "video/frame/PixelFormat.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using namespace composer_scenes;
using Entry = VideoSourceLayoutEntry;

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrames = 120;
constexpr uint32_t kKeep = Entry::KEEP_ASPECT_RATIO;
constexpr uint32_t kCenter = Entry::HALIGN_CENTER | Entry::VALIGN_CENTER;

struct SceneSource {
    const char* name;
    Entry layout;
    int w;
    int h;
    UniImgBuffer* image;
};

// Frame n of the pattern in every source: alternating two scenes gives both
// paths new pictures every frame.
std::vector<SceneSource> makeScene(int n) {
    return {
        {"CAM", entry(0, 0, 1, 10, kKeep | kCenter), 640, 480,
         imageOf(patternI420(3 + n, 640, 480), 640, 480, PIXEL_FORMAT_I420)},
        {"PIP", entry(0.7, 0.7, 0.25, 20, kKeep | Entry::BORDER), 640, 360,
         imageOf(patternI420(9 + n, 640, 360), 640, 360, PIXEL_FORMAT_I420)},
        {"CIF", entry(0.05, 0.05, 0.3, 30, kKeep), 352, 288,
         imageOf(patternI420(5 + n, 352, 288), 352, 288, PIXEL_FORMAT_I420)},
    };
}

void releaseScene(std::vector<SceneSource>& scene) {
    for (SceneSource& s : scene) s.image->release();
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

bool ensureXvfb() {
    static XvfbServer* xvfb = nullptr;
    if (xvfb != nullptr) return true;
    xvfb = new XvfbServer();
    return xvfb->start();
}

// CPU ms per frame of the OpenGL composer; 0 when it could not run.
double openGLCpuMsPerFrame() {
    auto* ogl = new VideoComposerOGL("VCOMP_BENCH", false, [](const char* title) {
        std::string error;
        return static_cast<ComposerWindow*>(DesktopComposerWindow::create(kW, kH, title, &error));
    });
    if (!ogl->isAvailable()) {
        ogl->release();
        return 0;
    }
    std::vector<SceneSource> scenes[2] = {makeScene(0), makeScene(1)};
    const std::vector<SceneSource>& scene = scenes[0];
    int turn = 0;
    std::vector<RendererVideoVComp*> sources;
    for (const SceneSource& s : scene) {
        RendererVideoVComp* source = ogl->addSource(s.name).release();
        ogl->lock();
        source->setLayout(s.layout);
        ogl->unlock();
        sources.push_back(source);
    }
    ogl->sortSources();
    auto frame = [&] {
        const std::vector<SceneSource>& now = scenes[turn++ % 2];
        for (size_t i = 0; i < sources.size(); ++i) sources[i]->renderImage(now[i].image);
        ogl->waitForFrames(ogl->getFrameCount() + 1, 5000);
    };
    for (int n = 0; n < 10; ++n) frame();  // textures allocated, program loaded
    const uint64_t first = ogl->getFrameCount();
    const double start = processCpuMs();
    for (int n = 0; n < kFrames; ++n) frame();
    const double cpu = processCpuMs() - start;
    const uint64_t frames = ogl->getFrameCount() - first;
    for (RendererVideoVComp* source : sources) source->release();
    ogl->release();
    releaseScene(scenes[0]);
    releaseScene(scenes[1]);
    return frames > 0 ? cpu / static_cast<double>(frames) : 0;
}

// CPU ms per frame of the software composer, I420ToARGB and XShmPutImage.
double softwareCpuMsPerFrame() {
    std::string error;
    DesktopWindow* window = DesktopWindow::create(kW, kH, "bench", &error);
    if (window == nullptr) return 0;
    Display* display = window->getDisplay();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window->getWindow(), &attributes);
    XShmSegmentInfo shm{};
    XImage* image =
        XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth),
                        ZPixmap, nullptr, &shm, kW, kH);
    double result = 0;
    if (image != nullptr && image->bits_per_pixel == 32) {
        shm.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kH, IPC_CREAT | 0600);
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        XShmAttach(display, &shm);
        XSync(display, False);
        shmctl(shm.shmid, IPC_RMID, nullptr);
        GC gc = XCreateGC(display, window->getWindow(), 0, nullptr);

        auto* sw = new VideoComposerSW("VCOMP_BENCH_SW");
        sw->setOutputSize(kW, kH);
        std::vector<SceneSource> scenes[2] = {makeScene(0), makeScene(1)};
        int turn = 0;
        std::vector<RendererVideoVComp*> sources;
        for (const SceneSource& s : scenes[0]) {
            RendererVideoVComp* source = sw->addSource(s.name).release();
            source->setLayout(s.layout);
            sources.push_back(source);
        }
        sw->sortSources();
        auto frame = [&] {
            const std::vector<SceneSource>& now = scenes[turn++ % 2];
            for (size_t i = 0; i < sources.size(); ++i) sources[i]->renderImage(now[i].image);
            sw->markDirty();
            ComposedFrame composed = sw->composeFrame();
            if (const uint8_t* y = composed.data()) {
                const uint8_t* u = y + kW * kH;
                const uint8_t* v = u + kW * kH / 4;
                libyuv::I420ToARGB(y, kW, u, kW / 2, v, kW / 2,
                                   reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line,
                                   kW, kH);
            }
            composed.reset();
            XShmPutImage(display, window->getWindow(), gc, image, 0, 0, 0, 0, kW, kH, False);
            XSync(display, False);
        };
        for (int n = 0; n < 10; ++n) frame();
        const double start = processCpuMs();
        for (int n = 0; n < kFrames; ++n) frame();
        result = (processCpuMs() - start) / kFrames;
        for (RendererVideoVComp* source : sources) source->release();
        sw->release();
        releaseScene(scenes[0]);
        releaseScene(scenes[1]);
        XFreeGC(display, gc);
        XShmDetach(display, &shm);
        XSync(display, False);
        shmdt(shm.shmaddr);
    }
    if (image != nullptr) XDestroyImage(image);
    window->release();
    return result;
}

void openGLComposerFrame(benchmark::State& state) {
    if (!ensureXvfb()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    double ours = 0;
    double software = 0;
    for (auto _ : state) {
        ours = openGLCpuMsPerFrame();
        software = softwareCpuMsPerFrame();
    }
    if (ours <= 0 || software <= 0) {
        state.SkipWithError("a path gave no figure");
        return;
    }
    state.counters["opengl_cpu_ms_per_frame"] = ours;
    state.counters["software_xshm_cpu_ms_per_frame"] = software;
    state.counters["ratio"] = ours / software;
}
BENCHMARK(openGLComposerFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
