#pragma once

// Keeps other applications' audio out of calls: while a renderer plays, the
// other applications' playback streams on the sound server (platform/coreaudio's
// OtherPlayback: PulseAudio sink inputs not ours whose media role is neither
// "phone" nor "event") are faded down in steps of 20 volume units every
// 500 ms and paused (muted); when the last renderer stops they are resumed
// and faded back, each to its own former volume (DuckedStreams). The ramps
// run on a thread of its own so that the renderers never wait for them.
//
// The thread runs from the first startDucking until shutdown() or the
// destructor; when it ends, every stream still turned down gets its volume
// back at once, so an exit during a call or a ramp leaves no stream ducked.
// The instance asks for the other applications' playback in its constructor:
// the services it uses are then destroyed after it at exit.

#include <atomic>
#include <mutex>

#include "base/object/Runnable.h"
#include "base/thread/UniSyncEvent.h"
#include "devices/audio/DuckedStreams.h"

class UniLogger;
class UniThread;

class CoreAudioDucking : public Runnable {
public:
    static constexpr int kRequestStart = 0;
    static constexpr int kRequestStop = 1;
    static constexpr int kRequestNone = 2;
    static constexpr int kStepMs = 500;

    static CoreAudioDucking* getInstance();

    CoreAudioDucking();
    ~CoreAudioDucking() override;
    CoreAudioDucking(const CoreAudioDucking&) = delete;
    CoreAudioDucking& operator=(const CoreAudioDucking&) = delete;

    bool startDucking();
    bool stopDucking();
    void run() override;
    void setStopRequested(bool requested) override;

    // Ends the thread, waiting for it; the streams it turned down get their
    // volumes back first. A later startDucking starts it again.
    void shutdown();
    // The stream's volume before it was turned down; -1 when none is saved.
    int getSavedVolume(uint32_t stream);
    // The time between two ramp steps (500 ms; tests shorten it).
    void setStepMs(int ms) { stepMs_ = ms; }
    int getDuckers();
    // True while no request waits and no ramp runs.
    bool isIdle();

private:
    bool rampDown();  // false when the thread is asked to end
    bool rampUp();
    bool waitStep();

    UniSyncEvent wakeUp_;
    UniLogger* logger_;
    UniThread* thread_;
    std::mutex startMutex_;
    std::mutex mutex_;
    int request_ = kRequestNone;
    int duckers_ = 0;  // renderers that asked for ducking and have not stopped
    DuckedStreams streams_;
    bool busy_ = false;
    bool pending_ = false;
    std::atomic<int> stepMs_{kStepMs};
};
