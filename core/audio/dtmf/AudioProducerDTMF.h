#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "codec/AudioProducer.h"

// Synthesises DTMF keys as PCM: each key the sum of a low and a high sine,
// one after the other, a silent gap before every queued key. The audio
// medium queues the characters of a DTMF string and, while the producer is
// active, reads each outgoing block from it instead of the mixed audio.
// Reading and queuing take the producer's lock; isActive reads without it.
class AudioProducerDTMF : public AudioProducerPCM {
public:
    static constexpr int kPauseKey = 16;
    static constexpr int kKeyCount = 17;

    explicit AudioProducerDTMF(int sampleRate);

    void setSampleRate(int rate);
    int getSampleRate() override { return sampleRate_; }
    int getChannels() override { return 1; }
    int getBitsPerSample() override { return 16; }

    // 0..9 digits, a..f (either case; "*" as e, "#" as f) 10..15, space 16,
    // -1 for anything else.
    static int keyIndex(char c);
    static int keyDuration(int index);
    static int lowFrequency(int index);
    static int highFrequency(int index);

    bool isActive() const { return endMs_.load() != 0.0; }
    // Starts the key at once (duration -1: the table's). True for a known key.
    bool play(char c, int durationMs, double volume);
    // Plays at once when idle (answering play's result); otherwise appends
    // a known key and answers false.
    bool queue(char c, int durationMs, int gapMs, double volume);
    // Fills an even byte count with samples; answers it.
    int readBytes(void* buffer, int len) override;
    // Milliseconds produced since creation.
    long getPosition() { return static_cast<long>(producedMs_); }

private:
    struct Pending {
        int key;
        int endMs;
        double volume;
        int gapMs;
    };

    std::recursive_mutex mutex_;
    int sampleRate_;
    double msPerSample_;
    int key_ = kPauseKey;
    double elapsedMs_ = 0.0;
    std::atomic<double> endMs_{0.0};
    int toneStartMs_ = 0;
    double producedMs_ = 0.0;
    double amplitude_ = 0.5;
    std::vector<Pending> queue_;
};
