#include "rtp/session/RtpSession.h"

#include <cstring>

#include "base/container/BuffersAllocator.h"
#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/NetUtils.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpDebugInfo.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/session/RtpEndpoint.h"
#include "rtp/session/RtpSessionListener.h"
#include "rtp/session/detail/RtpEarlyHold.h"
#include "rtp/session/detail/RtpFastUpdateKinds.h"
#include "rtp/session/detail/RtpSequenceState.h"
#include "rtp/session/detail/RtpSessionPresentationWindow.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/session/detail/RtpSourceValidation.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"

namespace {

constexpr const char* kSessionLoggerName = "libquenbitrtp.RtpSession";
constexpr const char* kTimerName = "RTP timer 1 second";
constexpr int kTimerPeriodMs = 1000;
constexpr int kCloseDrainStepMs = 10;
// Ticks the FEC negotiation waits before its FEC_HELLO after an address change.
constexpr int kFecHelloDelayTicks = 3;
// Static payload types with an RFC 3551 clock rate all lie below this.
constexpr int kStaticPayloadTypes = 96;

bool isVideoLogId(const char* logId) {
    return logId && (std::strcmp(logId, "VIDEO") == 0 || std::strcmp(logId, "VIDEO_H239") == 0);
}

bool isPresentationLogId(const char* logId) {
    return logId && std::strcmp(logId, "VIDEO_H239") == 0;
}

}  // namespace

RtpSession::RtpSession(RtpEndpoint* endpoint, const char* logId, int kind, MillisecondClock* clock)
    : logId_(logId ? logId : ""),
      kind_(kind),
      endpoint_(endpoint),
      clock_(MillisecondClock::orMonotonic(clock)),
      context_(CTX_SIGNALING),
      logger_(UniLogger::getLogger(kSessionLoggerName)),
      localSsrc_(static_cast<uint32_t>(UniRand::getInstance()->getInt())) {
    if (endpoint_) endpoint_->addRef();

    for (int pt = 0; pt < kPayloadTypes; ++pt) {
        int rate = 0;
        if (pt < kStaticPayloadTypes) {
            const int known = PacketRtp::clockRateOfPayloadType(pt);
            if (known >= 0) rate = known;
        }
        inputClockRates_[pt].store(rate, std::memory_order_relaxed);
        outputClockRates_[pt].store(rate, std::memory_order_relaxed);
    }

    stats_ = std::make_unique<RtpStats>();
    tickSnapshot_ = std::make_unique<RtpStats>();
    lastSecond_ = std::make_unique<RtpStats>();
    reportSnapshot_ = std::make_unique<RtpStats>();

    vrfo_ = std::make_unique<VRFOHandler>(this);
    sequence_ = std::make_unique<RtpSequenceState>();
    deliveryPoint_ = std::make_unique<RtpDeliveryPoint>();
    deliveryPoint_->lastDeliveryMs = nowMs();
    sources_ = std::make_unique<RtpSourceValidation>();

    timer_ = std::make_unique<UniTimer>(kTimerName, kTimerPeriodMs, true);
    // Every wrapper field has its initialiser; default-initialising the rings
    // skips a zeroing pass over them that each session set-up would pay.
    rxWrappers_ = std::make_unique_for_overwrite<PacketWrapperRX[]>(kWrapperCount);
    txWrappers_ = std::make_unique_for_overwrite<PacketWrapperTX[]>(kWrapperCount);
    for (int k = 0; k < WORK_KINDS; ++k) {
        pending_[k].store(false);
        busy_[k].store(0);
    }

    const int chunks = isVideoLogId(logId_) ? kVideoChunkCount : kDefaultChunkCount;
    keyWaitMaxAgeMs_ = isVideoLogId(logId_) ? kKeyWaitVideoMs : kTransmitMaxAgeMs;
    pool_ = std::make_unique<BuffersAllocator>(chunks, kChunkSize, logger_);
    receiveInputLimit_ = chunks - chunks * kTransmitReserveEighths / 8;
    earlyHold_ = std::make_unique<RtpEarlyHold>(receiveInputLimit_);
    rxInput_ = std::make_unique<RtpSessionQueueRX>(logger_, pool_.get(), rxWrappers_.get());
    rxWork_ = std::make_unique<RtpSessionQueueRX>(logger_, pool_.get(), rxWrappers_.get());
    delivery_ = std::make_unique<RtpSessionQueueRX>(logger_, pool_.get(), rxWrappers_.get());
    deliveryWork_ = std::make_unique<RtpSessionQueueRX>(logger_, pool_.get(), rxWrappers_.get());
    fecQueue_ = std::make_unique<RtpSessionQueueRX>(logger_, pool_.get(), rxWrappers_.get());
    for (RtpSessionQueueRX* queue :
         {rxInput_.get(), rxWork_.get(), delivery_.get(), deliveryWork_.get(), fecQueue_.get()}) {
        queue->countHeldIn(&receivedHeld_);
    }
    txInput_ = std::make_unique<RtpSessionQueueTX>(logger_, pool_.get(), txWrappers_.get(), this);
    txQueue_ = std::make_unique<RtpSessionQueueTX>(logger_, pool_.get(), txWrappers_.get(), this);

    debugInfo_ = std::make_unique<RtpDebugInfo>();

    const UniStr hostName = NetUtils::getHostName();
    if (hostName.length() > 0) {
        setCname(hostName.c_str());
    } else {
        const UniStrList macs = NetUtils::getMACAddresses();
        if (macs.size() > 0) setCname(macs.get(0).c_str());
    }

    srtp_ = std::make_unique<SrtpProcessor>(this, stats_.get());
    logger_->debug("%s: Created RTP session 0x%p.", describe().c_str(), static_cast<void*>(this));

    workTimeMs_ = nowMs();
    fec_ = std::make_unique<FECHandler>(this);
    if (isPresentationLogId(logId_)) rateWindow_ = std::make_unique<PresentationRateWindow>();

    timer_->addListener(this);
}

RtpSession::~RtpSession() {
    // The tick must not run into a half-destroyed session.
    if (timer_) {
        timer_->removeListener(this);
        timer_.reset();
    }
    fec_.reset();
    vrfo_.reset();
    // Entries of a session that was never closed still hold chunks of the
    // pool; the queues go before the pool and the wrapper rings.
    if (rxInput_) {
        rxInput_->lockWrite();
        rxInput_->removeAllEntries();
        rxInput_->unlockWrite();
    }
    for (RtpSessionQueueRX* queue :
         {rxWork_.get(), delivery_.get(), deliveryWork_.get(), fecQueue_.get()}) {
        if (queue) queue->removeAllEntries();
    }
    for (RtpSessionQueueTX* queue : {txInput_.get(), txQueue_.get()}) {
        if (queue) queue->removeAllEntries();
    }
    rxInput_.reset();
    rxWork_.reset();
    delivery_.reset();
    deliveryWork_.reset();
    fecQueue_.reset();
    txInput_.reset();
    txQueue_.reset();
    // The processor reads the statistics when it goes.
    srtp_.reset();
    txWrappers_.reset();
    rxWrappers_.reset();
    pool_.reset();
    rateWindow_.reset();
    if (endpoint_) endpoint_->release();
    logger_->info("Deleted RtpSession %p.", static_cast<void*>(this));
}

uint32_t RtpSession::nowMs() const {
    return clock_->nowMs();
}

UniStr RtpSession::describe() const {
    UniStrBuf text;
    text.append(logId_);
    text.appendFormat(" session=%p", static_cast<const void*>(this));
    text.append(" localSSRC=");
    text.appendHex32(localSsrc_);
    text.append(" remoteSSRC=");
    text.appendHex32(getRemoteSsrc());
    describeTransport(text);
    return UniStr(text);
}

void RtpSession::setListener(RtpSessionListener* listener) {
    std::lock_guard<UniMutex> guard(listenerMutex_);
    listener_ = listener;
    logger_->debug("%s: Registered RtpSessionListener 0x%p.", describe().c_str(),
                   static_cast<void*>(listener));
}

const char* RtpSession::receiveOrderName(ReceiveOrder order) {
    switch (order) {
        case ReceiveOrder::SEQUENCE:
            return "SEQUENCE";
        case ReceiveOrder::ARRIVAL:
            return "ARRIVAL";
    }
    return "ORDER_?";
}

void RtpSession::setReceiveOrder(ReceiveOrder order) {
    if (receiveOrder_.exchange(order) == order) return;
    logger_->info("%s: Received RTP goes to the listener in %s order.", describe().c_str(),
                  receiveOrderName(order));
}

RtpSession::ReceiveOrder RtpSession::getReceiveOrder() const {
    return receiveOrder_.load();
}

void RtpSession::setInputClockRate(unsigned payloadType, int rate) {
    if (payloadType >= kPayloadTypes) {
        logger_->error("%s: Cannot set input clock-rate for invalid PT=%u", describe().c_str(),
                       payloadType);
        return;
    }
    inputClockRates_[payloadType].store(rate, std::memory_order_relaxed);
}

void RtpSession::setOutputClockRate(unsigned payloadType, int rate) {
    if (payloadType >= kPayloadTypes) {
        logger_->error("%s: Cannot set output clock-rate for invalid PT=%u", describe().c_str(),
                       payloadType);
        return;
    }
    outputClockRates_[payloadType].store(rate, std::memory_order_relaxed);
}

int RtpSession::getInputClockRate(int payloadType) const {
    if (payloadType < 0 || payloadType >= kPayloadTypes) return 0;
    return inputClockRates_[payloadType].load(std::memory_order_relaxed);
}

int RtpSession::getOutputClockRate(int payloadType) const {
    if (payloadType < 0 || payloadType >= kPayloadTypes) return 0;
    return outputClockRates_[payloadType].load(std::memory_order_relaxed);
}

void RtpSession::setCname(const char* cname) {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    const char* text = cname ? cname : "";
    const int length = static_cast<int>(std::strlen(text));
    if (length > kMaxCnameLength) {
        logger_->warn("%s: Truncating invalid CNAME \"%s\", length (%d) must be < 255.",
                      describe().c_str(), text, length);
        cname_ = UniStr(text, kMaxCnameLength);
    } else {
        cname_ = UniStr(text);
    }
    logger_->info("%s: Set CNAME=\"%s\"", describe().c_str(), cname_.c_str());
}

UniStr RtpSession::getCname() const {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    return cname_;
}

bool RtpSession::switchContext(int context) {
    if (context == CTX_CURRENT) return true;
    std::lock_guard<UniMutex> guard(sessionMutex_);
    const int current = context_.load(std::memory_order_relaxed);
    if (context == current) return true;
    if (context == CTX_SIGNALING || context == CTX_REFLECTIVE) {
        logger_->debug("%s Switching context from %s to %s.", describe().c_str(),
                       contextName(current), contextName(context));
        context_.store(context, std::memory_order_relaxed);
        return true;
    }
    logger_->debug(
        "%s Ignoring switching context request from %s to %s, because is not "
        "applicable.",
        describe().c_str(), contextName(current), contextName(context));
    return false;
}

void RtpSession::start() {
    if (timer_) timer_->start();
}

// --- work claiming ---------------------------------------------------------

bool RtpSession::claimWork(int kind, uint32_t now) {
    if (kind < 0 || kind >= WORK_KINDS) return false;
    uint32_t due = 0;
    if (kind == WORK_RECEIVE) due = receiveDueMs_.load();
    if (kind == WORK_TRANSMIT) due = transmitDueMs_.load();
    if (due != 0 && static_cast<int32_t>(due - now) > 0) return false;
    if (!pending_[kind].load()) return false;
    if (busy_[kind].fetch_add(1) + 1 == 1) return true;
    busy_[kind].fetch_sub(1);
    return false;
}

int RtpSession::workDelayMs(int kind, uint32_t now) const {
    if (kind < 0 || kind >= WORK_KINDS) return -1;
    if (isClosed() || busy_[kind].load() > 0 || !pending_[kind].load()) return -1;
    uint32_t due = 0;
    if (kind == WORK_RECEIVE) due = receiveDueMs_.load();
    if (kind == WORK_TRANSMIT) due = transmitDueMs_.load();
    if (due == 0) return 0;
    const int32_t left = static_cast<int32_t>(due - now);
    return left > 0 ? left : 0;
}

void RtpSession::processWork(int kind, uint32_t now) {
    switch (kind) {
        case WORK_RECEIVE:
            workTimeMs_ = now;
            runReceiveWork(now);
            break;
        case WORK_TRANSMIT:
            runTransmitWork(now);
            break;
        case WORK_DELIVERY:
            runDeliveryWork();
            break;
        default:
            return;
    }
    busy_[kind].fetch_sub(1);
}

void RtpSession::handBack(RtpSession* session) {
    if (!session) return;
    // The reference goes first: while close() waits for handedOut_ to reach
    // 0 its caller holds a reference, so this release is never the last one
    // and the count below still touches a live session.
    session->release();
    session->handedOut_.fetch_sub(1, std::memory_order_acq_rel);
}

void RtpSession::signalWork(int kind) {
    if (endpoint_) endpoint_->signalWork(kind);
}

// --- close -----------------------------------------------------------------

void RtpSession::close() {
    if (closed_.fetch_add(1) != 0) return;

    if (timer_) timer_->removeListener(this);
    // Raised for good: no work can be claimed from now on. Wait for work that
    // runs and for processing threads that still hold the session.
    for (int k = 0; k < WORK_KINDS; ++k) busy_[k].fetch_add(1);
    for (;;) {
        bool running = handedOut_.load() > 0;
        for (int k = 0; k < WORK_KINDS; ++k) running = running || busy_[k].load() > 1;
        if (!running) break;
        UniThread::sleepMs(kCloseDrainStepMs);
    }
    if (timer_) timer_->stop();
    // No work runs any more: what is still missing at the end never arrived.
    settleGaps();
    dropMediaWaitingForKey();

    {
        std::lock_guard<UniMutex> guard(sessionMutex_);
        const RtpStats snapshot(*stats_);
        sendReports(snapshot, nowMs(), true);
        std::lock_guard<UniMutex> snapshots(snapshotMutex_);
        *reportSnapshot_ = snapshot;
    }
    onClose();
    if (endpoint_) endpoint_->closeSession(this);
    dropEarlyHoldOnClose();
    freeQueuesOnClose();
    logClosingSummary();
}

void RtpSession::freeQueuesOnClose() {
    rxInput_->lockWrite();
    const int rxInput = rxInput_->removeAllEntries();
    rxInput_->unlockWrite();
    const int rxWork = rxWork_->removeAllEntries();
    const int delivery = delivery_->removeAllEntries();
    const int deliveryWork = deliveryWork_->removeAllEntries();
    const int fec = fecQueue_->removeAllEntries();
    txInput_->lockWrite();
    const int txInput = txInput_->removeAllEntries();
    txInput_->unlockWrite();
    const int tx = txQueue_->removeAllEntries();
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Freed RX(%d,%d,%d,%d,%d), TX(%d,%d) packets on close.",
                       describe().c_str(), rxInput, rxWork, delivery, deliveryWork, fec, txInput,
                       tx);
    }
}

void RtpSession::logClosingSummary() {
    const RtpStats s(*stats_);
    const UniStr prefix = describe();
    const char* p = prefix.c_str();
    const int rejectsRx = static_cast<int>(rxRejects_.load());
    const int rejectsTx = static_cast<int>(txRejects_.load());
    const int lost = s.rxRtpPacketsLostCount;
    const int received = s.rxRtpPacketsCount;
    const int lostAfterNack = s.rxRtpPacketsLostCountAfterNack;
    const int recoveredByFec = s.rxFecPacketsRecoveredCount;
    const bool anomalies = s.rxRtpOooPacketsCount != 0 || s.rxRtpOooPacketsCountRejected != 0 ||
                           sequence_->smallLossEvents != 0 || sequence_->unknownRateEvents != 0 ||
                           rejectsRx != 0 || rejectsTx != 0 || lost != 0 || recoveredByFec != 0 ||
                           lostAfterNack != 0;
    const int level = anomalies ? UniLogger::LEVEL_WARN : UniLogger::LEVEL_INFO;

    logger_->logFormat(level, "%s: [CLOSING] Total out-of-order packets received: %d.", p,
                       static_cast<int>(s.rxRtpOooPacketsCount));
    logger_->logFormat(level, "%s: [CLOSING] Total out-of-order packets discarded: %d.", p,
                       static_cast<int>(s.rxRtpOooPacketsCountRejected));
    logger_->logFormat(level, "%s: [CLOSING] Total RX small packet loss events: %d.", p,
                       sequence_->smallLossEvents);
    if (lost + received == 0) {
        logger_->logFormat(level, "%s: [CLOSING] Total RX packets not received: %d/%d  0 %%.", p,
                           lost, received);
    } else {
        UniStrBuf percent;
        percent.append(static_cast<double>(lost) * 100.0 / static_cast<double>(lost + received));
        logger_->logFormat(level, "%s: [CLOSING] Total RX packets not received: %d/%d  %s %%.", p,
                           lost, received, percent.c_str());
    }
    if (recoveredByFec != 0 || lost != lostAfterNack) {
        logger_->logFormat(level, "%s: [CLOSING] Total RX packets recovered: %d (FEC: %d).", p,
                           lost - lostAfterNack, recoveredByFec);
    }
    logger_->logFormat(level, "%s: [CLOSING] Total unknown sample rate events: %d.", p,
                       sequence_->unknownRateEvents);
    logger_->logFormat(level, "%s: [CLOSING] Total packets rejected by RX queue: %d.", p,
                       rejectsRx);
    logger_->logFormat(level, "%s: [CLOSING] Total packets rejected by TX queue: %d.", p,
                       rejectsTx);

    const uint16_t flags = srtp_->getStateFlags();
    const uint16_t errors = flags & static_cast<uint16_t>(~SrtpProcessor::STATE_MASK_IDLE);
    int srtpLevel = UniLogger::LEVEL_INFO;
    if ((flags & SrtpProcessor::STATE_MASK_ERRORS) != 0) {
        srtpLevel = UniLogger::LEVEL_ERROR;
    } else if (errors != 0 || s.rxSrtpDroppedUnsecureCount != 0 || s.rxSrtpDecryptErrors != 0 ||
               s.rxSrtcpAcceptedAuthFailedCount != 0 || s.rxSrtcpDecryptErrors != 0) {
        srtpLevel = UniLogger::LEVEL_WARN;
    }
    if (errors != 0) {
        logger_->logFormat(srtpLevel, "%s: [CLOSING] SRTP error bitmask: %08x", p,
                           static_cast<unsigned>(errors));
    }
    logger_->logFormat(srtpLevel, "%s: [CLOSING] Total non-SRTP discarded: %d.", p,
                       static_cast<int>(s.rxSrtpDroppedUnsecureCount));
    logger_->logFormat(srtpLevel, "%s: [CLOSING] Total duplicate SRTP discarded: %d.", p,
                       static_cast<int>(s.rxSrtpDuplicateCount));
    logger_->logFormat(srtpLevel, "%s: [CLOSING] Total undecipherable SRTP discarded: %d.", p,
                       static_cast<int>(s.rxSrtpDecryptErrors));
    logger_->logFormat(srtpLevel, "%s: [CLOSING] Total SRTCP unauth accepted: %d.", p,
                       static_cast<int>(s.rxSrtcpAcceptedAuthFailedCount));
    logger_->logFormat(srtpLevel, "%s: [CLOSING] Total duplicate SRTCP discarded: %d.", p,
                       static_cast<int>(s.rxSrtcpDuplicateCount));
    logger_->logFormat(srtpLevel, "%s: [CLOSING] Total %d.", p,
                       static_cast<int>(s.rxSrtcpDecryptErrors));
}

// --- SRTP keys -------------------------------------------------------------

bool RtpSession::setKeyEncrypt(srtp_ctx_t_* context, const SrtpProfileInfo* info, bool withRtcp) {
    bool lostBeforeKey = false;
    bool ok = false;
    {
        std::lock_guard<UniMutex> guard(sessionMutex_);
        ok = srtp_->setEncryptContext(context, info);
        // A key that was meant but could not be installed keeps the direction
        // protected: its packets then fail protection instead of leaving in clear.
        const bool on = context != nullptr;
        srtpOnTx_.store(on);
        srtcpOnTx_.store(on && withRtcp);
        if (!ok) {
            logger_->error("%s: setKeyEncrypt FAILED, SRTP: %s", describe().c_str(),
                           srtp_->describe().c_str());
        } else {
            logger_->info("%s: setKeyEncrypt OK, SRTP: %s", describe().c_str(),
                          srtp_->describe().c_str());
        }
        const int failures = stats_->txSrtpDroppedEncryptionErrorCount.get();
        lostBeforeKey = ok && on && failures > sendFailuresAtKey_;
        sendFailuresAtKey_ = failures;
        if (on) sendKeyState_.store(ok ? SEND_KEY_INSTALLED : SEND_KEY_REFUSED);
    }
    // What waited for the key leaves now, in its order: the due time the
    // pass set for giving it up no longer holds it back (set under the
    // queue's lock, so a pass that began before the key cannot restore it).
    if (ok && context != nullptr) {
        txQueue_->lockWrite();
        transmitDueMs_.store(0);
        txQueue_->unlockWrite();
        setTransmitPending();
    }
    // Media sent before the key could not leave: a video stream's first key
    // picture among it never reached the far end, which has nothing to
    // decode until the next one, so the sender is asked for one as if the
    // far end had lost a picture.
    if (lostBeforeKey) {
        logger_->info("%s: Packets were lost before the sending key: asking for a new picture.",
                      describe().c_str());
        callListener([&](RtpSessionListener* listener) {
            listener->onFastUpdateRequest(this, rtp_session_detail::kFastUpdatePli);
        });
    }
    return ok;
}

bool RtpSession::setKeyDecrypt(srtp_ctx_t_* context, const SrtpProfileInfo* info, bool withRtcp) {
    bool ok = false;
    {
        std::lock_guard<UniMutex> guard(sessionMutex_);
        ok = srtp_->setDecryptContext(context, info);
        // As for sending: a failed install keeps received media required to
        // be protected, so nothing is accepted in clear.
        const bool on = context != nullptr;
        srtpOnRx_.store(on);
        srtcpOnRx_.store(on && withRtcp);
        if (!ok) {
            logger_->error("%s: setKeyDecrypt FAILED, SRTP: %s", describe().c_str(),
                           srtp_->describe().c_str());
        } else {
            logger_->info("%s: setKeyDecrypt OK, SRTP: %s", describe().c_str(),
                          srtp_->describe().c_str());
        }
    }
    // What came before the key goes through the intake now, in its order.
    serviceEarlyHold(nowMs());
    return ok;
}

bool RtpSession::setKeyEncrypt(std::nullptr_t) {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    const bool ok = srtp_->setEncryptStream(nullptr);
    // Only the sending direction goes clear; receiving keeps what it has.
    srtpOnTx_.store(false);
    srtcpOnTx_.store(false);
    logger_->info("%s: setKeyEncrypt OK, SRTP: %s", describe().c_str(), srtp_->describe().c_str());
    return ok;
}

bool RtpSession::setKeyDecrypt(std::nullptr_t) {
    bool ok = false;
    {
        std::lock_guard<UniMutex> guard(sessionMutex_);
        ok = srtp_->setDecryptStream(nullptr);
        srtpOnRx_.store(false);
        srtcpOnRx_.store(false);
        logger_->info("%s: setKeyDecrypt OK, SRTP: %s", describe().c_str(),
                      srtp_->describe().c_str());
    }
    // No key will come for what is held: it is given up.
    serviceEarlyHold(nowMs());
    return ok;
}

void RtpSession::setSeparateRtcpKeys(bool on) {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    srtp_->setSeparateRtcp(on);
}

bool RtpSession::isSeparateRtcpKeys() const {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    return srtp_->isSeparateRtcp();
}

bool RtpSession::setRtcpKeys(srtp_ctx_t_* encrypt, srtp_ctx_t_* decrypt,
                             const SrtpProfileInfo* info) {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    const bool sending = srtp_->setRtcpEncryptContext(encrypt, info);
    const bool receiving = srtp_->setRtcpDecryptContext(decrypt, info);
    // Protection stays required whatever the install gave.
    srtcpOnTx_.store(true);
    srtcpOnRx_.store(true);
    logger_->info("%s: setRtcpKeys %s.", describe().c_str(),
                  sending && receiving ? "OK" : "FAILED");
    return sending && receiving;
}

int RtpSession::getEncryptSuite() const {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    return srtp_->encryptSuite();
}

int RtpSession::getDecryptSuite() const {
    std::lock_guard<UniMutex> guard(sessionMutex_);
    return srtp_->decryptSuite();
}

void RtpSession::setSrtpOn(bool on) {
    srtpOnTx_.store(on);
    srtpOnRx_.store(on);
    if (!on) serviceEarlyHold(nowMs());
}

void RtpSession::setSrtcpOn(bool on) {
    srtcpOnTx_.store(on);
    srtcpOnRx_.store(on);
}

// --- FEC control -----------------------------------------------------------

void RtpSession::startFec() {
    if (fec_) fec_->requestStart(true);
}

void RtpSession::stopFec() {
    if (fec_) fec_->requestStart(false);
}

void RtpSession::configureFecTx(bool enabled, int window, int hint) {
    if (fec_) fec_->configureFecTx(enabled, window, hint);
}

bool RtpSession::isFecStartRequested() const {
    return fec_ && fec_->isStartWanted();
}

bool RtpSession::isFecTxEnabled() const {
    return fec_ && fec_->isTxEnabled();
}

bool RtpSession::isFecActive() const {
    return fec_ && fec_->isHelloReceived();
}

void RtpSession::onRtcpAddressChanged() {
    if (fec_) fec_->negotiate(kFecHelloDelayTicks);
}

// --- statistics ------------------------------------------------------------

RtpStats RtpSession::getCurrentStats() const {
    return RtpStats(*stats_);
}

RtpStats RtpSession::getLastSecondStats() const {
    std::lock_guard<UniMutex> guard(snapshotMutex_);
    return RtpStats(*lastSecond_);
}

RtpDebugInfo RtpSession::getDebugInfo() const {
    std::lock_guard<UniMutex> guard(debugMutex_);
    return *debugInfo_;
}

// --- tick ------------------------------------------------------------------

void RtpSession::onEvent(EvEvent* event) {
    if (!event || !timer_ || event->getSource() != static_cast<void*>(timer_.get())) return;
    onTimer();
    if (fec_) fec_->onTick();
}

bool RtpSession::lookUpReportAddress(int direction, DSocketAddr& address) const {
    (void)direction;
    address.clear();
    return false;
}
