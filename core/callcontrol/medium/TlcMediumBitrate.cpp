// The bit-rate side of a medium: maximum input and output bit rates, the
// outgoing fast-update and bit-rate requests with their rate limit and retry
// timers, the far end's requests, the FEC output share and the statistics
// sample.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/time/MillisecondClock.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "callcontrol/method/MethodContext.h"
#include "capability/Capability.h"
#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"

namespace {

// Kind arguments of RtpSession::sendFastUpdate.
constexpr int kFastUpdatePli = 1;
constexpr int kFastUpdateFir = 2;

// A candidate limit replaces the result when it is set and the result is
// unlimited or larger.
bool takeLower(int& result, int candidate) {
    if (candidate < 0) return false;
    if (result >= 0 && result <= candidate) return false;
    result = candidate;
    return true;
}

int clampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace

int TlcMedium::packetOverhead(int mediumType, int v) {
    switch (mediumType) {
        case AUDIO:
            return v / 4 + 100;
        case VIDEO:
        case VIDEO_H239:
            return v / 20 + 100;
        case H224:
            return clampToInt(3LL * v / 4 + 100);
        default:
            return 0;
    }
}

// --- maxima ---------------------------------------------------------------------------

int TlcMedium::computeMaxInputBitrate() {
    UniRef<TlcMediumOwner> call = getCall();
    if (!call) return -1;
    const bool debug = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    int result = call->getMaxInputBitrate();
    if (debug) {
        logger_->debug("%s: Setting max input to max call input (%d bps).", getName().c_str(),
                       result);
    }
    const int withOverhead = maxInputWithOverhead_.load();
    if (withOverhead >= 0) {
        if (debug) logger_->debug("%s: Max input ovh (%d bps).", getName().c_str(), withOverhead);
        const int candidate = withOverhead - packetOverhead(mediumType_, withOverhead);
        if (takeLower(result, candidate) && debug) {
            logger_->debug("%s: Setting max input to max input (%d bps) without ovh (%d bps).",
                           getName().c_str(), withOverhead, candidate);
        }
    }
    if (takeLower(result, maxMediumInput_.load()) && debug) {
        logger_->debug("%s: Setting max input to max medium input (%d bps).", getName().c_str(),
                       result);
    }
    if (takeLower(result, maxCapabilityInput_.load()) && debug) {
        logger_->debug("%s: Setting max input to max capability input (%d bps).", getName().c_str(),
                       result);
    }
    maxInput_.store(result);
    return result;
}

int TlcMedium::computeMaxOutputBitrate() {
    UniRef<TlcMediumOwner> call = getCall();
    if (!call) return -1;
    const bool debug = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    int result = call->getMaxOutputBitrate();
    if (debug) {
        logger_->debug("%s: Setting max output to max call output (%d bps).", getName().c_str(),
                       result);
    }
    const int withOverhead = maxOutputWithOverhead_.load();
    if (withOverhead >= 0) {
        if (debug) logger_->debug("%s: Max output ovh (%d bps).", getName().c_str(), withOverhead);
        const int candidate = withOverhead - packetOverhead(mediumType_, withOverhead);
        if (takeLower(result, candidate) && debug) {
            logger_->debug("%s: Setting max output to max output (%d bps) without ovh (%d bps).",
                           getName().c_str(), withOverhead, candidate);
        }
    }
    if (takeLower(result, maxMediumOutput_.load()) && debug) {
        logger_->debug("%s: Setting max output to max medium output (%d bps).", getName().c_str(),
                       result);
    }
    if (takeLower(result, maxCapabilityOutput_.load()) && debug) {
        logger_->debug("%s: Setting max output to max capability output (%d bps).",
                       getName().c_str(), result);
    }
    if (takeLower(result, lastRequestedTxBitrate_.load()) && debug) {
        logger_->debug("%s: Setting max output to last requested bitrate (%d bps).",
                       getName().c_str(), result);
    }
    if (result >= 0) result = static_cast<int>(result * getOutputShare() / 100.0);
    maxOutput_.store(result);
    return result;
}

void TlcMedium::notifyMaxInputIfChanged(int previous) {
    const int current = getMaxInput();
    if (current == previous) return;
    notifyListener(
        [current](TlcMediumListener* listener) { listener->onMaxBitrateInChanged(current); });
}

void TlcMedium::notifyMaxOutputIfChanged(int previous) {
    const int current = getMaxOutput();
    if (current == previous) return;
    notifyListener(
        [current](TlcMediumListener* listener) { listener->onMaxBitrateOutChanged(current); });
}

void TlcMedium::setMaxMediumInput(int bps) {
    maxMediumInput_.store(bps);
    updateMaxInput(getMaxInput());
}

void TlcMedium::setMaxMediumOutput(int bps) {
    maxMediumOutput_.store(bps);
    updateMaxOutput(getMaxOutput());
}

void TlcMedium::setMaxInputWithOverhead(int bps) {
    maxInputWithOverhead_.store(bps);
    updateMaxInput(getMaxInput());
}

void TlcMedium::setMaxOutputWithOverhead(int bps) {
    maxOutputWithOverhead_.store(bps);
    updateMaxOutput(getMaxOutput());
}

void TlcMedium::setMaxCapabilityInput(const Capability* capability) {
    int limit = -1;
    if (capability && capability->getMaxBitRate() >= 0) limit = capability->getMaxBitRate() * 100;
    maxCapabilityInput_.store(limit);
    updateMaxInput(getMaxInput());
}

void TlcMedium::updateMaxInput(int previous) {
    computeMaxInputBitrate();
    notifyMaxInputIfChanged(previous);
}

void TlcMedium::updateMaxOutput(int previous) {
    computeMaxOutputBitrate();
    notifyMaxOutputIfChanged(previous);
}

// --- the far end's requests --------------------------------------------------------------

void TlcMedium::onBitrateRequested(int bps) {
    txRequestsReceived_.fetch_add(1);
    lastRequestedTxBitrate_.store(bps);
    lastRequestedTxBitrateImpl_.store(bps);
    updateMaxOutput(getMaxOutput());
}

void TlcMedium::onFastUpdateRequested() {
    fastUpdatesReceived_.fetch_add(1);
    notifyListener([](TlcMediumListener* listener) { listener->onFastUpdateRequest(); });
}

void TlcMedium::onRequestFastUpdateRTCP(int kind) {
    (void)kind;  // PLI or FIR: both ask for the same thing
    postMedium(std::make_unique<MethodContext>(TlcMedium_onRequestFastUpdateRTCP));
}

void TlcMedium::onRequestChangeBitrateRTCP(int bps, int overhead) {
    const int64_t value =
        static_cast<int64_t>(bps) - static_cast<int64_t>(overhead) * getOverheadPacketFigure();
    postMedium(
        std::make_unique<MethodContext>(TlcMedium_onRequestChangeBitrateRTCP, clampToInt(value)));
}

void TlcMedium::process_onRequestChangeBitrateRTCP(int bps) {
    if (getState() != VALID) return;
    txRequestsReceived_.fetch_add(1);
    lastRequestedTxBitrate_.store(bps);
    updateMaxOutput(getMaxOutput());
}

void TlcMedium::process_onRequestFastUpdateRTCP() {
    if (getState() != VALID) return;
    fastUpdatesReceived_.fetch_add(1);
    notifyListener([](TlcMediumListener* listener) { listener->onFastUpdateRequest(); });
}

// --- outgoing fast update ----------------------------------------------------------------

void TlcMedium::requestFastUpdate() {
    bool queue = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        const uint32_t now = MillisecondClock::orMonotonic(clock_)->nowMs();
        pendingFastUpdates_.fetch_add(1);
        const uint32_t elapsed = now - lastFastUpdateMs_;
        if (elapsed >= kFastUpdateWindowMs) {
            lastFastUpdateMs_ = now;
            queue = true;
        } else if (!fupOutTimer_->isRunning()) {
            // One timer-driven request serves every request of the window.
            fupOutTimer_->start(static_cast<int>(kFastUpdateWindowMs - elapsed));
        }
    }
    if (queue) postMedium(std::make_unique<MethodContext>(TlcMedium_requestFastUpdate));
}

void TlcMedium::process_requestFastUpdate() {
    if (getState() != VALID) return;
    const int pending = getPendingFastUpdates();
    const int flags = getOutputRtcpFlags();
    bool sent = false;
    if (session_) {
        if (flags & RtpSessionTypes::RTCP_FB_FIR) {
            logger_->info("%s: Requesting fast update (%d pending) using RTCP-FIR.",
                          getName().c_str(), pending);
            sent = session_->sendFastUpdate(kFastUpdateFir);
            if (!sent) {
                logger_->error("%s: Failed to request fast update using RTCP-FIR.",
                               getName().c_str());
            }
        }
        if (!sent && (mediumType_ == VIDEO || mediumType_ == VIDEO_H239) &&
            (flags & RtpSessionTypes::RTCP_FB_PLI)) {
            logger_->info("%s: Requesting fast update (%d pending) using RTCP-PLI.",
                          getName().c_str(), pending);
            sent = session_->sendFastUpdate(kFastUpdatePli);
            if (!sent) {
                logger_->error("%s: Failed to request fast update using RTCP-PLI.",
                               getName().c_str());
            }
        }
    }
    if (!sent) {
        logger_->info("%s: Requesting fast update (%d pending) using impl.", getName().c_str(),
                      pending);
        sent = requestFastUpdateImpl();
        if (!sent)
            logger_->error("%s: Failed to request fast update using impl.", getName().c_str());
    }
    if (sent) {
        pendingFastUpdates_.store(0);
        fastUpdatesSent_.fetch_add(1);
        return;
    }
    std::lock_guard<UniMutex> guard(mutex_);
    if (!fupOutTimer_->isRunning()) fupOutTimer_->start(kFastUpdateRetryMs);
}

// --- outgoing bit-rate request --------------------------------------------------------------

void TlcMedium::requestChangeBitrate(int bps) {
    if (bps < 0) return;
    rbrOutTimer_->stop();
    pendingBitrate_.store(-1);
    postMedium(std::make_unique<MethodContext>(TlcMedium_requestChangeBitrate, bps));
}

void TlcMedium::process_requestChangeBitrate(int bps) {
    if (getState() != VALID || !(getDirection() & DIR_RX)) return;
    if (session_ && (getOutputRtcpFlags() & RtpSessionTypes::RTCP_FB_TMMBR)) {
        if (session_->sendTmmbr(static_cast<uint32_t>(bps), 0)) {
            logger_->info("%s: Requested change bitrate to %d bps using RTCP-TMMBR.",
                          getName().c_str(), bps);
            rxRequestsSent_.fetch_add(1);
            provisionalRxRequest_.store(bps);
            return;
        }
        logger_->error("%s: Failed to request change bitrate to %d bps using RTCP-TMMBR.",
                       getName().c_str(), bps);
    }
    const int rc = requestChangeBitrateImpl(bps);
    if (rc >= 0) {
        provisionalRxRequestImpl_.store(bps);
        logger_->info("%s: Requested change bitrate to %d bps (asked for %d) using impl.",
                      getName().c_str(), rc, bps);
        rxRequestsSent_.fetch_add(1);
        provisionalRxRequest_.store(bps);
        return;
    }
    logger_->error("%s: Failed to request change bitrate to %d bps using impl.", getName().c_str(),
                   bps);
    std::lock_guard<UniMutex> guard(mutex_);
    if (!rbrOutTimer_->isRunning()) {
        pendingBitrate_.store(bps);
        rbrOutTimer_->start(kBitrateRetryMs);
    }
}

void TlcMedium::onRetryTimer(bool fastUpdate) {
    if (fastUpdate) {
        requestFastUpdate();
    } else {
        requestChangeBitrate(getPendingBitrate());
    }
}

// --- FEC output share -------------------------------------------------------------------------

void TlcMedium::configureFecTx(bool enabled, int window, int count, double percent) {
    if (session_) session_->configureFecTx(enabled, window, count);
    double share = 100.0;
    if (enabled && percent >= 0) {
        share = percent;
    } else if (enabled && window + count > 0) {
        share = 100.0 * (1.0 - static_cast<double>(count) / static_cast<double>(window + count));
    }
    outputShare_.store(share);
    // The maximum is recomputed on the call thread under the new share.
    onRequestChangeBitrateRTCP(getLastRequestedTxBitrate(), 0);
}

// --- statistics ----------------------------------------------------------------------------------

void TlcMedium::sampleStatistics() {
    if (!session_ || getState() == IDLE) return;
    const uint32_t now = MillisecondClock::orMonotonic(clock_)->nowMs();
    const RtpStats cumulative = session_->getCurrentStats();
    const RtpStats interval = session_->getLastSecondStats();
    const bool repairOn = session_->isNackEnabled() || session_->isFecActive();

    std::lock_guard<UniMutex> guard(mutex_);
    const double seconds = sampled_ ? static_cast<uint32_t>(now - lastSampleMs_) / 1000.0 : 0.0;
    auto rate = [seconds](int64_t bytes) {
        return seconds > 0 ? clampToInt(static_cast<int64_t>(bytes * 8.0 / seconds)) : 0;
    };
    stats_.sampleTimeMs = now;
    lastSampleMs_ = now;
    sampled_ = true;
    stats_.cumulative = cumulative;
    stats_.interval = interval;
    overheadPacketFigure_.store(interval.txRtpPacketsCount.get());

    RtpSessionStats::Block& rx = stats_.receive;
    const int rxDifferences[2] = {getRxRequestsSent() - cumulative.rxRtcpChangeBitrateCount.get(),
                                  getFastUpdatesSent() - cumulative.rxRtcpFastUpdateCount.get()};
    rx.transportProtocol = getTransportProtocol();
    rx.bitrates[0] = rate(interval.rxRtpBytesPayloadCount.get());
    rx.bitrates[1] = rate(interval.rxRtpBytesCount.get());
    rx.bitrates[2] = rate(interval.rxFecBytesCount.get());
    rx.bitrates[3] = rate(static_cast<int64_t>(interval.rxNackBytesCount.get()) +
                          (repairOn ? interval.rxRtpOooBytesCountRejected.get() : 0));
    rx.maxBitrate = rx.maxBitrateAgain = getMaxInput();
    rx.requests[0] = getProvisionalRxRequest();
    rx.requests[1] = getRxRequestsSent();
    rx.requests[2] = getFastUpdatesSent();
    rx.requests[3] = getProvisionalRxRequestByProtocol();
    for (int i = 0; i < 2; ++i) {
        rx.differenceChanges[i] = rxDifferences[i] - rx.differences[i];
        rx.differences[i] = rxDifferences[i];
    }

    RtpSessionStats::Block& tx = stats_.transmit;
    const int txDifferences[2] = {
        getTxRequestsReceived() - cumulative.txRtcpChangeBitrateCount.get(),
        getFastUpdatesReceived() - cumulative.txRtcpFastUpdateCount.get()};
    tx.transportProtocol = getTransportProtocol();
    tx.bitrates[0] = rate(interval.txRtpBytesPayloadCount.get());
    tx.bitrates[1] = rate(interval.txRtpBytesCount.get());
    tx.bitrates[2] = rate(interval.txFecBytesCount.get());
    tx.bitrates[3] = rate(static_cast<int64_t>(interval.txNackResentBytesCount.get()) +
                          interval.txNackRequestBytesCount.get());
    tx.maxBitrate = tx.maxBitrateAgain = getMaxOutput();
    tx.requests[0] = getLastRequestedTxBitrate();
    tx.requests[1] = getTxRequestsReceived();
    tx.requests[2] = getFastUpdatesReceived();
    tx.requests[3] = getLastRequestedTxBitrateByProtocol();
    for (int i = 0; i < 2; ++i) {
        tx.differenceChanges[i] = txDifferences[i] - tx.differences[i];
        tx.differences[i] = txDifferences[i];
    }
    stats_.direction = getDirection();
}

RtpSessionStats TlcMedium::getStatistics() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return stats_;
}
