/*
 * Gives the device tests a common fixture and a set of recording listeners. The fixture owns a
 * scripted back-end and a scripted playback and registers pointers to them for the length of one
 * test, so a test has to let go of its devices before they are gone. The listeners can be called
 * on other threads while the test thread reads, which is why their counts are atomics and their
 * lists sit behind a lock.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/registry/DeviceHandler.h"
#include "devicemodel/DeviceListeners.h"
#include "devicemodel/Renderer.h"
#include "platform/coreaudio/FakeBackend.h"

// Installs a scripted back-end (and other applications' playback) for one test.
class FakeAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreaudio::setBackend(&backend);
        coreaudio::setOtherPlayback(&playback);
    }
    void TearDown() override {
        coreaudio::setBackend(nullptr);
        coreaudio::setOtherPlayback(nullptr);
    }

    // Both directions get the same rate ranges, even one given 0 channels; left out, they allow
    // 48000 alone.
    static coreaudio::FakeBackend::Device device(const char* uid, const char* name, int inChannels,
                                                 int outChannels,
                                                 std::vector<coreaudio::RateRange> ranges = {
                                                     {48000, 48000}}) {
        coreaudio::FakeBackend::Device d;
        d.uid = uid;
        d.name = name;
        d.in.channels = inChannels;
        d.out.channels = outChannels;
        d.in.ranges = ranges;
        d.out.ranges = ranges;
        return d;
    }

    coreaudio::FakeBackend backend;
    coreaudio::FakeOtherPlayback playback;
};

// Numbers that other threads append and the test reads.
class SharedInts {
public:
    void push(int value) {
        std::lock_guard<std::mutex> guard(mutex_);
        values_.push_back(value);
    }
    // Hands out a copy made under the lock, so the caller can go through it while other threads
    // push.
    std::vector<int> get() {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_;
    }
    int count(int value) {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(std::count(values_.begin(), values_.end(), value));
    }

private:
    std::mutex mutex_;
    std::vector<int> values_;
};

// Every mask the device-change hub raised, in order.
class MaskRecorder : public DeviceChangeListener, public SharedInts {
public:
    void onDeviceChange(int mask) override { push(mask); }
};

// Keeps every captured block.
class BlockSink : public ListenerCapturer {
public:
    void onCaptured(Capturer* capturer, void* data, int byteCount) override {
        (void)capturer;
        std::lock_guard<std::mutex> guard(mutex);
        sizes.push_back(byteCount);
        const auto* samples = static_cast<const int16_t*>(data);
        // A sample takes two bytes, so 960 bytes become 480 samples.
        blocks.emplace_back(samples, samples + byteCount / 2);
        // Raised after the block is stored, so a test that waits on count without the lock finds
        // at least that many blocks.
        count = static_cast<int>(blocks.size());
    }
    std::vector<std::vector<int16_t>> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return blocks;
    }
    std::mutex mutex;
    std::vector<int> sizes;
    std::vector<std::vector<int16_t>> blocks;
    std::atomic<int> count{0};
};

// Fills each block with a running ramp and counts the calls.
class RampSource : public ListenerRenderer {
public:
    void onRendererEnabled(Renderer*) override { ++enabled; }
    void onRendererDisabled(Renderer*) override { ++disabled; }
    bool onRenderedSamples(Renderer*, void* samples, int byteLength, int) override {
        auto* out = static_cast<int16_t*>(samples);
        // Runs from 1 to 1000 and starts over, never giving 0, so a reader can tell it from
        // silence; next carries on across blocks, so the ramp has no break at a block's edge.
        for (int i = 0; i < byteLength / 2; ++i) out[i] = static_cast<int16_t>(next++ % 1000 + 1);
        lastBytes = byteLength;
        ++calls;
        return answer;
    }
    std::atomic<int> enabled{0}, disabled{0}, calls{0};
    std::atomic<int> lastBytes{0};
    int next = 0;
    bool answer = true;
};
