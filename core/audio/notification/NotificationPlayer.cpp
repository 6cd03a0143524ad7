/*
 * Plays a ring sound either from 16-bit samples in memory, which a renderer pulls block by block,
 * or through a device that opens the resource itself. On the renderer path, start resets the play
 * state and enables the renderer, and the pulls then copy, fade and finally fill with silence. A
 * stop normally just arms a fade that later pulls play out. The play position, fade and end
 * counters are shared under one mutex, and the owner is told of the end outside it, at most once
 * per start.
 */
#include "audio/notification/NotificationPlayer.h"

#include <algorithm>
#include <cstring>

#include "audio/notification/NotificationPlayerHost.h"
#include "audio/resampler/AudioResampler.h"
#include "base/logging/UniLogger.h"
#include "codec/wav/UniWav.h"
#include "devicemodel/CapturerAudio.h"

NotificationPlayerPCM::NotificationPlayerPCM(ArcHandler* archive, NotificationPlayerHost* owner,
                                             const UniStr& resourceName, const UniStr& deviceName,
                                             RendererAudio* renderer)
    : NotificationPlayer(archive, owner, resourceName, deviceName), renderer_(renderer) {}

NotificationPlayerPCM::~NotificationPlayerPCM() {
    if (renderer_) {
        // No report from here on: the owner's reference is already gone.
        endReported_ = true;
        // Turned off while still listening; a disabled call that arrives now finds the end already
        // marked as reported.
        renderer_->setEnabled(false);
        renderer_->removeListener(this);
    }
}

bool NotificationPlayerPCM::load() {
    if (owner_ == nullptr || renderer_ == nullptr) return false;
    const UniRef<UniWav> wav = owner_->loadResource(resourceName_, archive_);
    if (!wav) return false;
    bool ok = false;
    if (wav->getDataSize() > 0 && wav->getBitsPerSample() > 0 && wav->getChannels() > 0) {
        const int rendererRate = renderer_->getAudioFormat().sampleRate;
        // For 32000 bytes of 16-bit mono this is 32000 * 8 / 16 / 1 = 16000 frames. The product is
        // 64-bit because eight times a size of 256 MiB no longer fits an int.
        const int frames = static_cast<int>(static_cast<int64_t>(wav->getDataSize()) * 8 /
                                            wav->getBitsPerSample() / wav->getChannels());
        const auto* in = reinterpret_cast<const int16_t*>(wav->getData());
        const int wavRate = wav->getSampleRate();
        // Only whole 16-bit samples are read from the sound's bytes.
        const int available = std::min(frames, wav->getDataSize() / 2);
        // Equal rates need no conversion, and with an unknown rate none is possible, so the
        // samples are copied as they are.
        if (wavRate == rendererRate || wavRate <= 0 || rendererRate <= 0) {
            // At least one element, so that samples_ is set even for a sound without a whole
            // sample.
            samples_.reset(new int16_t[static_cast<size_t>(std::max(available, 1))]);
            std::memcpy(samples_.get(), in, static_cast<size_t>(available) * 2);
            sampleCount_ = available;
            ok = true;
        } else {
            AudioResampler resampler(wavRate, rendererRate);
            const int length = resampler.getOutputLength(available);
            const int capacity = length + kResampleHeadroomBytes / 2;
            // Zeroed, because sampleCount_ becomes the computed length and not the count produced:
            // if fewer samples come out, the rest is silence. The headroom gives the resampler
            // space beyond that length, which is not played.
            samples_.reset(new int16_t[static_cast<size_t>(std::max(capacity, 1))]());
            const int produced = resampler.process(in, samples_.get(), available, capacity);
            sampleCount_ = produced < 0 ? 0 : length;
            ok = produced >= 0;
        }
    }
    // An empty samples_ makes the next start try the loading again.
    if (!ok) samples_.reset();
    return ok;
}

bool NotificationPlayerPCM::start(bool loop) {
    if (renderer_ == nullptr) return false;
    // A loaded sound is kept, so a later start plays the same samples without loading.
    if (!samples_ && !load()) return false;
    const AudioFormat format = renderer_->getAudioFormat();
    const int rate = std::max(0, format.sampleRate);
    {
        // Started again, the player may still be pulled from by the renderer
        // of its last play.
        std::lock_guard<std::mutex> guard(playMutex_);
        loop_ = loop;
        position_ = 0;
        endPasses_ = 0;
        played_ = 0;
        stopRequested_ = false;
        endReported_ = false;
        // At least one sample, so even a very low rate has a fade to run through.
        fadeSamples_ = std::max(1, rate * kFadeMs / 1000);
        // Below 0 no fade is running, above 0 it is the count of samples still to fade, and 0
        // means faded out.
        fadeLeft_ = -1;
        stopping_ = false;
        silentSamples_ = 0;
        tailMs_ = std::max(0, renderer_->getOutputDelayMs());
        // The silence that must be pulled before the last sound has left the output: at 16000 Hz
        // with a delay of 50 ms, 800 samples.
        tailSamples_ = static_cast<int>(static_cast<int64_t>(rate) * tailMs_ / 1000);
    }
    // Comes after the reset, since pulls may begin on another thread as soon as the renderer is
    // on.
    renderer_->addListener(this);
    return renderer_->setEnabled(true);
}

// Tells whether the next block would still carry sound; the caller holds playMutex_. A looping
// sound has no end of its own, so its position does not matter.
bool NotificationPlayerPCM::audibleLocked() const {
    if (played_.load() == 0 || fadeLeft_ == 0 || endPasses_ >= kEndPasses) return false;
    return loop_ || position_ < sampleCount_;
}

bool NotificationPlayerPCM::stop() {
    if (renderer_ == nullptr) return false;
    // Before the minimum is reached a stop is just noted, and renderLocked starts the fade later.
    // True here means accepted, not silent.
    if (played_.load() < minimumPlaySamples_.load()) {
        stopRequested_ = true;
        return true;
    }
    {
        // Audible sound, in the next block or still in the renderer's queue,
        // fades out first; the owner's stop after the end report turns the
        // renderer off on silence. A renderer that never pulls the fade is
        // turned off when asked again after the deadline.
        std::lock_guard<std::mutex> guard(playMutex_);
        const auto now = std::chrono::steady_clock::now();
        const bool audible = audibleLocked();
        // Enough silence has been pulled to push the last sound out of the output delay.
        const bool heardYet = silentSamples_ >= tailSamples_;
        // A renderer that has stopped pulling (its device gone) would never
        // play the fade nor let the end come: it is turned off at once.
        const bool pulling = now - lastPull_ < std::chrono::milliseconds(kFadeDeadlineMs);
        if (pulling && played_.load() > 0 && endPasses_ < kEndPasses && (audible || !heardYet)) {
            if (!stopping_) {
                stopping_ = true;
                stopBegan_ = now;
                stopRequested_ = true;
                // A fade already running goes on from where it is. When the sound is over but its
                // tail is not yet heard, 0 goes straight to silence.
                if (fadeLeft_ < 0) fadeLeft_ = audible ? fadeSamples_ : 0;
                return true;
            }
            // A repeated stop gets the same answer while the fade and the tail have time to play;
            // after that it falls through and turns the renderer off.
            if (now - stopBegan_ < std::chrono::milliseconds(kFadeDeadlineMs + tailMs_))
                return true;
        }
    }
    // Outside the mutex, because a pull in progress needs it and turning the renderer off could
    // wait for that pull.
    const bool result = renderer_->setEnabled(false);
    renderer_->removeListener(this);
    return result;
}

bool NotificationPlayerPCM::isPlaying() {
    return renderer_ != nullptr && renderer_->isEnabled();
}

bool NotificationPlayerPCM::setMinimumPlayTime(int ms) {
    if (renderer_ == nullptr) return true;
    const AudioFormat format = renderer_->getAudioFormat();
    // Counts samples over all channels, as played_ is compared with it: 500 ms at 16000 Hz in
    // stereo is 8000 * 2 = 16000. The product is 64-bit because 48000 Hz times 60000 ms exceeds an
    // int.
    minimumPlaySamples_ = static_cast<int>(static_cast<int64_t>(format.sampleRate) * ms / 1000) *
                          std::max(1, format.channels);
    return true;
}

bool NotificationPlayerPCM::setMute(bool mute) {
    return renderer_ != nullptr && renderer_->setMute(mute);
}

void NotificationPlayerPCM::reportEnd() {
    // The end can come from a pull and from the renderer being disabled, perhaps on two threads;
    // the exchange lets just the first one through.
    if (endReported_.exchange(true)) return;
    if (owner_ != nullptr) owner_->onNotificationPlayerFinished(this);
}

void NotificationPlayerPCM::onRendererDisabled(Renderer* renderer) {
    (void)renderer;
    reportEnd();
}

bool NotificationPlayerPCM::onRenderedSamples(Renderer* renderer, void* samples, int byteLength,
                                              int flags) {
    (void)renderer, (void)flags;
    const int requested = byteLength / 2;
    auto* out = static_cast<int16_t*>(samples);
    bool ended = false;
    {
        std::lock_guard<std::mutex> guard(playMutex_);
        // Read by stop to tell a renderer that still pulls from one that has gone quiet.
        lastPull_ = std::chrono::steady_clock::now();
        ended = renderLocked(out, requested);
    }
    // The owner hears of the end outside the lock: it may stop this player.
    if (ended) reportEnd();
    // Answered from the local value, since the owner may have stopped or restarted the player
    // during the report.
    return !ended;
}

// Counts end passes only once the silence covers the tail. With a tail of 800 and silent blocks of
// 160, the first four reach 640 and the fifth is the first end pass.
void NotificationPlayerPCM::endPassLocked(int silentSamples) {
    silentSamples_ += silentSamples;
    if (silentSamples_ >= tailSamples_) ++endPasses_;
}

// True means the play is over. The caller holds playMutex_.
bool NotificationPlayerPCM::renderLocked(int16_t* out, int requested) {
    if (endPasses_ >= kEndPasses) {
        // A renderer that ignored the false answer plays silence, never stale data.
        if (out != nullptr && requested > 0)
            std::memset(out, 0, static_cast<size_t>(requested) * 2);
        return true;
    }
    if (out == nullptr || requested <= 0) return false;
    // A deferred stop takes effect once the minimum was played: it fades.
    if (fadeLeft_ < 0 && stopRequested_.load() && played_.load() >= minimumPlaySamples_.load()) {
        fadeLeft_ = fadeSamples_;
    }
    if (fadeLeft_ == 0) {
        std::memset(out, 0, static_cast<size_t>(requested) * 2);
        endPassLocked(requested);
        return endPasses_ >= kEndPasses;
    }
    // The sound is copied first and then faded in place, so a fade can begin in any block.
    copySoundLocked(out, requested);
    // The silence behind the fade was already added by fadeOutLocked, hence the 0.
    if (fadeLeft_ > 0 && fadeOutLocked(out, requested)) endPassLocked(0);
    return endPasses_ >= kEndPasses;
}

void NotificationPlayerPCM::copySoundLocked(int16_t* out, int requested) {
    if (!samples_ || sampleCount_ <= 0) {
        std::memset(out, 0, static_cast<size_t>(requested) * 2);
        endPassLocked(requested);
        return;
    }
    // With 1000 samples, position 960 and a request of 160, 40 are left. A loop takes the other
    // 120 from the start and goes on at 120; otherwise they become silence and count towards the
    // end.
    const int remaining = sampleCount_ - position_;
    if (requested <= remaining) {
        std::memcpy(out, samples_.get() + position_, static_cast<size_t>(requested) * 2);
        if (!loop_) fadeTailLocked(out, position_, requested);
        position_ += requested;
        played_ += requested;
        return;
    }
    const int first = std::max(0, remaining);
    std::memcpy(out, samples_.get() + position_, static_cast<size_t>(first) * 2);
    if (!loop_) fadeTailLocked(out, position_, first);
    int filled = first;
    position_ += filled;
    played_ += filled;
    if (loop_) {
        // Repeats a sound shorter than the block: 100 samples fill a request of 250 as 100, 100
        // and 50, leaving the position at 50.
        while (filled < requested) {
            const int n = std::min(sampleCount_, requested - filled);
            std::memcpy(out + filled, samples_.get(), static_cast<size_t>(n) * 2);
            filled += n;
            position_ = n;
        }
        return;
    }
    std::memset(out + filled, 0, static_cast<size_t>(requested - filled) * 2);
    endPassLocked(requested - filled);
}

void NotificationPlayerPCM::fadeTailLocked(int16_t* out, int first, int count) const {
    // Gains (F .. 1) / (F + 1) over the sound's last F samples.
    const int fadeFrom = sampleCount_ - fadeSamples_;
    // With 1000 samples, a fade of 80 and a block of 100 from 900, it starts at index 20 with gain
    // 80/81 and ends with 1/81. A sound shorter than the fade starts at a lower gain.
    for (int i = std::max(0, fadeFrom - first); i < count; ++i) {
        const int left = sampleCount_ - (first + i);
        out[i] = static_cast<int16_t>(int64_t(out[i]) * left / (fadeSamples_ + 1));
    }
}

// fadeLeft_ carries the fade across blocks: 80 samples over blocks of 50 use gains 80 to 31, then
// 30 to 1, and the last 20 samples are silence. True once the fade is through.
bool NotificationPlayerPCM::fadeOutLocked(int16_t* out, int requested) {
    int i = 0;
    for (; i < requested && fadeLeft_ > 0; ++i, --fadeLeft_)
        out[i] = static_cast<int16_t>(int64_t(out[i]) * fadeLeft_ / (fadeSamples_ + 1));
    if (fadeLeft_ > 0) return false;
    std::memset(out + i, 0, static_cast<size_t>(requested - i) * 2);
    silentSamples_ += requested - i;
    return true;
}

NotificationPlayerResource::NotificationPlayerResource(ArcHandler* archive,
                                                       NotificationPlayerHost* owner,
                                                       const UniStr& resourceName, int loop,
                                                       const UniStr& deviceName,
                                                       ResourcePlayerDevice* device)
    : NotificationPlayer(archive, owner, resourceName, deviceName),
      device_(device),
      loop_(loop),
      logger_(UniLogger::getLogger("NotificationPlayerResource")) {}

NotificationPlayerResource::~NotificationPlayerResource() = default;

// The argument has no effect: the loop value given at construction goes to the device when it is
// opened.
bool NotificationPlayerResource::start(bool loop) {
    (void)loop;
    if (device_ == nullptr) return false;
    // Opened once and reused by later starts; a failed open leaves the flag unset, so the next
    // start tries again.
    if (!opened_) {
        if (!device_->open(resourceName_, loop_)) return false;
        opened_ = true;
    }
    // Before the start, so that an end coming at once is heard.
    device_->addListener(this);
    return device_->start(true);
}

bool NotificationPlayerResource::stop() {
    if (device_ == nullptr) return false;
    const bool result = device_->start(false);
    device_->removeListener(this);
    // Skipped when onStopPlaying has already told the owner, be it earlier or during the device
    // call above.
    if (!stopReported_) {
        stopReported_ = true;
        if (owner_ != nullptr) owner_->onNotificationPlayerFinished(this);
        logger_->debug("stop called, media manager notified");
    }
    return result;
}

bool NotificationPlayerResource::isPlaying() {
    return device_ != nullptr && device_->isPlaying();
}

void NotificationPlayerResource::onStopPlaying() {
    // Set before the owner is called, so a stop it makes from within that call does not report a
    // second time.
    stopReported_ = true;
    if (owner_ != nullptr) owner_->onNotificationPlayerFinished(this);
    logger_->debug("onStopPlaying called");
}
