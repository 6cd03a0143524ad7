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
        const int frames = static_cast<int>(static_cast<int64_t>(wav->getDataSize()) * 8 /
                                            wav->getBitsPerSample() / wav->getChannels());
        const auto* in = reinterpret_cast<const int16_t*>(wav->getData());
        const int wavRate = wav->getSampleRate();
        // Only whole 16-bit samples are read from the sound's bytes.
        const int available = std::min(frames, wav->getDataSize() / 2);
        if (wavRate == rendererRate || wavRate <= 0 || rendererRate <= 0) {
            samples_.reset(new int16_t[static_cast<size_t>(std::max(available, 1))]);
            std::memcpy(samples_.get(), in, static_cast<size_t>(available) * 2);
            sampleCount_ = available;
            ok = true;
        } else {
            AudioResampler resampler(wavRate, rendererRate);
            const int length = resampler.getOutputLength(available);
            const int capacity = length + kResampleHeadroomBytes / 2;
            samples_.reset(new int16_t[static_cast<size_t>(std::max(capacity, 1))]());
            const int produced = resampler.process(in, samples_.get(), available, capacity);
            sampleCount_ = produced < 0 ? 0 : length;
            ok = produced >= 0;
        }
    }
    if (!ok) samples_.reset();
    return ok;
}

bool NotificationPlayerPCM::start(bool loop) {
    if (renderer_ == nullptr) return false;
    if (!samples_ && !load()) return false;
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
    }
    renderer_->addListener(this);
    return renderer_->setEnabled(true);
}

bool NotificationPlayerPCM::stop() {
    if (renderer_ == nullptr) return false;
    if (played_.load() < minimumPlaySamples_.load()) {
        stopRequested_ = true;
        return true;
    }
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
    minimumPlaySamples_ = static_cast<int>(static_cast<int64_t>(format.sampleRate) * ms / 1000) *
                          std::max(1, format.channels);
    return true;
}

bool NotificationPlayerPCM::setMute(bool mute) {
    return renderer_ != nullptr && renderer_->setMute(mute);
}

void NotificationPlayerPCM::reportEnd() {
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
        ended = renderLocked(out, requested);
    }
    // The owner hears of the end outside the lock: it may stop this player.
    if (ended) reportEnd();
    return !ended;
}

bool NotificationPlayerPCM::renderLocked(int16_t* out, int requested) {
    if (endPasses_ >= kEndPasses) {
        // A renderer that ignored the false answer plays silence, never stale data.
        if (out != nullptr && requested > 0)
            std::memset(out, 0, static_cast<size_t>(requested) * 2);
        return true;
    }
    if (requested > 0 && out != nullptr && samples_ && sampleCount_ > 0) {
        const int remaining = sampleCount_ - position_;
        if (requested <= remaining) {
            std::memcpy(out, samples_.get() + position_, static_cast<size_t>(requested) * 2);
            position_ += requested;
            played_ += requested;
        } else {
            std::memcpy(out, samples_.get() + position_,
                        static_cast<size_t>(std::max(0, remaining)) * 2);
            int filled = std::max(0, remaining);
            position_ += filled;
            played_ += filled;
            if (loop_) {
                while (filled < requested) {
                    const int n = std::min(sampleCount_, requested - filled);
                    std::memcpy(out + filled, samples_.get(), static_cast<size_t>(n) * 2);
                    filled += n;
                    position_ = n;
                }
            } else {
                std::memset(out + filled, 0, static_cast<size_t>(requested - filled) * 2);
                ++endPasses_;
            }
        }
    } else if (requested > 0 && out != nullptr) {
        std::memset(out, 0, static_cast<size_t>(requested) * 2);
        ++endPasses_;
    }
    if (stopRequested_.load() && played_.load() >= minimumPlaySamples_.load()) ++endPasses_;
    return endPasses_ >= kEndPasses;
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

bool NotificationPlayerResource::start(bool loop) {
    (void)loop;
    if (device_ == nullptr) return false;
    if (!opened_) {
        if (!device_->open(resourceName_, loop_)) return false;
        opened_ = true;
    }
    device_->addListener(this);
    return device_->start(true);
}

bool NotificationPlayerResource::stop() {
    if (device_ == nullptr) return false;
    const bool result = device_->start(false);
    device_->removeListener(this);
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
    stopReported_ = true;
    if (owner_ != nullptr) owner_->onNotificationPlayerFinished(this);
    logger_->debug("onStopPlaying called");
}
