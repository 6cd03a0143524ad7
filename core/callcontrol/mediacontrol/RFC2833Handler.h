#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "base/object/ReferencedObject.h"
#include "base/thread/UniMutex.h"

class PacketRtp;
class RFC2833Listener;
class TlcRetryTimer;
class TlcRetryTimerFactory;
class UniLogger;
struct RFC2833Payload;
struct RtpHeader;

// DTMF tones of one call as telephone-event packets (RFC 4733, payload in
// RFC2833Payload.h) in the call's audio RTP stream.
//
// Sending: sendTone() queues a tone; the audio medium handler then hands every
// outgoing audio packet to writePacket(), which, while an event is on, turns
// it into a 16-byte event packet (the caller sets the negotiated
// telephone-event payload type and sends it instead of the audio). So the
// audio packet interval sets the event's packet rate:
//
//   packet        marker  RTP timestamp     E  duration
//   first         1       start             0  0
//   each next     0       start             0  now - start
//   end (x3)      0       start             1  the duration reached
//
// An event ends when its duration is reached, or with the next packet when
// another tone is queued while it runs (a key pressed during a tone cuts it
// short). Its end packet goes out three times, on three audio intervals, so
// that one lost packet does not lose the end; the next queued tone starts on
// the packet after the last of them, with that packet's timestamp. Tones
// queued before an event starts play one after the other, each in full. If
// no audio packet goes out for the tone's length plus 60 ms (send timer), the
// event is dropped without an end packet; queued tones stay queued.
//
// Receiving: onRtpPacket() takes each received packet of the telephone-event
// payload type. An event is told to the listener once, on its first packet
// that arrives; it ends on a packet with the E bit or after 150 ms without a
// packet of it (receive timer). An event is known by its RTP timestamp, so a
// repeated or late packet of an event that was told already (same or older
// timestamp) is dropped, while the same key pressed again (newer timestamp)
// is told again even when every end packet of the first press was lost.
//
// Durations count in units of the telephone-event clock, 8 kHz unless the
// medium handler sets the negotiated rate.
//
// Threads: sendTone on the caller's thread, writePacket on the audio send
// path, onRtpPacket on the RTP receive path, the timers on the timer thread.
// The send mutex guards the send side, the receive mutex the receive side; no
// operation holds both. The listener is called with the receive mutex held.
class RFC2833Handler : public ReferencedObject {
public:
    static constexpr const char* LOGGER_NAME = "libquenbitrtp.RFC2833Handler";
    static constexpr const char* SEND_TIMER_NAME = "RFC2833 Send Timer";
    static constexpr const char* RECV_TIMER_NAME = "RFC2833 Recv Timer";

    // Length of every event packet: the fixed RTP header and the payload.
    static constexpr int EVENT_PACKET_SIZE = 16;
    // Volume of the tones we send (-10 dBm0).
    static constexpr uint8_t SEND_VOLUME = 10;
    // Received tones at this level (-56 dBm0) or quieter are refused.
    static constexpr uint8_t MIN_REFUSED_VOLUME = 56;
    // How often the end packet of an event goes out.
    static constexpr int END_PACKET_COUNT = 3;
    // The length the call handler gives every dialled key.
    static constexpr int DEFAULT_TONE_DURATION_MS = 160;
    static constexpr int DEFAULT_CLOCK_RATE = 8000;
    static constexpr int MAX_CLOCK_RATE = 96000;
    // The send timer's slack beyond the tone's length.
    static constexpr int SEND_TIMER_SLACK_MS = 60;
    // How long the end retransmissions may wait for audio packets.
    static constexpr int END_REPEAT_TIMEOUT_MS = 200;
    static constexpr int RECV_TIMEOUT_MS = 150;
    // Tones waiting to be sent; sendTone refuses more.
    static constexpr int MAX_QUEUED_TONES = 64;
    // A received packet whose timestamp lies up to this many units before the
    // last told event's belongs to an earlier event (10 s at 48 kHz); farther
    // back, the far end's timestamps jumped and it is a new event.
    static constexpr uint32_t MAX_LATE_UNITS = 480000;

    // listener: not owned, may be null. logger: null for LOGGER_NAME. timers:
    // null for the process's timer thread.
    explicit RFC2833Handler(RFC2833Listener* listener, UniLogger* logger = nullptr,
                            TlcRetryTimerFactory* timers = nullptr);
    // Stops both timers and waits for a timer action in progress.
    ~RFC2833Handler() override;

    RFC2833Handler(const RFC2833Handler&) = delete;
    RFC2833Handler& operator=(const RFC2833Handler&) = delete;

    // Queues a tone of durationMs (0 or more; longer than the 16-bit duration
    // field holds is cut to that). "E"/"e" map to "*", "F"/"f" to "#",
    // "a".."d" to "A".."D". 0, or -1 (nothing queued) for an unsupported
    // character, a negative duration or a full queue.
    int sendTone(char tone, int durationMs);
    // A tone queued or an event being sent: the audio medium handler reads no
    // captured audio meanwhile.
    bool isSending() const;
    // Turns the outgoing RTP packet in packet (header written: sequence number,
    // timestamp of this audio interval, SSRC) into an event packet while an
    // event is on: EVENT_PACKET_SIZE, 0 when no event is on (the packet goes
    // out unchanged), -1 when the header cannot be read or capacity is below
    // EVENT_PACKET_SIZE (the event waits for the next packet).
    int writePacket(uint8_t* packet, unsigned capacity);

    // A received RTP packet of the telephone-event payload type: 0 when taken
    // (a duplicate or late packet too), -1 when refused (unreadable header,
    // payload under 4 bytes, unknown event, too quiet).
    int onRtpPacket(const uint8_t* packet, unsigned length);
    // The same for a packet whose header the session decoded already.
    int onRtpPacket(PacketRtp& packet);
    bool isReceiving() const;

    // Clock rate of the negotiated telephone-event format, in Hz; tone lengths
    // become durations in its units. False (kept) outside 1 .. MAX_CLOCK_RATE.
    bool setClockRate(int hz);
    int getClockRate() const;

    // 1 "OOB", 2 "IB", anything else "?".
    static const char* inputModeName(int mode);

private:
    enum class SendPhase { IDLE, SENDING, END_REPEATS };
    struct Tone {
        uint8_t event;
        int durationMs;
    };

    // Under sendMutex_.
    void beginNextTone();
    void finishEvent();
    void restartSendTimer(int periodMs);
    void onSendTimer();

    // Under recvMutex_.
    int takeEvent(const RtpHeader& header, const RFC2833Payload& payload);
    void detect(uint8_t event, const RtpHeader& header);
    void endReceived();
    void onRecvTimer();

    UniLogger* logger_;
    RFC2833Listener* listener_;

    // Send side, under sendMutex_.
    mutable UniMutex sendMutex_;
    SendPhase phase_ = SendPhase::IDLE;
    uint8_t currentEvent_ = 0;
    bool startTaken_ = false;  // startTimestamp_ holds the first packet's timestamp
    uint32_t startTimestamp_ = 0;
    uint32_t maxDuration_ = 0;  // units of the clock rate
    uint16_t endDuration_ = 0;  // carried by the end packets
    int endPacketsLeft_ = 0;
    bool endRequested_ = false;
    std::deque<Tone> queued_;
    int clockRate_ = DEFAULT_CLOCK_RATE;
    std::unique_ptr<TlcRetryTimer> sendTimer_;

    // Receive side, under recvMutex_.
    mutable UniMutex recvMutex_;
    bool receiving_ = false;
    uint8_t receivedEvent_ = 0;
    bool haveLast_ = false;  // lastTimestamp_ and lastSsrc_ are set
    uint32_t lastTimestamp_ = 0;
    uint32_t lastSsrc_ = 0;
    std::unique_ptr<TlcRetryTimer> recvTimer_;
};
