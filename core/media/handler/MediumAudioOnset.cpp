#include "media/handler/MediumAudioOnset.h"

#include <chrono>

bool MediumAudioOnset::note(const int16_t* samples, int count) {
    if (atUs_.load(std::memory_order_relaxed) >= 0 || !isLoud(samples, count)) return false;
    int64_t none = -1;
    return atUs_.compare_exchange_strong(none, steadyNowUs());
}

bool MediumAudioOnset::isLoud(const int16_t* samples, int count) {
    if (samples == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        if (samples[i] >= kLoudSample || samples[i] <= -kLoudSample) return true;
    }
    return false;
}

int64_t MediumAudioOnset::steadyNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
