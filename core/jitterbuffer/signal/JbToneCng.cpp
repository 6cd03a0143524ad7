// DTMF: the RFC 4733 telephone-event buffer of the control half and the
// two-oscillator tone generator of the signal half; and comfort-noise playout.
#include "jitterbuffer/signal/JbSignal.h"

#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/spl/Spl.h"

namespace {

// Turns RFC 4733 event packets into DTMF samples and plays comfort noise. Packets enter a small
// queue through JbToneBufInsert, oldest event first, and JbToneBufQuery reads slot 0 for the
// current timestamp, extends or retires it, and hands back the event and volume that
// JbToneGenerate takes. JbToneBufInit has to run before the queue is used. The generator carries
// its oscillator state from call to call, so a tone stays continuous across frames until restart
// is set. JbPlayCng is independent of the tones: it draws noise from the CNG decoder and, when a
// noise period begins, also rewrites the tail of the sample buffer.
constexpr int kToneRates = 4;
constexpr int kToneFreqs = 8;  // low group 697, 770, 852, 941; high group 1209, 1336, 1477, 1633 Hz
constexpr int kToneMaxVolume = 36;
constexpr int kToneMaxEvent = 15;
constexpr int kTonePayloadBytes = 4;
// round(16384 x 2 cos(2 pi f / rate)), Q14, per rate 8, 16, 32, 48 kHz.
constexpr int16_t kToneCoef[kToneRates][kToneFreqs] = {
    {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315},
    {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258},
    {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098},
    {32632, 32602, 32564, 32520, 32359, 32268, 32157, 32022}};
// round(16384 x sin(2 pi f / rate)), the oscillators' start values.
constexpr int16_t kToneStart[kToneRates][kToneFreqs] = {
    {8528, 9315, 10163, 11036, 13323, 14206, 15021, 15708},
    {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801},
    {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164},
    {1493, 1649, 1823, 2013, 2582, 2851, 3148, 3476}};
// round(16141 x 10^(-v/20)), Q14, for volume v = 0..36 dB below the reference.
constexpr int16_t kToneAttenuation[kToneMaxVolume + 1] = {
    16141, 14386, 12821, 11427, 10184, 9077, 8090, 7210, 6426, 5727, 5104, 4549, 4054,
    3614,  3221,  2870,  2558,  2280,  2032, 1811, 1614, 1439, 1282, 1143, 1018, 908,
    809,   721,   643,   573,   510,   455,  405,  361,  322,  287,  256};
// Low-group and high-group oscillator per event 0..15.
constexpr int8_t kToneLowIndex[kToneMaxEvent + 1] = {3, 0, 0, 0, 1, 1, 1, 2,
                                                     2, 2, 3, 3, 0, 1, 2, 3};
// Counts from the start of the high group, so JbToneGenerate adds 4 to reach the shared frequency
// columns. Event 5 has low index 1 and high index 1: 770 Hz with column 5, 1336 Hz.
constexpr int8_t kToneHighIndex[kToneMaxEvent + 1] = {1, 0, 1, 2, 0, 1, 2, 0,
                                                      1, 2, 0, 2, 3, 3, 3, 3};
// The low-group tone is played 3 dB below the high-group one (Q15).
constexpr int16_t kToneLowGain = 23171;
// Cross-fade slope from the last played samples into comfort noise, per
// FSMULT 1, 2, 4, 6: 32768 / (overlap length + 1).
constexpr int16_t kCngFadeStep[4] = {5461, 2979, 1560, 1057};

// The result is the row of kToneCoef and kToneStart and the entry of kCngFadeStep, so all three
// must keep this rate order. JbToneBufInit uses the -1 purely as a validity test.
int toneRateIndex(uint16_t sampleRate) {
    switch (sampleRate) {
        case 8000:
            return 0;
        case 16000:
            return 1;
        case 32000:
            return 2;
        case 48000:
            return 3;
        default:
            return -1;
    }
}

// Empty is marked by -1 because 0 is a real event, the digit 0.
void toneBufClearSlot(ToneEventBuf* buf, int i) {
    buf->event[i] = -1;
    buf->volume[i] = 0;
    buf->ended[i] = 0;
    buf->start[i] = 0;
    buf->endTimestamp[i] = 0;
}

}  // namespace

// Each oscillator runs y[n] = 2cos(w) y[n-1] - y[n-2], so a sample costs one multiplication per
// tone and the phase lives entirely in the two stored values. Returns the number of samples
// written, or a negated error code.
int JbToneGenerate(ToneGenInst* state, int16_t event, int16_t volume, int16_t* out,
                   uint16_t sampleRate, int count) {
    // Event and volume index fixed tables below, so they are checked first. A count of -1 is let
    // through because it asks for one 10 ms frame, for example 480 samples at 48 kHz.
    if (volume < 0 || volume > kToneMaxVolume || count < -1 || event < 0 || event > kToneMaxEvent) {
        return -kErrDtmfDecParameter;
    }
    const int rate = toneRateIndex(sampleRate);
    if (rate < 0) return -kErrDtmfGenUnknownSampFreq;
    if (count == -1) count = 80 * JbFsMult(sampleRate);
    const int low = kToneLowIndex[event];
    const int high = 4 + kToneHighIndex[event];
    // With sin(w) as the older value and 0 as the newer, the first output is -sin(w), so the tone
    // begins next to a zero crossing without a click. A caller that changes the event must set
    // restart, or the new coefficients run on the old tone's state.
    if (state->restart) {
        state->lowOlder = kToneStart[rate][low];
        state->lowNewer = 0;
        state->highOlder = kToneStart[rate][high];
        state->highNewer = 0;
        state->restart = 0;
    }
    const int16_t lowCoef = kToneCoef[rate][low];
    const int16_t highCoef = kToneCoef[rate][high];
    const int16_t attenuation = kToneAttenuation[volume];
    for (int i = 0; i < count; ++i) {
        const int16_t lowNew = static_cast<int16_t>(
            ((SplMul16(lowCoef, state->lowNewer) + 8192) >> 14) - state->lowOlder);
        state->lowOlder = state->lowNewer;
        state->lowNewer = lowNew;
        const int16_t highNew = static_cast<int16_t>(
            ((SplMul16(highCoef, state->highNewer) + 8192) >> 14) - state->highOlder);
        state->highOlder = state->highNewer;
        state->highNewer = highNew;
        // The low tone is scaled by 23171/32768, about 0.707. At full amplitude the mix peaks near
        // 16384 + 11585 = 27969, and volume 0 brings that to about 27554, which fits 16 bits.
        const int32_t mix = highNew + ((SplMul16(lowNew, kToneLowGain) + 16384) >> 15);
        out[i] = static_cast<int16_t>(SplAddW32(SplMulW32(mix, attenuation), 8192) >> 14);
    }
    return count;
}

// Bad arguments are refused before the buffer is touched. maxDeviation is in timestamp units,
// since JbToneBufQuery compares it with a timestamp difference.
int JbToneBufInit(ToneEventBuf* buf, uint16_t sampleRate, int16_t maxDeviation) {
    if (toneRateIndex(sampleRate) < 0 || maxDeviation < 0) return -kErrDtmfDecParameter;
    buf->maxDeviation = maxDeviation;
    buf->deviation = 0;
    buf->count = 0;
    buf->frameLength = static_cast<int16_t>(80 * JbFsMult(sampleRate));
    for (int i = 0; i < kToneEventSlots; ++i) toneBufClearSlot(buf, i);
    return 0;
}

int JbToneBufInsert(ToneEventBuf* buf, const uint8_t* payload, int length, uint32_t timestamp) {
    //  0                   1                   2                   3
    //  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
    // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
    // |     event     |E|R| volume    |          duration             |
    // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
    if (payload == nullptr || length != kTonePayloadBytes) return -kErrDtmfInsert;
    const int16_t event = payload[0];
    const int16_t endBit = (payload[1] & 0x80) ? 1 : 0;
    // Only the low six bits are volume; the R bit is ignored.
    const int16_t volume = payload[1] & 0x3F;
    // Network byte order: bytes 0x03 0x20 give 800 timestamp units.
    const uint32_t duration = (static_cast<uint32_t>(payload[2]) << 8) | payload[3];
    // Unsupported events and volumes are dropped without an error. This keeps queued values inside
    // the generator's table ranges.
    if (event > kToneMaxEvent || volume > kToneMaxVolume) return 0;

    int found = -1;
    // The search runs from the newest entry, so a repeated digit updates its latest occurrence. An
    // ended entry matches only another end packet: repeated end packets do not queue the digit
    // again, while a packet without the end bit opens a new event.
    for (int i = buf->count - 1; i >= 0; --i) {
        if (buf->event[i] == event && (buf->ended[i] == 0 || endBit)) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        int slot = buf->count;
        if (slot >= kToneEventSlots) {
            slot = kToneEventSlots - 1;  // a full buffer overwrites its last event
        } else {
            ++buf->count;
        }
        buf->event[slot] = event;
        buf->volume[slot] = volume;
        buf->ended[slot] = endBit;
        buf->start[slot] = timestamp;
        buf->endTimestamp[slot] = timestamp + duration;
        return 0;
    }
    buf->volume[found] = volume;
    if (buf->endTimestamp[found] < timestamp + duration)
        buf->endTimestamp[found] = buf->start[found] + duration;
    if (endBit) buf->ended[found] = 1;
    return 0;
}

// Moves the later events down one slot so the oldest stays at index 0. An empty buffer is left
// alone. The deviation is not reset here; JbToneBufQuery does that.
int JbToneBufRemove(ToneEventBuf* buf) {
    if (buf->count <= 0) return 0;
    for (int i = 0; i < kToneEventSlots - 1; ++i) {
        buf->event[i] = buf->event[i + 1];
        buf->volume[i] = buf->volume[i + 1];
        buf->ended[i] = buf->ended[i + 1];
        buf->start[i] = buf->start[i + 1];
        buf->endTimestamp[i] = buf->endTimestamp[i + 1];
    }
    --buf->count;
    toneBufClearSlot(buf, kToneEventSlots - 1);
    return 0;
}

// Returns 0 with the outputs untouched when nothing is due, otherwise the frame length. The
// outputs are copied before any removal, because removal shifts the next event into slot 0.
int JbToneBufQuery(ToneEventBuf* buf, int16_t* event, int16_t* volume, uint32_t now) {
    if (buf->count <= 0 || buf->event[0] < 0 || now < buf->start[0]) return 0;
    *event = buf->event[0];
    *volume = buf->volume[0];
    const int frame = buf->frameLength;
    const uint32_t frameEnd = now + static_cast<uint32_t>(frame);
    // The event ends inside this frame: with 80-sample frames, now 960 and end 1000, the frame
    // reaches 1040. The whole frame is still played.
    if (buf->endTimestamp[0] < frameEnd) {
        if (buf->ended[0] == 0 && buf->count < 2) {
            // No end packet yet and nothing waiting: keep playing while the
            // deviation from the expected end stays within the limit.
            buf->deviation = static_cast<int16_t>(now - buf->endTimestamp[0]);
            // Past the limit the event is dropped, but this frame still plays it, since event and
            // volume are already handed out.
            if (buf->deviation > buf->maxDeviation || buf->deviation < -buf->maxDeviation) {
                JbToneBufRemove(buf);
                buf->deviation = 0;
            }
            return frame;
        }
        // The end is confirmed or another event is waiting, so this is the event's last frame and
        // the next query sees its successor.
        JbToneBufRemove(buf);
        buf->deviation = 0;
        return frame;
    }
    buf->deviation = 0;
    // An end exactly on the frame border retires the event now, otherwise it would get one frame
    // too many. Without an end packet it stays, and the next query may extend it.
    if (buf->endTimestamp[0] == frameEnd && buf->ended[0]) JbToneBufRemove(buf);
    return frame;
}

int JbPlayCng(SignalInst* inst, int16_t* out, int count) {
    const int rate = toneRateIndex(inst->sampleRate);
    if (rate < 0 || inst->cngDecoder == nullptr) return -kErrGeneric;
    if (count <= 0) return 0;
    // Noise was already playing, so there is no seam to hide and the decoder simply continues its
    // period.
    if ((inst->lastMode & kModeValueMask) == kModeComfortNoise) {
        if (JbCngSynthesize(inst->cngDecoder, out, count, 0) < 0)
            return -JbCngDecoderError(inst->cngDecoder);
        return 0;
    }
    const int overlap = inst->conceal.overlapLength;
    if (count + overlap > kCngMaxFrame) {
        // More than one synthesis holds: start the period on the first part.
        int16_t noise[kCngMaxFrame];
        if (JbCngSynthesize(inst->cngDecoder, noise, overlap, 1) < 0)
            return -JbCngDecoderError(inst->cngDecoder);
        int16_t* fade = inst->sampleBuf + inst->bufEnd - overlap;
        for (int i = 0; i < overlap; ++i) {
            // Q15 weight of the noise. At 8 kHz with an overlap of 5 it climbs from 5461 to 27305,
            // and the two weights add up to 32768, so the sum stays within 32 bits.
            const int32_t b = kCngFadeStep[rate] * (i + 1);
            fade[i] = static_cast<int16_t>((fade[i] * (32768 - b) + noise[i] * b + 16384) >> 15);
        }
        // The later parts pass 0 as the last argument, continuing the period that the overlap
        // synthesis started.
        for (int done = 0; done < count;) {
            const int n = count - done > kCngMaxFrame ? kCngMaxFrame : count - done;
            if (JbCngSynthesize(inst->cngDecoder, out + done, n, 0) < 0)
                return -JbCngDecoderError(inst->cngDecoder);
            done += n;
        }
        return 0;
    }
    // One synthesis covers both the overlap and the output, so the noise under the fade runs
    // straight on into out.
    int16_t noise[kCngMaxFrame];
    if (JbCngSynthesize(inst->cngDecoder, noise, count + overlap, 1) < 0)
        return -JbCngDecoderError(inst->cngDecoder);
    int16_t* fade = inst->sampleBuf + inst->bufEnd - overlap;
    for (int i = 0; i < overlap; ++i) {
        const int32_t b = kCngFadeStep[rate] * (i + 1);
        fade[i] = static_cast<int16_t>((fade[i] * (32768 - b) + noise[i] * b + 16384) >> 15);
    }
    for (int i = 0; i < count; ++i) out[i] = noise[overlap + i];
    return 0;
}
