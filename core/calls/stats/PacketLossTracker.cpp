/*
 * Keeps the loss window as a ring with a running count, so addSample swaps one sample for another
 * without rescanning, then lets the window vote once a lap and derives the state from the votes.
 * The caller learns of a change through the bit added to the mask. setAudioOnly ends in restart,
 * which wipes samples and votes together.
 */
#include "calls/stats/PacketLossTracker.h"

#include "base/logging/UniLogger.h"

PacketLossTracker::PacketLossTracker(const char* name, double thresholdWithVideo, int goodBit,
                                     int badBit)
    : threshold_(thresholdWithVideo),
      thresholdWithVideo_(thresholdWithVideo),
      badBit_(badBit),
      goodBit_(goodBit),
      name_(name) {}

int PacketLossTracker::addSample(double loss, int changeMask, const char* callTag,
                                 UniLogger* logger) {
    const bool wasBad = bad_;
    if (sampleCount_ < SAMPLES) {
        ++sampleCount_;
    } else if (samples_[samplePos_] >= threshold_) {
        // The leaving sample is judged by today's threshold, so the count stays right only because
        // each threshold change restarts the window.
        --lossyCount_;
    }
    samples_[samplePos_] = loss;
    if (loss >= threshold_) ++lossyCount_;
    samplePos_ = (samplePos_ + 1) % SAMPLES;

    const bool windowGood = lossyCount_ < MAX_LOSSY;
    if (!bad_ && !windowGood) {
        bad_ = true;
        phaseStart_ = samplePos_;
        votes_.push(true);
    }
    // Once a lap of the window, counted from where BAD began; right after
    // the start above as well, so BAD opens with two votes.
    if (samplePos_ == phaseStart_) votes_.push(!windowGood);
    // Say BAD opens with two yes votes and good laps follow: four laps fill the six slots, the
    // fifth pushes one opening vote out, one yes remains and BAD ends.
    if (bad_ && votes_.yesCount() <= MIN_BAD_VOTES) bad_ = false;
    if (bad_ != wasBad) changeMask |= bad_ ? badBit_ : goodBit_;

    if (logger && logger->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger->debug("%s: %sPL: sts:%s phs:%d, pls:%5.2f, smp:%s, phs:%d phl:%d, nms:%d nml:%d",
                      callTag ? callTag : "", name_, bad_ ? "BAD " : "GOOD", phaseStart_, loss,
                      windowGood ? "GOOD" : "BAD ", samplePos_, votes_.position(), lossyCount_,
                      votes_.yesCount());
    }
    return changeMask;
}

bool PacketLossTracker::setAudioOnly(bool audioOnly) {
    if (audioOnly == audioOnly_) return false;
    audioOnly_ = audioOnly;
    threshold_ = audioOnly ? THRESHOLD_AUDIO_ONLY : thresholdWithVideo_;
    restart();
    return true;
}

void PacketLossTracker::restart() {
    samples_.fill(0.0);
    samplePos_ = 0;
    sampleCount_ = 0;
    lossyCount_ = 0;
    votes_.clear();
    phaseStart_ = 0;
    bad_ = false;
}
