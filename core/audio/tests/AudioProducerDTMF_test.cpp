#include <gtest/gtest.h>

// spandsp's headers need telephony.h first and each other in this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/complex.h>
#include <spandsp/tone_detect.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
// clang-format on

#include <string>
#include <vector>

#include "audio/dtmf/AudioProducerDTMF.h"

namespace {

struct Segment {
    bool tone;
    int samples;
};

// Produces a queued string in 10 ms reads and runs it through spandsp's DTMF
// receiver; also records the runs of tone and silence.
std::string receive(int rate, const char* keys, std::vector<Segment>* segments) {
    AudioProducerDTMF producer(rate);
    int accepted = 0;
    for (const char* k = keys; *k != '\0'; ++k) accepted += producer.queue(*k, -1, 20, 1.0) ? 1 : 0;
    EXPECT_EQ(accepted, 1);  // only the first plays at once
    std::vector<int16_t> signal;
    const int block = rate / 100;
    std::vector<int16_t> buffer(static_cast<size_t>(block));
    while (producer.isActive()) {
        EXPECT_EQ(producer.readBytes(buffer.data(), block * 2), block * 2);
        signal.insert(signal.end(), buffer.begin(), buffer.end());
    }
    signal.resize(signal.size() + static_cast<size_t>(rate / 10), 0);
    // A tone crosses zero now and then: runs of silence shorter than 2 ms
    // belong to the tone around them.
    std::vector<Segment> raw;
    for (int16_t v : signal) {
        const bool tone = v != 0;
        if (raw.empty() || raw.back().tone != tone) raw.push_back({tone, 0});
        ++raw.back().samples;
    }
    for (const Segment& s : raw) {
        const bool blip = !s.tone && s.samples < rate / 500;
        if (!segments->empty() && (blip || segments->back().tone == (s.tone || blip))) {
            segments->back().samples += s.samples;
        } else {
            segments->push_back({s.tone || blip, s.samples});
        }
    }
    // spandsp's receiver works at 8 kHz: take every (rate/8000)th sample.
    std::vector<int16_t> narrow;
    for (size_t i = 0; i < signal.size(); i += static_cast<size_t>(rate / 8000))
        narrow.push_back(signal[i]);
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, narrow.data(), static_cast<int>(narrow.size()));
    char digits[64] = {};
    const int n = dtmf_rx_get(rx, digits, 63);
    dtmf_rx_free(rx);
    return std::string(digits, static_cast<size_t>(n));
}

TEST(AudioProducerDTMF, SpandspReadsEveryKey) {
    for (int rate : {8000, 16000}) {
        std::vector<Segment> segments;
        EXPECT_EQ(receive(rate, "0123456789*#ABCD", &segments), "0123456789*#ABCD") << rate;
        // 16 tones of 125 ms with 20 ms gaps rounded up to whole 10 ms reads.
        int tones = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const double ms = s.samples * 1000.0 / rate;
            if (s.tone) {
                ++tones;
                EXPECT_NEAR(ms, 125.0, 1.0) << rate;
            } else if (i + 1 < segments.size()) {
                EXPECT_NEAR(ms, 20.0, 10.0) << rate;  // the gap ends at a read boundary
            }
        }
        EXPECT_EQ(tones, 16) << rate;
    }
}

TEST(AudioProducerDTMF, KeysQueueAndEdges) {
    const std::pair<char, int> keys[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'A', 10},
                                         {'d', 13}, {'*', 14}, {'e', 14}, {'#', 15},
                                         {'F', 15}, {' ', 16}, {'x', -1}, {'g', -1}};
    for (const auto& [c, index] : keys) EXPECT_EQ(AudioProducerDTMF::keyIndex(c), index) << c;
    EXPECT_EQ(AudioProducerDTMF::lowFrequency(14), 941);
    EXPECT_EQ(AudioProducerDTMF::highFrequency(15), 1477);
    EXPECT_EQ(AudioProducerDTMF::keyDuration(16), 1500);
    AudioProducerDTMF producer(8000);
    EXPECT_FALSE(producer.queue('x', -1, 20, 1.0));
    EXPECT_FALSE(producer.isActive());
    EXPECT_TRUE(producer.queue('1', -1, 20, 1.0));
    EXPECT_FALSE(producer.queue('2', -1, 20, 1.0));
    EXPECT_FALSE(producer.queue('x', -1, 20, 1.0));
    int16_t buffer[81];
    buffer[40] = 12345;
    EXPECT_EQ(producer.readBytes(buffer, 81), 80);  // odd: one byte less
    EXPECT_EQ(buffer[40], 12345);
    int peak = 0;
    for (int i = 0; i < 40; ++i) peak = std::max(peak, std::abs(static_cast<int>(buffer[i])));
    EXPECT_LE(peak, 32767);
    EXPECT_GT(peak, 20000);  // two half-scale sines
    EXPECT_TRUE(producer.play(' ', -1, 1.0));
    EXPECT_FALSE(producer.isActive());  // a played pause leaves it idle
    EXPECT_EQ(producer.getPosition(), 5);
}

}  // namespace
