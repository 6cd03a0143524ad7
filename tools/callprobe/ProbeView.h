#pragma once

// The probe's desktop view of a call: what the desktop will show of the
// local side's call, on the X display of $DISPLAY.
//
// - The view: an OpenGL composer's window (704 x 576) that a thread of the
//   view feeds every 1/30 s from the pass-through sources of the local
//   media manager's main composer "VCOMP_MAIN": the received people video
//   over the whole window, the local picture inset at its lower right.
// - The statistics window: once the local call connects, its call handler
//   is asked for its statistics display (startGuiStatistics), which the
//   statistics windows registered for the run provide ("Stats A").
// - The audio DSP window: the received audio's spectrum tap, switched on
//   when the local call's audio handler is made, hands each analysed block
//   to the view (ProbeDspFeed), whose thread draws it.
// - Screenshots: once a second the view's window is saved as a binary PPM
//   (P6) to the given file, and each diagnostic window shown beside it with
//   "-stats" and "-dsp" before the file's extension. Each file is written
//   under a temporary name and renamed, so a reader never sees half of one.
//   The view moves the diagnostic windows to the right of its own, so that
//   no window covers another's pixels.
//
// Threads: the controlling thread starts and stops the view; the view's
// thread does all the feeding, drawing and saving; the audio handler's
// receive thread only queues blocks for it. stop() joins the thread and lets
// every window go.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"

struct _XDisplay;
class FFTReal;
class GuiAudioDSP;
class MediaManager;
class RendererVideoVCompOGL;
class VideoComposer;
class VideoComposerOGL;

namespace callprobe {

class ProbeCallsSide;

class ProbeView {
public:
    struct Options {
        bool view = false;         // --view
        bool statsWindow = false;  // --stats-window
        bool dspWindow = false;    // --dsp-window
        std::string screenshot;    // --screenshot FILE (with --view), "" for none

        bool any() const { return view || statsWindow || dspWindow; }
    };

    static constexpr int kFeedMs = 33;  // 30 pictures a second
    static constexpr int kScreenshotMs = 1000;
    static constexpr const char* kViewName = "VCOMP_VIEW";
    static constexpr const char* kRemoteSource = "VIDEO_SRC_LINE_0_REMOTE";
    static constexpr const char* kLocalSource = "VIDEO_DST_LOCAL";

    // side: the local endpoint whose call is shown (it outlives the view).
    ProbeView(Options options, ProbeCallsSide& side);
    ~ProbeView();
    ProbeView(const ProbeView&) = delete;
    ProbeView& operator=(const ProbeView&) = delete;

    // Opens the windows asked for and starts the thread; false with the
    // reason when the display or OpenGL is not there. Nothing to do: true.
    bool start(std::string* why);
    // Idempotent.
    void stop();
    // Why a screenshot could not be saved, "" when every one was.
    const std::string& problem() const { return screenshotError_; }

    // The name a diagnostic window's screenshot takes: "-stats" or "-dsp"
    // before the extension of the view's file.
    static std::string besideName(const std::string& file, const char* suffix);
    // A window's pixels as binary PPM; false with the reason.
    static bool saveWindow(_XDisplay* display, unsigned long window, const std::string& file,
                           std::string* why);

private:
    void run();
    void feedPictures();
    void feedSource(const char* mainName, RendererVideoVCompOGL* target,
                    std::vector<uint8_t>& copy);
    void drawAudio();
    void startStatistics();
    void placeWindows();
    void saveScreenshots();
    // A top-level window of that title on the view's display, 0 for none.
    unsigned long findWindow(const char* title);

    const Options options_;
    ProbeCallsSide& side_;
    MediaManager* manager_ = nullptr;
    VideoComposer* main_ = nullptr;            // one reference
    bool addedLocal_ = false;                  // the view added the main composer's local source
    VideoComposerOGL* view_ = nullptr;         // one reference
    RendererVideoVCompOGL* remote_ = nullptr;  // one reference
    RendererVideoVCompOGL* local_ = nullptr;   // one reference
    UniRef<GuiAudioDSP> dsp_;
    std::unique_ptr<FFTReal> fft_;   // the view thread's, for the DSP window's magnitudes
    bool statsAsked_ = false;        // the call's statistics window was asked for
    bool statsClosed_ = false;       // and has closed again
    _XDisplay* display_ = nullptr;   // the view thread's own connection
    unsigned long statsWindow_ = 0;  // an X window id, 0 before it is found
    bool placedDsp_ = false;
    std::vector<uint8_t> remoteCopy_;
    std::vector<uint8_t> localCopy_;
    std::vector<uint8_t> rgbCopy_;

    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;  // stopMutex_
    std::thread thread_;
    bool started_ = false;
    long screenshots_ = 0;
    int statsShots_ = 0;  // pictures of the statistics window written
    int dspShots_ = 0;    // of the DSP window
    long blocksDrawn_ = 0;
    int dspRate_ = 0;  // the rate of the last block drawn
    std::string screenshotError_;
};

}  // namespace callprobe
