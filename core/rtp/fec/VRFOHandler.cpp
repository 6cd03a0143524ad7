#include "rtp/fec/VRFOHandler.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/time/UniTimer.h"
#include "rtp/fec/VRFOHandlerSession.h"
#include "rtp/shared/RtpSessionTypes.h"

VRFOHandler::VRFOHandler(VRFOHandlerSession* session, UniTimerManager* timerManager)
    : session_(session),
      logger_(UniLogger::getLogger("libquenbitrtp.VRFOHandler")),
      outgoing_(outgoingBuffer_, kPacketBufferSize),
      lastResponse_(lastResponseBuffer_, kPacketBufferSize) {
    UniStr name("VRFO_");
    name += session_->getLogId();
    timer_ = std::make_unique<UniTimer>(name, kResendIntervalMs, false, timerManager);
    timer_->addListener(this);
}

VRFOHandler::~VRFOHandler() {
    // The timer waits for a firing in progress before it goes.
    timer_->removeListener(this);
    timer_.reset();
}

// --- state -------------------------------------------------------------------

bool VRFOHandler::isEnabled() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return enabled_;
}

int VRFOHandler::getTimeToLive() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return timeToLive_;
}

bool VRFOHandler::isPayloadTypeSupported(int payloadType) const {
    std::lock_guard<UniMutex> guard(mutex_);
    return supported_[payloadType & 0x7F] != 0;
}

int VRFOHandler::getOutgoingSequenceNumber() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return outgoing_.getSequenceNumber();
}

const char* VRFOHandler::stateName(int state) {
    switch (state) {
        case STATE_DISABLED:
            return "DISABLED";
        case STATE_UNSUPPORTED:
            return "UNSUPPORTED";
        case STATE_DISCOVERING:
            return "DISCOVERING";
        case STATE_PROBING:
            return "PROBING";
        case STATE_SUPPORTED:
            return "SUPPORTED";
        case STATE_REQUESTING:
            return "REQUESTING";
        default:
            return "?";
    }
}

UniStr VRFOHandler::describe() const {
    UniStrBuf text;
    text.append(session_->getLogId());
    text.appendFormat(" session=%p", static_cast<const void*>(this));
    const int state = getState();
    if (state == STATE_DISCOVERING || state == STATE_PROBING) text.append(": [DISCOVERING TX]");
    return UniStr(text);
}

UniStr VRFOHandler::describeFormat(const VideoFormat& format) {
    const double rate =
        format.frameRateDenominator > 0
            ? static_cast<double>(format.frameRateNumerator) / format.frameRateDenominator
            : 0.0;
    UniStrBuf text;
    text.appendFormat("pt=%d, %dx%d, %d, %d/%d (%.2f) fps.", format.payloadType, format.width,
                      format.height, format.tFlag, format.frameRateNumerator,
                      format.frameRateDenominator, rate);
    return UniStr(text);
}

void VRFOHandler::transitionTo(int state) {
    const int old = getState();
    if (state == old) return;
    if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
        const bool entering = state == STATE_DISCOVERING;
        logger_->info("%s%s: TX state transition %s(%d) -> %s(%d).", describe().c_str(),
                      entering ? ": [DISCOVERING TX]" : "", stateName(old), old, stateName(state),
                      state);
    }
    state_.store(state, std::memory_order_release);
    if ((state == STATE_SUPPORTED && old == STATE_PROBING) || state == STATE_DISABLED ||
        state == STATE_UNSUPPORTED) {
        timeToLive_ = 0;
    }
    if (state == STATE_DISABLED || state == STATE_UNSUPPORTED || state == STATE_DISCOVERING ||
        state == STATE_PROBING) {
        lastResponse_.setKind(PacketRtcpFB_VRFO::KIND_NOT_SET);
    }
}

void VRFOHandler::setEnabled(bool enable) {
    logger_->info("%s: %s TX.", describe().c_str(), enable ? "Enabling" : "Disabling");
    if (enable) {
        std::lock_guard<UniMutex> guard(mutex_);
        enabled_ = true;
        if (getState() == STATE_DISABLED) transitionTo(STATE_UNSUPPORTED);
        return;
    }
    timer_->stop();
    std::lock_guard<UniMutex> guard(mutex_);
    enabled_ = false;
    lastRequestSequenceNumber_ = -1;
    transitionTo(STATE_DISABLED);
}

void VRFOHandler::startDiscoveringTX() {
    timer_->stop();
    logger_->info("%s: [DISCOVERING TX]: Starting ...", describe().c_str());
    std::lock_guard<UniMutex> guard(mutex_);
    if (getState() == STATE_DISABLED) {
        logger_->info("%s: [DISCOVERING TX] VRFO is disabled.", describe().c_str());
        return;
    }
    transitionTo(STATE_DISCOVERING);
    std::memset(supported_, 0, sizeof supported_);
}

void VRFOHandler::setPayloadTypeSupported(int payloadType, bool supported) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (getState() != STATE_DISCOVERING) {
        logger_->error(
            "%s: Cannot set payload type %3d to '%ssupported': TX state is not "
            "DISCOVERING.",
            describe().c_str(), payloadType, supported ? "" : "not ");
        return;
    }
    logger_->info("%s: Payload type %3d is %ssupported.", describe().c_str(), payloadType,
                  supported ? "" : "not ");
    supported_[payloadType & 0x7F] = supported ? 1 : 0;
}

void VRFOHandler::invalidate() {
    logger_->debug("%s: Invalidating...", describe().c_str());
    std::lock_guard<UniMutex> guard(mutex_);
    std::memset(supported_, 0, sizeof supported_);
    if (getState() != STATE_DISABLED) transitionTo(STATE_UNSUPPORTED);
}

// --- sending -----------------------------------------------------------------

bool VRFOHandler::prepareOutgoing(int kind, const VideoFormat& format) {
    timeToLive_ = kTimeToLive;
    outgoing_.setPacketSenderSsrc(session_->getLocalSsrc());
    outgoing_.setMediaSourceSsrc(session_->getRemoteSsrc());
    outgoing_.setKind(kind);
    outgoing_.setCodecPayloadType(format.payloadType);
    outgoing_.setSequenceNumber(static_cast<uint16_t>(outgoing_.getSequenceNumber() + 1));
    outgoing_.setTFlag(format.tFlag);
    if (kind == PacketRtcpFB_VRFO::KIND_REQUEST) {
        outgoing_.setWidth(format.width);
        outgoing_.setHeight(format.height);
        outgoing_.setFrameRateNumerator(format.frameRateNumerator);
        outgoing_.setFrameRateDenominator(format.frameRateDenominator);
    }
    return outgoing_.encode() > 0 && outgoing_.isValid();
}

void VRFOHandler::sendOutgoing() {
    session_->sendRtcpPacket(outgoing_, RtpSessionTypes::DIR_ANY);
    timer_->restart();
}

bool VRFOHandler::queueResponse(int sequenceNumber, int payloadType, int match, bool keep) {
    unsigned char buffer[kPacketBufferSize] = {};
    PacketRtcpFB_VRFO response(buffer, kPacketBufferSize);
    response.setPacketSenderSsrc(session_->getLocalSsrc());
    response.setMediaSourceSsrc(session_->getRemoteSsrc());
    response.setKind(PacketRtcpFB_VRFO::KIND_RESPONSE);
    response.setCodecPayloadType(payloadType);
    response.setSequenceNumber(static_cast<uint16_t>(sequenceNumber));
    response.setMatch(match);
    if (response.encode() <= 0 || !response.isValid()) return false;
    session_->sendRtcpPacket(response, RtpSessionTypes::DIR_ANY);
    if (keep) {
        std::lock_guard<UniMutex> guard(mutex_);
        std::memcpy(lastResponseBuffer_, buffer, sizeof buffer);
        lastResponse_.setLength(PacketRtcpFB_VRFO::SHORT_SIZE);
        lastResponse_.decode();
    }
    return true;
}

void VRFOHandler::achieve() {
    std::lock_guard<UniMutex> guard(mutex_);
    logger_->debug("%s: Achieving...", describe().c_str());
    if (getState() == STATE_DISABLED) return;
    bool any = false;
    for (unsigned char entry : supported_) any = any || entry != 0;
    if (any) {
        logger_->info("%s: VRFO is supported for at least one payload type.", describe().c_str());
        transitionTo(STATE_SUPPORTED);
        return;
    }
    logger_->info("%s: Probing...", describe().c_str());
    const VideoFormat probe;  // codec payload type 0, spatial
    if (!prepareOutgoing(PacketRtcpFB_VRFO::KIND_PROBE_REQUEST, probe)) {
        logger_->info("%s: Cannot probe.", describe().c_str());
        transitionTo(STATE_UNSUPPORTED);
        return;
    }
    // PROBING before it goes, so that the quickest answer finds it waiting.
    transitionTo(STATE_PROBING);
    sendOutgoing();
}

int VRFOHandler::requestFormat(const VideoFormat& format, int kind) {
    // One lock throughout: a probe started meanwhile keeps its timer.
    std::lock_guard<UniMutex> guard(mutex_);
    const int state = getState();
    if (state == STATE_DISABLED || state == STATE_UNSUPPORTED) {
        logger_->debug("%s: TX is DISABLED, cannot send requests.", describe().c_str());
        return -1;
    }
    if (state == STATE_DISCOVERING || state == STATE_PROBING) {
        logger_->debug("%s: TX is Probing, cannot send requests.", describe().c_str());
        return -1;
    }
    if (kind != PacketRtcpFB_VRFO::KIND_REQUEST && kind != PacketRtcpFB_VRFO::KIND_PROBE_REQUEST) {
        return -1;
    }
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Requesting %s", describe().c_str(), describeFormat(format).c_str());
    }
    timer_->stop();
    if (!prepareOutgoing(kind, format)) {
        transitionTo(STATE_SUPPORTED);
        return -1;
    }
    transitionTo(STATE_REQUESTING);
    sendOutgoing();
    return outgoing_.getSequenceNumber();
}

int VRFOHandler::resendLastRequest() {
    VideoFormat format;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (!outgoing_.isValid()) return -1;
        format.payloadType = outgoing_.getCodecPayloadType();
        format.width = std::min(outgoing_.getWidth(), kResendMaxWidth);
        format.height = std::min(outgoing_.getHeight(), kResendMaxHeight);
        format.frameRateNumerator = outgoing_.getFrameRateNumerator();
        format.frameRateDenominator = outgoing_.getFrameRateDenominator();
        format.tFlag = outgoing_.getTFlag();
    }
    return requestFormat(format, PacketRtcpFB_VRFO::KIND_REQUEST);
}

void VRFOHandler::sendResponse(int sequenceNumber, int payloadType, int match) {
    if (!isEnabled()) {
        logger_->warn("%s: RX is DISABLED, cannot send responses.", describe().c_str());
        return;
    }
    logger_->debug("%s: Sending response seqNum=%d, pt=%d match=%04x.", describe().c_str(),
                   sequenceNumber, payloadType, match);
    queueResponse(sequenceNumber, payloadType, match, true);
}

// --- receiving ---------------------------------------------------------------

bool VRFOHandler::acceptRequest(const PacketRtcpFB_VRFO& packet) {
    std::lock_guard<UniMutex> guard(mutex_);
    const uint32_t localSsrc = session_->getLocalSsrc();
    const uint32_t remoteSsrc = session_->getRemoteSsrc();
    if (packet.getMediaSourceSsrc() == 0) {
        logger_->debug("%s: Accepting incoming request having MediaSource SSRC=0 (expected=%08x).",
                       describe().c_str(), localSsrc);
    } else if (packet.getMediaSourceSsrc() != localSsrc) {
        logger_->warn("%s: Ignoring incoming request (MediaSource SSRC=%08x, local SSRC=%08x).",
                      describe().c_str(), packet.getMediaSourceSsrc(), localSsrc);
        return false;
    }
    if (remoteSsrc == 0) {
        logger_->debug(
            "%s: Accepting incoming request having PacketSender SSRC=%08x "
            "(expected=unknown).",
            describe().c_str(), packet.getPacketSenderSsrc());
    } else if (packet.getPacketSenderSsrc() != remoteSsrc) {
        logger_->warn("%s: Ignoring incoming request (PacketSender SSRC=%08x, remote SSRC=%08x).",
                      describe().c_str(), packet.getPacketSenderSsrc(), remoteSsrc);
        return false;
    }
    const int sequenceNumber = packet.getSequenceNumber();
    if (lastResponse_.isValid() && lastResponse_.getSequenceNumber() == sequenceNumber) {
        // The peer did not get our answer: it goes again, the application
        // has already handled the request.
        logger_->debug(
            "%s: Already sent response for seq %u, but sending again and not "
            "propagating to app (why?)...",
            describe().c_str(), static_cast<unsigned>(sequenceNumber));
        session_->sendRtcpPacket(lastResponse_, RtpSessionTypes::DIR_ANY);
        return false;
    }
    if (lastRequestSequenceNumber_ < 0 || sequenceNumber > lastRequestSequenceNumber_ ||
        sequenceNumber < lastRequestSequenceNumber_ - kSequenceWrapDistance) {
        lastRequestSequenceNumber_ = sequenceNumber;
        logger_->debug("%s: Propagating incoming request...", describe().c_str());
        return true;
    }
    return false;  // an old or repeated request
}

bool VRFOHandler::acceptResponse(const PacketRtcpFB_VRFO& packet) {
    std::lock_guard<UniMutex> guard(mutex_);
    const int state = getState();
    if (state != STATE_PROBING && state != STATE_REQUESTING) {
        logger_->debug("%s: Ignoring incoming response.", describe().c_str());
        return false;
    }
    if (packet.getSequenceNumber() != outgoing_.getSequenceNumber()) {
        logger_->warn("%s: Ignoring incoming response (SN=%d, expected=%d).", describe().c_str(),
                      packet.getSequenceNumber(), outgoing_.getSequenceNumber());
        return false;
    }
    if (packet.getCodecPayloadType() != 0 &&
        packet.getCodecPayloadType() != outgoing_.getCodecPayloadType()) {
        logger_->warn("%s: Ignoring incoming response (codecPT=%d, expected=%d).",
                      describe().c_str(), packet.getCodecPayloadType(),
                      outgoing_.getCodecPayloadType());
        return false;
    }
    if (packet.getMediaSourceSsrc() == 0) {
        logger_->debug(
            "%s: Accepting incoming response having MediaSource SSRC=0 (expected "
            "=%08x).",
            describe().c_str(), outgoing_.getPacketSenderSsrc());
    } else if (packet.getMediaSourceSsrc() != outgoing_.getPacketSenderSsrc()) {
        logger_->warn("%s: Ignoring incoming response (MediaSource SSRC=%08x, expected=%08x).",
                      describe().c_str(), packet.getMediaSourceSsrc(),
                      outgoing_.getPacketSenderSsrc());
        return false;
    }
    if (outgoing_.getMediaSourceSsrc() == 0) {
        logger_->debug(
            "%s: Accepting incoming response having PacketSender SSRC=%08x "
            "(expected=unknown).",
            describe().c_str(), packet.getPacketSenderSsrc());
    } else if (packet.getPacketSenderSsrc() != outgoing_.getMediaSourceSsrc()) {
        logger_->warn("%s: Ignoring incoming response (PacketSender SSRC=%08x, expected=%08x).",
                      describe().c_str(), packet.getPacketSenderSsrc(),
                      outgoing_.getMediaSourceSsrc());
        return false;
    }
    timer_->stop();
    transitionTo(STATE_SUPPORTED);
    logger_->debug("%s: Propagating incoming response...", describe().c_str());
    return true;
}

bool VRFOHandler::onPacket(PacketRtcpFB_VRFO& packet) {
    const int kind = packet.getKind();
    const bool probe = kind == PacketRtcpFB_VRFO::KIND_PROBE_REQUEST;
    const bool resendRequest = probe && getState() >= STATE_SUPPORTED;
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Received %s%s", describe().c_str(),
                       probe ? (resendRequest ? "(A RESEND-REQUEST)" : "(A PROBE)") : "",
                       packet.describe().c_str());
    }
    if (!isEnabled()) {
        logger_->warn("%s: VRFO is DISABLED, ignoring incoming packet.", describe().c_str());
        return false;
    }
    switch (kind) {
        case PacketRtcpFB_VRFO::KIND_PROBE_REQUEST:
            logger_->debug("%s: Responding to incoming %s.", describe().c_str(),
                           resendRequest ? "RESEND-REQUEST" : "PROBE");
            queueResponse(packet.getSequenceNumber(), packet.getCodecPayloadType(), 0, false);
            if (!resendRequest) {
                std::lock_guard<UniMutex> guard(mutex_);
                lastRequestSequenceNumber_ = packet.getSequenceNumber();
                return false;
            }
            return acceptRequest(packet);
        case PacketRtcpFB_VRFO::KIND_REQUEST:
            return acceptRequest(packet);
        case PacketRtcpFB_VRFO::KIND_RESPONSE:
            if (getState() == STATE_DISABLED) {
                logger_->warn("%s: TX state is DISABLED, ignoring incoming response.",
                              describe().c_str());
                return false;
            }
            return acceptResponse(packet);
        default:
            logger_->warn("%s: Unknown packet received.", describe().c_str());
            return false;
    }
}

void VRFOHandler::onEvent(EvEvent* event) {
    if (event == nullptr || event->getSource() != static_cast<void*>(timer_.get())) return;
    std::lock_guard<UniMutex> guard(mutex_);
    const int state = getState();
    if (timeToLive_ <= 0) {
        logger_->warn("%s: Request timeout.", describe().c_str());
        if (state == STATE_PROBING) {
            transitionTo(STATE_UNSUPPORTED);
        } else if (state == STATE_SUPPORTED || state == STATE_REQUESTING) {
            transitionTo(STATE_SUPPORTED);
        }
        return;
    }
    if (state != STATE_PROBING && state != STATE_REQUESTING) return;
    --timeToLive_;
    logger_->debug("%s: Resending last %s (TTL=%d)...", describe().c_str(),
                   state == STATE_PROBING ? "probe" : "request", timeToLive_);
    sendOutgoing();
}
