#include "media/engine/AVSyncTestGenerator.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/time/MillisecondClock.h"
#include "media/engine/AVSyncDigits.h"

namespace {

// 2 pi x 3000: a full-scale 3000 Hz tone.
constexpr double kBeepRadiansPerSecond = 18849.555924;
// The video clock wraps every minute, a multiple of the period, so beeps and
// flashes stay aligned.
constexpr int kVideoClockWrapMs = 60000;
constexpr int kBoxGlyphs = 10;

}  // namespace

AVSyncTestGenerator::AVSyncTestGenerator(MillisecondClock* clock)
    : clock_(MillisecondClock::orMonotonic(clock)) {}

void AVSyncTestGenerator::setEnabled(bool on) {
    if (on) {
        if (!started_.load() && !enabled_.load()) enabled_.store(true, std::memory_order_release);
        return;
    }
    enabled_.store(false);
    started_.store(false);
    videoStarted_.store(false);
    audioPos_ = 0;
    frameCounter_ = 0;
    lastSecond_ = -1;
}

int AVSyncTestGenerator::nextPosition() {
    int current = position_.load();
    while (!position_.compare_exchange_weak(current, (current + 1) % 5)) {
    }
    return current;
}

void AVSyncTestGenerator::processAudio(int16_t* samples, int count, int sampleRate) {
    if (samples == nullptr || count <= 0 || sampleRate < 50) return;
    const uint32_t now = clock_->nowMs();
    int64_t elapsed = 0;
    if (!started_.load(std::memory_order_acquire)) {
        if (!enabled_.load(std::memory_order_acquire)) return;
        // The audio start is the test's start (also for a video clock that
        // started earlier).
        startMs_.store(static_cast<int32_t>(now), std::memory_order_release);
        enabled_.store(false, std::memory_order_release);
        started_.store(true, std::memory_order_release);
    } else {
        elapsed = static_cast<uint32_t>(
            now - static_cast<uint32_t>(startMs_.load(std::memory_order_acquire)));
    }
    const int64_t period = static_cast<int64_t>(sampleRate) * kPeriodS;
    audioPhase_ = static_cast<int>((elapsed * (sampleRate / 1000)) % period);
    int p = static_cast<int>(audioPos_ % period);
    if (std::abs(audioPhase_ - p) > count) p = audioPhase_;  // follow the clock
    audioPos_ = p;
    std::memset(samples, 0, sizeof(int16_t) * static_cast<size_t>(count));
    const int burst = sampleRate / 50;
    int written = 0;
    for (int k = 0; p + k < burst && k < count; ++k) {
        samples[k] = static_cast<int16_t>(
            std::trunc(std::sin((p + k) * kBeepRadiansPerSecond / sampleRate) * 32767));
        ++written;
    }
    // The beep continues in the next block.
    if (written > 0) audioPos_ = p + written;
}

AVSyncTestGenerator::Box AVSyncTestGenerator::boxFor(int width, int height) const {
    const int u = width > 704 ? 16 : 8;
    const int n = 2 * u;
    switch (position_.load(std::memory_order_relaxed)) {
        case 1:
            return {width - 14 * u, n, u};
        case 2:
            return {width - 14 * u, height - 2 * n, u};
        case 3:
            return {n, height - 2 * n, u};
        case 4:
            return {n, n, u};
        default:
            return {width / 2 - 6 * u, (height - n) / 2, u};
    }
}

void AVSyncTestGenerator::processVideo(uint8_t* frame, int width, int height) {
    if (frame == nullptr || width < kNarrowestFrame || height < 2) return;
    if (!started_.load(std::memory_order_acquire) && !enabled_.load(std::memory_order_acquire))
        return;
    const uint32_t now = clock_->nowMs();
    int t = 0;
    if (enabled_.load(std::memory_order_acquire) &&
        !videoStarted_.load(std::memory_order_acquire)) {
        startMs_.store(static_cast<int32_t>(now), std::memory_order_release);
        videoStarted_.store(true, std::memory_order_release);
    } else {
        t = static_cast<int>(static_cast<uint32_t>(now - static_cast<uint32_t>(startMs_.load())) %
                             kVideoClockWrapMs);
    }
    const int second = t / 1000;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = 2 * static_cast<size_t>(width / 2) * (height / 2);
    if (second % kPeriodS == 0 && second != lastSecond_) {
        std::memset(frame, kFlashLuma, lumaBytes);
        std::memset(frame + lumaBytes, 128, chromaBytes);
    } else {
        std::memset(frame + lumaBytes, 128, chromaBytes);
        const Box box = boxFor(width, height);
        const int u = box.unit;
        const int n = 2 * u;
        // The box starts at a 16-sample boundary of the plane (its chroma,
        // already grey, at an 8-sample one).
        const int64_t start =
            (static_cast<int64_t>(box.x) + static_cast<int64_t>(width) * box.y) & ~int64_t{15};
        const int64_t planeEnd = static_cast<int64_t>(lumaBytes);
        auto rowAt = [&](int r) -> uint8_t* {
            const int64_t at = start + static_cast<int64_t>(r) * width;
            // Rows of a box that reaches beyond a small frame are left out.
            if (at < 0 || at + 12 * u > planeEnd) return nullptr;
            return frame + at;
        };
        for (int r = 0; r < n; ++r) {
            if (uint8_t* row = rowAt(r))
                std::memset(row, AVSyncDigits::kPaper, static_cast<size_t>(12 * u));
        }
        // Ten places, one every u samples from u in: tens and units of
        // seconds, blank, the milliseconds' three digits, blank, the frame
        // counter's three digits. The glyphs' size follows the unit, so
        // they stay inside the box.
        const int glyphH = u == 16 ? 20 : 10;
        const int ms = t % 1000;
        const int digits[kBoxGlyphs] = {t / 10000,
                                        (t / 1000) % 10,
                                        -1,
                                        ms / 100,
                                        (ms / 10) % 10,
                                        ms % 10,
                                        -1,
                                        (frameCounter_ / 100) % 10,
                                        (frameCounter_ / 10) % 10,
                                        frameCounter_ % 10};
        const int top = n / 4 - 1;
        for (int g = 0; g < kBoxGlyphs; ++g) {
            const uint8_t* glyph = AVSyncDigits::glyph(digits[g], u, glyphH);
            if (glyph == nullptr) continue;
            for (int y = 0; y < glyphH; ++y) {
                uint8_t* row = rowAt(top + y);
                if (row == nullptr) continue;
                std::memcpy(row + u + g * u, glyph + y * u, static_cast<size_t>(u));
            }
        }
    }
    frameCounter_ = second == lastSecond_ ? frameCounter_ + 1 : 0;
    lastSecond_ = second;
}
