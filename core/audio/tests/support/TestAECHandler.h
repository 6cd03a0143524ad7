#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/aec/AECHandler.h"
#include "audio/aec/AECHandlerListener.h"

// An echo-canceller handler whose hooks count frames and halve every
// microphone sample, with 20 ms frames at its rate.
class TestAECHandler : public AECHandler {
public:
    TestAECHandler(AECHandlerListener* listener, int rate, MillisecondClock* clock = nullptr)
        : AECHandler(listener, rate, clock) {}

    const char* getName() override { return "TestAEC"; }
    int getFrameSizeBytes() override { return getFrequencyHz() / 50 * 2; }
    void applyConfiguration(bool enable) override { configured = enable; }
    bool handle_preProcessFrame(int16_t* frame) override {
        (void)frame;
        ++speakerFrames;
        return true;
    }
    bool handle_processFrame(int16_t* renderOut, int16_t* mic) override {
        (void)renderOut;
        ++micFrames;
        for (int i = 0; i < getFrameSizeSamples(); ++i) mic[i] = static_cast<int16_t>(mic[i] / 2);
        return true;
    }
    void computeLevels(int& micLevel, int& micBoost, int& speakerLevel) override {
        micLevel += micStep;
        (void)micBoost;
        (void)speakerLevel;
    }
    void reset() override {
        AECHandler::reset();
        ++resets;
    }
    using AECHandler::getCapturerAudio;
    using AECHandler::onEvent;

    std::atomic<int> speakerFrames{0};
    std::atomic<int> micFrames{0};
    std::atomic<int> resets{0};
    std::atomic<bool> configured{false};
    int micStep = 0;
};

class FakeAECListener : public AECHandlerListener {
public:
    void setMicLevel(AECHandler*, int32_t level) override {
        if (!holdLevels) mic = level;
        ++micSets;
    }
    void setSpeakerLevel(AECHandler*, int32_t level) override {
        if (!holdLevels) speaker = level;
    }
    void setMicBoost(AECHandler*, int32_t value) override {
        if (!holdLevels) boost = value;
    }
    int32_t getMicLevel() override { return mic; }
    int32_t getSpeakerLevel() override { return speaker; }
    int32_t getMicBoost() override { return boost; }
    std::atomic<int> mic{50};
    std::atomic<int> speaker{60};
    std::atomic<int> boost{0};
    std::atomic<int> micSets{0};
    // Devices whose levels the host cannot change: its level control, driven
    // by a wall-clock timer, then never restarts the adaptation mid-run.
    std::atomic<bool> holdLevels{false};
};
