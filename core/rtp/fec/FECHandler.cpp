// The FEC handler's life and its negotiation with the peer through the KV
// messages (FEC_HELLO, FEC_START, FEC_STOP, loss reports, answers). The parity
// data path is in FECHandlerParity.cpp.

#include "rtp/fec/FECHandler.h"

#include <algorithm>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "rtp/fec/FECHandlerSession.h"
#include "rtp/packet/PacketRtcpAPP_KV.h"
#include "rtp/packet/PacketRtcpAPP_KV_FEC.h"
#include "rtp/packet/PacketRtcpAPP_KV_LPRTX.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpHeader.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "rtp/shared/RtpStats.h"

namespace {

// Requests and answers are built behind the feedback prefix in a zeroed buffer
// of this size (the KV zero fields are never written).
constexpr int kRequestBufferSize = 2048;
// The generic NACK a loss report becomes.
constexpr int kNackBufferSize = 128;
// A loss report never spans more than the 16-bit sequence numbers.
constexpr int kMaxLossReportCount = 0x8000;

}  // namespace

FECHandler::FECHandler(FECHandlerSession* session)
    : session_(session),
      logger_(UniLogger::getLogger("libquenbitrtp.FECHandler")),
      ring_(std::make_unique<RingSlot[]>(kRingSlots)),
      // Not zeroed: a slot's bytes are written before its length says they
      // hold a packet, so a session that never stores one never touches them.
      ringBytes_(std::make_unique_for_overwrite<unsigned char[]>(kRingSlots * kRingSlotSize)),
      accumulatorBuffer_(std::make_unique<unsigned char[]>(kAccumulatorSize)),
      accumulator_(accumulatorBuffer_.get(), kAccumulatorSize) {
    // All slots share one allocation: slot 0 starts at offset 0, slot 1 at kRingSlotSize, and so
    // on. The slots do not own their bytes, so the block has to live as long as the ring.
    for (int i = 0; i < kRingSlots; ++i) ring_[i].bytes = ringBytes_.get() + i * kRingSlotSize;
    accumulator_.reset();
}

FECHandler::~FECHandler() {
    if (recoveryFailures_ != 0) {
        logger_->error("%s: Total numer of recovery failures = %d.", describe().c_str(),
                       recoveryFailures_);
    }
    if (oversizedReceived_ != 0) {
        logger_->error("%s: Total number of received packets bigger than %zu = %d.",
                       describe().c_str(), kRingSlotSize, oversizedReceived_);
    }
    if (invalidRecoveredLengths_ != 0) {
        logger_->error("%s: Total number of recovered packets bigger than %zu = %d.",
                       describe().c_str(), static_cast<size_t>(kMaxRecoveredLength),
                       invalidRecoveredLengths_);
    }
}

// --- negotiation -------------------------------------------------------------

void FECHandler::negotiate(int helloDelayTicks) {
    {
        std::lock_guard<UniMutex> guard(session_->getSessionMutex());
        mode_.store(MODE_UNKNOWN);
        txEnabled_.store(false);
        // Counted down by onTick. A delay of 0 never fires there, so this side then sends its
        // FEC_HELLO only in reaction to one from the peer.
        helloCountdown_ = helloDelayTicks;
        helloAcknowledged_ = false;
    }
    // Reported after the mutex is released, so the session's handler does not run under it.
    session_->reportFecModeChanged(0);
}

// Only records the request; onTick sends it on a later tick. Callers hold the session mutex. A
// request still pending is overwritten, and an answer to its old id no longer matches. The id
// wraps at 16 bits: when the counter yields 65535, the id becomes 0.
void FECHandler::startTransaction(int command) {
    pending_.command = command;
    pending_.transactionId = static_cast<uint16_t>(transactionCounter_.fetch_add(1) + 1);
    pending_.retries = 0;
}

void FECHandler::onTick() {
    bool send = false;
    bool retransmission = false;
    int command = REQUEST_NONE;
    int transactionId = 0;
    {
        std::lock_guard<UniMutex> guard(session_->getSessionMutex());
        if (pending_.command != REQUEST_NONE) {
            // A request goes out once per tick until kMaxSends sends are used up, and the tick
            // after that gives up. The same id is kept throughout, so an answer to whichever copy
            // arrived ends the transaction.
            if (pending_.retries >= kMaxSends) {
                logger_->warn("%s: Request timeout for tranId=%d.", describe().c_str(),
                              pending_.transactionId);
                // After a FEC_HELLO time-out the countdown is already 0, so onTick starts no
                // further hello. A hello from the peer or a new negotiate call is needed to begin
                // another.
                pending_ = Request();
            } else {
                // Read before the increment, so the first send counts as original and the later
                // ones as retransmissions.
                retransmission = pending_.retries > 0;
                ++pending_.retries;
                command = pending_.command;
                transactionId = pending_.transactionId;
                send = true;
            }
        } else if (mode_.load() == MODE_UNKNOWN && helloCountdown_ > 0) {
            // The request is started here but written one tick later. With a delay of 3, the third
            // tick brings the countdown to 0 and starts the transaction, and the fourth finds it
            // pending and sends it.
            if (--helloCountdown_ == 0 && !helloAcknowledged_) {
                startTransaction(PacketRtcpAPP_KV_FEC::FEC_HELLO);
                logger_->info("%s: Sending KV FEC_HELLO request tranId=%d.", describe().c_str(),
                              pending_.transactionId);
            }
        }
    }
    // Written outside the lock: the peer's answer may come back on this thread.
    if (send) writeRequest(command, transactionId, retransmission);
}

// Works from copies of the command and id taken under the mutex, because pending_ may be cleared
// or replaced by an incoming message while this runs unlocked.
void FECHandler::writeRequest(int command, int transactionId, bool retransmission) {
    unsigned char buffer[kRequestBufferSize] = {};
    const int prefix = session_->buildFeedbackPrefix(buffer, kRequestBufferSize, nullptr, 0);
    PacketRtcpAPP_KV_FEC request(buffer + prefix, kRequestBufferSize - prefix);
    request.setSsrc(session_->getLocalSsrc());
    request.setResponseRequested(true);
    request.setTransactionId(static_cast<uint16_t>(transactionId));
    request.setCommand(command);
    // Only the hello carries parameters. It announces the payload type that isFecPayloadType
    // recognises on incoming packets; the peer's own hello supplies the one kept in
    // txPayloadType_.
    if (command == PacketRtcpAPP_KV_FEC::FEC_HELLO) {
        request.setFecVersion(PacketRtcpAPP_KV_FEC::HELLO_VERSION);
        request.setFecPayloadType(kOwnFecPayloadType);
        request.setWindow(kOwnWindow);
    }
    const int written = request.encode();
    if (written <= 0) return;
    int length = prefix + written;
    bool isProtected = false;
    session_->writeRtcp(Packet::TYPE_RTCP_APP_KV_FEC, buffer, length, kRequestBufferSize,
                        RtpSessionTypes::DIR_ANY, session_->nowMs(), isProtected);
    const int level = retransmission ? UniLogger::LEVEL_DEBUG : UniLogger::LEVEL_INFO;
    if (logger_->isEnabledFor(level)) {
        logger_->logFormat(level, "%s: KV %s sent, tranId=%d%s.", describe().c_str(),
                           PacketRtcpAPP_KV_FEC::commandName(command), transactionId,
                           retransmission ? " [retransmission]" : "");
    }
}

// Echoes the request's message type and id so the peer can match it to its pending request. It is
// sent once and not tracked.
void FECHandler::writeResponse(uint16_t messageType, uint16_t transactionId) {
    unsigned char buffer[kRequestBufferSize] = {};
    const int prefix = session_->buildFeedbackPrefix(buffer, kRequestBufferSize, nullptr, 0);
    PacketRtcpAPP_KV response(buffer + prefix, kRequestBufferSize - prefix);
    response.setSsrc(session_->getLocalSsrc());
    response.setResponse(true);
    response.setMessageType(messageType);
    response.setTransactionId(transactionId);
    const int written = response.encode();
    if (written <= 0) return;
    int length = prefix + written;
    bool isProtected = false;
    session_->writeRtcp(Packet::TYPE_RTCP_APP_KV, buffer, length, kRequestBufferSize,
                        RtpSessionTypes::DIR_ANY, session_->nowMs(), isProtected);
}

void FECHandler::requestStart(bool start) {
    const char* name = start ? "FEC_START" : "FEC_STOP";
    std::lock_guard<UniMutex> guard(session_->getSessionMutex());
    // Stored before the readiness check, so a start that comes too early is remembered. It is
    // picked up when the second half of the hello exchange completes: our hello acknowledged and
    // the peer's hello received, in whichever order.
    startWanted_.store(start);
    // Both halves of the hello exchange are required, and just one request can be pending at a
    // time, since pending_ has room for a single command and id.
    if (!helloReceived_.load() || !helloAcknowledged_ || pending_.command != REQUEST_NONE) {
        logger_->warn("%s: Mode is not KV, postponing %s.", describe().c_str(), name);
        return;
    }
    startTransaction(start ? PacketRtcpAPP_KV_FEC::FEC_START : PacketRtcpAPP_KV_FEC::FEC_STOP);
    logger_->info("%s: Sending %s, tranId=%d.", describe().c_str(), name, pending_.transactionId);
}

int FECHandler::onKvPacket(const unsigned char* message, int messageLength, uint32_t arrivalMs,
                           int datagramLength) {
    if (message == nullptr || messageLength < PacketRtcpAPP_KV::HEADER_SIZE) {
        return KV_NOT_HANDLED;
    }
    // A read-only view: decode() never writes the buffer.
    PacketRtcpAPP_KV kv(const_cast<unsigned char*>(message), messageLength);
    // Messages that do not decode or whose type is out of range are left to the caller and get no
    // answer.
    if (kv.decode() < 0 || kv.getMessageType() > PacketRtcpAPP_KV::MAX_MESSAGE_TYPE) {
        return KV_NOT_HANDLED;
    }
    const uint16_t type = kv.getMessageType();
    const uint16_t transactionId = kv.getTransactionId();

    if (kv.isResponse()) {
        bool startNow = false;
        {
            std::lock_guard<UniMutex> guard(session_->getSessionMutex());
            // Only an FEC answer with the pending id counts. If request 5 was replaced by request
            // 6, a late answer to 5 changes nothing, though it is still consumed.
            if (pending_.command != REQUEST_NONE && type == PacketRtcpAPP_KV::MSG_FEC &&
                transactionId == pending_.transactionId) {
                logger_->info("%s: Received KV FEC response, tranID=%d%s.", describe().c_str(),
                              transactionId,
                              mode_.load() != MODE_KV ? ". Changing mode to KV" : "");
                // Answers to FEC_START and FEC_STOP pass here too. Remembering whether this is the
                // first acknowledgement keeps them from triggering another start.
                const bool newAcknowledgement = !helloAcknowledged_;
                helloAcknowledged_ = true;
                mode_.store(MODE_KV);
                receiveLayer_.store(LAYER_WIRE);
                transmitLayer_.store(LAYER_WIRE);
                pending_ = Request();
                startNow = startWanted_.load() && newAcknowledgement;
            }
        }
        // Called after the guarded block because requestStart takes the session mutex itself. If
        // the peer's hello has not arrived yet, it postpones again and the FEC_HELLO case starts
        // it later.
        if (startNow) requestStart(true);
        return KV_CONSUMED;  // responses are never answered
    }

    int result = KV_NOT_HANDLED;
    switch (type) {
        case PacketRtcpAPP_KV::MSG_FEC:
            result = handleFecMessage(message, messageLength);
            if (result == KV_NOT_HANDLED) return result;  // undecipherable: not answered
            break;
        case PacketRtcpAPP_KV::MSG_LPRTX:
            result = handleLossReport(message, messageLength, arrivalMs, datagramLength);
            break;
        case PacketRtcpAPP_KV::MSG_PING:
            logger_->debug("%s: Received KV PING request.", describe().c_str());
            result = KV_CONSUMED;
            break;
        default:
            logger_->debug("%s: Received unsupported KV RTCP APP request %d.", describe().c_str(),
                           type);
            result = KV_NOT_HANDLED;
            break;
    }
    // Comes after the handler has run, yet precedes our own requests: handlers only queue those
    // for a later tick. Unsupported types are answered as well when the peer asks for it, although
    // the result stays KV_NOT_HANDLED.
    if (kv.isResponseRequested()) writeResponse(type, transactionId);
    return result;
}

int FECHandler::handleFecMessage(const unsigned char* message, int messageLength) {
    PacketRtcpAPP_KV_FEC fec(const_cast<unsigned char*>(message), messageLength);
    if (fec.decode() < 0) {
        logger_->debug("%s: Received undecipherable KV FEC request.", describe().c_str());
        return KV_NOT_HANDLED;
    }
    switch (fec.getCommand()) {
        case PacketRtcpAPP_KV_FEC::FEC_HELLO: {
            const int version = fec.getFecVersion();
            const int payloadType = fec.getFecPayloadType();
            const int window = fec.getWindow();
            bool startNow = false;
            {
                std::lock_guard<UniMutex> guard(session_->getSessionMutex());
                // Taken before helloReceived_ is set, to tell the first hello from a repeat. A
                // repeat with unchanged parameters is logged at debug level only.
                const bool hadHello = helloReceived_.load();
                if (!hadHello || version != peerVersion_ || payloadType != txPayloadType_.load() ||
                    window != window_.load()) {
                    logger_->info(
                        "%s: Received KV FEC_HELLO request, setting KV mode: v=%d, "
                        "pt=%d, win=%d.",
                        describe().c_str(), version, payloadType, window);
                } else {
                    logger_->debug("%s: Received KV FEC_HELLO request.", describe().c_str());
                }
                peerVersion_ = version;
                // These are the peer's values and govern what this side sends; the announced
                // window replaces the one in use.
                txPayloadType_.store(payloadType);
                window_.store(window);
                mode_.store(MODE_KV);
                receiveLayer_.store(LAYER_WIRE);
                transmitLayer_.store(LAYER_WIRE);
                helloReceived_.store(true);
                if (version > PacketRtcpAPP_KV_FEC::HELLO_VERSION) {
                    logger_->info(
                        "%s: Received KV FEC_HELLO request having version=%d greater "
                        "than %d. Sending back FEC_HELLO v=%d.",
                        describe().c_str(), version, PacketRtcpAPP_KV_FEC::HELLO_VERSION,
                        PacketRtcpAPP_KV_FEC::HELLO_VERSION);
                    // Done for a newer peer even when our hello was already acknowledged, so that
                    // it learns which version this side speaks.
                    startTransaction(PacketRtcpAPP_KV_FEC::FEC_HELLO);
                } else if (!helloAcknowledged_) {
                    logger_->debug("%s: Retrying KV FEC_HELLO request.", describe().c_str());
                    startTransaction(PacketRtcpAPP_KV_FEC::FEC_HELLO);
                } else {
                    // Covers the order in which our hello was acknowledged before the peer's
                    // arrived. The wanted start was postponed then, and this first hello releases
                    // it.
                    startNow = startWanted_.load() && !hadHello;
                }
            }
            session_->reportFecModeChanged(1);
            if (startNow) requestStart(true);
            return KV_CONSUMED;
        }
        case PacketRtcpAPP_KV_FEC::FEC_START: {
            int mode = MODE_UNKNOWN;
            int window = -1;
            {
                std::lock_guard<UniMutex> guard(session_->getSessionMutex());
                // Copied under the mutex so that the report to the session below can be made
                // without holding it.
                mode = mode_.load();
                window = window_.load();
            }
            // Without KV mode the session is not told to start, but the message still counts as
            // consumed, so the peer gets its answer if it asked for one.
            if (mode == MODE_KV) {
                logger_->info("%s: Received KV FEC_START request.", describe().c_str());
                session_->reportFecStartRequest(1, window, window, 1);
            } else {
                logger_->warn("%s: Received KV FEC_START request when mode is unknown.",
                              describe().c_str());
            }
            return KV_CONSUMED;
        }
        // Passed on in every mode, unlike FEC_START.
        case PacketRtcpAPP_KV_FEC::FEC_STOP:
            logger_->info("%s: Received KV FEC_STOP request.", describe().c_str());
            session_->reportFecStopRequest();
            return KV_CONSUMED;
        default:
            logger_->debug("%s: Received unknown KV FEC command %d.", describe().c_str(),
                           fec.getCommand());
            return KV_CONSUMED;
    }
}

int FECHandler::handleLossReport(const unsigned char* message, int messageLength,
                                 uint32_t arrivalMs, int datagramLength) {
    PacketRtcpAPP_KV_LPRTX report(const_cast<unsigned char*>(message), messageLength);
    if (report.decode() < 0 || !report.isValid()) {
        logger_->debug("%s: Received undecipherable KV LPReTx request.", describe().c_str());
        return KV_NOT_HANDLED;
    }
    RtpStats& stats = session_->currentStats();
    // Counted as soon as the report is valid, before the NACK is built, so a report whose NACK
    // cannot be encoded is in the statistics too.
    ++stats.txNackRequestsCount;
    stats.txNackRequestBytesCount += datagramLength;
    const int first = report.getFirstSequenceNumber();
    const int count = std::min(report.getCount(), kMaxLossReportCount);
    logger_->debug("%s: Received KV LPReTx request sn=%d count=%d.", describe().c_str(), first,
                   report.getCount());

    // The session's retransmission logic serves it as a NACK from the peer.
    unsigned char buffer[kNackBufferSize] = {};
    PacketRtcpFB_NACK nack(buffer, kNackBufferSize);
    // The NACK has to look as if the peer had sent it about our stream, hence the remote SSRC as
    // sender and the local one as media source.
    nack.setPacketSenderSsrc(session_->getRemoteSsrc());
    nack.setMediaSourceSsrc(session_->getLocalSsrc());
    // The range is inclusive and wraps with the sequence numbers: first 65534 with count 4 gives a
    // last value of 65537, cut to 1, which covers 65534, 65535, 0 and 1.
    nack.addRange(static_cast<uint16_t>(first), static_cast<uint16_t>(first + count - 1));
    const int written = nack.encode();
    if (written <= 0) return KV_NOT_HANDLED;
    session_->enqueueRx(buffer, written, kNackBufferSize, Packet::TYPE_RTCP_FB_NACK, arrivalMs,
                        false);
    // Differs from KV_CONSUMED because this path has itself added the datagram to the NACK
    // statistics.
    return KV_CONSUMED_COUNTED;
}

void FECHandler::sendLossReport(int firstSn, int count) {
    // Until the peer has sent a hello there is no sign that it understands KV messages, so nothing
    // is sent.
    if (!helloReceived_.load()) return;
    unsigned char buffer[kRequestBufferSize] = {};
    const int prefix = session_->buildFeedbackPrefix(buffer, kRequestBufferSize, nullptr, 0);
    PacketRtcpAPP_KV_LPRTX report(buffer + prefix, kRequestBufferSize - prefix);
    report.setSsrc(session_->getLocalSsrc());
    // Takes an id from the shared counter but leaves pending_ alone: the report is sent once, is
    // not repeated by onTick and does not disturb a running request.
    report.setTransactionId(static_cast<uint16_t>(transactionCounter_.fetch_add(1) + 1));
    report.setFirstSequenceNumber(firstSn);
    report.setCount(count);
    const int written = report.encode();
    if (written <= 0) return;
    int length = prefix + written;
    bool isProtected = false;
    session_->writeRtcp(Packet::TYPE_RTCP_APP_KV_LPRTX, buffer, length, kRequestBufferSize,
                        RtpSessionTypes::DIR_ANY, session_->nowMs(), isProtected);
}

// The window and hint arguments are only logged. Enabling outside KV mode is not remembered, so
// the caller has to repeat it once KV mode is reached.
void FECHandler::configureFecTx(bool enabled, int window, int hint) {
    logger_->debug("%s: configureFecTx: %s, %d, %d.", describe().c_str(),
                   enabled ? "enabled" : "disabled", window, hint);
    std::lock_guard<UniMutex> guard(session_->getSessionMutex());
    if (mode_.load() == MODE_KV) {
        // The window in use stays the one the peer announced.
        txEnabled_.store(enabled);
        if (enabled) {
            logger_->info("%s: Enabling TX, window = %d.", describe().c_str(), window_.load());
        }
    } else {
        txEnabled_.store(false);
    }
}

bool FECHandler::isFecPayloadType(const RtpHeader& rtp) const {
    return rtp.payloadType == kOwnFecPayloadType;
}

bool FECHandler::isHelloAcknowledged() const {
    // The acknowledgement flag, peer version and pending request are plain members and need the
    // mutex. The window and payload type are atomic, so their getters go without it.
    std::lock_guard<UniMutex> guard(session_->getSessionMutex());
    return helloAcknowledged_;
}

int FECHandler::getPeerVersion() const {
    std::lock_guard<UniMutex> guard(session_->getSessionMutex());
    return peerVersion_;
}

int FECHandler::getWindow() const {
    return window_.load();
}

int FECHandler::getTxPayloadType() const {
    return txPayloadType_.load();
}

int FECHandler::getPendingCommand() const {
    std::lock_guard<UniMutex> guard(session_->getSessionMutex());
    return pending_.command;
}

int FECHandler::getPendingTransactionId() const {
    std::lock_guard<UniMutex> guard(session_->getSessionMutex());
    return pending_.transactionId;
}

// --- names -------------------------------------------------------------------

const char* FECHandler::modeName(int mode) {
    switch (mode) {
        case MODE_UNKNOWN:
            return "UNKN";
        case MODE_RFC2733:
            return "RFC2733";
        case MODE_KV:
            return "KVv1";
        default:
            // Null marks a number without a name; describe then prints the number itself, so
            // callers must check before using the result as text.
            return nullptr;
    }
}

UniStr FECHandler::describe() const {
    UniStrBuf text;
    text.append(session_->getLogId());
    text.appendFormat(" %p FEC[", session_->getSessionAddress());
    // Loaded once, so the name and the fallback number refer to the same mode even if another
    // thread changes it meanwhile. No lock is taken, as log lines are written both with and
    // without the session mutex held.
    const int mode = mode_.load();
    const char* name = modeName(mode);
    if (name) {
        text.append(name);
    } else {
        text.appendFormat("unknown %d", mode);
    }
    text.append("]");
    return UniStr(text);
}
