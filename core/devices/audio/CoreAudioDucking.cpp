#include "devices/audio/CoreAudioDucking.h"

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "platform/coreaudio/CoreAudioBackend.h"

CoreAudioDucking* CoreAudioDucking::getInstance() {
    static CoreAudioDucking instance;
    return &instance;
}

CoreAudioDucking::CoreAudioDucking()
    : logger_(UniLogger::getLogger("libquenbitmm.CoreAudioDucking")), thread_(new UniThread(this, 3, 512)) {
    thread_->setName("CoreAudioDuckingThread");
}

CoreAudioDucking::~CoreAudioDucking() {
    shutdown();
    delete thread_;
}

void CoreAudioDucking::shutdown() { thread_->stop(true); }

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

int CoreAudioDucking::getSavedVolume() {
    std::lock_guard<std::mutex> guard(mutex_);
    return savedVolume_;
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
    coreaudio::MusicPlayer* player = coreaudio::getMusicPlayer();
    logger_->debug("start ducking");
    if (player == nullptr || !player->isRunning()) return true;
    logger_->debug("iTunes is running");
    if (!player->isPlaying()) return true;
    const int v = player->getVolume();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        savedVolume_ = v;
    }
    logger_->debug("iTunes is playing. volume is %d. ramping down...", v);
    for (int before = v, value = v - 20; before >= 20; before = value, value -= 20) {
        player->setVolume(value);
        if (!waitStep()) {
            logger_->debug("ducking aborted. restoring player volume to %d", v);
            player->setVolume(v);
            return false;
        }
    }
    player->setVolume(0);
    player->playPause();
    logger_->debug("iTunes is paused");
    return true;
}

bool CoreAudioDucking::rampUp() {
    coreaudio::MusicPlayer* player = coreaudio::getMusicPlayer();
    logger_->debug("stop ducking");
    if (player == nullptr || !player->isRunning()) return true;
    logger_->debug("iTunes is running");
    int saved;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        saved = savedVolume_;
    }
    if (!player->isPaused() || saved <= 0) return true;
    player->play();
    logger_->debug("iTunes is playing. ramping up...");
    const int c = player->getVolume();
    for (int before = c, value = c + 20; saved - 20 >= before; before = value, value += 20) {
        player->setVolume(value);
        if (!waitStep()) {
            logger_->debug("ducking aborted. restoring player volume to %d", saved);
            player->setVolume(saved);
            return false;
        }
    }
    player->setVolume(saved);
    logger_->debug("iTunes volume restored to %d", saved);
    std::lock_guard<std::mutex> guard(mutex_);
    savedVolume_ = -1;
    return true;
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
    logger_->debug("%s stopped", thread_->getName());
    std::lock_guard<std::mutex> guard(mutex_);
    busy_ = false;
    savedVolume_ = -1;
}
