/*
 * Turns a call's measurements into pass or fail bars and words the verdict. The floors are lowered
 * first for the loss the run causes; addAudio, addTone and addVideo then compare report figures
 * with them and append to one list, in call order. held, firstFailure and print only read that
 * list, so they speak for the bars added up to then. The two functions at the end work on raw
 * samples and leave the bars alone.
 */
#include "ProbeBars.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// spandsp's headers need telephony.h first and in this order, and after
// <cmath>: included before it, they leave its lrint and lrintf undeclared under
// clang.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/complex.h>
#include <spandsp/tone_detect.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
// clang-format on

namespace callprobe {

namespace {

// What lost audio costs, and the margin the floor keeps under it.
constexpr double kLossMarginDb = 3.0;
// Packets a picture takes, about: one lost of them loses the picture.
constexpr double kPacketsPerPicture = 4.0;
// The rate spandsp's DTMF receiver expects; a tenth of it is 100 ms of samples.
constexpr int kKeysRate = 8000;
constexpr int16_t kFullScale = 32767;

}  // namespace

// Text beyond 255 characters is cut off without notice, so long figures and floors must stay below
// that.
std::string formatted(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// A loss of 5 % gives a share of 0.05: the tone floor becomes 13.0 - 3 = 10.0 dB, and the
// pictures' factor 0.95^4, about 0.81, takes decodedShare from 0.7 to 0.57.
ProbeFloors ProbeFloors::forImpairment(double lossPercent, int /*jitterMs*/) {
    ProbeFloors floors;
    if (lossPercent <= 0) return floors;
    // Jitter alone reorders and delays: the jitter buffer is there to take
    // it, so the floors stay those of a clean network.
    const double share = std::min(1.0, lossPercent / 100.0);
    // The min keeps the clean floor for small losses: at 0.1 % the formula gives 27 dB and 20
    // stays. The formula takes over from a loss of about 0.5 %. The 1e-6 bounds the quotient for
    // tiny shares.
    floors.toneSnrDb =
        std::min(floors.toneSnrDb, 10.0 * std::log10(1.0 / std::max(share, 1e-6)) - kLossMarginDb);
    const double pictures = std::pow(1.0 - share, kPacketsPerPicture);
    floors.sentShare *= pictures;
    floors.decodedShare *= pictures;
    floors.presentedShare *= pictures;
    return floors;
}

// With the default floors the line is close to 250 characters, near the limit of formatted, so
// there is little room for more words.
std::string ProbeFloors::describe() const {
    return formatted(
        "tone SNR at least %.1f dB over at least %.0f %% of the tone's time; video: pictures sent "
        "at least %.0f %% of the frames taken, decoded at least %.0f %% of the pictures sent, "
        "mean PSNR at least %.1f dB; presentation decoded at least %.0f %% of its pictures sent",
        toneSnrDb, toneHeardShare * 100, sentShare * 100, decodedShare * 100, psnrDb,
        presentedShare * 100);
}

// The caller decides held; figure and floor are only text for the output and are not compared
// here.
void ProbeBars::add(const std::string& side, const std::string& name, bool held,
                    const std::string& figure, const std::string& floor) {
    bars_.push_back({side, name, held, figure, floor});
}

void ProbeBars::unmeasured(const std::string& side, const std::string& name,
                           const std::string& why) {
    bars_.push_back({side, name, false, "not measured: " + why, ""});
}

// True for an empty list as well, so a pass means something only once bars were added.
bool ProbeBars::held() const {
    return std::all_of(bars_.begin(), bars_.end(), [](const Bar& bar) { return bar.held; });
}

std::string ProbeBars::firstFailure() const {
    for (const Bar& bar : bars_) {
        if (bar.held) continue;
        // An unmeasured bar has no floor, so the comma is left out: "at bob: tone SNR not
        // measured: no loudspeaker played the call".
        return "at " + bar.side + ": " + bar.name + " " + bar.figure +
               (bar.floor.empty() ? "" : ", " + bar.floor);
    }
    return "";
}

void ProbeBars::print() const {
    for (const Bar& bar : bars_) {
        say(bar.side, "bar " + bar.name + ": " + bar.figure +
                          (bar.floor.empty() ? "" : ", " + bar.floor) +
                          (bar.held ? ": held" : ": FAILED"));
    }
}

void ProbeBars::addAudio(const std::string& side, const CallReport& report, bool srtp) {
    add(side, "audio received", report.packetsReceived > 0,
        std::to_string(report.packetsReceived) + " RTP packets", "at least 1");
    // Decrypt errors fail the bar even when srtp is false; only the demand for a negotiated suite
    // depends on it.
    add(side, "SRTP", report.srtpDecryptErrors == 0 && (!srtp || report.srtpSuite != "NONE"),
        report.srtpSuite + ", " + std::to_string(report.srtpDecryptErrors) + " did not decrypt",
        srtp ? "a suite and none failing" : "none failing");
}

// Adds the tone's bars alone; arrival and SRTP are judged by addAudio.
void ProbeBars::addTone(const std::string& side, const CallReport& report,
                        const ProbeFloors& floors, double toneSeconds) {
    // Without playback a single failing bar stands for both tone bars.
    if (report.playedRate <= 0) {
        unmeasured(side, "tone SNR", "no loudspeaker played the call");
        return;
    }
    add(side, "tone SNR", report.toneSnrDb >= floors.toneSnrDb,
        formatted("%.1f dB over %.2f s", report.toneSnrDb, report.receivedSeconds),
        formatted("at least %.1f dB", floors.toneSnrDb));
    // With 3 s of tone and a share of 0.8, at least 2.40 s must be heard.
    const double least = floors.toneHeardShare * toneSeconds;
    add(side, "tone heard", report.receivedSeconds >= least,
        formatted("%.2f s of %.2f s", report.receivedSeconds, toneSeconds),
        formatted("at least %.2f s", least));
}

void ProbeBars::addVideo(const std::string& side, const char* stream, const VideoReport& near,
                         const VideoReport& far, const ProbeFloors& floors, bool measured) {
    const std::string name = stream;
    if (!near.negotiated) {
        unmeasured(side, name, "no " + name + " codec was negotiated");
        return;
    }
    // The exact stream name selects the rules: a presentation skips the far encoder's bar and uses
    // its own decoded share.
    const bool presentation = name == "presentation";
    if (!presentation) {
        // The far encoder: what it took, it sent as pictures at the share.
        add(side, name + " pictures sent by the far end",
            far.frameRate > 0 && far.sentFps >= floors.sentShare * far.frameRate,
            formatted("%.1f per second of %.1f frames taken per second (%d skipped of %d)",
                      far.sentFps, far.frameRate, far.framesSkipped, far.framesTaken),
            formatted("at least %.1f per second", floors.sentShare * far.frameRate));
    }
    const double share = presentation ? floors.presentedShare : floors.decodedShare;
    // If the far end sent nothing, the floor is 0 and a rate of 0 would reach it; the test on
    // framesReceived makes that case fail. For 15 pictures sent per second and a share of 0.7,
    // 10.5 must be decoded.
    add(side, name + " pictures decoded",
        near.framesReceived > 0 && near.receivedFps >= share * far.sentFps,
        formatted("%d at %.1f per second of %.1f sent per second", near.framesReceived,
                  near.receivedFps, far.sentFps),
        formatted("at least %.1f per second", share * far.sentFps));
    // Without a measurement on both counts the PSNR bar is omitted, not failed. Once measured,
    // having no matched picture does fail.
    if (!measured || !near.measured) return;
    if (near.framesMatched == 0) {
        unmeasured(side, name + " PSNR", "no picture showed a frame number that could be read");
        return;
    }
    add(side, name + " PSNR", near.meanPsnrDb >= floors.psnrDb,
        formatted("%.2f dB mean over %d pictures", near.meanPsnrDb, near.framesMatched),
        formatted("at least %.1f dB", floors.psnrDb));
}

// Only whole multiples of 8 kHz are taken: 48000 gives groups of 6, while 44100 returns "" just as
// silence does. Samples left over after the last full group are dropped.
std::string keysHeard(const std::vector<int16_t>& samples, int rateHz) {
    if (rateHz < kKeysRate || rateHz % kKeysRate != 0) return "";
    // Brought to 8 kHz by the mean of each group of samples (the keys' tones
    // lie under 1.7 kHz), with silence after the last tone so that it ends.
    const size_t step = static_cast<size_t>(rateHz / kKeysRate);
    std::vector<int16_t> low;
    low.reserve(samples.size() / step + kKeysRate / 10);
    for (size_t i = 0; i + step <= samples.size(); i += step) {
        int sum = 0;
        for (size_t k = 0; k < step; ++k) sum += samples[i + k];
        low.push_back(static_cast<int16_t>(sum / static_cast<int>(step)));
    }
    low.resize(low.size() + kKeysRate / 10, 0);
    // With no callback given, the receiver collects the digits itself until dtmf_rx_get fetches
    // them. The state is allocated here and must be freed after that.
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    if (rx == nullptr) return "";
    dtmf_rx(rx, low.data(), static_cast<int>(low.size()));
    char keys[128] = {};
    // One byte is held back, so at most 127 keys are returned; n gives the string its length.
    const size_t n = dtmf_rx_get(rx, keys, sizeof(keys) - 1);
    dtmf_rx_free(rx);
    return std::string(keys, n);
}

// Both -32767 and -32768 count, which makes the negative limit match the positive one.
int clippedSamples(const std::vector<int16_t>& samples) {
    return static_cast<int>(std::count_if(samples.begin(), samples.end(), [](int16_t s) {
        return s >= kFullScale || s <= -kFullScale;
    }));
}

}  // namespace callprobe
