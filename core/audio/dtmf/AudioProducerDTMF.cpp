#include "audio/dtmf/AudioProducerDTMF.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

struct DtmfKey {
    int low;
    int high;
    int durationMs;
};

constexpr DtmfKey kDtmfKeys[AudioProducerDTMF::kKeyCount] = {
    {941, 1336, 125}, {697, 1209, 125}, {697, 1336, 125}, {697, 1477, 125}, {770, 1209, 125},
    {770, 1336, 125}, {770, 1477, 125}, {852, 1209, 125}, {852, 1336, 125}, {852, 1477, 125},
    {697, 1633, 125}, {770, 1633, 125}, {852, 1633, 125}, {941, 1633, 125}, {941, 1209, 125},
    {941, 1477, 125}, {0, 0, 1500}};

constexpr size_t kDtmfQueueInitial = 16;

}  // namespace

AudioProducerDTMF::AudioProducerDTMF(int sampleRate) {
    setSampleRate(sampleRate);
}

void AudioProducerDTMF::setSampleRate(int rate) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    sampleRate_ = rate > 0 ? rate : 8000;
    msPerSample_ = 1000.0 / sampleRate_;
}

int AudioProducerDTMF::keyIndex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') c = 'e';
    if (c == '#') c = 'f';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') return 10 + (lower - 'a');
    if (c == ' ') return kPauseKey;
    return -1;
}

int AudioProducerDTMF::keyDuration(int index) {
    return index >= 0 && index < kKeyCount ? kDtmfKeys[index].durationMs : 0;
}

int AudioProducerDTMF::lowFrequency(int index) {
    return index >= 0 && index < kKeyCount ? kDtmfKeys[index].low : 0;
}

int AudioProducerDTMF::highFrequency(int index) {
    return index >= 0 && index < kKeyCount ? kDtmfKeys[index].high : 0;
}

bool AudioProducerDTMF::play(char c, int durationMs, double volume) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int index = keyIndex(c);
    key_ = index < 0 ? kPauseKey : index;
    const int duration = durationMs < 0 ? keyDuration(key_) : durationMs;
    elapsedMs_ = 0.0;
    toneStartMs_ = 0;
    endMs_ = key_ == kPauseKey ? 0.0 : static_cast<double>(duration);
    amplitude_ = volume / 2.0;
    return index >= 0;
}

bool AudioProducerDTMF::queue(char c, int durationMs, int gapMs, double volume) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!isActive()) return play(c, durationMs, volume);
    const int index = keyIndex(c);
    if (index < 0) return false;
    const int duration = durationMs < 0 ? keyDuration(index) : durationMs;
    const int gap = std::max(gapMs, 0);
    if (queue_.capacity() == 0) queue_.reserve(kDtmfQueueInitial);
    queue_.push_back({index, duration + gap, volume, gap});
    return false;
}

int AudioProducerDTMF::readBytes(void* buffer, int len) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (buffer == nullptr || len <= 0) return 0;
    len &= ~1;
    const int n = len / 2;
    auto* out = static_cast<int16_t*>(buffer);
    if (key_ == kPauseKey) {
        std::memset(out, 0, static_cast<size_t>(len));
        elapsedMs_ += n * msPerSample_;
        producedMs_ += n * msPerSample_;
    } else {
        const double low = 2.0 * M_PI * kDtmfKeys[key_].low / 1000.0;
        const double high = 2.0 * M_PI * kDtmfKeys[key_].high / 1000.0;
        const double end = endMs_.load();
        for (int i = 0; i < n; ++i) {
            if (elapsedMs_ < toneStartMs_) {
                const int rest = n - i;
                std::memset(out + i, 0, static_cast<size_t>(rest) * 2);
                elapsedMs_ += rest * msPerSample_;
                producedMs_ += rest * msPerSample_;
                break;
            }
            if (elapsedMs_ >= end) {
                const int rest = n - i;
                std::memset(out + i, 0, static_cast<size_t>(rest) * 2);
                producedMs_ += rest * msPerSample_;
                break;
            }
            out[i] = static_cast<int16_t>(
                amplitude_ * 32767.0 * (std::sin(low * elapsedMs_) + std::sin(high * elapsedMs_)));
            elapsedMs_ += msPerSample_;
            producedMs_ += msPerSample_;
        }
    }
    if (elapsedMs_ >= endMs_.load()) {
        if (!queue_.empty()) {
            const Pending next = queue_.front();
            queue_.erase(queue_.begin());
            key_ = next.key;
            elapsedMs_ = 0.0;
            endMs_ = static_cast<double>(next.endMs);
            toneStartMs_ = next.gapMs;
            amplitude_ = next.volume / 2.0;
        } else {
            elapsedMs_ = 0.0;
            endMs_ = 0.0;
        }
    }
    return len;
}
