#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/file/WavFile.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"

// Real synthetic speech for the audio tests: espeak-ng speaks a fixed
// English text (the same bytes on every run of one espeak-ng version),
// FFmpeg resamples it to the rate asked for, and the result is repeated or
// cut to the length asked for. When either program is missing or fails, the
// speech-like signal of AudioTestSignal.h stands in; *spoken tells which.
namespace speech_signal {

inline constexpr const char* kText =
    "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
    "It is easy to tell the depth of a well. These days a chicken leg is a rare dish. "
    "Rice is often served in round bowls. The juice of lemons makes fine punch.";

// The spoken text at sampleRate, once per process and rate; empty when it
// could not be made.
inline std::vector<int16_t> spokenText(int sampleRate) {
    static std::mutex mutex;
    static std::map<int, std::vector<int16_t>> made;
    std::lock_guard<std::mutex> guard(mutex);
    auto found = made.find(sampleRate);
    if (found != made.end()) return found->second;
    std::vector<int16_t> samples;
    ScratchFolder folder;
    if (folder.valid()) {
        const std::string spoken = folder / "spoken.wav";
        const std::string resampled = folder / "resampled.wav";
        ChildProcess espeak;
        ChildProcess ffmpeg;
        int rate = 0;
        if (espeak.start({"espeak-ng", "-v", "en-us", "-s", "160", "-w", spoken, kText},
                         folder / "espeak.log") &&
            espeak.wait(60000) == 0 &&
            ffmpeg.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", spoken, "-ar",
                          std::to_string(sampleRate), "-ac", "1", "-c:a", "pcm_s16le", resampled},
                         folder / "ffmpeg.log") &&
            ffmpeg.wait(60000) == 0 && wav_file::read(resampled, samples, rate) &&
            rate == sampleRate) {
            made[sampleRate] = samples;
            return samples;
        }
    }
    samples.clear();
    made[sampleRate] = samples;
    return samples;
}

// seconds of speech at sampleRate.
inline std::vector<int16_t> makeSpeech(int sampleRate, double seconds, bool* spoken = nullptr) {
    const size_t total = static_cast<size_t>(sampleRate * seconds);
    const std::vector<int16_t> text = spokenText(sampleRate);
    if (spoken != nullptr) *spoken = !text.empty();
    if (text.empty()) return makeSpeechLikeSignal(sampleRate, seconds);
    std::vector<int16_t> out;
    out.reserve(total);
    while (out.size() < total) {
        const size_t take = std::min(total - out.size(), text.size());
        out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(take));
    }
    return out;
}

}  // namespace speech_signal
