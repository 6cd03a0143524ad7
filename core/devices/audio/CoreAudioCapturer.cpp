/*
 * Carries microphone sound from the server's callback to the listeners. The constructor binds the
 * device and opens a stream; onInput() converts each callback's samples to one 20-ms block at
 * 48000 Hz, stores it in the ring and signals; run(), on the driver thread, hands the waiting
 * blocks to the listeners. The callback alone moves the write index and the driver thread alone
 * moves the read index while capture runs, so the ring needs no lock. A second, debug-only thread
 * reports timing statistics that both sides add to under one mutex.
 */
#include "devices/audio/CoreAudioCapturer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/aec/AECResetHandler.h"
#include "audio/resampler/AudioResampler.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPUInfo.h"
#include "base/thread/UniThread.h"
#include "base/time/UniClock.h"
#include "log/stats/MeasureRepo.h"

namespace {

constexpr const char* kCapturerCategory = "libquenbitmm.CoreAudioCapturer";

// Cut to 32 bits, the count wraps after about 49.7 days; unsigned subtraction of two readings
// still gives the right difference across a wrap.
uint32_t capturerNowMs() {
    return static_cast<uint32_t>(UniClock::getMicroseconds() / 1000);
}

CPUInfo& capturerCpuInfo() {
    static CPUInfo info;
    return info;
}

struct CapturerStatRow {
    UniRunningStats CoreAudioCapturerDiags::*stats;
    const char* line;
    const char* key;  // null: not pushed
};

// The report and both resets walk this table, so a statistic without a row is neither printed nor
// cleared. Each line must take four doubles in the order minimum, maximum, mean, last, as run()
// passes them.
constexpr CapturerStatRow kCapturerStatRows[] = {
    {&CoreAudioCapturerDiags::cbPeriod,
     "Capturer Elapsed (CB) Period (msec) Min %lf Max %lf Mean %lf Last %lf",
     "CoreAudioDriver.capturerPeriod"},
    {&CoreAudioCapturerDiags::processPeriod,
     "Process Thread Elapsed Period (msec) Min %lf Max %lf Mean %lf Last %lf",
     "CoreAudioDriver.processThreadPeriod"},
    {&CoreAudioCapturerDiags::cbElapsed,
     "Capturer Elapsed (CB) (msec) Min %lf Max %lf Mean %lf Last %lf", nullptr},
    {&CoreAudioCapturerDiags::processElapsed,
     "Process Elapsed Time (msec) Min %lf Max %lf Mean %lf Last %lf", nullptr},
    {&CoreAudioCapturerDiags::buffersDepth,
     "Capturer Buffers Depth Min %lf Max %lf Mean %lf Last %lf",
     "CoreAudioDriver.capturerBuffersDepth"},
    {&CoreAudioCapturerDiags::buffersToProcess,
     "Capturer Buffers To Process Min %lf Max %lf Mean %lf Last %lf",
     "CoreAudioDriver.buffersToProcess"},
};

}  // namespace

CoreAudioCapturerDiags::CoreAudioCapturerDiags()
    : logger_(UniLogger::getLogger(kCapturerCategory)), thread_(new UniThread(this, 2, 512)) {
    thread_->setName("CoreAudioCapturerMonitorThread");
}

CoreAudioCapturerDiags::~CoreAudioCapturerDiags() {
    // The thread runs this object's run(), so it is stopped before it is deleted and before the
    // members it uses go away.
    stop();
    delete thread_;
}

bool CoreAudioCapturerDiags::isRunning() const {
    return thread_->isRunning();
}

void CoreAudioCapturerDiags::start() {
    // The report runs only when the level is exactly debug; otherwise nothing is reset here and no
    // thread starts, while the capturer goes on counting.
    if (logger_->getLevel() != UniLogger::LEVEL_DEBUG) return;
    {
        std::lock_guard<std::mutex> guard(statsMutex);
        for (const CapturerStatRow& row : kCapturerStatRows) (this->*row.stats).reset();
    }
    lastCallbackMs = 0;
    lastProcessMs = 0;
    overruns = 0;
    underruns = 0;
    capturedIn = 0;
    capturedOut = 0;
    // As a signed number this is -1, which makes the first report print +0 instead of a difference
    // from a count that was never taken.
    lastCapturedIn = 0xFFFFFFFFu;
    lastCapturedOut = 0xFFFFFFFFu;
    setStopRequested(false);
    thread_->start();
}

void CoreAudioCapturerDiags::stop() {
    thread_->stop(true);
}

void CoreAudioCapturerDiags::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    // The flag is set before the signal, so the loop finds it when it wakes; without the signal a
    // stop would last until the timed wait ran out.
    if (requested && thread_->isRunning()) wakeUp_.signal();
}

void CoreAudioCapturerDiags::run() {
    logger_->debug("%s started", thread_->getName());
    MeasureRepo* repository = MeasureRepo::getInstance();
    for (unsigned k = 0; !isStopRequested(); ++k) {
        {
            // Held over the whole table, log calls included. onInput() only tries this lock and
            // skips its statistics meanwhile, but the driver loop waits for it.
            std::lock_guard<std::mutex> guard(statsMutex);
            for (const CapturerStatRow& row : kCapturerStatRows) {
                const UniRunningStats& stats = this->*row.stats;
                double values[4];
                const bool present[4] = {stats.getMin(values[0]), stats.getMax(values[1]),
                                         stats.getMean(values[2]), stats.getLast(values[3])};
                for (int i = 0; i < 4; ++i) {
                    // A statistic with no samples yet prints and pushes NaN, so it cannot be
                    // mistaken for a measured 0.
                    if (!present[i]) values[i] = NAN;
                }
                logger_->debug(row.line, values[0], values[1], values[2], values[3]);
                if (row.key != nullptr && repository->isEnabled()) {
                    static const char* const kSuffixes[] = {"Min", "Max", "Mean", "Last"};
                    for (int i = 0; i < 4; ++i) {
                        char key[96];
                        // The row's key and a suffix make the pushed name, such as
                        // CoreAudioDriver.capturerPeriodMin.
                        std::snprintf(key, sizeof key, "%s%s", row.key, kSuffixes[i]);
                        repository->pushValue(key, values[i]);
                    }
                }
            }
            // Clears after reports 0, 6, 12 and so on, so the later figures build up over six
            // reports before they start afresh.
            if (k % 6 == 0) {
                for (const CapturerStatRow& row : kCapturerStatRows) (this->*row.stats).reset();
            }
        }
        // Read once, so that the printed totals, the differences and the values kept for the next
        // report agree while the other threads go on counting. With 250 kept and 500 now, the line
        // shows 500 (+250).
        const uint32_t in = capturedIn, out = capturedOut;
        logger_->debug("Capturer Buffer Overruns %u Underruns %u", overruns.load(),
                       underruns.load());
        logger_->debug(
            "CapturedIn %u (+%d) CapturedOut %u (+%d)", in,
            static_cast<int32_t>(lastCapturedIn) > 0 ? static_cast<int>(in - lastCapturedIn) : 0,
            out,
            static_cast<int32_t>(lastCapturedOut) > 0 ? static_cast<int>(out - lastCapturedOut)
                                                      : 0);
        lastCapturedIn = in;
        lastCapturedOut = out;
        wakeUp_.timedWait(5000);
    }
    logger_->debug("%s stopped", thread_->getName());
}

CoreAudioCapturer::CoreAudioCapturer(const UniStr& name, const char* uid,
                                     coreaudio::Backend* backend)
    : CapturerAudioWithAEC(name, 4),
      CoreAudioDevice(kCapturerCategory, true, backend),
      logger_(UniLogger::getLogger(kCapturerCategory)),
      deviceName_(name),
      ring_(new int16_t[kRingSlots * kBlockSamples]()),
      aecReset_(AECResetHandler::getInstance()),
      driverThread_(new UniThread(this, 6, 512)) {
    // The format handed to listeners: mono 16-bit samples, hence 2 bytes per frame and per packet.
    // It stays at 48000 Hz whatever rate the device runs at, since configure() changes a copy.
    format_.mSampleRate = 48000.0;
    format_.mFormatID = OSXMMUtils::kFormatLinearPCM;
    format_.mFormatFlags = OSXMMUtils::kFlagsSignedPacked;
    format_.mBytesPerPacket = 2;
    format_.mFramesPerPacket = 1;
    format_.mBytesPerFrame = 2;
    format_.mChannelsPerFrame = 1;
    format_.mBitsPerChannel = 16;
    driverThread_->setName("CoreAudioDriverThread");
    logger_->debug("Setup capturer for [%s, %s]", name.c_str(), uid != nullptr ? uid : "");
    // setup() chooses the device's rate and buffer size, which configure() reads back, so it must
    // come first. If either fails the object still exists, but open_ stays false and start()
    // answers false.
    if (!setup(name, uid)) {
        logger_->error("%s: Failed to start capturer for [%s, %s]", deviceText(), name.c_str(),
                       uid != nullptr ? uid : "");
    } else {
        open_ = configure();
    }
    if (open_) {
        logger_->debug("Created capturer %p", static_cast<void*>(this));
    } else {
        logger_->error("Failed to create the capturer %p", static_cast<void*>(this));
    }
}

CoreAudioCapturer::~CoreAudioCapturer() {
    // Does nothing when the shutdown has already run. The driver thread is deleted only
    // afterwards, because the shutdown still stops it.
    beforeDestroy();
    delete driverThread_;
}

// The stream asks the server for mono 16-bit PCM at the device's own rate
// with 20-ms callbacks; the server mixes the device's channels down.
bool CoreAudioCapturer::configure() {
    const unsigned frames = getBufferFrameSize();
    AudioStreamBasicDescription request = format_;
    // A rate of 0 means the query failed; the request then keeps the 48000 Hz of format_.
    const double rate = getNominalSampleRate();
    if (rate > 0) {
        request.mSampleRate = rate;
        logger_->debug("%s: Capturer will be performed at %f instead of default %f.", deviceText(),
                       rate, 48000.0);
    }
    const unsigned channels = getStreamChannelCount();
    // getStreamChannelCount() answers -1 cast to unsigned on failure, which would pass for a very
    // large count if only 0 were refused.
    if (channels == static_cast<unsigned>(-1) || channels == 0) return false;
    if (frames == 0) return false;
    coreaudio::InputStream* stream = nullptr;
    const int status = backend()->openInput(getUid(), request.mSampleRate, frames, this, &stream);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failed to bind capturer to AUHAL - %d", deviceText(), status);
        return false;
    }
    // The capturer owns the stream from here; beforeDestroy() releases it.
    stream_.reset(stream);
    logger_->debug("AUHAL(I) stream format %s %lf Hz %uch %u-bit", "LPCM", request.mSampleRate,
                   request.mChannelsPerFrame, request.mBitsPerChannel);
    // Rates are doubles, so they are compared with a tolerance. At 44100 Hz a 20-ms callback has
    // 882 frames, which the resampler turns into the 960 of a block; at 48000 Hz no resampler
    // exists and onInput() copies directly.
    if (std::fabs(request.mSampleRate - 48000.0) > 0.0001) {
        logger_->debug("%s: Need to resample from %f to %f.", deviceText(), request.mSampleRate,
                       48000.0);
        resampler_ = std::make_unique<AudioResampler>(static_cast<int>(request.mSampleRate), 48000);
    }
    return true;
}

UniStr CoreAudioCapturer::getDescription() {
    UniStr text("CAC-");
    text += CoreAudioDevice::getDescription();
    return text;
}

UniStr CoreAudioCapturer::toString() {
    return getDescription();
}

bool CoreAudioCapturer::isOpen() {
    return open_;
}

CapturerAudio::State CoreAudioCapturer::getState() {
    return state_;
}

AudioFormat CoreAudioCapturer::getAudioFormat() {
    return AudioFormat(AudioFormat::ENCODING_PCM, static_cast<int>(format_.mSampleRate), 1, 2, 16,
                       static_cast<int>(format_.mSampleRate) * 16);
}

// Index 0 is the one format; any other index answers the empty format.
AudioFormat CoreAudioCapturer::getSupportedAudioFormatAt(int index) {
    return index == 0 ? getAudioFormat() : AudioFormat();
}

bool CoreAudioCapturer::setAudioFormat(const AudioFormat& format) {
    (void)format;
    logger_->error("AudioFormat read-only");
    return false;
}

void CoreAudioCapturer::setAECHandler(AECHandler* handler) {
    CapturerAudioWithAEC::setAECHandler(handler);
    // The overrun and overload paths ask aecReset_ for a reset, so it has to know the handler now
    // in use.
    aecReset_->setTarget(handler);
}

// The device mute belongs to the mixer; the capturer has none of its own.
bool CoreAudioCapturer::setMute(bool mute) {
    (void)mute;
    return false;
}

bool CoreAudioCapturer::setOption(int value) {
    option_ = value;
    return true;
}

uint32_t CoreAudioCapturer::ringDepth() const {
    const uint32_t w = writeIndex_.load(std::memory_order_acquire);
    const uint32_t r = readIndex_.load(std::memory_order_acquire);
    // Both indices stay within 0 to 14, so a write index below the read index has wrapped: write 2
    // and read 13 give 2 + 15 - 13 = 4 waiting blocks. Equal indices mean an empty ring.
    return w >= r ? w - r : w + kRingSlots - r;
}

bool CoreAudioCapturer::start() {
    // This is the capturer's own mutex_, which hides the one CoreAudioDevice locks, so property
    // notices do not wait for a start or stop.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (state_ != STATE_STARTED && open_) {
        // Emptied while neither the stream nor the driver thread runs, the only time one thread
        // may set both indices. Blocks left from before a pause are dropped here.
        writeIndex_ = 0;
        readIndex_ = 0;
        setStopRequested(false);
        // The driver thread starts before the stream, so the first callback already has a reader.
        driverThread_->start();
        diags_.start();
        const int status = stream_->start();
        if (status != coreaudio::kOk) {
            driverThread_->stop(true);
            diags_.stop();
            logger_->error("Failed to start AUHAL(I) - %u", static_cast<unsigned>(status));
            logger_->error("CoreAudioCapturer %p failed to start", static_cast<void*>(this));
            // A failed start is final: only the constructor sets open_ to true, so each later
            // start() answers false without trying again.
            open_ = false;
        } else {
            logger_->debug("CoreAudioCapturer %p started", static_cast<void*>(this));
            state_ = STATE_STARTED;
        }
    }
    return open_;
}

bool CoreAudioCapturer::changeState(State newState, const char* verb, const char* done) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (state_ != STATE_STARTED || !open_) {
        logger_->debug("CoreAudioCapturer %p is %s: %s does nothing", static_cast<void*>(this),
                       stateName(state_), verb);
        // Not started: pause answers true when stopped, stop when paused.
        return newState == STATE_PAUSED ? state_ == STATE_STOPPED : state_ == STATE_PAUSED;
    }
    diags_.stop();
    logger_->debug("CoreAudioCapturer %p %s", static_cast<void*>(this), verb);
    bool ok = true;
    // The stream stops before the driver thread, so that blocks arriving until then still have a
    // reader. Pause and stop do the same work here and differ only in the state they leave.
    const int status = stream_->stop();
    if (status != coreaudio::kOk) {
        logger_->error("Failed to stop AUHAL(I) - %u", static_cast<unsigned>(status));
        logger_->error("CoreAudioCapturer %p failed to %s", static_cast<void*>(this),
                       newState == STATE_PAUSED ? "pause" : "stop");
        ok = false;
    } else {
        logger_->debug("CoreAudioCapturer %p %s", static_cast<void*>(this), done);
        state_ = newState;
    }
    driverThread_->stop(true);
    return ok;
}

bool CoreAudioCapturer::pause() {
    return changeState(STATE_PAUSED, "pausing", "paused");
}

bool CoreAudioCapturer::stop() {
    return changeState(STATE_STOPPED, "stopping", "stopped");
}

void CoreAudioCapturer::onProcessorOverload() {
    // Reached from onPropertiesChanged(), so it runs with the device's lock held.
    if (aecReset_ == nullptr) return;
    logger_->warn("%s: detected processor overload...resetting AEC", deviceText());
    aecReset_->requestReset();
}

void CoreAudioCapturer::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    // run() waits without a time limit, so without this signal it would never see the flag.
    if (requested && driverThread_->isRunning()) dataReady_.signal();
}

// The server's audio thread. Allocates nothing and never waits for a lock:
// the statistics are skipped while the report holds them.
void CoreAudioCapturer::onInput(const int16_t* samples, int frames) {
    const uint32_t now = capturerNowMs();
    std::unique_lock<std::mutex> stats(diags_.statsMutex, std::try_to_lock);
    // A last time of 0 marks the first callback, which has no earlier one to measure a period
    // from.
    const uint32_t last = diags_.lastCallbackMs;
    if (last != 0 && stats.owns_lock()) diags_.cbPeriod.add(now - last);
    diags_.lastCallbackMs = now;
    if (samples != nullptr && frames > 0) {
        // Taken before this block is stored, so it shows the backlog the callback found.
        if (stats.owns_lock()) diags_.buffersDepth.add(ringDepth());
        const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
        // One slot always stays empty, since a completely filled ring would have equal indices and
        // look empty. Write 14 and read 0 already count as full, so at most 14 blocks, 280 ms, can
        // wait.
        if ((w + 1) % kRingSlots == readIndex_.load(std::memory_order_acquire)) {
            // The new block is dropped, not the oldest, because only the driver thread may move
            // the read index, and a listener may be reading the oldest block at that moment.
            ++diags_.overruns;
            logger_->warn("Resetting AEC due to capturer overrun");
            aecReset_->requestReset();
        } else {
            // Slots lie end to end: index 3 starts at sample 2880.
            int16_t* slot = ring_.get() + w * kBlockSamples;
            if (resampler_) {
                const int needed = resampler_->getOutputLength(frames);
                if (needed * 2 > kBlockBytes) {
                    logger_->error(
                        "Buffer overrun on resampling! (srcRate:%d, dstRate:%d, srcSize:%d, "
                        "dstSize:%d",
                        resampler_->getInputRate(), resampler_->getOutputRate(), frames * 2,
                        kBlockBytes);
                }
                const int written = resampler_->process(samples, slot, frames, kBlockSamples);
                // A short result is filled up with silence, or the rest of the slot would replay
                // samples from an earlier lap of the ring.
                if (written >= 0 && written < kBlockSamples) {
                    std::memset(slot + written, 0,
                                static_cast<size_t>(kBlockSamples - written) * 2);
                }
            } else {
                // Never more than was recorded; a short callback leaves silence after it.
                const int copied = frames < kBlockSamples ? frames : kBlockSamples;
                std::memcpy(slot, samples, static_cast<size_t>(copied) * 2);
                if (copied < kBlockSamples) {
                    std::memset(slot + copied, 0, static_cast<size_t>(kBlockSamples - copied) * 2);
                }
            }
            // The release store comes after the samples are written and pairs with the acquire
            // load in ringDepth(), so the driver thread never sees an index whose block is still
            // incomplete. After slot 14 it returns to 0.
            writeIndex_.store((w + 1) % kRingSlots, std::memory_order_release);
            ++diags_.capturedIn;
        }
        // Signalled after a dropped block too, so a full ring still wakes the driver thread to
        // empty it.
        dataReady_.signal();
    }
    if (last != 0 && stats.owns_lock()) diags_.cbElapsed.add(capturerNowMs() - now);
}

void CoreAudioCapturer::run() {
    logger_->debug("%s started", driverThread_->getName());
    // Denormal handling is set per thread in the processor, so it is set here, on the thread that
    // runs the listeners' arithmetic, before the first block.
    capturerCpuInfo().setDenormalsAreZero(true);
    capturerCpuInfo().setFlushToZero(true);
    MeasureRepo* repository = MeasureRepo::getInstance();
    while (true) {
        dataReady_.waitForever();
        // Checked before the ring is read: a stop leaves waiting blocks undelivered.
        if (isStopRequested()) break;
        const uint32_t now = capturerNowMs();
        // One wake takes all the blocks present now. Those that arrive during the loop wait for
        // the wake their own signal brings.
        const uint32_t n = ringDepth();
        {
            std::lock_guard<std::mutex> stats(diags_.statsMutex);
            if (diags_.lastProcessMs != 0) diags_.processPeriod.add(now - diags_.lastProcessMs);
            diags_.buffersToProcess.add(n);
        }
        diags_.lastProcessMs = now;
        // A wake can find nothing when an earlier pass already took its block; that is counted
        // here and the loop below does not run.
        if (n == 0) ++diags_.underruns;
        const uint32_t t0 = capturerNowMs();
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t r = readIndex_.load(std::memory_order_relaxed);
            dispatchToListeners(ring_.get() + r * kBlockSamples, kBlockBytes);
            // The slot is given back only after dispatchToListeners() returns, because the
            // listeners read it in place. Moved earlier, this store would let onInput() write over
            // a block still in use.
            readIndex_.store((r + 1) % kRingSlots, std::memory_order_release);
            ++diags_.capturedOut;
        }
        if (repository->isEnabled())
            repository->pushValue("CallCapturer.dispatchDeltaMs", capturerNowMs() - t0);
        std::lock_guard<std::mutex> stats(diags_.statsMutex);
        // lastProcessMs now holds the start of this pass, so the figure covers the delivery of all
        // its blocks.
        if (diags_.lastProcessMs != 0)
            diags_.processElapsed.add(capturerNowMs() - diags_.lastProcessMs);
    }
    logger_->debug("%s stopped", driverThread_->getName());
}

void CoreAudioCapturer::beforeDestroy() {
    // Runs once, whether called ahead of the destructor or by it.
    if (shutDown_) return;
    shutDown_ = true;
    logger_->debug("%s: Shutting down ...", deviceText());
    stop();
    // stop() returns early when capture was not running, so the thread and the report are stopped
    // here in any case, before the stream they work beside is released.
    driverThread_->stop(true);
    diags_.stop();
    stream_.reset();
    // Removes the property listeners while this class is still whole; left to the base destructor,
    // a notice could arrive when the capturer's overrides are already gone.
    teardown();
}
