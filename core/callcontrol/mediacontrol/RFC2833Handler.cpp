#include "callcontrol/mediacontrol/RFC2833Handler.h"

#include <climits>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/mediacontrol/RFC2833Payload.h"
#include "callcontrol/mediacontrol/detail/MediaControlRtp.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpHeader.h"

namespace {

constexpr uint32_t MAX_DURATION_UNITS = 0xFFFF;

// The tone character sendTone accepts for a dialled one: the keypad's
// alternative names of "*" and "#", and lower-case letters.
char canonicalTone(char tone) {
    switch (tone) {
        case 'E':
        case 'e':
            return '*';
        case 'F':
        case 'f':
            return '#';
        case 'a':
        case 'b':
        case 'c':
        case 'd':
            return static_cast<char>(tone - 'a' + 'A');
        default:
            return tone;
    }
}

// Whether timestamp a lies before b by at most window units (on the 32-bit
// circle of RTP timestamps).
bool isEarlierWithin(uint32_t a, uint32_t b, uint32_t window) {
    const uint32_t back = b - a;
    return back != 0 && back <= window;
}

}  // namespace

RFC2833Handler::RFC2833Handler(RFC2833Listener* listener, UniLogger* logger,
                               TlcRetryTimerFactory* timers)
    : logger_(logger != nullptr ? logger : UniLogger::getLogger(LOGGER_NAME)), listener_(listener) {
    TlcRetryTimerFactory* factory = timers != nullptr ? timers : TlcRetryTimerFactory::system();
    // Created stopped; each start gives its own period.
    sendTimer_ =
        factory->create(UniStr(SEND_TIMER_NAME), SEND_TIMER_SLACK_MS, [this]() { onSendTimer(); });
    recvTimer_ =
        factory->create(UniStr(RECV_TIMER_NAME), RECV_TIMEOUT_MS, [this]() { onRecvTimer(); });
}

RFC2833Handler::~RFC2833Handler() {
    // An action in progress may be waiting for one of our mutexes: neither is
    // held here.
    if (sendTimer_) sendTimer_->stop();
    if (recvTimer_) recvTimer_->stop();
    destroyRetryTimerWhileNamed(sendTimer_);
    destroyRetryTimerWhileNamed(recvTimer_);
}

const char* RFC2833Handler::inputModeName(int mode) {
    switch (mode) {
        case RFC2833Listener::MODE_OUT_OF_BAND:
            return "OOB";
        case RFC2833Listener::MODE_IN_BAND:
            return "IB";
        default:
            return "?";
    }
}

bool RFC2833Handler::setClockRate(int hz) {
    if (hz <= 0 || hz > MAX_CLOCK_RATE) {
        logger_->error("RFC28333: Unsupported telephone-event clock rate [%d].", hz);
        return false;
    }
    std::lock_guard<UniMutex> guard(sendMutex_);
    clockRate_ = hz;
    return true;
}

int RFC2833Handler::getClockRate() const {
    std::lock_guard<UniMutex> guard(sendMutex_);
    return clockRate_;
}

// --- sending ----------------------------------------------------------------------

int RFC2833Handler::sendTone(char tone, int durationMs) {
    const int event = RFC2833Payload::eventOfCharacter(canonicalTone(tone));
    if (event < 0) {
        logger_->error("RFC28333: Unsupported tone character to be sent [%c].", tone);
        return -1;
    }
    if (durationMs < 0) {
        logger_->error("RFC28333: Invalid tone duration to be sent [%d ms].", durationMs);
        return -1;
    }
    std::lock_guard<UniMutex> guard(sendMutex_);
    if (static_cast<int>(queued_.size()) >= MAX_QUEUED_TONES) {
        logger_->error("RFC28333: Too many tones waiting to be sent [%d]. Tone [%c] dropped.",
                       MAX_QUEUED_TONES, tone);
        return -1;
    }
    // A key pressed while a tone plays ends that tone with the next packet.
    if (phase_ == SendPhase::SENDING) endRequested_ = true;
    queued_.push_back(Tone{static_cast<uint8_t>(event), durationMs});
    return 0;
}

bool RFC2833Handler::isSending() const {
    std::lock_guard<UniMutex> guard(sendMutex_);
    return !queued_.empty() || phase_ != SendPhase::IDLE;
}

void RFC2833Handler::beginNextTone() {
    const Tone tone = queued_.front();
    queued_.pop_front();
    // The duration field holds 16 bits of clock units; a longer tone is cut.
    const int64_t units =
        static_cast<int64_t>(tone.durationMs) * clockRate_ / mediacontrol_detail::MS_PER_SECOND;
    maxDuration_ = units > MAX_DURATION_UNITS ? MAX_DURATION_UNITS : static_cast<uint32_t>(units);
    const int64_t playedMs =
        static_cast<int64_t>(maxDuration_) * mediacontrol_detail::MS_PER_SECOND / clockRate_;

    phase_ = SendPhase::SENDING;
    currentEvent_ = tone.event;
    startTaken_ = false;
    startTimestamp_ = 0;
    endDuration_ = 0;
    endPacketsLeft_ = 0;
    endRequested_ = false;
    restartSendTimer(static_cast<int>(playedMs) + SEND_TIMER_SLACK_MS);
}

void RFC2833Handler::finishEvent() {
    sendTimer_->stop();
    phase_ = SendPhase::IDLE;
    currentEvent_ = 0;
    startTaken_ = false;
    startTimestamp_ = 0;
    maxDuration_ = 0;
    endDuration_ = 0;
    endPacketsLeft_ = 0;
    endRequested_ = false;
}

void RFC2833Handler::restartSendTimer(int periodMs) {
    sendTimer_->stop();
    sendTimer_->start(periodMs);
}

int RFC2833Handler::writePacket(uint8_t* packet, unsigned capacity) {
    std::lock_guard<UniMutex> guard(sendMutex_);
    if (phase_ == SendPhase::IDLE && !queued_.empty()) beginNextTone();
    if (phase_ == SendPhase::IDLE) return 0;

    if (packet == nullptr || capacity < static_cast<unsigned>(EVENT_PACKET_SIZE)) {
        logger_->error("RTP buffer is too short for write an RFC2833 packet.");
        return -1;
    }
    const int size =
        capacity > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
    PacketRtp rtp(packet, size);
    if (rtp.decode() < 0 || rtp.getVersion() != mediacontrol_detail::RTP_VERSION) {
        logger_->error("RFC28333: Cannot read the RTP header of the packet to be sent.");
        return -1;
    }

    const uint32_t timestamp = rtp.getTimestamp();
    const bool first = !startTaken_;
    if (first) {
        startTimestamp_ = timestamp;
        startTaken_ = true;
    }
    uint16_t duration = 0;
    bool end = true;
    if (phase_ == SendPhase::SENDING) {
        // The time since the start on the 32-bit timestamp circle, so that a
        // jump of the audio clock ends the event instead of wrapping its duration.
        const uint32_t elapsed = timestamp - startTimestamp_;
        duration =
            static_cast<uint16_t>(elapsed > MAX_DURATION_UNITS ? MAX_DURATION_UNITS : elapsed);
        end = endRequested_ || elapsed >= maxDuration_;
        if (end) {
            phase_ = SendPhase::END_REPEATS;
            endDuration_ = duration;
            endPacketsLeft_ = END_PACKET_COUNT;
            endRequested_ = false;
            restartSendTimer(END_REPEAT_TIMEOUT_MS);
        }
    } else {
        duration = endDuration_;
    }

    logger_->info(
        "RFC28333: Sending packet. Event %d [begin=%d; end=%d; timestamp=%u; duration=%d]",
        currentEvent_, first ? 1 : 0, end ? 1 : 0, timestamp, duration);

    // A plain fixed header (whatever padding, extension or CSRCs the audio
    // packet had) and the payload: every packet of the event carries its
    // start timestamp; the marker tells the event's first packet.
    rtp.setPadding(false);
    rtp.setExtension(false);
    rtp.setExtensionLength(0);
    rtp.setCsrcCount(0);
    rtp.setMarker(first);
    rtp.setTimestamp(startTimestamp_);
    rtp.setLength(EVENT_PACKET_SIZE);
    RFC2833Payload payload;
    payload.event = currentEvent_;
    payload.end = end;
    payload.volume = SEND_VOLUME;
    payload.duration = duration;
    payload.encode(packet + PacketRtp::FIXED_HEADER_SIZE);
    rtp.encode();

    if (end && --endPacketsLeft_ <= 0) finishEvent();
    return EVENT_PACKET_SIZE;
}

void RFC2833Handler::onSendTimer() {
    std::lock_guard<UniMutex> guard(sendMutex_);
    // Started again after this expiry was due: it belongs to a later event.
    if (sendTimer_->isRunning() || phase_ == SendPhase::IDLE) return;
    logger_->warn("RFC28333: Event %d not finished in time (no audio packets). Dropped.",
                  currentEvent_);
    // Queued tones stay queued and start with the next audio packet.
    finishEvent();
}

// --- receiving --------------------------------------------------------------------

bool RFC2833Handler::isReceiving() const {
    std::lock_guard<UniMutex> guard(recvMutex_);
    return receiving_;
}

int RFC2833Handler::onRtpPacket(const uint8_t* packet, unsigned length) {
    if (packet == nullptr || length > static_cast<unsigned>(INT_MAX)) return -1;
    const int size = static_cast<int>(length);
    RtpHeader header;
    if (header.decode(packet, size) < 0 || header.version != mediacontrol_detail::RTP_VERSION) {
        return -1;
    }
    if (header.padding) header.readPaddingCount(packet, size);
    const int offset = header.headerLength() + header.extensionLength;
    const int payloadLength =
        header.payloadLength(size) - (header.padding ? header.paddingCount : 0);
    RFC2833Payload payload;
    if (offset > size || !payload.decode(packet + offset, payloadLength)) return -1;
    return takeEvent(header, payload);
}

int RFC2833Handler::onRtpPacket(PacketRtp& packet) {
    const RtpHeader& header = packet.getHeader();
    const int payloadLength =
        packet.getPayloadLength() - (header.padding ? header.paddingCount : 0);
    RFC2833Payload payload;
    if (!payload.decode(packet.getPayload(), payloadLength)) return -1;
    return takeEvent(header, payload);
}

int RFC2833Handler::takeEvent(const RtpHeader& header, const RFC2833Payload& payload) {
    logger_->info(
        "RFC28333: Incoming packet. Event %d [begin=%s; end=%d; timestamp=%u; duration=%d; "
        "volume=%d]",
        payload.event, header.marker ? "1" : "0", payload.end ? 1 : 0, header.timestamp,
        payload.duration, payload.volume);
    if (payload.event > RFC2833Payload::MAX_EVENT) {
        logger_->error("RFC28333: Ignoring incoming packet. Unsupported event [event=%d]",
                       payload.event);
        return -1;
    }
    if (payload.volume >= MIN_REFUSED_VOLUME) {
        logger_->error("RFC28333: Ignoring incoming packet. Volume too low [volume=%d]",
                       payload.volume);
        return -1;
    }

    std::lock_guard<UniMutex> guard(recvMutex_);
    // Another source: its timestamps have nothing to do with the last ones.
    if (haveLast_ && header.ssrc != lastSsrc_) {
        if (receiving_) endReceived();
        haveLast_ = false;
    }

    const bool running =
        receiving_ && payload.event == receivedEvent_ && header.timestamp == lastTimestamp_;
    if (running) {
        recvTimer_->stop();
        recvTimer_->start(RECV_TIMEOUT_MS);
    } else {
        // A repeated packet of an event that ended, or a late one of an
        // earlier event. (Another key with the running event's timestamp is
        // no repeat: it is taken as a new event.)
        const bool repeated = haveLast_ && header.timestamp == lastTimestamp_ && !receiving_;
        const bool late =
            haveLast_ && isEarlierWithin(header.timestamp, lastTimestamp_, MAX_LATE_UNITS);
        if (repeated || late) {
            logger_->warn(
                "RFC28333: Ignoring incoming packet. Detected out of order packet "
                "[curTimestamp=%u; lastTimestamp=%u]",
                header.timestamp, lastTimestamp_);
            return 0;
        }
        if (receiving_) endReceived();
        detect(payload.event, header);
    }

    if (receiving_ && payload.end && payload.event == receivedEvent_) endReceived();
    return 0;
}

void RFC2833Handler::detect(uint8_t event, const RtpHeader& header) {
    receiving_ = true;
    receivedEvent_ = event;
    recvTimer_->stop();
    recvTimer_->start(RECV_TIMEOUT_MS);
    haveLast_ = true;
    lastTimestamp_ = header.timestamp;
    lastSsrc_ = header.ssrc;
    const char text[2] = {RFC2833Payload::characterOfEvent(event), '\0'};
    logger_->info("RFC28333: DETECTED INCOMING USER INPUT %s.", text);
    if (listener_ != nullptr) listener_->onUserInput(text, RFC2833Listener::MODE_OUT_OF_BAND);
}

void RFC2833Handler::endReceived() {
    recvTimer_->stop();
    receiving_ = false;
    receivedEvent_ = 0;
    logger_->info("RFC28333: END OF INCOMING USER INPUT.");
}

void RFC2833Handler::onRecvTimer() {
    std::lock_guard<UniMutex> guard(recvMutex_);
    // Started again after this expiry was due: the event is still coming.
    if (recvTimer_->isRunning() || !receiving_) return;
    endReceived();
}
