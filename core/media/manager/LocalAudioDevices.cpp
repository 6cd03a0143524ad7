#include "media/manager/LocalAudioDevices.h"

#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerAudio.h"

LocalAudioDevices::LocalAudioDevices(UniLogger* logger) : logger_(logger) {}

LocalAudioDevices::~LocalAudioDevices() = default;

void LocalAudioDevices::attachMicrophone(const UniRef<CapturerAudio>& device,
                                         ListenerCapturer* listener) {
    std::lock_guard<std::recursive_mutex> guard(micMutex_);
    mic_ = device;
    listened_ = device.get();
    if (device) device->addListener(listener);
}

void LocalAudioDevices::dropMicrophone(ListenerCapturer* listener) {
    UniRef<CapturerAudio> gone;
    std::lock_guard<std::recursive_mutex> guard(micMutex_);
    listened_ = nullptr;
    gone = std::move(mic_);
    if (!gone) return;
    gone->removeListener(listener);
    gone->stop();
}

UniRef<CapturerAudio> LocalAudioDevices::microphone() {
    std::lock_guard<std::recursive_mutex> guard(micMutex_);
    return mic_;
}

UniStr LocalAudioDevices::microphoneName() {
    std::lock_guard<std::recursive_mutex> guard(micMutex_);
    return mic_ ? mic_->getDeviceName() : UniStr();
}

void LocalAudioDevices::attachSpeaker(const UniRef<RendererAudio>& device) {
    std::lock_guard<std::recursive_mutex> guard(speakerMutex_);
    speaker_ = device;
}

void LocalAudioDevices::dropSpeaker() {
    UniRef<RendererAudio> gone;
    std::lock_guard<std::recursive_mutex> guard(speakerMutex_);
    gone = std::move(speaker_);
    if (gone) gone->setEnabled(false);
}

UniStr LocalAudioDevices::speakerName() {
    std::lock_guard<std::recursive_mutex> guard(speakerMutex_);
    return speaker_ ? speaker_->getDeviceName() : UniStr();
}

bool LocalAudioDevices::setSpeakerMute(bool muted) {
    std::lock_guard<std::recursive_mutex> guard(speakerMutex_);
    return !speaker_ || speaker_->setMute(muted);
}

bool LocalAudioDevices::speakerMuted() {
    std::lock_guard<std::recursive_mutex> guard(speakerMutex_);
    return speaker_ && speaker_->isMuted();
}

bool LocalAudioDevices::run(bool micWanted, bool speakerWanted) {
    {
        std::lock_guard<std::recursive_mutex> guard(micMutex_);
        if (mic_) {
            const bool running = mic_->getState() == CapturerAudio::STATE_STARTED;
            if (micWanted && !running) {
                logger_->info("Starting mic device.");
                mic_->start();
            } else if (!micWanted && running) {
                logger_->info("Stopping mic device.");
                mic_->stop();
            }
        }
    }
    std::lock_guard<std::recursive_mutex> guard(speakerMutex_);
    if (!speaker_) return false;
    const bool running = speaker_->isEnabled();
    if (speakerWanted && !running) {
        logger_->info("Starting speaker device.");
        speaker_->setEnabled(true);
    } else if (!speakerWanted && running) {
        speaker_->setEnabled(false);
        return true;
    }
    return false;
}
