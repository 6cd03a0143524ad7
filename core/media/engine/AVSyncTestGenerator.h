#pragma once

#include <atomic>
#include <cstdint>

class MillisecondClock;

// The AV sync test lets the far end measure the offset between this
// endpoint's audio and video. While it runs, the audio sent is a 20 ms
// full-scale 3000 Hz beep at every 5-second boundary and silence between;
// the camera picture sent loses its colour and shows a black clock box
// (seconds, milliseconds and a frame counter), and one white frame at the
// same boundaries.
//
// The media manager owns one; audio blocks come from the audio send path's
// thread (processAudio), camera frames from the video engine's capture path
// (processVideo). Each side has one writer; the start time and switches are
// shared, as atomics.
class AVSyncTestGenerator {
public:
    static constexpr int kPeriodS = 5;
    static constexpr int kBeepHz = 3000;
    static constexpr int kFlashLuma = 235;
    static constexpr int kNarrowestFrame = 96;

    // clock: null for the monotonic clock.
    explicit AVSyncTestGenerator(MillisecondClock* clock = nullptr);

    // On: waits for the first block or frame (unless already running). Off:
    // everything back to the start.
    void setEnabled(bool on);
    bool isStarted() const { return started_.load(std::memory_order_acquire); }
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }

    // Replaces a block of 16-bit mono samples with the test's beep or silence.
    void processAudio(int16_t* samples, int count, int sampleRate);
    // Changes an I420 frame (Y plane, then U and V of (width/2) x (height/2))
    // in place: the white flash, or the grey picture with the clock box.
    void processVideo(uint8_t* frame, int width, int height);
    // The box's place (0 centre, 1 top right, 2 bottom right, 3 bottom
    // left, 4 top left), then the next one.
    int nextPosition();

    // Where the clock box of a frame of that size lies (top left, in luma
    // samples) and its unit (8 or 16): for the readers of the box.
    struct Box {
        int x;
        int y;
        int unit;
    };
    Box boxFor(int width, int height) const;

private:
    MillisecondClock* clock_;
    std::atomic<int32_t> startMs_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> videoStarted_{false};
    std::atomic<int> position_{0};
    // Audio side.
    int audioPos_ = 0;
    int audioPhase_ = 0;
    // Video side.
    int lastSecond_ = -1;
    int frameCounter_ = 0;
};
