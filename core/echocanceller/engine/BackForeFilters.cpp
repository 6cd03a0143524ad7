/*
 * Estimates by how many whole frames the echo in the microphone lags the speaker, and hands out
 * the speaker spectrum delayed by that amount. Process runs once per frame: the speaker frame
 * enters a per-band history, each active section adapts and judges its two filters, the section
 * with the least residual is picked, and an early strong tap of it is turned into a delay. An
 * accepted delay moves the read position of a FIFO from which the output is copied. The filters
 * work on the undelayed speaker spectrum, so the estimate is absolute and does not shift when a
 * new delay is applied.
 */
#include "echocanceller/engine/BackForeFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/canceller/CancellerGeometry.h"

namespace {

// Partition p covers bands [kAdPartEdge[p], kAdPartEdge[p + 1]).
constexpr int kAdPartEdge[C_BackForeFilters::AD_NUM_PART + 1] = {6, 10, 20, 40, 80, 160, 240};

constexpr float kAdP0 = kLevelMinus90dB;             // power floor
constexpr float kAdSpeakerActive = kLevelMinus60dB;  // 1000 P0
constexpr float kAdStepOffset = kLevelMinus80dB;     // 10 P0
constexpr float kAdNoiseLow = kLevelMinus70dB;       // 100 P0
constexpr float kAdNoiseHigh = 9639465.0f;           // 10000 P0
constexpr float kAdRatioFloor = kLevelMinus100dB;    // P0 / 10
constexpr float kAdEchoPeakDecay = kDecay1p2dB;
constexpr float kAdMinus2dB = 0.6309f;
constexpr float kAdMinus1dB = 0.8912f;

void adClear(CplxF* x, int count) {
    std::fill(x, x + count, CplxF{0.0f, 0.0f});
}

}  // namespace

C_BackForeFilters::C_BackForeFilters()
    : a1_(SmoothingCoefficient(0.25f)),
      a2_(SmoothingCoefficient(0.05f)),
      a3_(SmoothingCoefficient(0.1f)),
      a4_(SmoothingCoefficient(0.025f)),
      a5_(SmoothingCoefficient(1.0f)),
      fifo_(AD_FIFO_SIZE),
      ifft_(60, AD_IFFT_SIZE) {
    Reset();
}

// Freeze is dropped along with the learned state, so a caller that wants adaptation held must call
// SetFreeze again afterwards. Because the applied delay survives while the FIFO is zeroed, the
// output is silent for that many frames and then resumes with the same alignment.
void C_BackForeFilters::Reset() {
    adClear(&history_[0][0], AD_HIGH_BAND * AD_HISTORY);
    historyIndex_ = 0;
    adClear(&BackTaps[0][0][0], AD_NUM_SECTS * AD_HIGH_BAND * AD_NUM_TAPS);
    adClear(&ForeTaps[0][0][0], AD_NUM_SECTS * AD_HIGH_BAND * AD_NUM_TAPS);
    adClear(&stepError_[0][0], AD_NUM_SECTS * AD_HIGH_BAND);
    std::memset(smoothPower_, 0, sizeof smoothPower_);
    std::memset(AD_MicPartEnergy, 0, sizeof AD_MicPartEnergy);
    std::memset(AD_SpkPartEnergy, 0, sizeof AD_SpkPartEnergy);
    std::memset(AD_BackPartEnergy, 0, sizeof AD_BackPartEnergy);
    std::memset(AD_ForePartEnergy, 0, sizeof AD_ForePartEnergy);
    std::memset(SlowSpkPartEnergy, 0, sizeof SlowSpkPartEnergy);
    std::memset(SlowMicPartEnergy, 0, sizeof SlowMicPartEnergy);
    std::memset(FastSpkPartEnergy, 0, sizeof FastSpkPartEnergy);
    std::memset(EchoPeakPartEnergy, 0, sizeof EchoPeakPartEnergy);
    for (int s = 0; s < AD_NUM_SECTS; ++s) {
        for (int p = 0; p < AD_NUM_PART; ++p) {
            // This is the upper bound of the clamp in smoothSection. The echo is first assumed to
            // be ten times the speaker energy, so an untrained section does not take its own echo
            // for double talk and stop adapting.
            AD_BackPartERL[s][p] = 10.0f;
            AD_BackPartERLE[s][p] = 1.0f;
            AD_ForePartERLE[s][p] = 1.0f;
        }
        AD_BackERLE[s] = AD_ForeERLE[s] = AD_BackForeRatio[s] = AD_ForeBackRatio[s] = 1.0f;
        AD_DoubleTalk[s] = AD_BackTapsReset[s] = AD_ForeTapsReset[s] = AD_TapsUpdate[s] = 0;
        AD_BestSectionRatio[s] = 0.0f;
    }
    freeze_ = false;
    AD_BestSection = 0;
    AD_SectionUpdate = false;
    std::memset(AD_TapsRatio, 0, sizeof AD_TapsRatio);
    AD_BestTapLag = 0;
    adClear(AD_TapsIFFT, AD_IFFT_SIZE);
    AD_TapsPowerFloor = 0.0f;
    AD_TapsPhaseRatio0 = AD_TapsPhaseRatio1 = 1.0f;
    AD_TapsDelay = 0;
    adClear(fifo_.data(), AD_FIFO_SIZE);
    AD_DelayUpdate = false;
    delayChanged_ = false;
}

void C_BackForeFilters::SetDelay(int frames) {
    AD_Delay = std::clamp(frames, 0, AD_MAX_DELAY);
    // Adding the FIFO size keeps the result non-negative: counted in slots, write slot 1 with
    // delay 3 gives 1 - 3 + 17 = 15. Seventeen slots hold the present frame and 16 past ones,
    // which is what the largest delay needs.
    readPosition_ = (writePosition_ - AD_Delay * AD_FRAME + AD_FIFO_SIZE) % AD_FIFO_SIZE;
}

void C_BackForeFilters::SetNumSections(int sections) {
    numSections_ = std::clamp(sections, 1, AD_NUM_SECTS);
    // chooseBestSection compares every candidate with the best section, so that one must be among
    // the sections that are still updated.
    if (AD_BestSection >= numSections_) AD_BestSection = 0;
}

void C_BackForeFilters::SetDelayMax(int frames) {
    DelayMax = std::clamp(frames, 0, AD_MAX_DELAY);
}

// Corrects the background taps with the error stored one frame ago, then filters with both tap
// sets and stores the new error. Section 0 must run first, because it alone writes the newest
// speaker bins that the other sections read through history().
void C_BackForeFilters::adaptSection(int s, const CplxF* mic, const CplxF* spk,
                                     const float* spkPartNoise) {
    const int L = AD_SECT_STEP * s;
    for (int p = 0; p < AD_NUM_PART; ++p) {
        const int first = kAdPartEdge[p], last = kAdPartEdge[p + 1];
        const float noise = std::clamp(spkPartNoise[p], kAdNoiseLow, kAdNoiseHigh);
        // At the lowest permitted noise the limit is 10 x 100 P0 = 1000 P0, the same as the
        // speaker activity threshold. FastSpkPartEnergy is still the previous frame's value here,
        // since smoothSection runs later.
        const float f = FastSpkPartEnergy[s][p] > 10.0f * noise ? 0.3f : 0.03f;
        // Double talk stops only the four low partitions, from which the flag is derived; the
        // upper two go on adapting and rely on their own checks in smoothSection.
        const bool adaptBack = p >= AD_NUM_LOW_PART || AD_DoubleTalk[s] == 0;
        float spkSum = 0.0f, backSum = 0.0f, foreSum = 0.0f;
        for (int k = first; k < last; ++k) {
            if (s == 0) history_[k][historyIndex_] = spk[k];
            const CplxF x0 = history(k, L);
            const float power = Norm2(x0);
            spkSum += power;
            float& smooth = smoothPower_[s][k];
            smooth += (power - smooth) * a1_;
            float mu = 0.0f;
            // smooth is the power at one lag and four taps see roughly four times that, so 0.25 *
            // f / smooth acts as a normalised step of about f. A frozen or quiet band stores a
            // zero error, which leaves its taps unchanged on the next frame.
            if (!freeze_ && smooth > kAdSpeakerActive) mu = 0.25f * f / (smooth + kAdStepOffset);
            CplxF* back = BackTaps[s][k];
            CplxF* fore = ForeTaps[s][k];
            if (adaptBack) {
                // The stored error belongs to the previous frame, whose lag L + t became L + 1 + t
                // when the history index moved. Pairing it with lag L + t would correlate it with
                // the wrong speaker frame.
                const CplxF e = stepError_[s][k];
                for (int t = 0; t < AD_NUM_TAPS; ++t)
                    back[t] = back[t] + MulConj(e, history(k, L + 1 + t));
            }
            CplxF yb{0.0f, 0.0f}, yf{0.0f, 0.0f};
            for (int t = 0; t < AD_NUM_TAPS; ++t) {
                const CplxF x = history(k, L + t);
                yb = yb + back[t] * x;
                yf = yf + fore[t] * x;
            }
            const CplxF eb = mic[k] - yb, ef = mic[k] - yf;
            backSum += Norm2(eb);
            foreSum += Norm2(ef);
            // Kept for the next frame instead of being applied now: smoothSection judges this
            // frame first, and if it finds double talk the low partitions drop this error.
            stepError_[s][k] = mu * eb;
        }
        const float n = 1.0f / static_cast<float>(last - first);
        AD_SpkPartEnergy[s][p] = spkSum * n;
        AD_BackPartEnergy[s][p] = backSum * n;
        AD_ForePartEnergy[s][p] = foreSum * n;
    }
}

// Turns the frame energies of a section into smoothed ratios, then clears or copies taps. The
// upper partitions decide one by one inside the loop, while the low four are averaged and decide
// together after it. The ERLE values are residual over microphone energy, so 1 means nothing is
// removed and smaller is better.
void C_BackForeFilters::smoothSection(int s) {
    float nearEnd = 0.0f, backAvg = 0.0f, foreAvg = 0.0f, backFore = 0.0f, foreBack = 0.0f;
    bool better = true;
    for (int p = 0; p < AD_NUM_PART; ++p) {
        const float spkE = AD_SpkPartEnergy[s][p], micE = AD_MicPartEnergy[p];
        const float backE = AD_BackPartEnergy[s][p], foreE = AD_ForePartEnergy[s][p];
        const bool active = !freeze_ && spkE > kAdSpeakerActive;
        if (active) {
            SlowSpkPartEnergy[s][p] += (spkE - SlowSpkPartEnergy[s][p]) * a2_;
            SlowMicPartEnergy[s][p] += (micE - SlowMicPartEnergy[s][p]) * a2_;
        }
        const float target = std::clamp(
            (SlowMicPartEnergy[s][p] + kAdP0) / (SlowSpkPartEnergy[s][p] + kAdP0), 0.0001f, 10.0f);
        float& erl = AD_BackPartERL[s][p];
        // Held while the speaker is quiet, since near-end speech alone would otherwise be learned
        // as a strong echo path.
        if (active) erl += (target - erl) * (target < erl ? a3_ : a4_);
        float& peak = EchoPeakPartEnergy[s][p];
        // A louder echo is taken at once and an old peak only decays, so the tail that follows a
        // speaker stop still counts as echo and not as near-end speech.
        peak = std::max(erl * spkE, kAdEchoPeakDecay * peak);
        const bool low = p < AD_NUM_LOW_PART;
        if (low) nearEnd += micE / std::max(peak, kAdP0);
        float& fast = FastSpkPartEnergy[s][p];
        fast += (spkE - fast) * a1_;
        const bool fastActive = !freeze_ && fast > kAdSpeakerActive;
        float& backRatio = AD_BackPartERLE[s][p];
        float& foreRatio = AD_ForePartERLE[s][p];
        if (fastActive) {
            const float m = micE > kAdP0 ? micE : kAdP0;
            backRatio += (std::max(backE, kAdP0) / m - backRatio) * a5_;
            foreRatio += (std::max(foreE, kAdP0) / m - foreRatio) * a5_;
        } else {
            // With no speaker signal there is no echo to judge, so the ratios drift back to the
            // neutral 1 and an old good result stops qualifying the section in chooseBestSection.
            backRatio += (1.0f - backRatio) * a5_;
            foreRatio += (1.0f - foreRatio) * a5_;
        }
        const int first = kAdPartEdge[p], last = kAdPartEdge[p + 1];
        if (!low) {
            // A smoothed residual above 100 times the microphone energy shows a filter that adds
            // sound instead of removing it. The ratio restarts at 1 with the taps, otherwise the
            // high old value would clear them again on the following frames.
            if (backRatio > 100.0f) {
                for (int k = first; k < last; ++k) adClear(BackTaps[s][k], AD_NUM_TAPS);
                backRatio = 1.0f;
            }
            if (foreRatio > 100.0f) {
                for (int k = first; k < last; ++k) adClear(ForeTaps[s][k], AD_NUM_TAPS);
                foreRatio = 1.0f;
            }
            if (backE <= micE && backE <= kAdMinus2dB * foreE)
                for (int k = first; k < last; ++k)
                    std::memcpy(ForeTaps[s][k], BackTaps[s][k], sizeof ForeTaps[s][k]);
            continue;
        }
        backAvg += fastActive ? backRatio : 1.0f;
        foreAvg += fastActive ? foreRatio : 1.0f;
        const float b = std::max(backE, kAdRatioFloor), f = std::max(foreE, kAdRatioFloor);
        backFore += b / f;
        foreBack += f / b;
        // A single low partition in which the background is not good enough vetoes the copy for
        // all four.
        better = better && backE <= micE && backE <= (fastActive ? kAdMinus1dB : 1.0f) * foreE;
    }
    AD_BackERLE[s] = backAvg * 0.25f;
    AD_ForeERLE[s] = foreAvg * 0.25f;
    AD_BackForeRatio[s] = backFore * 0.25f;
    AD_ForeBackRatio[s] = foreBack * 0.25f;
    AD_DoubleTalk[s] = nearEnd * 0.25f > 10.0f;
    AD_BackTapsReset[s] = AD_BackERLE[s] > 100.0f;
    AD_ForeTapsReset[s] = AD_ForeERLE[s] > 100.0f;
    // The averages must show a gain as well. With one partition at b / f = 0.5 and three quiet
    // ones at 1 they are 0.875 and 1.25, and the copy goes ahead; with 0.8 in place of 0.5 they
    // are 0.95 and about 1.06, and the foreground stays.
    AD_TapsUpdate[s] = better && !AD_BackTapsReset[s] && !AD_ForeTapsReset[s] &&
                       !AD_DoubleTalk[s] && AD_BackForeRatio[s] < 0.944f &&
                       AD_ForeBackRatio[s] > 1.122f;
    if (AD_BackTapsReset[s]) {
        for (int k = 0; k < AD_MID_BAND; ++k) adClear(BackTaps[s][k], AD_NUM_TAPS);
        for (int p = 0; p < AD_NUM_LOW_PART; ++p) AD_BackPartERLE[s][p] = 1.0f;
    }
    if (AD_ForeTapsReset[s]) {
        for (int k = 0; k < AD_MID_BAND; ++k) adClear(ForeTaps[s][k], AD_NUM_TAPS);
        for (int p = 0; p < AD_NUM_LOW_PART; ++p) AD_ForePartERLE[s][p] = 1.0f;
    }
    if (AD_TapsUpdate[s])
        for (int k = 0; k < AD_MID_BAND; ++k)
            std::memcpy(ForeTaps[s][k], BackTaps[s][k], sizeof ForeTaps[s][k]);
}

// A section replaces the best one so far only if it leaves less than 0.6309 of that one's residual
// and removes more than half of the microphone energy, so nearly equal sections do not make the
// choice flip from frame to frame.
void C_BackForeFilters::chooseBestSection() {
    float lowest = kAdMinus2dB;
    for (int i = 0; i < numSections_; ++i) {
        const int best = AD_BestSection;
        float ratio = 0.0f;
        for (int p = 0; p < AD_NUM_LOW_PART; ++p)
            ratio += std::max(AD_ForePartEnergy[i][p], kAdRatioFloor) /
                     std::max(AD_ForePartEnergy[best][p], kAdRatioFloor);
        ratio *= 0.25f;
        AD_BestSectionRatio[i] = ratio;
        if (AD_ForeERLE[i] < 0.5f && ratio < lowest) {
            AD_BestSection = i;
            lowest = ratio;
        }
    }
    AD_SectionUpdate = AD_ForeERLE[AD_BestSection] < kAdMinus2dB;
    // Fallback for an echo that the low partitions do not confirm: the upper ones are tried in
    // turn, with the stricter limit of 0.25, until one confirms a section. If none does, Process
    // makes no delay estimate for this frame.
    for (int p = AD_NUM_LOW_PART; p < AD_NUM_PART && !AD_SectionUpdate; ++p) {
        float lowestHigh = kAdMinus2dB;
        for (int i = 0; i < numSections_; ++i) {
            if (AD_ForePartERLE[i][p] >= 0.25f) continue;
            const float ratio = std::max(AD_ForePartEnergy[i][p], kAdRatioFloor) /
                                std::max(AD_ForePartEnergy[AD_BestSection][p], kAdRatioFloor);
            if (ratio < lowestHigh) {
                AD_BestSection = i;
                lowestHigh = ratio;
            }
        }
        AD_SectionUpdate = AD_ForePartERLE[AD_BestSection][p] < 0.25f;
    }
}

// Tap powers are divided by the strongest tap of their band, so a loud band has no more weight
// than a quiet one. Only the four lags of the best section are filled, hence a lag found here lies
// in that section, as analyseTap requires.
bool C_BackForeFilters::findBestTapLag() {
    const int b = AD_BestSection;
    float sums[AD_NUM_TAPS] = {};
    for (int k = AD_LOW_BAND; k < AD_HIGH_BAND; ++k) {
        float power[AD_NUM_TAPS];
        float largest = 1e-10f;
        for (int t = 0; t < AD_NUM_TAPS; ++t) {
            power[t] = Norm2(ForeTaps[b][k][t]);
            largest = std::max(largest, power[t]);
        }
        for (int t = 0; t < AD_NUM_TAPS; ++t) sums[t] += power[t] / largest;
    }
    std::memset(AD_TapsRatio, 0, sizeof AD_TapsRatio);
    float largest = 0.0f;
    for (int t = 0; t < AD_NUM_TAPS; ++t) {
        AD_TapsRatio[AD_SECT_STEP * b + t] =
            sums[t] / static_cast<float>(AD_HIGH_BAND - AD_LOW_BAND);
        largest = std::max(largest, AD_TapsRatio[AD_SECT_STEP * b + t]);
    }
    // The first lag above half the largest wins, not the largest itself: ratios of 0.2, 0.6 and
    // 0.9 give a threshold of 0.45, and the second is taken. The search fails when all taps are
    // zero or DelayMax ends before such a lag.
    const float threshold = std::max(1e-8f, 0.5f * largest);
    for (int lag = 0; lag <= DelayMax && lag < AD_NUM_TAPS_TOT; ++lag)
        if (AD_TapsRatio[lag] > threshold) {
            AD_BestTapLag = lag;
            return true;
        }
    return false;
}

bool C_BackForeFilters::analyseTap(int a) {
    const int b = AD_BestSection;
    const int t = a - AD_SECT_STEP * b;
    adClear(ifftWork_, AD_IFFT_SIZE);
    for (int k = AD_LOW_BAND; k < AD_HIGH_BAND; ++k) ifftWork_[k] = ForeTaps[b][k][t];
    ifft_.PFA_IFFT(AD_TapsIFFT, ifftWork_);
    constexpr int kSegments = 16, kSegmentLength = 2 * AD_IFFT_SIZE / kSegments;
    // The 240 complex results are read as 480 floats, 16 segments of 30, so segments 0..7 cover
    // the first half of the transform and 8..15 the second.
    const float* values = &AD_TapsIFFT[0].re;
    float peak[kSegments], mean[kSegments];
    for (int g = 0; g < kSegments; ++g) {
        float largest = 0.0f, sum = 0.0f;
        for (int i = 0; i < kSegmentLength; ++i) {
            const float v = values[g * kSegmentLength + i];
            largest = std::max(largest, v * v);
            sum += v * v;
        }
        peak[g] = largest;
        mean[g] = sum / static_cast<float>(kSegmentLength);
    }
    float floor = mean[0] + mean[1];
    for (int g = 0; g < kSegments; ++g)
        floor = std::min(floor, mean[g] + mean[(g + 1) % kSegments]);
    // The quietest pair of neighbouring segments, taken circularly, serves as background level:
    // half the sum is its mean, and peaks are measured against forty times that.
    AD_TapsPowerFloor = floor * 0.5f * 40.0f;
    const float divisor = std::max(AD_TapsPowerFloor, 1e-6f);
    const float r0 = *std::max_element(peak, peak + kSegments / 2) / divisor;
    const float r1 = *std::max_element(peak + kSegments / 2, peak + kSegments) / divisor;
    AD_TapsPhaseRatio0 = r0;
    AD_TapsPhaseRatio1 = r1;
    // Taps 2 and 3 of a section have the same lags as taps 0 and 1 of the next, so a new delay is
    // accepted only from the first two; for section 2 these are lags 4 and 5.
    const bool inBest = a / 2 == b;
    const int early = std::max(a - 1, 0);
    // A clear peak in the second half means a - 1, even when the first half is almost ten times
    // stronger. For a = 5 in section 2, r1 = 12 with r0 = 80 gives 4, while r0 = 150 gives 5.
    if (r1 > 10.0f && 10.0f * r1 > r0 && inBest) {
        AD_TapsDelay = early;
        return true;
    }
    // The lower limit of 4 can only confirm the delay found before, never set a new one.
    if (r1 > 4.0f && 10.0f * r1 > r0 && AD_TapsDelay == early) return true;
    if (r0 > 10.0f && r0 > 10.0f * r1 && inBest) {
        AD_TapsDelay = a;
        return true;
    }
    return r0 > 4.0f && r0 > 4.0f * r1 && AD_TapsDelay == a;
}

void C_BackForeFilters::Process(const CplxF* mic, const CplxF* spk, const float* spkPartNoise,
                                CplxF* delayedSpk) {
    delayChanged_ = false;
    for (int p = 0; p < AD_NUM_PART; ++p) {
        float sum = 0.0f;
        for (int k = kAdPartEdge[p]; k < kAdPartEdge[p + 1]; ++k) sum += Norm2(mic[k]);
        AD_MicPartEnergy[p] = sum / static_cast<float>(kAdPartEdge[p + 1] - kAdPartEdge[p]);
    }
    // Stepping back puts the new frame at lag 0 and moves the older ones up by one lag. The
    // deepest lag read is 18, well inside the 32 slots.
    historyIndex_ = (historyIndex_ + AD_HISTORY - 1) % AD_HISTORY;
    for (int s = 0; s < numSections_; ++s) {
        adaptSection(s, mic, spk, spkPartNoise);
        smoothSection(s);
    }
    chooseBestSection();
    AD_DelayUpdate = AD_SectionUpdate && findBestTapLag() && analyseTap(AD_BestTapLag);
    // An estimate one frame above the applied delay is tolerated: at delay 3, results of 3 and 4
    // change nothing, while 2 or 5 moves it. SetDelay must come before the FIFO write, because it
    // counts back from the slot about to be filled.
    if (AD_DelayUpdate && (AD_TapsDelay < AD_Delay || AD_TapsDelay > AD_Delay + 1)) {
        SetDelay(AD_TapsDelay);
        delayChanged_ = true;
    }
    // Writing before reading lets a delay of 0 return the frame just received. Both positions move
    // in whole frames, so neither copy crosses the end of the FIFO.
    std::memcpy(&fifo_[static_cast<size_t>(writePosition_)], spk, sizeof(CplxF) * AD_FRAME);
    writePosition_ = writePosition_ + AD_FRAME >= AD_FIFO_SIZE ? 0 : writePosition_ + AD_FRAME;
    std::memcpy(delayedSpk, &fifo_[static_cast<size_t>(readPosition_)], sizeof(CplxF) * AD_FRAME);
    readPosition_ = readPosition_ + AD_FRAME >= AD_FIFO_SIZE ? 0 : readPosition_ + AD_FRAME;
}
