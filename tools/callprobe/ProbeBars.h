#pragma once

// A run's verdict as the bars it was held to: each bar is a figure measured
// on the call against the least it must reach, printed with both ("bar bob
// tone SNR: 44.0 dB, at least 20.0 dB: held"), and the run passes only when
// every bar held. A bar whose figure could not be measured fails, saying why.
// The floors depend on what the run does to its own packets: --loss and
// --jitter lower them by the stated amounts (ProbeFloors), never to none.

#include <cstdint>
#include <string>
#include <vector>

#include "ProbeReport.h"

namespace callprobe {

// The least each figure must reach on a run with the given impairment.
struct ProbeFloors {
    double toneSnrDb = 20.0;      // the tone's SNR over the time it was heard
    double toneHeardShare = 0.8;  // of the tone's time (--seconds), heard at the loudspeaker
    double psnrDb = 30.0;         // mean luma PSNR of the pictures matched to their frame
    double sentShare = 0.5;       // pictures sent per second, of the frames the encoder took
    // Pictures decoded per second, of the pictures the far end sent: the
    // first picture's wait (its intra frame, the decoder's publication, some
    // 200 ms) falls into the time the rate is taken over.
    double decodedShare = 0.7;
    double presentedShare = 0.5;  // presentation pictures decoded, of those sent
    // lossPercent of every medium dropped on purpose, jitterMs of hold: each
    // lost packet of audio is taken as an error as strong as the tone (an SNR
    // of 10 log10(100 / loss) dB, less 3 dB of margin); a picture needs all
    // its packets (about four) and the rate control skips frames to make up
    // for the loss, so the video's shares shrink with (1 - loss)^4.
    static ProbeFloors forImpairment(double lossPercent, int jitterMs);
    std::string describe() const;  // the floors in one line
};

class ProbeBars {
public:
    // A measured bar: held when the figure reached the floor.
    void add(const std::string& side, const std::string& name, bool held, const std::string& figure,
             const std::string& floor);
    // A bar that could not be measured: it fails with why.
    void unmeasured(const std::string& side, const std::string& name, const std::string& why);

    bool held() const;
    // "at bob: tone SNR 13.7 dB, at least 20.0 dB", "" when every bar held.
    std::string firstFailure() const;
    // Each bar in a line ("bar <side> <name>: <figure>, <floor>: held|FAILED").
    void print() const;
    size_t size() const { return bars_.size(); }

    // The common bars of a side that heard the far end's tone: audio arrived,
    // decrypted (SRTP unless plain), the tone's SNR and the time it was heard.
    void addTone(const std::string& side, const CallReport& report, const ProbeFloors& floors,
                 double toneSeconds);
    // The audio arrived, SRTP decrypted, without holding a tone.
    void addAudio(const std::string& side, const CallReport& report, bool srtp);
    // Pictures of the far end (far: its report, which says what it sent):
    // sent at the far end's share, decoded at this side's share of them and,
    // when they carry the frame number, at the PSNR floor.
    void addVideo(const std::string& side, const char* stream, const VideoReport& near,
                  const VideoReport& far, const ProbeFloors& floors, bool measured);

private:
    struct Bar {
        std::string side;
        std::string name;
        bool held = false;
        std::string figure;
        std::string floor;
    };
    std::vector<Bar> bars_;
};

// printf into a string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The DTMF keys heard in samples at rateHz, in order (spandsp's receiver on
// the audio brought to 8 kHz).
std::string keysHeard(const std::vector<int16_t>& samples, int rateHz);
// Samples at full scale: where the sound was clipped.
int clippedSamples(const std::vector<int16_t>& samples);

}  // namespace callprobe
