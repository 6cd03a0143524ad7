#pragma once

#include <array>

#include "calls/stats/VoteRing.h"

class UniLogger;

// The packet-loss judgement of one direction of a call, with hysteresis: a
// window of the last 7 loss fractions turns BAD when 4 of them reach the
// threshold; from then on the window casts a vote every 7th sample (two at
// once when BAD starts), and BAD lasts while more than one of the last 6
// votes says the window was bad. So one burst keeps BAD for at least 35
// samples, until its two opening votes have left the ring.
//
// The threshold depends on what is measured: audio alone tolerates 2 %,
// video (receive only) 0.1 %. A change of measure starts the judgement
// again, GOOD, without a change bit.
//
// One thread (the call's) uses a tracker; it has no lock.
class PacketLossTracker {
public:
    static constexpr int SAMPLES = 7;
    static constexpr int VOTES = 6;
    // The window is bad from this many lossy samples.
    static constexpr int MAX_LOSSY = 4;
    // BAD ends when at most this many votes are bad.
    static constexpr int MIN_BAD_VOTES = 1;
    static constexpr double THRESHOLD_AUDIO_ONLY = 0.02;

    // name: "RX" or "TX", for the log. The change bits are the evaluator's.
    PacketLossTracker(const char* name, double thresholdWithVideo, int goodBit, int badBit);

    // Adds one loss fraction (lost / expected, 0..1); ORs goodBit or badBit
    // into changeMask when the state changed and returns it. With a logger
    // at DEBUG it writes one line prefixed with callTag.
    int addSample(double loss, int changeMask, const char* callTag, UniLogger* logger);

    // Measures audio alone, or not: on a change, the threshold of the new
    // measure and the judgement from the start. True when it changed.
    bool setAudioOnly(bool audioOnly);

    bool isBad() const { return bad_; }
    bool isAudioOnly() const { return audioOnly_; }
    double threshold() const { return threshold_; }
    int lossyCount() const { return lossyCount_; }
    int badVotes() const { return votes_.yesCount(); }
    int voteCount() const { return votes_.count(); }
    const char* name() const { return name_; }

private:
    void restart();

    std::array<double, SAMPLES> samples_{};
    double threshold_;
    int samplePos_ = 0;
    int sampleCount_ = 0;
    int lossyCount_ = 0;
    VoteRing<VOTES> votes_;
    int phaseStart_ = 0;
    bool bad_ = false;
    bool audioOnly_ = false;
    const double thresholdWithVideo_;
    const int badBit_;
    const int goodBit_;
    const char* const name_;
};
