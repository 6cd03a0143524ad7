#include "audio/aec/AECHandler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/aec/AECHandlerListener.h"
#include "audio/aec/AECRecordingFile.h"
#include "audio/resampler/AudioResampler.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "codec/Codec.h"
#include "codec/jitter/AudioJitterBuffer.h"
#include "devicemodel/CapturerAudio.h"
#include "log/stats/MeasureRepo.h"

namespace {

constexpr int kRenderDelayTargetMs = 20;
constexpr int kRenderDelayMaxMs = 400;
constexpr int kRenderDelayTooBigMs = 50;
constexpr int kRenderDelayRecoveryMs = 20;
constexpr int kDiscardChunk = 480;

// Empties a delay buffer without touching its recovery state.
void aecDiscardAll(AudioJitterBuffer* buffer) {
    if (buffer == nullptr) return;
    int16_t sink[kDiscardChunk];
    for (int available = buffer->getAvailableSamples(); available > 0;
         available = buffer->getAvailableSamples()) {
        if (buffer->readSamples(sink, std::min(available, kDiscardChunk)) <= 0) break;
    }
}

uint32_t aecNowMs() {
    return static_cast<uint32_t>(UniClock::getMicroseconds() / 1000);
}

}  // namespace

AECHandler::AECHandler(AECHandlerListener* listener, int frequencyHz, MillisecondClock* clock)
    : logger_(UniLogger::getLogger("AEC")),
      listener_(listener),
      frequencyHz_(frequencyHz > 0 ? frequencyHz : kDefaultRate),
      saverThread_(UniRef<UniThread>::adopt(new UniThread(this, 3, 512))),
      clock_(MillisecondClock::orMonotonic(clock)),
      repository_(MeasureRepo::getInstance()),
      nrbRInFifo_(frequencyHz_ * 8),
      nrbROutFifo_(frequencyHz_ * 8),
      renderFrame_(new int16_t[static_cast<size_t>(frequencyHz_) * 4]),
      renderCopy_(new int16_t[static_cast<size_t>(frequencyHz_) * 4]),
      renderScratch_(new int16_t[static_cast<size_t>(frequencyHz_) * 4]),
      ncbSInFifo_(frequencyHz_ * 8),
      ncbSOutFifo_(frequencyHz_ * 8),
      captureFrame_(new int16_t[static_cast<size_t>(frequencyHz_) * 4]),
      captureCopy_(new int16_t[static_cast<size_t>(frequencyHz_) * 4]),
      renderOutFrame_(new int16_t[static_cast<size_t>(frequencyHz_) * 4]()),
      captureScratch_(new int16_t[static_cast<size_t>(frequencyHz_) * 4]) {
    saverThread_->setName(kSaverThreadName);
    renderDelay_ = std::make_unique<AudioJitterBuffer>(
        frequencyHz_, kRenderDelayTargetMs, kRenderDelayMaxMs, kRenderDelayTooBigMs,
        kRenderDelayRecoveryMs, false, UniStr("jb-AEC-rOut"), repository_, clock);
    if (listener_ != nullptr) {
        lastMicLevel_ = listener_->getMicLevel();
        lastSpeakerLevel_ = listener_->getSpeakerLevel();
        lastMicBoost_ = listener_->getMicBoost();
    }
    volumeTimer_ = std::make_unique<UniTimer>(kVolumeTimerName, kVolumePeriodMs, true);
    volumeTimer_->addListener(this);
}

AECHandler::~AECHandler() {
    volumeTimer_->stop();
    volumeTimer_->removeListener(this);
    volumeTimer_.reset();
    saverThread_->stop(true);
    saverThread_.reset();
    writerRIn_.reset();
    writerROut_.reset();
    writerSIn_.reset();
    writerSOut_.reset();
}

void AECHandler::beforeDestroy() {
    releaseDevices();
    // Removing the listener waits for a firing in progress (the timer calls
    // its listeners under its producer lock), so no volume tick runs once the
    // destructors start.
    volumeTimer_->stop();
    volumeTimer_->removeListener(this);
}

void AECHandler::onCaptured(Capturer* capturer, void* data, int byteCount) {
    onNextCapturedBuffer(static_cast<CapturerAudio*>(capturer), static_cast<int16_t*>(data),
                         byteCount);
}

void AECHandler::onRendererEnabled(Renderer* renderer) {
    onRendererEnabledImpl(static_cast<RendererAudio*>(renderer));
}

void AECHandler::onRendererDisabled(Renderer* renderer) {
    onRendererDisabledImpl(static_cast<RendererAudio*>(renderer));
}

bool AECHandler::onRenderedSamples(Renderer* renderer, void* samples, int byteLength, int flags) {
    (void)flags;
    onNextRenderedBuffer(static_cast<RendererAudio*>(renderer), static_cast<int16_t*>(samples),
                         byteLength);
    return true;
}

void AECHandler::configure(const UniStr& file) {
    (void)file;
    volumeTimer_->start();
}

template <typename Device>
void AECHandler::attachDevice(Device* device, UniRef<Device>& slot,
                              std::unique_ptr<AudioResampler>& in,
                              std::unique_ptr<AudioResampler>& out, int& frameBytes,
                              const char* typeName, const char* roleName) {
    std::unique_lock<std::recursive_mutex> captureLock(captureMutex_);
    std::unique_lock<std::recursive_mutex> renderLock(renderMutex_);
    logger_->info("AEC set %s: %s", typeName,
                  device != nullptr ? device->toString().c_str() : "NULL");
    if (slot) {
        slot->removeListener(this);
        in.reset();
        out.reset();
        UniRef<Device> old = std::move(slot);
        renderLock.unlock();
        captureLock.unlock();
        old.reset();
        captureLock.lock();
        renderLock.lock();
    }
    slot = UniRef<Device>(device);
    if (slot) {
        const int rate = slot->getAudioFormat().sampleRate;
        if (rate == frequencyHz_ || rate <= 0) {
            frameBytes = getFrameSizeBytes();
        } else {
            logger_->info(
                "%s sample rate (%d) is different from AEC sample rate (%d) . We will resample.",
                roleName, rate, frequencyHz_);
            in = std::make_unique<AudioResampler>(rate, frequencyHz_);
            out = std::make_unique<AudioResampler>(frequencyHz_, rate);
            frameBytes = rate * getFrameDurationMs() / 500;
        }
        slot->addListener(this);
    }
}

void AECHandler::setCapturerAudio(CapturerAudio* capturer) {
    attachDevice(capturer, capturer_, captureIn_, captureOut_, capturerFrameBytes_, "CapturerAudio",
                 "Capturer");
}

void AECHandler::setRendererAudio(RendererAudio* renderer) {
    attachDevice(renderer, renderer_, renderIn_, renderOut_, rendererFrameBytes_, "RendererAudio",
                 "Renderer");
}

void AECHandler::setAudioCodec(int codecClass) {
    logger_->debug("AEC audio codec %s", Codec::getCodecClassName(codecClass));
    codecClass_ = codecClass;
}

void AECHandler::feedFifo(FifoBufferMT& fifo, AudioResampler* resampler, const int16_t* samples,
                          int count, int16_t* scratch) {
    if (resampler == nullptr) {
        fifo.write(samples, count * 2);
        return;
    }
    // The scratch holds four seconds at the handler's rate: convert in pieces
    // that fit it, whatever the block size.
    const int capacity = frequencyHz_ * 4;
    const int chunk =
        std::max(1, static_cast<int>(static_cast<int64_t>(capacity - 2) *
                                     resampler->getInputRate() / resampler->getOutputRate()) -
                        1);
    for (int done = 0; done < count;) {
        const int n = std::min(chunk, count - done);
        const int produced = resampler->process(samples + done, scratch, n, capacity);
        if (produced > 0) fifo.write(scratch, produced * 2);
        done += n;
    }
}

void AECHandler::writeRecording(FifoBufferMT* fifo, const void* frame, int bytes,
                                const char* warning) {
    if (fifo == nullptr || !recordingsOn_.load()) return;
    if (fifo->write(frame, bytes) < bytes) logger_->warn("%s", warning);
}

void AECHandler::onNextCapturedBuffer(CapturerAudio* capturer, int16_t* samples, int byteCount) {
    (void)capturer;
    std::lock_guard<std::recursive_mutex> guard(captureMutex_);
    if (!enabled_.load() || samples == nullptr || byteCount <= 0) return;
    captureActive_ = true;
    feedFifo(ncbSInFifo_, captureIn_.get(), samples, byteCount / 2, captureScratch_.get());
    const int frameBytes = getFrameSizeBytes();
    const int frameSamples = frameBytes / 2;
    while (ncbSInFifo_.getUsedSpace() >= frameBytes) {
        ncbSInFifo_.read(captureFrame_.get(), frameBytes);
        const bool recording = writerSInFifo_ != nullptr && recordingsOn_.load();
        if (recording)
            std::memcpy(captureCopy_.get(), captureFrame_.get(), static_cast<size_t>(frameBytes));
        if (renderDelay_) {
            const int k = renderDelay_->readSamples(renderOutFrame_.get(), frameSamples);
            if (k < frameSamples) {
                renderDelay_->onStarving();
                std::memset(renderOutFrame_.get() + std::max(0, k), 0,
                            static_cast<size_t>(frameSamples - std::max(0, k)) * 2);
            }
            writeRecording(writerROutFifo_.get(), renderOutFrame_.get(), frameBytes,
                           "writerROutFifo saturation. Resulting files may be corrupted.");
        }
        const uint32_t t0 = aecNowMs();
        const bool processed = handle_processFrame(renderOutFrame_.get(), captureFrame_.get());
        if (repository_ != nullptr && repository_->isEnabled()) {
            repository_->pushValue("AEC.handle_processFrameMs",
                                   static_cast<double>(aecNowMs() - t0));
        }
        if (processed) {
            if (recording) {
                writeRecording(writerSInFifo_.get(), captureCopy_.get(), frameBytes,
                               "writerSInFifo saturation. Resulting files may be corrupted.");
            }
            writeRecording(writerSOutFifo_.get(), captureFrame_.get(), frameBytes,
                           "writerSOutFifo saturation. Resulting files may be corrupted.");
        }
        feedFifo(ncbSOutFifo_, captureOut_.get(), captureFrame_.get(), frameSamples,
                 captureScratch_.get());
    }
    const int got = std::max(0, ncbSOutFifo_.read(samples, byteCount));
    if (got < byteCount)
        std::memset(reinterpret_cast<char*>(samples) + got, 0,
                    static_cast<size_t>(byteCount - got));
    if (ncbSInFifo_.getUsedSpace() > frameBytes) {
        logger_->warn(
            "onNextCapturedBuffer: This should NEVER happen!!! ncbSInFifo_->getContentSize(): %d > "
            "getFrameSizeBytes(): %d\n",
            ncbSInFifo_.getUsedSpace(), frameBytes);
        ncbSInFifo_.clear();
    }
    if (ncbSOutFifo_.getUsedSpace() > capturerFrameBytes_) {
        logger_->warn(
            "onNextCapturedBuffer: This should NEVER happen!!! ncbSOutFifo_->getContentSize(): %d "
            "> "
            "capturerFrameBytes_: %d\n",
            ncbSOutFifo_.getUsedSpace(), capturerFrameBytes_);
        ncbSOutFifo_.clear();
    }
}

bool AECHandler::onNextRenderedBuffer(RendererAudio* renderer, int16_t* samples, int byteCount) {
    (void)renderer;
    std::lock_guard<std::recursive_mutex> guard(renderMutex_);
    if (!enabled_.load() || samples == nullptr || byteCount <= 0) return true;
    rendererActive_ = true;
    feedFifo(nrbRInFifo_, renderIn_.get(), samples, byteCount / 2, renderScratch_.get());
    const int frameBytes = getFrameSizeBytes();
    const int frameSamples = frameBytes / 2;
    while (nrbRInFifo_.getUsedSpace() >= frameBytes) {
        nrbRInFifo_.read(renderFrame_.get(), frameBytes);
        const bool recording =
            writerRInFifo_ != nullptr && recordingsOn_.load() && captureActive_.load();
        if (recording)
            std::memcpy(renderCopy_.get(), renderFrame_.get(), static_cast<size_t>(frameBytes));
        const uint32_t t0 = aecNowMs();
        const bool preprocessed = handle_preProcessFrame(renderFrame_.get());
        if (repository_ != nullptr && repository_->isEnabled()) {
            repository_->pushValue("AEC.handle_preProcessFrame",
                                   static_cast<double>(aecNowMs() - t0));
        }
        if (preprocessed && recording) {
            writeRecording(writerRInFifo_.get(), renderCopy_.get(), frameBytes,
                           "writerRInFifo saturation. Resulting files may be corrupted.");
        }
        if (renderDelay_) {
            if (isRenderFeedReady())
                renderDelay_->addSamples(renderFrame_.get(), frameSamples, nullptr);
        } else if (preprocessed && captureActive_.load()) {
            writeRecording(writerROutFifo_.get(), renderFrame_.get(), frameBytes,
                           "writerROutFifo saturation. Resulting files may be corrupted.");
        }
        feedFifo(nrbROutFifo_, renderOut_.get(), renderFrame_.get(), frameSamples,
                 renderScratch_.get());
    }
    const int got = std::max(0, nrbROutFifo_.read(samples, byteCount));
    if (got < byteCount)
        std::memset(reinterpret_cast<char*>(samples) + got, 0,
                    static_cast<size_t>(byteCount - got));
    if (nrbRInFifo_.getUsedSpace() > frameBytes) {
        logger_->warn(
            "onNextRenderedBuffer: This should NEVER happen!!! nrbRInFifo_->getContentSize(): %d > "
            "getFrameSizeBytes(): %d\n",
            nrbRInFifo_.getUsedSpace(), frameBytes);
        nrbRInFifo_.clear();
    }
    if (nrbROutFifo_.getUsedSpace() > rendererFrameBytes_) {
        logger_->warn(
            "onNextRenderedBuffer: This should NEVER happen!!! nrbROutFifo_->getContentSize(): %d "
            "> "
            "rendererFrameBytes_: %d\n",
            nrbROutFifo_.getUsedSpace(), rendererFrameBytes_);
        nrbROutFifo_.clear();
    }
    return true;
}

void AECHandler::clearGate() {
    captureActive_ = false;
    rendererActive_ = false;
    gateOpen_ = false;
    gateStartMs_ = 0;
}

void AECHandler::discardRenderDelay() {
    aecDiscardAll(renderDelay_.get());
}

bool AECHandler::isRenderFeedReady() {
    // Runs on the render path under the render lock only (taking the capture
    // lock here would invert the lock order): the device fields change only
    // with both locks held, so they are stable while the render lock is.
    if (renderer_ == nullptr || capturer_ == nullptr ||
        capturer_->getState() != CapturerAudio::STATE_STARTED || !renderer_->isEnabled()) {
        clearGate();
        discardRenderDelay();
        return false;
    }
    if (gateOpen_.load()) return true;
    if (!rendererActive_.load() || !captureActive_.load()) return false;
    const uint32_t now = clock_->nowMs();
    if (gateStartMs_.load() == 0) {
        gateStartMs_ = now == 0 ? 1 : now;
        return false;
    }
    if (now - gateStartMs_.load() > kGateOpenAfterMs) {
        gateOpen_ = true;
        return true;
    }
    return false;
}

int AECHandler::getRenderDelaySamples() {
    return renderDelay_ ? renderDelay_->getAvailableSamples() : 0;
}

void AECHandler::deleteRenderDelayBuffer() {
    std::lock_guard<std::recursive_mutex> captureLock(captureMutex_);
    std::lock_guard<std::recursive_mutex> renderLock(renderMutex_);
    renderDelay_.reset();
}

void AECHandler::onRendererEnabledImpl(RendererAudio* renderer) {
    (void)renderer;
    discardRenderDelay();
    UniLogger* pipe = UniLogger::getLogger("AudioPipe");
    if (pipe->getLevel() >= UniLogger::LEVEL_DEBUG) {
        startRecordings(true);
    } else {
        logger_->debug("AudioPipe level is %d", pipe->getLevel());
    }
    rendererActive_ = true;
}

void AECHandler::onRendererDisabledImpl(RendererAudio* renderer) {
    (void)renderer;
    rendererActive_ = false;
    startRecordings(false);
}

UniStr AECHandler::toString() {
    UniStr text(getName());
    text += "@";
    text += frequencyHz_;
    text += "Hz";
    return text;
}

void AECHandler::reset() {
    recordingResetRequested_ = true;
}

void AECHandler::releaseDevices() {
    startRecordings(false);
    setEnabled(false);
    setCapturerAudio(nullptr);
    setRendererAudio(nullptr);
}

void AECHandler::setEnabled(bool enable) {
    std::unique_lock<std::recursive_mutex> captureLock(captureMutex_);
    std::unique_lock<std::recursive_mutex> renderLock(renderMutex_);
    if (enable) {
        logger_->info("%s AEC enabled.", toString().c_str());
        if (!saverThread_->isRunning()) saverThread_->start();
        if (!enabled_.load()) {
            nrbRInFifo_.clear();
            nrbROutFifo_.clear();
            ncbSInFifo_.clear();
            ncbSOutFifo_.clear();
            discardRenderDelay();
            clearGate();
            volumeTimer_->start();
        }
        applyConfiguration(true);
        enabled_ = true;
        return;
    }
    logger_->info("%s AEC disabled.", toString().c_str());
    clearGate();
    renderLock.unlock();
    captureLock.unlock();
    volumeTimer_->stop();
    captureLock.lock();
    renderLock.lock();
    saverThread_->stop(true);
    enabled_ = false;
    applyConfiguration(false);
}

void AECHandler::onEvent(EvEvent* event) {
    (void)event;
    // The listener takes its own (mixer) locks for the levels, and a device
    // thread holds its device while it waits for our capture or render lock:
    // the levels are read and set with neither of our locks held, and only
    // the decision between runs under them.
    if (!enabled_.load() || listener_ == nullptr) return;
    const int mic = listener_->getMicLevel();
    const int spkr = listener_->getSpeakerLevel();
    const int boost = listener_->getMicBoost();
    int newMic = mic;
    int newBoost = boost;
    int newSpkr = spkr;
    {
        std::lock_guard<std::recursive_mutex> captureLock(captureMutex_);
        std::lock_guard<std::recursive_mutex> renderLock(renderMutex_);
        if (!enabled_.load()) return;
        if (repository_ != nullptr && repository_->isEnabled()) {
            repository_->pushValue("AEC.micLevel", mic);
            repository_->pushValue("AEC.spkrLevel", spkr);
            repository_->pushValue("AEC.micBoost", boost);
        }
        computeLevels(newMic, newBoost, newSpkr);
        if (mic != lastMicLevel_) onMicLevelChanged(newMic);
        if (spkr != lastSpeakerLevel_) onSpkrLevelChanged(newSpkr);
        if (boost != lastMicBoost_) onMicBoostChanged(newBoost);
    }
    if (newMic != mic) {
        logger_->info("MicGainChangeRequest(newVolume=%d, previousVolume=%d)", newMic, mic);
        listener_->setMicLevel(this, newMic);
    }
    if (newSpkr != spkr) {
        logger_->info("SpkrGainChangeRequest(newVolume=%d, previousVolume=%d)", newSpkr, spkr);
        listener_->setSpeakerLevel(this, newSpkr);
    }
    if (newBoost != boost) {
        logger_->info("MicBoostChangeRequest(newBoost=%d, previousBoost=%d)", newBoost, boost);
        listener_->setMicBoost(this, newBoost);
    }
}

bool AECHandler::onMicLevelChanged(int level) {
    lastMicLevel_ = level;
    return true;
}

bool AECHandler::onSpkrLevelChanged(int level) {
    lastSpeakerLevel_ = level;
    return true;
}

bool AECHandler::onMicBoostChanged(int boost) {
    lastMicBoost_ = boost;
    return true;
}

void AECHandler::startRecordings(bool start) {
    std::lock_guard<std::recursive_mutex> captureLock(captureMutex_);
    std::lock_guard<std::recursive_mutex> renderLock(renderMutex_);
    std::lock_guard<std::recursive_mutex> recordingsLock(recordingsMutex_);
    const bool wasOn = recordingsOn_.exchange(false);
    flushRecordings();
    writerRIn_.reset();
    writerROut_.reset();
    writerSIn_.reset();
    writerSOut_.reset();
    if (start) {
        auto open = [](const UniStr& name) -> std::unique_ptr<AECRecordingFile> {
            auto file = std::make_unique<AECRecordingFile>(std::string(name.c_str()));
            if (file->getError() != 0) file.reset();
            return file;
        };
        writerROut_ = open(rOutName_);
        writerRIn_ = open(rInName_);
        writerSOut_ = open(sOutName_);
        writerSIn_ = open(sInName_);
        createRecordingFifos();
        recordingsOn_ = writerROut_ || writerRIn_ || writerSOut_ || writerSIn_;
    }
    if (recordingsOn_.load()) {
        logger_->info("Recorders are started");
    } else if (start) {
        logger_->debug("Recorders are unavailable");
    } else if (wasOn) {
        logger_->info("Recorders are stopped");
    }
}

void AECHandler::createRecordingFifos() {
    auto make = [this](std::unique_ptr<FifoBufferMT>& fifo, bool open) {
        if (!open) {
            fifo.reset();
        } else if (fifo) {
            fifo->clear();
        } else {
            fifo = std::make_unique<FifoBufferMT>(frequencyHz_ * 8);
        }
    };
    make(writerRInFifo_, writerRIn_ != nullptr);
    make(writerROutFifo_, writerROut_ != nullptr);
    make(writerSInFifo_, writerSIn_ != nullptr);
    make(writerSOutFifo_, writerSOut_ != nullptr);
}

void AECHandler::flushRecordings() {
    std::lock_guard<std::recursive_mutex> recordingsLock(recordingsMutex_);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(frequencyHz_) * 4]);
    drainRecordings(buffer.get(), frequencyHz_ * 4);
    writerRInFifo_.reset();
    writerROutFifo_.reset();
    writerSInFifo_.reset();
    writerSOutFifo_.reset();
}

void AECHandler::drainRecordings(char* buffer, int size) {
    std::lock_guard<std::recursive_mutex> recordingsLock(recordingsMutex_);
    const std::pair<FifoBufferMT*, AECRecordingFile*> pairs[] = {
        {writerRInFifo_.get(), writerRIn_.get()},
        {writerROutFifo_.get(), writerROut_.get()},
        {writerSInFifo_.get(), writerSIn_.get()},
        {writerSOutFifo_.get(), writerSOut_.get()}};
    for (const auto& [fifo, writer] : pairs) {
        while (fifo != nullptr && writer != nullptr && fifo->getUsedSpace() > 0) {
            const int n = fifo->read(buffer, size);
            if (n <= 0) break;
            writer->write(buffer, n);
        }
    }
}

void AECHandler::resetRecordings() {
    std::lock_guard<std::recursive_mutex> recordingsLock(recordingsMutex_);
    if (!recordingsOn_.load()) return;
    recordingResetRequested_ = false;
    for (FifoBufferMT* fifo : {writerRInFifo_.get(), writerROutFifo_.get(), writerSInFifo_.get(),
                               writerSOutFifo_.get()}) {
        if (fifo != nullptr) fifo->clear();
    }
    auto reopen = [](std::unique_ptr<AECRecordingFile>& writer, const UniStr& name) {
        if (!writer) return;
        writer.reset();
        auto file = std::make_unique<AECRecordingFile>(std::string(name.c_str()));
        if (file->getError() == 0) writer = std::move(file);
    };
    reopen(writerRIn_, rInName_);
    reopen(writerROut_, rOutName_);
    reopen(writerSIn_, sInName_);
    reopen(writerSOut_, sOutName_);
    // Logged once the queues are cleared: what is captured after this line
    // is recorded.
    logger_->debug("Resetting recordings");
}

void AECHandler::run() {
    const int size = frequencyHz_ * 4;
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
    logger_->debug("%s started", kSaverThreadName);
    while (!isStopRequested()) {
        if (recordingResetRequested_.load() && recordingsOn_.load()) {
            resetRecordings();
        } else if (recordingsOn_.load()) {
            drainRecordings(buffer.get(), size);
            if (saverCycles_++ % kFlushEveryCycles == kFlushEveryCycles - 1) {
                std::lock_guard<std::recursive_mutex> recordingsLock(recordingsMutex_);
                for (AECRecordingFile* writer :
                     {writerRIn_.get(), writerROut_.get(), writerSIn_.get(), writerSOut_.get()}) {
                    if (writer != nullptr) writer->flush();
                }
            }
        }
        onSaverTick();
        saverSignal_.wait(kSaverWaitMs, kSaverPollMs);
    }
    logger_->debug("%s stopped", kSaverThreadName);
}

void AECHandler::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) saverSignal_.signal();
}

bool AECHandler::setRecordingName(UniStr& slot, const UniStr& name) {
    startRecordings(false);
    std::lock_guard<std::recursive_mutex> recordingsLock(recordingsMutex_);
    slot = name;
    return true;
}

bool AECHandler::setRInFileName(const UniStr& name) {
    return setRecordingName(rInName_, name);
}
bool AECHandler::setROutFileName(const UniStr& name) {
    return setRecordingName(rOutName_, name);
}
bool AECHandler::setSInFileName(const UniStr& name) {
    return setRecordingName(sInName_, name);
}
bool AECHandler::setSOutFileName(const UniStr& name) {
    return setRecordingName(sOutName_, name);
}
