#include "devices/audio/CoreAudioRenderer.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "audio/aec/AECResetHandler.h"
#include "audio/resampler/AudioResampler.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/UniClock.h"
#include "devices/audio/CoreAudioDucking.h"
#include "log/stats/MeasureRepo.h"

namespace {

constexpr const char* kRendererCategory = "libquenbitmm.CoreAudioRenderer";

uint32_t rendererNowMs() {
    return static_cast<uint32_t>(UniClock::getMicroseconds() / 1000);
}

}  // namespace

CoreAudioRenderer::CoreAudioRenderer(const UniStr& name, const char* uid,
                                     coreaudio::Backend* backend)
    : RendererAudioWithAEC(name, 3),
      CoreAudioDevice(kRendererCategory, false, backend),
      logger_(UniLogger::getLogger(kRendererCategory)),
      monitorThread_(new UniThread(this, 2, 512)),
      aecReset_(AECResetHandler::getInstance()),
      repository_(MeasureRepo::getInstance()),
      ducking_(CoreAudioDucking::getInstance()) {
    monitorThread_->setName("CoreAudioRendererMonitorThread");
    setDescription(name);
    logger_->debug("%s: Setting up renderer for [%s, %s]", deviceText(), name.c_str(),
                   uid != nullptr ? uid : "");
    if (setup(name, uid)) {
        open_ = true;
    } else {
        logger_->error("%s: Failed to start renderer for [%s, %s]", deviceText(), name.c_str(),
                       uid != nullptr ? uid : "");
    }
    logger_->debug("%s: Created renderer %p %s.", deviceText(), static_cast<void*>(this),
                   open_ ? "successed" : "failed");
}

CoreAudioRenderer::~CoreAudioRenderer() {
    beforeDestroy();
    delete monitorThread_;
}

UniStr CoreAudioRenderer::getDescription() {
    UniStr text("CAR-");
    text += CoreAudioDevice::getDescription();
    return text;
}

AudioFormat CoreAudioRenderer::getAudioFormat() {
    return AudioFormat::pcm48kMono();
}

bool CoreAudioRenderer::setAudioFormat(const AudioFormat& format) {
    (void)format;
    logger_->warn("%s: CoreAudio rendere doesn't support change audio format.", deviceText());
    return false;
}

bool CoreAudioRenderer::setMute(bool mute) {
    muted_ = mute;
    return true;
}

void CoreAudioRenderer::setAECHandler(AECHandler* handler) {
    RendererAudioWithAEC::setAECHandler(handler);
    aecReset_->setTarget(handler);
}

void CoreAudioRenderer::onProcessorOverload() {
    if (aecReset_ == nullptr) return;
    logger_->warn("%s: Detected processor overload...resetting AEC", deviceText());
    aecReset_->requestReset();
}

void CoreAudioRenderer::onNominalSampleRateChanged(double rate) {
    (void)rate;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!started_) return;
    setEnabled(false);
    setEnabled(true);
}

// Runs with no queue running: the callback reads what is built here only
// while its queue plays.
bool CoreAudioRenderer::configureQueue(double rate) {
    if (queue_) {
        logger_->error("%s: Stopping audio queue ...", deviceText());
        queue_.reset();
        resampler_.reset();
        logger_->error("%s: Stopped audio queue.", deviceText());
    }
    const uint32_t frames = static_cast<uint32_t>(static_cast<int>(rate) * kBufferMs / 1000);
    setBufferFrameSize(frames);
    if (rate <= 1.0) {
        logger_->error("%s: Invalid AudioQueue parameter (sample rate %f, bufferFrameSize %d)",
                       deviceText(), rate, static_cast<int>(frames));
        return false;
    }
    bool ok = true;
    coreaudio::OutputQueue* queue = nullptr;
    int status = backend()->openOutput(getUid(), rate, frames, this, &queue);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failed to setup AudioQueue - %d", deviceText(), status);
        ok = false;
    }
    queue_.reset(queue);
    bufferBytes_ = (frames * 2) & ~1u;
    for (int i = 0; ok && i < kQueueBuffers; ++i) {
        status = queue_->allocateBuffer(bufferBytes_, &buffers_[i]);
        if (status != coreaudio::kOk) {
            logger_->error("%s: Failed AudioQueueAllocateBuffer - %d", deviceText(), status);
            ok = false;
            break;
        }
        std::memset(buffers_[i]->data, 0, buffers_[i]->capacity);
        buffers_[i]->byteSize = buffers_[i]->capacity;
        status = queue_->enqueue(buffers_[i]);
        if (status != coreaudio::kOk) {
            logger_->error("%s: Failed to queue buffer %d in queue queue - %d", deviceText(), i,
                           status);
            ok = false;
        }
    }
    if (ok && std::fabs(rate - 48000.0) > 0.0001) {
        logger_->debug("%s: Creating resampler from %d to %d.", deviceText(), 48000,
                       static_cast<int>(rate));
        resampler_ = std::make_unique<AudioResampler>(48000, static_cast<int>(rate));
    }
    logger_->debug("%s: Audio queue configured (%f, %u) %s. ", deviceText(), rate, frames,
                   ok ? "successed" : "failed");
    return ok;
}

bool CoreAudioRenderer::setEnabled(bool enabled) {
    // The rate is read before the renderer's mutex is taken: a rate notice
    // holds the device's mutex and then takes the renderer's, so the other
    // order would deadlock.
    const double rate = enabled && open_ && !started_ ? getNominalSampleRate() : 0;
    std::unique_lock<std::recursive_mutex> guard(mutex_);
    if (!open_) return false;
    if (enabled == started_) return true;
    if (enabled) {
        lastCallbackMs_ = 0;
        listenersDone_ = false;
        if (!configureQueue(rate)) {
            logger_->error("%s: Failed to configure audio queue.", deviceText());
            return false;
        }
        ducking_->startDucking();
        logger_->debug("%s: AudioQueue starting ...", deviceText());
        const int status = queue_->start();
        if (status != coreaudio::kOk) {
            logger_->error("%s: AudioQueue start failed - %d, try to recover..", deviceText(),
                           status);
            open_ = false;
            // The ducking asked for above ends with this renderer.
            ducking_->stopDucking();
            return false;
        }
        logger_->debug("%s: AudioQueue started.", deviceText());
        logger_->debug("CoreAudioRenderer %p enabled", static_cast<void*>(this));
        started_ = true;
        notifyRendererEnabled();
        if (logger_->getLevel() == UniLogger::LEVEL_DEBUG) {
            {
                std::lock_guard<std::mutex> stats(statsMutex_);
                cbPeriod_.reset();
                cbElapsed_.reset();
            }
            rendered_ = 0;
            lastRendered_ = 0xFFFFFFFFu;
            setStopRequested(false);
            monitorThread_->start();
        }
        return true;
    }
    monitorThread_->stop(true);
    logger_->debug("%s: AudioQueue stopping", deviceText());
    // The stop waits for a running callback, which takes no lock of the
    // renderer; so the mutex stays held and no rate-change restart can
    // replace the queue while it stops.
    const int status = queue_->stop();
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failed to stop AudioQueue - %d", deviceText(), status);
        open_ = false;
        return false;
    }
    logger_->debug("%s: AudioQueue stopped", deviceText());
    logger_->debug("%s: CoreAudioRenderer disabled", deviceText());
    started_ = false;
    notifyRendererDisabled();
    ducking_->stopDucking();
    return true;
}

// The server's audio thread. Allocates nothing and takes no lock that a
// control thread holds across a server call; the statistics are skipped while
// the report holds them.
void CoreAudioRenderer::onBufferDone(coreaudio::OutputBuffer* buffer) {
    std::fenv_t environment;
    std::fegetenv(&environment);
    const uint32_t now = rendererNowMs();
    std::unique_lock<std::mutex> stats(statsMutex_, std::try_to_lock);
    const uint32_t last = lastCallbackMs_;
    if (last != 0 && stats.owns_lock()) cbPeriod_.add(now - last);
    lastCallbackMs_ = now;
    const uint32_t t0 = now;
    int16_t* block = resampler_ ? staging_ : reinterpret_cast<int16_t*>(buffer->data);
    const int bytes = resampler_ ? kBlockBytes : static_cast<int>(buffer->capacity);
    if (listenersDone_) {
        std::memset(block, 0, static_cast<size_t>(bytes));
    } else if (!notifyRenderedSamples(block, bytes, 0)) {
        // The listener has nothing more to play (a finished one-shot sound).
        listenersDone_ = true;
    }
    if (muted_) std::memset(block, 0, static_cast<size_t>(bytes));
    if (resampler_) {
        const int needed = resampler_->getOutputLength(bytes / 2);
        if (needed * 2 > static_cast<int>(buffer->capacity)) {
            logger_->warn(
                "%s: Possible buffer overrun (written %d bytes, max %u bytes) in CoreAudio "
                "renderer "
                "resampling ... ",
                deviceText(), needed * 2, buffer->capacity);
        }
        const int written = resampler_->process(staging_, reinterpret_cast<int16_t*>(buffer->data),
                                                bytes / 2, static_cast<int>(buffer->capacity / 2));
        buffer->byteSize = written > 0 ? static_cast<uint32_t>(written) * 2 : 0;
    } else {
        buffer->byteSize = buffer->capacity;
    }
    if (queue_) queue_->enqueue(buffer);
    ++rendered_;
    if (last != 0 && stats.owns_lock()) cbElapsed_.add(rendererNowMs() - now);
    if (repository_->isEnabled())
        repository_->pushValue("CallRenderer.consumeDeltaMs", rendererNowMs() - t0);
    std::fesetenv(&environment);
}

void CoreAudioRenderer::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested && monitorThread_->isRunning()) wakeUp_.signal();
}

void CoreAudioRenderer::run() {
    logger_->debug("%s started", monitorThread_->getName());
    for (unsigned k = 0; !isStopRequested(); ++k) {
        {
            std::lock_guard<std::mutex> stats(statsMutex_);
            double v[4];
            const bool present[4] = {cbPeriod_.getMin(v[0]), cbPeriod_.getMax(v[1]),
                                     cbPeriod_.getMean(v[2]), cbPeriod_.getLast(v[3])};
            for (int i = 0; i < 4; ++i) {
                if (!present[i]) v[i] = NAN;
            }
            logger_->debug(
                "Renderer %p Elapsed (CB) Period (msec) Min %lf Max %lf Mean %lf Last %lf",
                static_cast<void*>(this), v[0], v[1], v[2], v[3]);
            if (repository_->isEnabled()) {
                repository_->pushValue("CoreAudioDriver.rendererPeriodMin", v[0]);
                repository_->pushValue("CoreAudioDriver.rendererPeriodMax", v[1]);
                repository_->pushValue("CoreAudioDriver.rendererPeriodMean", v[2]);
                repository_->pushValue("CoreAudioDriver.rendererPeriodLast", v[3]);
            }
            const bool elapsed[4] = {cbElapsed_.getMin(v[0]), cbElapsed_.getMax(v[1]),
                                     cbElapsed_.getMean(v[2]), cbElapsed_.getLast(v[3])};
            for (int i = 0; i < 4; ++i) {
                if (!elapsed[i]) v[i] = NAN;
            }
            logger_->debug("Renderer %p Elapsed (CB) (msec) Min %lf Max %lf Mean %lf Last %lf",
                           static_cast<void*>(this), v[0], v[1], v[2], v[3]);
            if (k % 6 == 0) {
                cbPeriod_.reset();
                cbElapsed_.reset();
            }
        }
        const uint32_t rendered = rendered_;
        logger_->debug("Renderer %p Rendered %u (+%d)", static_cast<void*>(this), rendered,
                       static_cast<int32_t>(lastRendered_) > 0
                           ? static_cast<int>(rendered - lastRendered_)
                           : 0);
        lastRendered_ = rendered;
        wakeUp_.timedWait(5000);
    }
    logger_->debug("%s stopped", monitorThread_->getName());
}

void CoreAudioRenderer::beforeDestroy() {
    if (shutDown_) return;
    shutDown_ = true;
    logger_->debug("%s: Shutting down ...", deviceText());
    setEnabled(false);
    monitorThread_->stop(true);
    if (!queue_)
        logger_->warn("%s: Failed to dispose AudioQueue - %d", deviceText(),
                      coreaudio::kErrorFailed);
    queue_.reset();
    resampler_.reset();
    teardown();
}
