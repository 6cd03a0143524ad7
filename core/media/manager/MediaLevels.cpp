#include "media/manager/MediaLevels.h"

#include <cmath>

#include "audio/mixer/MixerAudio.h"
#include "base/logging/UniLogger.h"

namespace {

// Rounds half to even, as the level conversions do.
int roundHalfEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

const char* controlText(MixerLControl* control) {
    static thread_local UniStr text;
    text = control != nullptr ? control->getDescription() : UniStr("NULL (NOT AVAILABLE)");
    return text.c_str();
}

// Turns a line's mute switch off; false when it has none or refuses.
bool switchOff(MixerLControl* mute) {
    MixerLCItem* item = mute != nullptr ? mute->getFirstItem() : nullptr;
    return item != nullptr && item->setBool(false, 1);
}

}  // namespace

void MediaLevels::LevelCache::set(int v, int lo, int hi) {
    std::lock_guard<std::mutex> guard(mutex);
    value = v;
    min = lo;
    max = hi;
}

void MediaLevels::LevelCache::get(int* v, int* lo, int* hi) {
    std::lock_guard<std::mutex> guard(mutex);
    *v = value;
    *lo = min;
    *hi = max;
}

MediaLevels::MediaLevels(TaveshMixerControlOwner* owner, UniLogger* logger)
    : owner_(owner), logger_(logger) {}

MediaLevels::~MediaLevels() {
    dropCapture();
    dropPlayback();
}

// ---- set-up ----

std::vector<MediaLevels::Notice> MediaLevels::setUpCapture(MixerAudio* mixer) {
    std::vector<Notice> notices;
    if (mixer == nullptr) return notices;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    pickCaptureLines(mixer);
    capLevel_ = std::make_unique<TaveshMixerControl>("CapLevel", owner_, capVolumeControl_,
                                                     TaveshMixerControl::KIND_LEVEL, mixer);
    if (capMuteControl_ != nullptr) {
        capMute_ = std::make_unique<TaveshMixerControl>("CapMute", owner_, capMuteControl_,
                                                        TaveshMixerControl::KIND_MUTE, mixer);
    } else {
        logger_->warn("Capture mute will be emulated.");
    }
    capBoost_ = std::make_unique<TaveshMixerControl>("CapBoost", owner_, capBoostControl_,
                                                     TaveshMixerControl::KIND_LEVEL, mixer);
    logger_->debug("Capture mixer setup complete, listing lines:\n%s",
                   mixer->describeDestinationLines(true).c_str());
    notices.push_back(rangeOf(capLevel_.get(), Notice::MIC_LEVEL_RANGE));
    notices.push_back(changed(capLevel_.get()));
    notices.push_back(rangeOf(capBoost_.get(), Notice::MIC_BOOST_RANGE));
    notices.push_back(changed(capBoost_.get()));
    return notices;
}

std::vector<MediaLevels::Notice> MediaLevels::setUpPlayback(MixerAudio* mixer) {
    std::vector<Notice> notices;
    if (mixer == nullptr) return notices;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    pickPlaybackLines(mixer);
    playLevel_ = std::make_unique<TaveshMixerControl>(
        "ConferencePlayLevel", owner_, playVolumeControl_, TaveshMixerControl::KIND_LEVEL, mixer);
    if (playMuteControl_ != nullptr) {
        playMute_ = std::make_unique<TaveshMixerControl>(
            "ConferencePlayMute", owner_, playMuteControl_, TaveshMixerControl::KIND_MUTE, mixer);
    }
    logger_->debug("%s", mixer->describeDestinationLines(true).c_str());
    notices.push_back(rangeOf(playLevel_.get(), Notice::SPEAKER_LEVEL_RANGE));
    notices.push_back(changed(playLevel_.get()));
    if (playMute_) notices.push_back(changed(playMute_.get()));
    return notices;
}

void MediaLevels::pickCaptureLines(MixerAudio* mixer) {
    capMuteControl_ = capVolumeControl_ = capBoostControl_ = nullptr;
    MixerLine* record = mixer->getRecordControlLine();
    if (record != nullptr) {
        logger_->info("Initializing RecordControl line");
        capMuteControl_ = record->getMuteControl();
        if (capMuteControl_ == nullptr) {
            logger_->warn("RecordControl line has no mute control");
        } else if (switchOff(capMuteControl_)) {
            logger_->info("RecordControl line unmuted");
        } else {
            logger_->error("Failed to get mute control for RecordControl line");
        }
        capVolumeControl_ = record->getVolumeControl();
        if (capVolumeControl_ == nullptr) logger_->warn("RecordControl line has no volume control");
        capBoostControl_ = record->getBoostControl();
        if (capBoostControl_ == nullptr) logger_->warn("RecordControl line has no boost control");
    } else {
        logger_->warn("RecordControl line not found");
    }
    MixerLine* mic = mixer->getMicLine();
    if (mic != nullptr) {
        logger_->info("Initializing record Mic line");
        if (MixerLControl* mute = mic->getMuteControl()) {
            capMuteControl_ = mute;
            if (switchOff(mute)) {
                logger_->info("Mic->RecordControl line unmuted");
            } else {
                logger_->error("Failed to unmute Mic->RecordControl line");
            }
        } else {
            logger_->warn("Mic->RecordControl line has no mute control");
        }
        if (MixerLControl* volume = mic->getVolumeControl()) {
            capVolumeControl_ = volume;
        } else {
            logger_->warn("WaveIn line has no volume control");
        }
        MixerLControl* mux = record != nullptr ? record->getMuxControl() : nullptr;
        if (mux == nullptr) {
            logger_->warn("RecordControl line has no MUX control");
        } else if (!mux->selectLine(mic)) {
            logger_->error(
                "Failed to set Mic->RecordControl line as active line on RecordControl line MUX "
                "control");
        }
    } else {
        logger_->warn("Mic->RecordControl line not found");
    }
    logger_->info("Selected capture MUTE control: %s", controlText(capMuteControl_));
    logger_->info("Selected capture VOLUME control: %s", controlText(capVolumeControl_));
    logger_->info("Selected capture boost control: %s", controlText(capBoostControl_));
}

void MediaLevels::pickPlaybackLines(MixerAudio* mixer) {
    playMuteControl_ = playVolumeControl_ = nullptr;
    MixerLine* play = mixer->getPlayControlLine();
    if (play != nullptr) {
        playMuteControl_ = play->getMuteControl();
        if (playMuteControl_ == nullptr) {
            logger_->warn("PlayControl line has no mute control");
        } else if (switchOff(playMuteControl_)) {
            logger_->info("PlayControl line unmuted");
        } else {
            logger_->error("Failed to get mute control for PlayControl line");
        }
        playVolumeControl_ = play->getVolumeControl();
        if (playVolumeControl_ == nullptr) logger_->warn("PlayControl line has no volume control");
    } else {
        logger_->warn("PlayControl line not found");
    }
    MixerLine* waveOut = mixer->getWaveOutLine();
    if (waveOut != nullptr) {
        if (MixerLControl* mute = waveOut->getMuteControl()) {
            playMuteControl_ = mute;
            if (switchOff(mute)) logger_->info("WaveOut->PlayControl line unmuted");
        } else {
            logger_->warn("WaveOut->PlayControl line has no mute control");
        }
        if (MixerLControl* volume = waveOut->getVolumeControl()) {
            playVolumeControl_ = volume;
        } else {
            logger_->warn("WaveOut line has no volume control");
        }
        MixerLControl* mux = play != nullptr ? play->getMuxControl() : nullptr;
        if (mux == nullptr) {
            logger_->warn("PlayControl line has no MUX control");
        } else if (!mux->selectLine(waveOut)) {
            logger_->error(
                "Failed to set WaveOut->PlayControl line as active line on PlayControl line MUX "
                "control");
        }
    } else {
        logger_->warn("WaveOut->PlayControl line not found");
    }
    logger_->info("Selected play MUTE control: %s", controlText(playMuteControl_));
    logger_->info("Selected play VOLUME control: %s", controlText(playVolumeControl_));
}

void MediaLevels::dropCapture() {
    logger_->info("Capture Mixer controls deleting...");
    std::unique_ptr<TaveshMixerControl> level, mute, boost;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        level = std::move(capLevel_);
        mute = std::move(capMute_);
        boost = std::move(capBoost_);
        capVolumeControl_ = capMuteControl_ = capBoostControl_ = nullptr;
    }
    // Outside the lock: leaving the mixer waits for a change notice in
    // progress, which takes the lock.
    level.reset();
    mute.reset();
    boost.reset();
    logger_->info("Capture Mixer controls deleted");
}

void MediaLevels::dropPlayback() {
    logger_->info("Playback Mixer controls deleting...");
    std::unique_ptr<TaveshMixerControl> level, mute;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        level = std::move(playLevel_);
        mute = std::move(playMute_);
        playVolumeControl_ = playMuteControl_ = nullptr;
    }
    level.reset();
    mute.reset();
    logger_->info("Playback Mixer controls deleted");
}

// ---- changes ----

MediaLevels::Notice MediaLevels::levelChanged(TaveshMixerControl* control, LevelCache& cache,
                                              Notice::Kind kind) {
    const int value = control->getValue();
    const int min = control->getMin();
    const int max = control->getMax();
    if (max > min) {
        int percent = roundHalfEven((static_cast<double>(value) - min) * 100.0 /
                                    (static_cast<double>(max) - min));
        percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
        cache.set(percent, min, max);
    } else {
        cache.set(50, 0, 100);
    }
    Notice notice;
    notice.kind = kind;
    notice.value = value;
    return notice;
}

MediaLevels::Notice MediaLevels::rangeOf(TaveshMixerControl* control, Notice::Kind kind) {
    Notice notice;
    if (control == nullptr) return notice;
    notice.kind = kind;
    notice.min = control->getMin();
    notice.max = control->getMax();
    notice.step = control->getStep();
    return notice;
}

MediaLevels::Notice MediaLevels::changed(TaveshMixerControl* control) {
    Notice notice;
    if (control == nullptr) return notice;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (control == capLevel_.get()) return levelChanged(control, micLevel_, Notice::MIC_LEVEL);
    if (control == playLevel_.get())
        return levelChanged(control, speakerLevel_, Notice::SPEAKER_LEVEL);
    if (control == capBoost_.get()) {
        notice.kind = Notice::MIC_BOOST;
        notice.value = control->getValue();
        if (control->getMin() < control->getMax()) {
            micBoost_.set(notice.value, control->getMin(), control->getMax());
        } else {
            micBoost_.set(0, 0, 0);
        }
    } else if (control == capMute_.get()) {
        notice.kind = Notice::MIC_MUTE_SWITCH;
        notice.value = control->getValue() > 0 ? 1 : 0;
    } else if (control == playMute_.get()) {
        notice.kind = Notice::SPEAKER_MUTE_SWITCH;
        notice.value = control->getValue() > 0 ? 1 : 0;
    }
    return notice;
}

// ---- mute switches ----

bool MediaLevels::unmuteMicSwitch() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!capMute_ || capMute_->getValue() <= 0) return false;
    const bool done = capMute_->setValue(0);
    if (!done) logger_->warn("Failed to set taveshMixerControlMicMUTE in setMicMuted");
    return done;
}

bool MediaLevels::unmuteSpeakerSwitch() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!playMute_ || playMute_->getValue() <= 0) return false;
    const bool done = playMute_->setValue(0);
    if (!done) logger_->warn("Failed to set taveshMixerControlSpeakerMUTE in setSpeakerMuted");
    return done;
}

bool MediaLevels::micSwitchMuted() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return capMute_ && capMute_->getValue() > 0;
}

bool MediaLevels::speakerSwitchMuted() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return playMute_ && playMute_->getValue() > 0;
}

// ---- values and ranges ----

namespace {

bool setOn(TaveshMixerControl* control, int value) {
    return control != nullptr && control->setValue(value);
}

int valueOf(TaveshMixerControl* control) {
    return control != nullptr ? control->getValue() : -1;
}

bool rangeInto(TaveshMixerControl* control, int* min, int* max, int* step) {
    if (control == nullptr) return false;
    *min = control->getMin();
    *max = control->getMax();
    *step = control->getStep();
    return true;
}

}  // namespace

bool MediaLevels::setMicValue(int value) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return setOn(capLevel_.get(), value);
}

bool MediaLevels::setSpeakerValue(int value) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return setOn(playLevel_.get(), value);
}

bool MediaLevels::setMicBoostValue(int value) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return setOn(capBoost_.get(), value);
}

int MediaLevels::micValue() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return valueOf(capLevel_.get());
}

int MediaLevels::speakerValue() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return valueOf(playLevel_.get());
}

int MediaLevels::micBoostValue() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return valueOf(capBoost_.get());
}

bool MediaLevels::micRange(int* min, int* max, int* step) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return rangeInto(capLevel_.get(), min, max, step);
}

bool MediaLevels::speakerRange(int* min, int* max, int* step) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return rangeInto(playLevel_.get(), min, max, step);
}

bool MediaLevels::micBoostRange(int* min, int* max, int* step) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return rangeInto(capBoost_.get(), min, max, step);
}

MixerLControl* MediaLevels::captureLevelControl() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return capLevel_ ? capLevel_->getControl() : nullptr;
}

// ---- the echo canceller's levels ----

bool MediaLevels::setLevel(LevelCache& cache, TaveshMixerControl* control, int percent) {
    if (percent == cache.value.load()) return true;
    bool set = false;
    if (control != nullptr && control->getMax() > control->getMin()) {
        const int range = control->getMax() - control->getMin();
        const int raw = roundHalfEven(static_cast<double>(percent) * range / 100.0);
        int value = raw < 0 ? control->getMin() : raw + control->getMin();
        if (value > control->getMax()) value = control->getMax();
        set = control->setValue(value);
    }
    cache.value = set ? percent : 50;
    return set;
}

void MediaLevels::setMicPercent(int percent) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    setLevel(micLevel_, capLevel_.get(), percent);
}

void MediaLevels::setSpeakerPercent(int percent) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    setLevel(speakerLevel_, playLevel_.get(), percent);
}

void MediaLevels::setMicBoost(int boost) {
    if (boost == micBoost_.value.load()) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    int value = 0, min = 0, max = 0;
    micBoost_.get(&value, &min, &max);
    const int clamped = boost < min ? min : (boost > max ? max : boost);
    const bool set = capBoost_ && capBoost_->setValue(clamped);
    micBoost_.value = set ? clamped : 0;
}
