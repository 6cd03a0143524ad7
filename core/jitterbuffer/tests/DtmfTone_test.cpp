// DTMF: the telephone-event buffer's rules (RFC 4733 payloads) and the tone
// generator, whose events 0 to 15 at every rate, brought to 8 kHz, spandsp's
// DTMF receiver reads as exactly those digits with the durations played.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// spandsp's headers need telephony.h first and each other in this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
// clang-format on

#include "jitterbuffer/signal/JbSignal.h"

namespace dtmfToneTest {

constexpr int kRates[] = {8000, 16000, 32000, 48000};
// The index in this string is the event number, so event 10 is '*', 11 is '#' and 12 to 15 are A
// to D; the first test compares the digits received with the whole string.
constexpr char kDigits[] = "0123456789*#ABCD";

// Power of one frequency (Goertzel), normalised to amplitude.
double amplitudeAt(const std::vector<int16_t>& x, double hz, int rate) {
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0;
    double s2 = 0;
    for (int16_t v : x) {
        const double s = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude of the spectrum at hz, taken from the last two states alone. A sine of
    // amplitude A over N samples gives a magnitude near A * N / 2, which the factor 2 / N below
    // turns back into A. An empty x would divide zero by zero.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(power) / static_cast<double>(x.size());
}

// Low-pass (windowed sinc, 3.6 kHz) and decimation to 8 kHz.
std::vector<int16_t> to8k(const std::vector<int16_t>& in, int rate) {
    const int factor = rate / 8000;
    if (factor == 1) return in;
    // The filter grows with the factor and has an odd length, so it has a middle tap: at 48 kHz
    // the factor is 6, with 145 taps and half = 72.
    const int taps = 24 * factor + 1;
    const int half = taps / 2;
    std::vector<double> h(taps);
    const double fc = 3600.0 / rate;
    for (int i = 0; i < taps; ++i) {
        const int n = i - half;
        // The middle tap is the limit of the sinc at n = 0, where the general formula would divide
        // by zero. fc is in cycles per input sample, 0.075 at 48 kHz.
        const double sinc = n == 0 ? 2 * fc : std::sin(2 * M_PI * fc * n) / (M_PI * n);
        const double window = 0.54 - 0.46 * std::cos(2 * M_PI * i / (taps - 1));
        h[i] = sinc * window;
    }
    std::vector<int16_t> out;
    for (size_t k = 0; k * factor < in.size(); ++k) {
        double acc = 0;
        for (int i = 0; i < taps; ++i) {
            // Adding half centres the filter on input sample k * factor, so the output has no
            // delay against the input. Positions outside the input count as zeros.
            const long j = static_cast<long>(k * factor) - i + half;
            if (j >= 0 && j < static_cast<long>(in.size())) acc += h[i] * in[j];
        }
        // The filter can overshoot the 16-bit range, so the sum is clamped before the cast.
        out.push_back(
            static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, acc)))));
    }
    return out;
}

// What the receiver reported: starts[k] and ends[k] belong to digits[k] as long as each tone's end
// is reported before the next one starts.
struct Received {
    std::vector<int> starts;  // sample positions at 8 kHz
    std::vector<int> ends;
    std::string digits;
    int position = 0;
};

// A nonzero code is the character of a digit that begins, zero is the end of the tone. The
// position is that of the block being fed, because the test advances it only after dtmf_rx
// returns; times are therefore multiples of 80 samples, or 10 ms.
void onTone(void* user, int code, int, int) {
    Received* r = static_cast<Received*>(user);
    if (code != 0) {
        r->starts.push_back(r->position);
        r->digits.push_back(static_cast<char>(code));
    } else {
        r->ends.push_back(r->position);
    }
}

TEST(DtmfTone, SpandspReadsEveryEventAtEveryRateWithItsDuration) {
    constexpr int kToneMs = 100;
    constexpr int kGapMs = 100;
    for (int rate : kRates) {
        const int frame = rate / 100;
        std::vector<int16_t> signal;
        ToneGenInst gen{};
        for (int16_t event = 0; event < 16; ++event) {
            gen.restart = 1;  // every burst starts from the start values
            for (int f = 0; f < kToneMs / 10; ++f) {
                std::vector<int16_t> block(frame);
                // With -1 as the sample count the generator delivers 10 ms, so ten blocks make the
                // 100 ms tone.
                ASSERT_EQ(
                    JbToneGenerate(&gen, event, 10, block.data(), static_cast<uint16_t>(rate), -1),
                    frame);
                signal.insert(signal.end(), block.begin(), block.end());
            }
            // The silence separates the digits, and after the last one it lets the receiver see
            // that tone end too.
            signal.insert(signal.end(), static_cast<size_t>(kGapMs * rate / 1000), 0);
        }
        const std::vector<int16_t> narrow = to8k(signal, rate);
        dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        ASSERT_NE(rx, nullptr);
        Received got;
        dtmf_rx_set_realtime_callback(rx, onTone, &got);
        for (size_t i = 0; i < narrow.size(); i += 80) {
            const int n = static_cast<int>(std::min<size_t>(80, narrow.size() - i));
            dtmf_rx(rx, narrow.data() + i, n);
            got.position += n;
        }
        dtmf_rx_free(rx);
        // Equality of the whole string also rules out missed, doubled and extra digits.
        EXPECT_EQ(got.digits, kDigits) << rate;
        ASSERT_EQ(got.starts.size(), got.ends.size()) << rate;
        for (size_t k = 0; k < got.starts.size(); ++k) {
            // Eight samples are one millisecond here: a start at 1600 and an end at 2400 give 100
            // ms. The margin of 25 ms leaves room for the 10 ms steps of both positions and for
            // the receiver's own decision time.
            const double ms = (got.ends[k] - got.starts[k]) / 8.0;
            EXPECT_NEAR(ms, kToneMs, 25) << rate << " digit " << k;
        }
    }
}

TEST(DtmfTone, EventFiveAtVolumeTenHasItsTwoFrequenciesAndLevels) {
    ToneGenInst gen{};
    gen.restart = 1;
    // 800 samples resolve 10 Hz, so the neighbouring tone at 697 Hz lies 7.3 steps from 770 Hz and
    // leakage stays below the 5 % limit checked at the end.
    std::vector<int16_t> x(800);
    ASSERT_EQ(JbToneGenerate(&gen, 5, 10, x.data(), 8000, 800), 800);
    const double high = amplitudeAt(x, 1336, 8000);
    const double low = amplitudeAt(x, 770, 8000);
    // The expected amplitude is 5104, give or take 3 % (about 153). The low tone lies 3 dB under
    // it, near 3613.
    EXPECT_NEAR(high, 16384.0 * 5104 / 16384, 16384.0 * 5104 / 16384 * 0.03);
    EXPECT_NEAR(20 * std::log10(low / high), -3.0, 0.2);
    EXPECT_LT(amplitudeAt(x, 697, 8000), 0.05 * high);
    EXPECT_LT(amplitudeAt(x, 1477, 8000), 0.05 * high);
}

TEST(DtmfTone, GeneratorRefusesBadArguments) {
    ToneGenInst gen{};
    int16_t out[480];
    // An event outside 0 to 15, a volume of 37 and a sample count of -2 share one error code; an
    // unsupported rate has its own.
    EXPECT_EQ(JbToneGenerate(&gen, 16, 10, out, 8000, 80), -6001);
    EXPECT_EQ(JbToneGenerate(&gen, -1, 10, out, 8000, 80), -6001);
    EXPECT_EQ(JbToneGenerate(&gen, 1, 37, out, 8000, 80), -6001);
    EXPECT_EQ(JbToneGenerate(&gen, 1, 10, out, 8000, -2), -6001);
    EXPECT_EQ(JbToneGenerate(&gen, 1, 10, out, 44100, 80), -6003);
    // The count -1 stands for 10 ms, 480 samples at 48 kHz, which is why out has that size.
    EXPECT_EQ(JbToneGenerate(&gen, 1, 10, out, 48000, -1), 480);
}

// Builds the four payload bytes: event, end bit with volume, and the duration with its high byte
// first. payload(7, true, 10, 400) gives 0x07, 0x8A, 0x01, 0x90. The volume must stay below 64 to
// keep clear of the two flag bits above it.
std::vector<uint8_t> payload(int event, bool end, int volume, int duration) {
    return {static_cast<uint8_t>(event), static_cast<uint8_t>((end ? 0x80 : 0) | volume),
            static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration & 0xFF)};
}

TEST(DtmfTone, EventBufferRules) {
    ToneEventBuf buf{};
    // 560 is in samples at the given rate, 70 ms at 8 kHz: how long a tone may run on when its end
    // packet is lost.
    ASSERT_EQ(JbToneBufInit(&buf, 8000, 560), 0);
    EXPECT_EQ(JbToneBufInit(&buf, 44100, 560), -6001);
    EXPECT_EQ(JbToneBufInit(&buf, 8000, -1), -6001);
    ASSERT_EQ(JbToneBufInit(&buf, 8000, 560), 0);
    const uint8_t shortPayload[5] = {1, 10, 0, 80, 0};
    EXPECT_EQ(JbToneBufInsert(&buf, shortPayload, 3, 1000), -6002);
    EXPECT_EQ(JbToneBufInsert(&buf, shortPayload, 5, 1000), -6002);
    EXPECT_EQ(JbToneBufInsert(&buf, payload(16, false, 10, 80).data(), 4, 1000), 0);
    EXPECT_EQ(JbToneBufInsert(&buf, payload(1, false, 37, 80).data(), 4, 1000), 0);
    EXPECT_EQ(buf.count, 0);  // both silently ignored

    // A fifth event replaces the fourth.
    for (int e = 1; e <= 5; ++e)
        EXPECT_EQ(JbToneBufInsert(&buf, payload(e, false, 10, 160).data(), 4, 1000u * e), 0);
    EXPECT_EQ(buf.count, 4);
    // Slot 2 still holds event 3, so the overflow overwrote only the last slot and moved nothing.
    EXPECT_EQ(buf.event[3], 5);
    EXPECT_EQ(buf.event[2], 3);
    // A continuation packet of the first event extends it.
    EXPECT_EQ(JbToneBufInsert(&buf, payload(1, false, 12, 400).data(), 4, 1000), 0);
    // The same event and timestamp identify the continuation. The end is the start plus the new
    // duration, 1000 + 400, and the volume follows the latest packet.
    EXPECT_EQ(buf.endTimestamp[0], 1400u);
    EXPECT_EQ(buf.volume[0], 12);

    int16_t event = -1;
    int16_t volume = -1;
    EXPECT_EQ(JbToneBufQuery(&buf, &event, &volume, 900), 0);  // before its start
    // The result is the number of samples to play, 10 ms at 8 kHz; zero means that no event is
    // due.
    EXPECT_EQ(JbToneBufQuery(&buf, &event, &volume, 1000), 80);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(volume, 12);
    EXPECT_EQ(JbToneBufRemove(&buf), 0);
    EXPECT_EQ(buf.count, 3);
    // Removal takes out the first event, and the slot freed at the end is marked with -1.
    EXPECT_EQ(buf.event[3], -1);
}

TEST(DtmfTone, ToneWithLostEndPacketStopsSeventyMillisecondsPastItsEnd) {
    ToneEventBuf buf{};
    ASSERT_EQ(JbToneBufInit(&buf, 8000, 560), 0);
    ASSERT_EQ(JbToneBufInsert(&buf, payload(7, false, 10, 800).data(), 4, 0),
              0);  // 100 ms, no end bit yet
    int16_t event = 0;
    int16_t volume = 0;
    int played = 0;
    uint32_t now = 0;
    for (; now < 4000; now += 80) {
        if (JbToneBufQuery(&buf, &event, &volume, now) == 0) break;
        played += 80;
    }
    // Plays through its 100 ms and on while less than 70 ms past the end.
    EXPECT_GT(now, 800u + 560u);
    EXPECT_LE(now, 800u + 560u + 160u);
    // Nothing called JbToneBufRemove, so the query itself dropped the expired event.
    EXPECT_EQ(buf.count, 0);
    // With the end bit the tone stops at its end.
    ASSERT_EQ(JbToneBufInsert(&buf, payload(7, false, 10, 400).data(), 4, 8000), 0);
    ASSERT_EQ(JbToneBufInsert(&buf, payload(7, true, 10, 400).data(), 4, 8000), 0);
    int frames = 0;
    for (now = 8000; now < 9000; now += 80) {
        if (JbToneBufQuery(&buf, &event, &volume, now) == 0) break;
        ++frames;
    }
    // The tone covers 8000 to 8400, so the queries at 8000, 8080, 8160, 8240 and 8320 play and the
    // one at 8400 finds nothing.
    EXPECT_EQ(frames, 5);
}

}  // namespace dtmfToneTest
