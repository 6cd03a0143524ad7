#include "devices/audio/CoreAudioDucking.h"

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "platform/coreaudio/CoreAudioBackend.h"

CoreAudioDucking* CoreAudioDucking::getInstance() {
    static CoreAudioDucking instance;
    return &instance;
}

CoreAudioDucking::CoreAudioDucking()
    : logger_(UniLogger::getLogger("libquenbitmm.CoreAudioDucking")),
      thread_(new UniThread(this, 3, 512)),
      streams_(logger_) {
    thread_->setName("CoreAudioDuckingThread");
    // Constructs the services before this instance, so that they outlive it
    // at exit: its destructor gives the streams back through them.
    (void)coreaudio::getOtherPlayback();
}

CoreAudioDucking::~CoreAudioDucking() {
    shutdown();
    delete thread_;
}

void CoreAudioDucking::shutdown() {
    thread_->stop(true);
}

void CoreAudioDucking::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wakeUp_.signal();
}

// Every renderer that starts counts; only the first asks for the fade-down.
bool CoreAudioDucking::startDucking() {
    {
        // Its own lock: the thread holds its run lock while it takes mutex_.
        std::lock_guard<std::mutex> starting(startMutex_);
        if (!thread_->isRunning()) {
            setStopRequested(false);
            thread_->start();
        }
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++duckers_;
        if (duckers_ > 1) return true;
        request_ = kRequestStart;
        pending_ = true;
    }
    wakeUp_.signal();
    return true;
}

// Only the last renderer to stop asks for the restore, so music does not come
// back while another renderer still plays.
bool CoreAudioDucking::stopDucking() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (duckers_ > 0) --duckers_;
        if (duckers_ > 0) return true;
        request_ = kRequestStop;
        pending_ = true;
    }
    wakeUp_.signal();
    return true;
}

int CoreAudioDucking::getSavedVolume(uint32_t stream) {
    return streams_.savedLevel(stream);
}

int CoreAudioDucking::getDuckers() {
    std::lock_guard<std::mutex> guard(mutex_);
    return duckers_;
}

bool CoreAudioDucking::isIdle() {
    std::lock_guard<std::mutex> guard(mutex_);
    return !pending_ && !busy_;
}

bool CoreAudioDucking::waitStep() {
    wakeUp_.timedWait(stepMs_);
    return !isStopRequested();
}

bool CoreAudioDucking::rampDown() {
    return streams_.fadeDown(coreaudio::getOtherPlayback(), [this] { return waitStep(); });
}

bool CoreAudioDucking::rampUp() {
    return streams_.fadeUp(coreaudio::getOtherPlayback(), [this] { return waitStep(); });
}

// A request that arrives during a ramp is looked at again when the ramp ends,
// so a call that ends during the fade-down restores the music at once.
void CoreAudioDucking::run() {
    logger_->debug("%s started", thread_->getName());
    bool running = true;
    while (running && !isStopRequested()) {
        int request;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!pending_) {
                busy_ = false;
                request = kRequestNone;
            } else {
                request = request_;
                pending_ = false;
                busy_ = true;
            }
        }
        if (request == kRequestNone) {
            wakeUp_.waitForever();
            continue;
        }
        running = request == kRequestStart ? rampDown() : rampUp();
    }
    // Whatever is still turned down, by a call still running or a ramp cut
    // short, gets its own volume back before the thread ends.
    streams_.restoreAll(coreaudio::getOtherPlayback());
    logger_->debug("%s stopped", thread_->getName());
    std::lock_guard<std::mutex> guard(mutex_);
    busy_ = false;
    pending_ = false;  // a request not taken up is settled by that restore
}
