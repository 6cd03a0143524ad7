// Telephone events: the payload's wire layout, the packets a tone turns the
// outgoing audio packets into, the receiver's one report per key under
// repeated, reordered and lost packets (timers on a manual clock), a packet
// dissected by tshark, and one key each way between two RTP sessions on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/mediacontrol/RFC2833Payload.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/session/RtpSessionListener.h"
#include "support/MediumTestSupport.h"
#include "testbed/FreePorts.h"
#include "testbed/PcapWriter.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAudioPt = 0;
// The handler keeps the audio packet's payload type in the event packets it writes. The sending
// code puts this type into byte 1 afterwards and preserves the marker bit, as sendAudio() does.
constexpr uint8_t kEventPt = 101;
constexpr uint32_t kSsrc = 0x11223344;
constexpr int kAudioBytes = 160;
// The 12-byte fixed RTP header plus the audio, 172 bytes. The tests tell packets apart by size: 16
// is an event, 172 is audio left alone.
constexpr size_t kCapacity = 12 + kAudioBytes;

// An outgoing audio packet as the medium handler has it before the handler
// sees it: version 2, the audio payload type, sequence number, timestamp, SSRC.
Bytes audioPacket(uint16_t sequence, uint32_t timestamp, uint32_t ssrc = kSsrc) {
    Bytes bytes(kCapacity, 0xD5);
    bytes[0] = 0x80;
    bytes[1] = kAudioPt;
    bytes[2] = static_cast<uint8_t>(sequence >> 8);
    bytes[3] = static_cast<uint8_t>(sequence);
    // Network byte order, highest byte first: 0x12345678 becomes 12 34 56 78.
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        bytes[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return bytes;
}

// An event packet written out field by field from RFC 4733 section 2.3.
Bytes eventPacket(bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                  uint32_t ssrc, uint8_t event, bool end, uint8_t volume, uint16_t duration) {
    // Nothing is masked here, so callers keep volume at 63 or less and the payload type below 128;
    // larger values would spill into the flag bits. With the end flag and volume 10, byte 13
    // becomes 0x80 | 0x0A = 0x8A.
    return Bytes{0x80,
                 static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType),
                 static_cast<uint8_t>(sequence >> 8),
                 static_cast<uint8_t>(sequence),
                 static_cast<uint8_t>(timestamp >> 24),
                 static_cast<uint8_t>(timestamp >> 16),
                 static_cast<uint8_t>(timestamp >> 8),
                 static_cast<uint8_t>(timestamp),
                 static_cast<uint8_t>(ssrc >> 24),
                 static_cast<uint8_t>(ssrc >> 16),
                 static_cast<uint8_t>(ssrc >> 8),
                 static_cast<uint8_t>(ssrc),
                 event,
                 static_cast<uint8_t>((end ? 0x80 : 0) | volume),
                 static_cast<uint8_t>(duration >> 8),
                 static_cast<uint8_t>(duration)};
}

// What the listener heard, from any thread.
class Recorder : public RFC2833Listener {
public:
    // Reports are appended without a separator, so a key told twice shows up as "55". Reports in
    // any mode but out-of-band are counted, and the receive test expects none.
    void onUserInput(const char* text, int mode) override {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ += text;
        if (mode != MODE_OUT_OF_BAND) ++otherModes_;
    }
    std::string text() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    int otherModes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return otherModes_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    int otherModes_ = 0;
};

// A handler whose timers move with a manual clock.
struct Rig {
    // The initialisers rely on the order of the members below: clock before timers, listener and
    // timers before the handler that gets pointers to them.
    Rig() : timers(clock), handler(new RFC2833Handler(&listener, nullptr, &timers)) {}
    // Runs before the members are destroyed, so the handler can still reach its timers and
    // listener while it shuts down.
    ~Rig() { handler->release(); }
    // A copy would share the handler and release it a second time.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Timers are numbered in the order in which the handler creates them, sending first and
    // receiving second. If that order changes in the handler, these two accessors must change with
    // it.
    medium_test::ManualRetryTimer& sendTimer() { return *timers.timer(0); }
    medium_test::ManualRetryTimer& recvTimer() { return *timers.timer(1); }
    // The clock alone fires nothing; each timer has to be asked whether it is due. A timeout
    // therefore runs inside this call, and tests can check its effect on the next line.
    void advance(uint32_t ms) {
        clock.advance(ms);
        sendTimer().fireIfDue();
        recvTimer().fireIfDue();
    }

    // One audio interval: the packet that goes out (16 bytes while an event
    // is on, else the audio packet unchanged).
    Bytes write(uint16_t sequence, uint32_t timestamp) {
        Bytes packet = audioPacket(sequence, timestamp);
        // A result of 0 means no event is on and the buffer stays as it was; a positive result is
        // the length to send. A negative result fails the check and returns the buffer at full
        // size.
        const int length =
            handler->writePacket(packet.data(), static_cast<unsigned>(packet.size()));
        EXPECT_TRUE(length == 0 || length == RFC2833Handler::EVENT_PACKET_SIZE) << length;
        if (length > 0) packet.resize(static_cast<size_t>(length));
        return packet;
    }

    // Sequence numbers rise with each call, even for packets that play the part of late ones.
    // Marker and duration are always 0. What a test can vary is the event, the end flag, the
    // timestamp, the source and the volume, so key detection has to work from those.
    int receive(uint8_t event, bool end, uint32_t timestamp, uint32_t ssrc = kSsrc,
                uint8_t volume = 10) {
        const Bytes packet =
            eventPacket(false, kEventPt, ++receiveSequence, timestamp, ssrc, event, end, volume, 0);
        return handler->onRtpPacket(packet.data(), static_cast<unsigned>(packet.size()));
    }

    ManualClock clock;
    medium_test::ManualRetryTimerFactory timers;
    Recorder listener;
    RFC2833Handler* handler;
    uint16_t receiveSequence = 0;
};

// --- the payload ----------------------------------------------------------------

TEST(RFC2833Payload, FieldsOnTheWireAndBack) {
    // Second row: event 5, then end flag and volume as 0x80 | 10 = 0x8A, then 1280 = 0x0500 with
    // the high byte first. The last row fills all six volume bits: 0x80 | 63 = 0xBF.
    struct Case {
        uint8_t event;
        bool end;
        uint8_t volume;
        uint16_t duration;
        Bytes wire;
    } cases[] = {
        {0, false, 10, 0, {0x00, 0x0A, 0x00, 0x00}},
        {5, true, 10, 1280, {0x05, 0x8A, 0x05, 0x00}},
        {11, false, 0, 0xFFFF, {0x0B, 0x00, 0xFF, 0xFF}},
        {16, true, 63, 0x1234, {0x10, 0xBF, 0x12, 0x34}},
    };
    for (const Case& c : cases) {
        RFC2833Payload payload;
        payload.event = c.event;
        payload.end = c.end;
        payload.volume = c.volume;
        payload.duration = c.duration;
        // Prefilled with a value that none of the rows contains, so a byte that encode() leaves
        // unwritten shows up, zeros included.
        Bytes out(4, 0xEE);
        payload.encode(out.data());
        EXPECT_EQ(c.wire, out) << int(c.event);

        RFC2833Payload back;
        ASSERT_TRUE(back.decode(c.wire.data(), 4));
        EXPECT_EQ(c.event, back.event);
        EXPECT_EQ(c.end, back.end);
        EXPECT_EQ(c.volume, back.volume);
        EXPECT_EQ(c.duration, back.duration);
    }
    // The reserved bit is ignored on receipt; three bytes are not a payload.
    const uint8_t reserved[] = {0x03, 0x4A, 0x00, 0x10};
    RFC2833Payload payload;
    // 0x4A is the reserved bit 0x40 plus volume 10. A decoder that took seven bits would read 74.
    ASSERT_TRUE(payload.decode(reserved, 4));
    EXPECT_EQ(10, payload.volume);
    EXPECT_FALSE(payload.end);
    EXPECT_FALSE(payload.decode(reserved, 3));

    // The position in the string is the event number: digits 0 to 9, '*' 10, '#' 11, 'A' to 'D' 12
    // to 15, '!' 16.
    const std::string tones = "0123456789*#ABCD!";
    for (int event = 0; event < RFC2833Payload::EVENT_COUNT; ++event) {
        EXPECT_EQ(tones[static_cast<size_t>(event)], RFC2833Payload::characterOfEvent(event));
        EXPECT_EQ(event, RFC2833Payload::eventOfCharacter(tones[static_cast<size_t>(event)]));
    }
    EXPECT_EQ('\0', RFC2833Payload::characterOfEvent(17));
    EXPECT_EQ(-1, RFC2833Payload::eventOfCharacter('\0'));
    // Lower case has no event at this level. The letters that sendTone() accepts in addition, such
    // as 'd' for 'D' or 'e' for '*', are translated there.
    EXPECT_EQ(-1, RFC2833Payload::eventOfCharacter('a'));
}

TEST(RFC2833Handler, InputModeNames) {
    EXPECT_STREQ("OOB", RFC2833Handler::inputModeName(1));
    EXPECT_STREQ("IB", RFC2833Handler::inputModeName(2));
    EXPECT_STREQ("?", RFC2833Handler::inputModeName(0));
    EXPECT_STREQ("?", RFC2833Handler::inputModeName(3));
}

// --- sending ---------------------------------------------------------------------

TEST(RFC2833HandlerSend, FirstAndEndPacketsByteForByte) {
    Rig rig;
    // Nothing goes out yet; the tone starts with the next audio packet and takes over its sequence
    // number, timestamp and SSRC. Byte 1 below is 0x80, the marker with payload type 0.
    ASSERT_EQ(0, rig.handler->sendTone('5', 160));
    EXPECT_EQ((Bytes{0x80, 0x80, 0x03, 0xE8, 0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0x05,
                     0x0A, 0x00, 0x00}),
              rig.write(1000, 0x12345678));
    // Seven more packets bring the event to 7 * 160 = 1120 units. The tone lasts 160 ms * 8 units
    // per ms = 1280, so the packet after them is the first to reach the end.
    for (uint16_t i = 1; i < 8; ++i)
        rig.write(static_cast<uint16_t>(1000 + i), 0x12345678 + 160u * i);
    // The packet at 160 ms carries the end: E set, duration 1280 (0x0500),
    // still the first packet's timestamp, no marker.
    EXPECT_EQ((Bytes{0x80, 0x00, 0x03, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0x05,
                     0x8A, 0x05, 0x00}),
              rig.write(1008, 0x12345678 + 1280));
}

TEST(RFC2833HandlerSend, ToneBecomesPacketsUntilItsDurationThenThreeEnds) {
    struct Case {
        const char* label;
        char tone;
        int durationMs;
        int clockRate;
        uint32_t firstTimestamp;
        uint32_t step;  // audio packet interval in timestamp units
        uint8_t event;
        // Each value is the distance of the audio packet's timestamp from the event's first one.
        // It is taken modulo 2^32: in the wrap case 0xFFFFFF60 + 160 is 0, and the duration is
        // still 160.
        std::vector<uint16_t> durations;  // the packets before the end
        // The end falls on the first audio packet at or past the requested time, so it can be
        // late: 100 ms are 800 units, but with steps of 240 the end comes at 960. In the 10 s case
        // the next step would be 72000, which does not fit 16 bits, so the event ends there with
        // 65535.
        uint16_t endDuration;
    } cases[] = {
        {"digit, 160 ms, 20 ms audio",
         '5',
         160,
         8000,
         5000,
         160,
         5,
         {0, 160, 320, 480, 640, 800, 960, 1120},
         1280},
        {"'e' is '*', 30 ms audio", 'e', 100, 8000, 77, 240, 10, {0, 240, 480, 720}, 960},
        {"'F' is '#'", 'F', 40, 8000, 77, 160, 11, {0, 160}, 320},
        {"'d' is 'D'", 'd', 40, 8000, 77, 160, 15, {0, 160}, 320},
        {"first timestamp 0", '1', 40, 8000, 0, 160, 1, {0, 160}, 320},
        {"timestamps wrap", '2', 40, 8000, 0xFFFFFF60u, 160, 2, {0, 160}, 320},
        {"48 kHz event clock", '3', 60, 48000, 9, 960, 3, {0, 960, 1920}, 2880},
        {"flash of 0 ms: the first packet ends it", '!', 0, 8000, 42, 160, 16, {}, 0},
        {"longer than 16 bits of duration: cut",
         '7',
         10000,
         8000,
         3,
         8000,
         7,
         {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000},
         65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        // Converts milliseconds into timestamp units: 60 ms are 480 units at 8000 Hz but 2880 at
        // 48000 Hz.
        ASSERT_TRUE(rig.handler->setClockRate(c.clockRate));
        ASSERT_EQ(0, rig.handler->sendTone(c.tone, c.durationMs));
        EXPECT_TRUE(rig.handler->isSending());

        std::vector<Bytes> expected;
        for (size_t i = 0; i < c.durations.size(); ++i) {
            // All packets of an event carry the first one's timestamp while sequence numbers run
            // on; only the first has the marker.
            expected.push_back(eventPacket(i == 0, kAudioPt, static_cast<uint16_t>(7 + i),
                                           c.firstTimestamp, kSsrc, c.event, false, 10,
                                           c.durations[i]));
        }
        for (int i = 0; i < 3; ++i) {
            // Counting from the packets already expected keeps the sequence numbers unbroken. It
            // also gives the marker to the first end packet of the 0 ms flash, which has nothing
            // before it.
            const size_t index = expected.size();
            expected.push_back(eventPacket(index == 0, kAudioPt, static_cast<uint16_t>(7 + index),
                                           c.firstTimestamp, kSsrc, c.event, true, 10,
                                           c.endDuration));
        }
        std::vector<Bytes> sent;
        // The longest case needs 9 + 3 = 12 packets. The limit of 40 keeps an event that never
        // ends from hanging the test.
        for (uint32_t i = 0; i < 40; ++i) {
            Bytes packet = rig.write(static_cast<uint16_t>(7 + i), c.firstTimestamp + c.step * i);
            if (packet.size() != 16) {
                // Audio again, untouched.
                EXPECT_EQ(audioPacket(static_cast<uint16_t>(7 + i), c.firstTimestamp + c.step * i),
                          packet);
                break;
            }
            sent.push_back(packet);
        }
        EXPECT_EQ(expected, sent);
        // After the last end packet the send timer must be stopped as well, or it would fire later
        // with no event to drop.
        EXPECT_FALSE(rig.handler->isSending());
        EXPECT_FALSE(rig.sendTimer().isRunning());
    }
}

TEST(RFC2833HandlerSend, KeyDuringToneCutsItAndBurstsPlayInFull) {
    Rig rig;
    LogCapture log(RFC2833Handler::LOGGER_NAME, UniLogger::LEVEL_INFO);
    ASSERT_EQ(0, rig.handler->sendTone('1', 160));
    uint16_t sequence = 0;
    uint32_t timestamp = 8000;
    // The next audio interval's packet.
    auto next = [&]() {
        Bytes packet = rig.write(sequence++, timestamp);
        timestamp += 160;
        return packet;
    };
    // The next packet must be this event packet.
    auto expectNext = [&](bool marker, uint32_t start, uint8_t event, bool end, uint16_t duration) {
        const Bytes expected =
            eventPacket(marker, kAudioPt, sequence, start, kSsrc, event, end, 10, duration);
        EXPECT_EQ(expected, next()) << "sequence " << sequence - 1;
    };
    expectNext(true, 8000, 1, false, 0);
    next();
    next();
    // '2' pressed after 40 ms; '3' and '4' right behind it.
    ASSERT_EQ(0, rig.handler->sendTone('2', 160));
    ASSERT_EQ(0, rig.handler->sendTone('3', 40));
    ASSERT_EQ(0, rig.handler->sendTone('4', 40));
    // Packets with durations 0, 160 and 320 have gone out, so the cut takes effect at 480 instead
    // of 1280. The two repeats keep 480 although the audio timestamps go on, and '2' has to wait
    // for all three.
    for (int i = 0; i < 3; ++i) expectNext(false, 8000, 1, true, 480);
    // '2' starts on the next packet, with that packet's timestamp, and plays
    // its full 160 ms although more keys wait.
    const uint32_t start2 = timestamp;
    expectNext(true, start2, 2, false, 0);
    // Durations 160 to 1120. '3' and '4' were queued before '2' began, so they do not cut it; a
    // cut comes from a key pressed while a tone is already playing.
    for (int i = 1; i < 8; ++i) next();
    for (int i = 0; i < 3; ++i) expectNext(false, start2, 2, true, 1280);
    // 40 ms are 320 units: packets at 0 and 160, then the end. Each key takes the timestamp of the
    // interval right after the previous key's last repeat, so no audio goes out between keys.
    for (uint8_t event : {3, 4}) {
        const uint32_t start = timestamp;
        expectNext(true, start, event, false, 0);
        expectNext(false, start, event, false, 160);
        for (int i = 0; i < 3; ++i) expectNext(false, start, event, true, 320);
    }
    EXPECT_FALSE(rig.handler->isSending());
    EXPECT_EQ(kCapacity, next().size());
    EXPECT_EQ(1, log.count("RFC28333: Sending packet. Event 1 [begin=1; end=0; timestamp=8000; "
                           "duration=0]",
                           UniLogger::LEVEL_INFO));
}

TEST(RFC2833HandlerSend, RefusedTonesQueueNothing) {
    Rig rig;
    LogCapture log(RFC2833Handler::LOGGER_NAME, UniLogger::LEVEL_INFO);
    // 'G' and 'g' lie just past 'F', the last letter that is still translated. The zero character
    // must be refused too and not be mistaken for the end of a string.
    for (char tone : {'x', 'G', 'g', '+', ' ', '\0'}) {
        EXPECT_EQ(-1, rig.handler->sendTone(tone, 160)) << int(tone);
    }
    EXPECT_EQ(1, log.count("RFC28333: Unsupported tone character to be sent [x].",
                           UniLogger::LEVEL_ERROR));
    EXPECT_EQ(6, log.count("Unsupported tone character", UniLogger::LEVEL_ERROR));
    // A negative duration is refused, whereas 0 is valid and sends just the end packets.
    EXPECT_EQ(-1, rig.handler->sendTone('1', -1));
    EXPECT_FALSE(rig.handler->isSending());
    EXPECT_EQ(kCapacity, rig.write(1, 160).size());

    // The queue is bounded; what was queued still plays.
    for (int i = 0; i < RFC2833Handler::MAX_QUEUED_TONES; ++i) {
        ASSERT_EQ(0, rig.handler->sendTone('9', 40));
    }
    EXPECT_EQ(-1, rig.handler->sendTone('9', 40));
    EXPECT_EQ(16u, rig.write(2, 320).size());
    EXPECT_FALSE(rig.handler->setClockRate(0));
    EXPECT_FALSE(rig.handler->setClockRate(RFC2833Handler::MAX_CLOCK_RATE + 1));
    // Rejected rates leave the default of 8000 in force.
    EXPECT_EQ(8000, rig.handler->getClockRate());
}

TEST(RFC2833HandlerSend, ShortOrOddBuffers) {
    Rig rig;
    LogCapture log(RFC2833Handler::LOGGER_NAME, UniLogger::LEVEL_INFO);
    ASSERT_EQ(0, rig.handler->sendTone('6', 160));
    Bytes packet = audioPacket(3, 400);
    // An event packet needs 12 header and 4 payload bytes, so a buffer of 15 is one too short.
    EXPECT_EQ(-1, rig.handler->writePacket(packet.data(), 15));
    EXPECT_EQ(1, log.count("RTP buffer is too short for write an RFC2833 packet.",
                           UniLogger::LEVEL_ERROR));
    Bytes garbage(32, 0x00);  // version 0
    EXPECT_EQ(-1, rig.handler->writePacket(garbage.data(), 32));
    // Neither failure uses up the tone: it is still waiting, and the next valid packet starts it
    // with the marker set.
    EXPECT_TRUE(rig.handler->isSending());

    // The event starts with the next good packet. An audio packet with
    // CSRCs, an extension and padding still becomes a plain 16-byte packet.
    Bytes odd(64, 0x00);
    // Version 2 with padding, extension and two CSRCs. The CSRCs fill bytes 12 to 19, which puts
    // the extension header at byte 20 and its one word at 24 to 27.
    odd[0] = 0x80 | 0x20 | 0x10 | 0x02;
    odd[1] = kAudioPt;
    odd[3] = 4;
    odd[6] = 0x01;  // timestamp 0x190 = 400
    odd[7] = 0x90;
    odd[8] = 0x11;
    odd[9] = 0x22;
    odd[10] = 0x33;
    odd[11] = 0x44;
    odd[20] = 0xBE;  // extension profile 0xBEDE, one word
    odd[21] = 0xDE;
    odd[23] = 0x01;
    odd[63] = 4;  // padding count
    // The expected packet starts with 0x80, so the three flags must be cleared along with the data
    // they announce. Otherwise a receiver would look for CSRCs, an extension and padding inside
    // the 4-byte payload.
    ASSERT_EQ(16, rig.handler->writePacket(odd.data(), static_cast<unsigned>(odd.size())));
    odd.resize(16);
    EXPECT_EQ(eventPacket(true, kAudioPt, 4, 400, kSsrc, 6, false, 10, 0), odd);
}

TEST(RFC2833HandlerSend, NoAudioForToneAndSlackDropsEventWithoutEnd) {
    Rig rig;
    ASSERT_EQ(0, rig.handler->sendTone('5', 160));
    EXPECT_EQ(16u, rig.write(1, 1000).size());
    // The tone's 160 ms plus 60 ms of slack. The timer is the way out when the audio packets that
    // would carry the event on stop coming.
    EXPECT_EQ(220, rig.sendTimer().getPeriod());
    ASSERT_EQ(0, rig.handler->sendTone('6', 160));  // waits behind '5'
    // One millisecond short of the limit nothing may happen yet; the following step reaches 220
    // exactly.
    rig.advance(219);
    EXPECT_TRUE(rig.sendTimer().isRunning());
    rig.advance(1);
    EXPECT_FALSE(rig.sendTimer().isRunning());
    // '5' is gone without an end packet; '6' starts with the next audio packet.
    EXPECT_TRUE(rig.handler->isSending());
    EXPECT_EQ(eventPacket(true, kAudioPt, 2, 2760, kSsrc, 6, false, 10, 0), rig.write(2, 2760));

    // Audio stopping during the end repeats: they are given up too.
    for (uint16_t i = 1; i <= 8; ++i) rig.write(static_cast<uint16_t>(2 + i), 2760 + 160u * i);
    EXPECT_TRUE(rig.handler->isSending());
    rig.advance(RFC2833Handler::END_REPEAT_TIMEOUT_MS);
    EXPECT_FALSE(rig.handler->isSending());
    EXPECT_EQ(kCapacity, rig.write(20, 9000).size());
}

// --- receiving -------------------------------------------------------------------

TEST(RFC2833HandlerReceive, EachKeyToldOnceWhateverTheNetworkDoes) {
    // p: a packet (event, E, timestamp, ssrc); wait: the clock moves that far.
    struct Step {
        // For a wait the timestamp field holds the milliseconds, which the loop passes to
        // advance().
        int event;  // -1: wait
        bool end;
        uint32_t timestamp;
        uint32_t ssrc;
    };
    auto p = [](int event, bool end, uint32_t timestamp, uint32_t ssrc = kSsrc) {
        return Step{event, end, timestamp, ssrc};
    };
    auto wait = [](uint32_t ms) { return Step{-1, false, ms, 0}; };
    // An event is known by its source and timestamp, not by its key. A packet slightly behind the
    // newest event is late and dropped (1000 after 2000), while a jump far back is a new event
    // (1000 after 9000000). Going from 0xFFFFFF00 to 0x80 is a step forward of 384 across the
    // wrap. A new source is not compared with the old one's timestamps.
    struct Case {
        const char* label;
        std::vector<Step> steps;
        std::string told;
        // An event is closed by its first end packet, by the timeout or by the start of a newer
        // event. The number is therefore that of the keys told, less one if an event is still
        // open: "57" has one end and 7 is still being received.
        int ends;
        // The repeats of an end packet count here as well, since the event is closed by then.
        // Three ends in order give 2, four give 3.
        int outOfOrder;
        bool receivingAfter;
    } cases[] = {
        {"in order, three ends",
         {p(5, false, 1000), p(5, false, 1000), p(5, true, 1000), p(5, true, 1000),
          p(5, true, 1000)},
         "5",
         1,
         2,
         false},
        {"every packet twice",
         {p(5, false, 1000), p(5, false, 1000), p(5, true, 1000), p(5, true, 1000),
          p(5, true, 1000), p(5, true, 1000)},
         "5",
         1,
         3,
         false},
        {"end overtakes a continuation",
         {p(5, false, 1000), p(5, true, 1000), p(5, false, 1000), p(5, true, 1000)},
         "5",
         1,
         2,
         false},
        {"late end of the last key while the next runs",
         {p(1, false, 1000), p(1, true, 1000), p(2, false, 2000), p(1, true, 1000),
          p(2, true, 2000)},
         "12",
         2,
         1,
         false},
        {"late packet of an earlier key when idle",
         {p(1, true, 1000), p(2, true, 2000), p(1, false, 1000), p(1, true, 1000)},
         "12",
         2,
         2,
         false},
        {"first packets lost", {p(8, false, 3000), p(8, true, 3000)}, "8", 1, 0, false},
        {"every end lost: 150 ms end it, late ones are dropped",
         {p(5, false, 1000), wait(149), p(5, false, 1000), wait(149), wait(1), p(5, false, 1000)},
         "5",
         1,
         1,
         false},
        {"same key again with every end of the first lost",
         {p(5, false, 1000), p(5, false, 1000), p(5, false, 2600), p(5, true, 2600)},
         "55",
         2,
         0,
         false},
        {"5 then 7 without an end", {p(5, false, 1000), p(7, false, 2000)}, "57", 1, 0, true},
        {"timestamp 0", {p(3, false, 0), p(3, true, 0), p(3, true, 0)}, "3", 1, 1, false},
        {"new source starts its timestamps anew",
         {p(4, true, 5000, 0xAAAA), p(4, false, 1000, 0xBBBB), p(4, true, 1000, 0xBBBB)},
         "44",
         2,
         0,
         false},
        {"timestamps jump far back",
         {p(4, true, 9000000), p(4, true, 1000), p(6, true, 500)},
         "44",
         2,
         1,
         false},
        {"timestamps wrap", {p(9, true, 0xFFFFFF00u), p(9, true, 0x80)}, "99", 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        LogCapture log(RFC2833Handler::LOGGER_NAME, UniLogger::LEVEL_INFO);
        for (const Step& step : c.steps) {
            if (step.event < 0) {
                // In the case with every end lost, the packet after the first 149 ms restarts the
                // 150 ms, so the event survives the second 149 ms and ends with the last 1 ms.
                rig.advance(step.timestamp);
                continue;
            }
            // Late and repeated packets also return 0. They are normal on a network; -1 is kept
            // for packets that cannot be used at all.
            EXPECT_EQ(0, rig.receive(static_cast<uint8_t>(step.event), step.end, step.timestamp,
                                     step.ssrc));
        }
        EXPECT_EQ(c.told, rig.listener.text());
        EXPECT_EQ(0, rig.listener.otherModes());
        EXPECT_EQ(c.ends,
                  log.count("RFC28333: END OF INCOMING USER INPUT.", UniLogger::LEVEL_INFO));
        EXPECT_EQ(c.outOfOrder, log.count("RFC28333: Ignoring incoming packet. Detected out of "
                                          "order packet",
                                          UniLogger::LEVEL_WARN));
        // One detection line per character told, so the log cannot claim a key that the listener
        // did not get.
        EXPECT_EQ(static_cast<int>(c.told.size()),
                  log.count("RFC28333: DETECTED INCOMING USER INPUT", UniLogger::LEVEL_INFO));
        EXPECT_EQ(c.receivingAfter, rig.handler->isReceiving());
    }
}

TEST(RFC2833HandlerReceive, TimerRestartsWithEachPacketOfTheEvent) {
    Rig rig;
    ASSERT_EQ(0, rig.receive(5, false, 1000));
    // 400 ms pass in all, well over the 150 ms limit, but no gap is longer than 100 ms. If the
    // timer ran from the first packet only, a long key press would end early and its later packets
    // would be dropped.
    for (int i = 0; i < 4; ++i) {
        rig.advance(100);
        ASSERT_EQ(0, rig.receive(5, false, 1000));
    }
    EXPECT_TRUE(rig.handler->isReceiving());
    EXPECT_EQ(150, rig.recvTimer().getPeriod());
    rig.advance(149);
    EXPECT_TRUE(rig.handler->isReceiving());
    rig.advance(1);
    EXPECT_FALSE(rig.handler->isReceiving());
    EXPECT_EQ("5", rig.listener.text());
}

TEST(RFC2833HandlerReceive, RefusedPacketsChangeNothing) {
    Rig rig;
    LogCapture log(RFC2833Handler::LOGGER_NAME, UniLogger::LEVEL_INFO);
    // 17 is the first number past the last supported event, 16.
    EXPECT_EQ(-1, rig.receive(17, false, 1000));
    EXPECT_EQ(1, log.count("RFC28333: Ignoring incoming packet. Unsupported event [event=17]",
                           UniLogger::LEVEL_ERROR));
    // The field is an attenuation, so larger is quieter. 56 is refused here and 55 is accepted at
    // the end of the test, which fixes the limit between the two.
    EXPECT_EQ(-1, rig.receive(3, false, 1000, kSsrc, 63));
    EXPECT_EQ(-1, rig.receive(3, false, 1000, kSsrc, 56));
    EXPECT_EQ(1, log.count("RFC28333: Ignoring incoming packet. Volume too low [volume=63]",
                           UniLogger::LEVEL_ERROR));

    // 16 bytes, the smallest complete event packet. Each case below spoils one thing in a copy of
    // it.
    Bytes good = eventPacket(true, kEventPt, 1, 1000, kSsrc, 3, false, 10, 0);
    struct Case {
        const char* label;
        Bytes packet;
    } cases[] = {
        {"three payload bytes", Bytes(good.begin(), good.end() - 1)},
        {"header only", Bytes(good.begin(), good.begin() + 12)},
        {"version 1",
         [&] {
             Bytes b = good;
             // The version is in the top two bits, so 0x40 is version 1.
             b[0] = 0x40;
             return b;
         }()},
        {"CSRC list past the end",
         [&] {
             Bytes b = good;
             // Four CSRCs take 16 bytes, so the header would end at byte 28 of a 16-byte packet.
             b[0] = 0x84;
             return b;
         }()},
        {"padding leaves 3 bytes",
         [&] {
             Bytes b = good;
             b[0] = 0xA0;
             b.push_back(0);
             // The last byte is the padding count: 17 bytes less 2 of padding and 12 of header
             // leave 3, one fewer than a payload needs.
             b[16] = 2;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1,
                  rig.handler->onRtpPacket(c.packet.data(), static_cast<unsigned>(c.packet.size())))
            << c.label;
    }
    EXPECT_EQ(-1, rig.handler->onRtpPacket(nullptr, 16));
    EXPECT_EQ("", rig.listener.text());
    EXPECT_FALSE(rig.handler->isReceiving());

    // The same packet whole (volume 55 is still loud enough) is taken.
    Bytes quiet = good;
    // Byte 13 holds end flag and volume. The timestamp is still the 1000 of the refused packets,
    // so this also shows that they left nothing behind that would make the packet look late.
    quiet[13] = 55;
    EXPECT_EQ(0, rig.handler->onRtpPacket(quiet.data(), static_cast<unsigned>(quiet.size())));
    EXPECT_EQ("3", rig.listener.text());
}

// The process's timer thread behind both timers (no factory given): an event
// whose audio stops is dropped, a received one without an end ends.
TEST(RFC2833TimerThreads, ProcessTimersEndBothSides) {
    Recorder listener;
    // Real time passes here, so the timeouts run on another thread and the test has to poll for
    // their effect.
    RFC2833Handler* handler = new RFC2833Handler(&listener);
    ASSERT_EQ(0, handler->sendTone('4', 40));
    Bytes packet = audioPacket(1, 1000);
    // This packet starts the event and its timer. No further audio follows, so only the timer can
    // clear the sending state.
    ASSERT_EQ(16, handler->writePacket(packet.data(), static_cast<unsigned>(packet.size())));
    const Bytes received = eventPacket(true, kEventPt, 1, 1000, kSsrc, 9, false, 10, 0);
    // No end packet follows either, so the receiving side also depends on its timer.
    ASSERT_EQ(0, handler->onRtpPacket(received.data(), static_cast<unsigned>(received.size())));
    EXPECT_TRUE(handler->isSending());
    EXPECT_TRUE(handler->isReceiving());
    EXPECT_TRUE(
        test_wait::waitFor([&] { return !handler->isSending() && !handler->isReceiving(); }));
    EXPECT_EQ("9", listener.text());
    handler->release();
}

TEST(RFC2833TimerThreads, AFiringDuringDestructionStillFindsItsTimer) {
    FiringAtDestructionTimers timers;
    Recorder listener;
    RFC2833Handler* handler = new RFC2833Handler(&listener, nullptr, &timers);
    // Nothing was sent or received, so a firing during the release has no event to act on. The
    // test expects two firings and no report to the listener. The timers and the listener were
    // declared first, so they are still there.
    handler->release();
    EXPECT_EQ(timers.fired, 2);
    EXPECT_EQ("", listener.text());
}

// --- dissected by tshark ----------------------------------------------------------

TEST(RFC2833Tshark, ReadsTheFieldsWeSend) {
    if (!tshark::available()) GTEST_SKIP() << "tshark is not installed";
    Rig rig;
    ASSERT_EQ(0, rig.handler->sendTone('#', 40));
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string path = folder.file("events.pcap");
    PcapWriter pcap(path);
    // 40 ms give packets at 0 and 160 and then the end at 320 three times, five in all with no
    // audio among them.
    for (uint16_t i = 0; i < 5; ++i) {
        Bytes packet = rig.write(i, 320 + 160u * i);
        ASSERT_EQ(16u, packet.size());
        // Replaces the audio type with the one tshark is told to read as telephone events, and
        // keeps the marker in the top bit.
        packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | kEventPt);
        ASSERT_TRUE(pcap.addUdp(5004, 5006, packet.data(), static_cast<int>(packet.size())));
    }
    // The capture has to be closed before tshark opens it, so that all packets are in the file.
    ASSERT_TRUE(pcap.close());
    const std::string fields =
        tshark::run("-r " + path +
                    " -d udp.port==5006,rtp -d rtp.pt==101,rtpevent -T fields -E separator=/s"
                    " -e rtp.marker -e rtp.timestamp -e rtpevent.event_id -e rtpevent.end_of_event"
                    " -e rtpevent.reserved -e rtpevent.volume -e rtpevent.duration");
    // Columns: marker, timestamp, event, end flag, reserved bit, volume, duration. The timestamp
    // stays at 320 while the duration grows.
    EXPECT_EQ(
        "1 320 11 0 0 10 0\n"
        "0 320 11 0 0 10 160\n"
        "0 320 11 1 0 10 320\n"
        "0 320 11 1 0 10 320\n"
        "0 320 11 1 0 10 320\n",
        fields);
}

// --- two RTP sessions on 127.0.0.1 -------------------------------------------------

DSocketAddr loopback(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

// One side of a call's audio: its session and its handler, which gets every
// received packet of the telephone-event payload type.
class AudioSide : public RtpSessionListener {
public:
    explicit AudioSide(RtpEndpoint* endpoint)
        : session(static_cast<RtpSessionDSocket*>(endpoint->openSession("AUDIO"))),
          timers_(clock_),
          handler_(new RFC2833Handler(&listener, nullptr, &timers_)) {
        // Set in the body, when handler_ already exists, because onRtpPacket() uses it as soon as
        // a packet comes in.
        if (session != nullptr) session->setListener(this);
    }
    ~AudioSide() override {
        // The session goes before the handler, since a packet delivered in between would reach a
        // released handler. It is null when openSession() failed, in which case there is nothing
        // to close.
        if (session != nullptr) {
            session->close();
            session->release();
        }
        handler_->release();
    }

    int localPort(int protocol) {
        DSocketAddr address;
        session->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_DST, protocol,
                            RtpSession::CTX_CURRENT, address);
        return address.getPort();
    }
    // Reads the other side's local ports, so both sessions must be open before either is pointed
    // at the other. RTP and RTCP each need their own remote address.
    bool pointAt(AudioSide& other) {
        return session->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                   RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING,
                                   loopback(other.localPort(RtpSession::PROTO_RTP))) &&
               session->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL,
                                   RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING,
                                   loopback(other.localPort(RtpSession::PROTO_RTCP)));
    }

    // The audio send path for count intervals of 20 ms: each packet goes
    // through the handler, an event packet with the telephone-event type.
    // The number of event packets sent.
    int sendAudio(int count) {
        int events = 0;
        for (int i = 0; i < count; ++i) {
            // The SSRC field is written as 0 in this send path, unlike in the other tests.
            Bytes bytes = audioPacket(sequence_, timestamp_, 0);
            ++sequence_;
            timestamp_ += 160;
            const int length =
                handler_->writePacket(bytes.data(), static_cast<unsigned>(bytes.size()));
            if (length < 0) return -1;
            if (length > 0) {
                // Written after writePacket(), which takes the payload type from the audio packet.
                // The mask keeps the marker that the handler may have set.
                bytes[1] = static_cast<uint8_t>((bytes[1] & 0x80) | kEventPt);
                ++events;
            }
            PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
            // The buffer is still 172 bytes long, so the length is cut to 16 before decode().
            // Otherwise the old audio bytes would count as event payload.
            packet.setLength(length > 0 ? length : static_cast<int>(bytes.size()));
            if (packet.decode() < 0) return -1;
            // Sending is retried until the session accepts the packet. A lost packet would upset
            // the exact counts in the test.
            if (!test_wait::waitFor(
                    [&] { return session->sendRtpPacket(packet) == RtpSession::ERROR_NO_ERROR; })) {
                return -1;
            }
        }
        return events;
    }

    void onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) override {
        if (packet.getPayloadType() == kEventPt) {
            // Counts packets the handler accepted, not keys. The repeated end packets return 0 and
            // are included.
            if (handler_->onRtpPacket(packet) == 0) ++eventsTaken;
        } else {
            ++audioReceived;
        }
    }
    void onRtcpPacket(RtpSession*, PacketRtcp&, uint32_t) override {}
    void onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) override {}
    void onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) override {}

    RFC2833Handler& handler() { return *handler_; }

    Recorder listener;
    // Atomic because the test polls these two while packets may still be arriving.
    std::atomic<int> eventsTaken{0};
    std::atomic<int> audioReceived{0};
    RtpSessionDSocket* session;

private:
    ManualClock clock_;  // never moved: no event ends by time in this test
    medium_test::ManualRetryTimerFactory timers_;
    RFC2833Handler* handler_;
    uint16_t sequence_ = 100;
    uint32_t timestamp_ = 16000;
};

TEST(RFC2833LoopbackThreads, OneKeyEachWayReachesTheOtherListenerOnce) {
    const loopback_test::LoopbackPortRange ports = loopback_test::freeLoopbackRange(10);
    ASSERT_TRUE(ports.found());
    RtpEndpointDSocket* endpoint =
        new RtpEndpointDSocket(loopback(0), ports.first, ports.last, 0, 1, 1, loopback(0));
    {
        // Both sides live in an inner scope so that their sessions are closed and released before
        // the endpoint is.
        AudioSide a(endpoint);
        AudioSide b(endpoint);
        ASSERT_NE(nullptr, a.session);
        ASSERT_NE(nullptr, b.session);
        ASSERT_TRUE(a.pointAt(b));
        ASSERT_TRUE(b.pointAt(a));

        ASSERT_EQ(0, a.handler().sendTone('1', 160));
        ASSERT_EQ(0, b.handler().sendTone('#', 100));
        // 160 ms: 8 packets (0 .. 1120), the end at 1280 and two repeats;
        // then audio again.
        EXPECT_EQ(11, a.sendAudio(13));
        // 100 ms: 5 packets (0 .. 640), the end at 800 and two repeats.
        EXPECT_EQ(8, b.sendAudio(10));

        EXPECT_TRUE(test_wait::waitFor([&] {
            // Of 13 intervals 11 carry events and 2 audio; of 10 it is 8 and 2. Waiting for all
            // four counts means the checks below run after the last repeat, when a second report
            // of the same key would already have shown.
            return b.eventsTaken.load() == 11 && a.eventsTaken.load() == 8 &&
                   b.audioReceived.load() == 2 && a.audioReceived.load() == 2;
        }));
        EXPECT_EQ("1", b.listener.text());
        EXPECT_EQ("#", a.listener.text());
        // The manual clock never moves, so the received events can only have been closed by their
        // end packets.
        EXPECT_FALSE(a.handler().isReceiving());
        EXPECT_FALSE(b.handler().isReceiving());
    }
    endpoint->release();
}

}  // namespace
