// Delivery: the receive work hands over what it chose, in order, and the
// delivery work (kind 2) passes it to the session's listener, one call at a
// time under the listener mutex. Protocol events (TMMBR, VRFO, FIR, PLI) of a
// batch are reported before the batch's packets; RTP packets reach
// onRtpPacket with the header decoded when they arrived.

#include <cstdint>

#include "base/logging/UniLogger.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/packet/PacketAppRTPs.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "rtp/packet/PacketRtcpFB_TMMBR.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionListener.h"
#include "rtp/session/detail/RtpFastUpdateKinds.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpStats.h"

using rtp_session_detail::isFamily;
using rtp_session_detail::kFastUpdateFir;
using rtp_session_detail::kFastUpdatePli;

namespace {

// TMMBR's measured overhead counts bytes; the listener takes bits.
constexpr int kBitsPerByte = 8;

}  // namespace

// --- hand-over (receive work) --------------------------------------------------

void RtpSession::handOverForDelivery(PacketWrapperRX* entry) {
    // Set before the entry is attached, because once delivery_ is unlocked the delivery work may
    // take the entry, deliver it and remove it at any moment.
    entry->done_ = true;
    // FEC over plain packets keeps what is delivered; over protected ones it
    // kept the packet before SRTP was removed.
    if (entry->type_ == Packet::TYPE_RTP && fec_ &&
        (!isSrtpOnRx() || fec_->getReceiveLayer() == FECHandler::LAYER_PLAIN)) {
        // Also has to come before the attach: afterwards the entry belongs to the delivery work
        // and may no longer be read here.
        fec_->storeReceived(entry);
    }
    // The lock covers only the attach. runDeliveryWork empties the queue under the same lock, so
    // an entry lands either in the batch being moved or in the next one.
    delivery_->lockWrite();
    delivery_->attach(entry, -1);
    delivery_->unlockWrite();
}

// --- protocol events -------------------------------------------------------------

void RtpSession::onTmmbrDelivered(const PacketWrapperRX* entry) {
    PacketRtcpFB_TMMBR tmmbr(entry->buffer_, entry->length_);
    // Without this test a packet that decodes but carries no entry would reach the reads of entry
    // 0 below.
    if (tmmbr.decode() < 0 || tmmbr.getEntryCount() == 0) {
        logger_->warn("Receive TMMBR packet without any bitrate information.");
        return;
    }
    // Only the first entry is reported; further entries of the same packet are not looked at.
    const uint32_t bitrate = tmmbr.getBitRate(0);
    // A measured overhead of 40 bytes is reported as 320 bits.
    const int overheadBits = tmmbr.getOverhead(0) * kBitsPerByte;
    callListener([&](RtpSessionListener* listener) {
        listener->onBitrateRequest(this, bitrate, overheadBits);
    });
}

// The handler answers probes itself; what it reports, and its move to
// SUPPORTED, reach the listener.
void RtpSession::onVrfoDelivered(const PacketWrapperRX* entry) {
    if (!vrfo_) return;
    PacketRtcpFB_VRFO vrfo(entry->buffer_, entry->length_);
    if (vrfo.decode() < 0) return;
    // Read before onPacket, which may move the state; the comparison afterwards is what detects
    // the move to SUPPORTED.
    const int before = vrfo_->getState();
    const bool report = vrfo_->onPacket(vrfo);
    // True only for the packet that causes the move. One that arrives when the state is already
    // SUPPORTED gives false, so the move itself is announced once.
    const bool accepted =
        before < VRFOHandler::STATE_SUPPORTED && vrfo_->getState() == VRFOHandler::STATE_SUPPORTED;
    const int sn = vrfo.getSequenceNumber();
    const int pt = vrfo.getCodecPayloadType();
    // Starts from the state change, and the kind of a reported packet may override it below. When
    // nothing is reported, the state change alone decides.
    bool announceAccepted = accepted;
    if (report) {
        switch (vrfo.getKind()) {
            case PacketRtcpFB_VRFO::KIND_RESPONSE:
                callListener([&](RtpSessionListener* listener) {
                    listener->onVrfoResponse(this, sn, pt, vrfo.getMatch());
                });
                // The response callback stands in for the acceptance: a response that also moves
                // the state to SUPPORTED gives onVrfoResponse only, not onVrfoAccepted as well.
                announceAccepted = false;
                break;
            case PacketRtcpFB_VRFO::KIND_PROBE_REQUEST:
                // A reported probe request counts as acceptance even if the state did not move
                // with this packet.
                announceAccepted = true;
                break;
            case PacketRtcpFB_VRFO::KIND_REQUEST:
                callListener([&](RtpSessionListener* listener) {
                    listener->onVrfoRequest(this, sn, pt, vrfo.getWidth(), vrfo.getHeight(),
                                            vrfo.getTFlag() == PacketRtcpFB_VRFO::T_FLAG_TEMPORAL,
                                            vrfo.getFrameRateNumerator(),
                                            vrfo.getFrameRateDenominator());
                });
                // announceAccepted is left alone here, so a request that moves the state gives
                // onVrfoRequest first and onVrfoAccepted after it.
                break;
            default:
                break;
        }
    }
    if (announceAccepted) {
        callListener([&](RtpSessionListener* listener) { listener->onVrfoAccepted(this, sn, pt); });
    }
}

// Walks the batch without removing anything, so each entry comes round again in the packet loop of
// runDeliveryWork. For a batch of RTP, FIR, RTP the listener first gets the fast update request,
// and then the three entries are handled in their queue order.
void RtpSession::dispatchProtocolEvents() {
    for (int i = 0; i < deliveryWork_->getCount(); ++i) {
        PacketWrapperRX* entry = deliveryWork_->at(i);
        switch (entry->type_) {
            case Packet::TYPE_RTCP_FB_TMMBR:
                onTmmbrDelivered(entry);
                break;
            case Packet::TYPE_RTCP_FB_VRFO:
                onVrfoDelivered(entry);
                break;
            case Packet::TYPE_RTCP_FB_FIR:
                callListener([&](RtpSessionListener* listener) {
                    listener->onFastUpdateRequest(this, kFastUpdateFir);
                });
                break;
            case Packet::TYPE_RTCP_FB_PLI:
                callListener([&](RtpSessionListener* listener) {
                    listener->onFastUpdateRequest(this, kFastUpdatePli);
                });
                break;
            default:
                break;
        }
    }
}

// --- packets -----------------------------------------------------------------------

void RtpSession::deliverRtp(PacketWrapperRX* entry) {
    // The time passed on is when the packet was queued, not when it is delivered, so a wait in the
    // queues does not distort the listener's timing.
    const auto arrival = static_cast<uint32_t>(entry->queuedAt_);
    callListener([&](RtpSessionListener* listener) {
        const RtpHeader& header = entry->rtp_;
        if (header.marker) ++stats_->rxRtpMarkersCount;
        // Counts changes between consecutive deliveries, not distinct timestamps. After a last
        // value of 6000, the timestamps 9000, 9000, 12000 add two; a late 9000 after them would
        // add another.
        if (header.timestamp != lastDeliveredTimestamp_) ++stats_->rxRtpTsChangesCount;
        lastDeliveredTimestamp_ = header.timestamp;
        // A view over the entry's bytes with the header as decoded on arrival.
        PacketRtp rtp(entry->buffer_, entry->capacity_, entry->length_, header);
        ++deliveredRtp_;
        // The packet object ends with this callback and its entry is removed from the batch right
        // after, so a listener that needs the bytes later has to copy them.
        listener->onRtpPacket(this, rtp, arrival);
    });
}

void RtpSession::deliverRtcp(PacketWrapperRX* entry) {
    const auto arrival = static_cast<uint32_t>(entry->queuedAt_);
    callListener([&](RtpSessionListener* listener) {
        // This type is decoded by its own class, so the listener receives the specific object
        // through the same onRtcpPacket callback as other RTCP.
        if (entry->type_ == Packet::TYPE_RTCP_APP_LEGR) {
            PacketRtcpAPP_LEGR legr(entry->buffer_, entry->length_);
            legr.decode();
            listener->onRtcpPacket(this, legr, arrival);
        } else {
            PacketRtcp rtcp(entry->buffer_, entry->length_);
            rtcp.decode();
            listener->onRtcpPacket(this, rtcp, arrival);
        }
    });
}

// Session notices share the queue with media, so the listener hears of them in sequence with the
// packets around them. The common head is decoded first to learn the kind; a notice that fails to
// decode or is not valid is dropped without a call.
void RtpSession::deliverNotice(PacketWrapperRX* entry) {
    PacketAppRTPs notice(entry->buffer_, entry->length_);
    if (notice.decode() < 0 || !notice.isValid()) return;
    if (notice.getKind() == PacketAppRTPs::KIND_UDP_TIMEOUT) {
        callListener([&](RtpSessionListener* listener) { listener->onUdpTimeout(this); });
        return;
    }
    if (notice.getKind() != PacketAppRTPs::KIND_REFLECTIVE_CHANGED) return;
    // The same bytes are decoded a second time, now as the specific notice, because the base class
    // only served to tell the kind.
    PacketAppRTPs_ReflectiveChanged changed(entry->buffer_, entry->length_);
    if (changed.decode() < 0) return;
    const DSocketAddr address = changed.getAddress();
    const int which = changed.getWhichAddress();
    callListener([&](RtpSessionListener* listener) {
        if (which == PacketAppRTPs_ReflectiveChanged::ADDRESS_RTP) {
            listener->onReflectiveRtpChanged(this, address);
        } else if (which == PacketAppRTPs_ReflectiveChanged::ADDRESS_RTCP) {
            listener->onReflectiveRtcpChanged(this, address);
        }
    });
}

// --- the delivery work ---------------------------------------------------------------

void RtpSession::runDeliveryWork() {
    // Each turn moves everything queued so far into a batch and delivers it, then looks again; the
    // work ends only when a turn finds nothing.
    for (;;) {
        // Cleared before the queue is read: work added after this point sets
        // it again, so nothing is left behind when the loop ends.
        pending_[WORK_DELIVERY].store(false);
        deliveryWork_->lockWrite();
        // Taken inside the deliveryWork_ lock; other code that needs both must keep this order or
        // risk a deadlock.
        delivery_->lockWrite();
        while (delivery_->getCount() > 0) deliveryWork_->attach(delivery_->detachAt(0), -1);
        // Released before any listener call, so the receive work can go on handing over packets
        // while a slow listener holds up this batch.
        delivery_->unlockWrite();
        if (deliveryWork_->getCount() == 0) {
            deliveryWork_->unlockWrite();
            return;
        }
        // Must run while the batch is still complete, since the loop below empties it.
        dispatchProtocolEvents();
        while (deliveryWork_->getCount() > 0) {
            PacketWrapperRX* entry = deliveryWork_->at(0);
            if (isFamily(entry->type_, Packet::TYPE_RTP)) {
                deliverRtp(entry);
            } else if (isFamily(entry->type_, Packet::TYPE_RTCP)) {
                deliverRtcp(entry);
            } else if (isFamily(entry->type_, Packet::TYPE_APP)) {
                deliverNotice(entry);
            }
            // Done for every entry, including one of no known family. The loop always reads index
            // 0, so an entry left in place would be handled again without end.
            deliveryWork_->remove(entry, 0);
        }
        deliveryWork_->unlockWrite();
    }
}

// --- the listener, for the FEC handler --------------------------------------------------

void RtpSession::reportFecModeChanged(int mode) {
    // The FEC handler's reports go through callListener like the deliveries above, so they never
    // overlap another listener call made that way.
    callListener([&](RtpSessionListener* listener) { listener->onFecModeChanged(this, mode); });
}

void RtpSession::reportFecStartRequest(int kind, int window, int windowAgain, int value) {
    callListener([&](RtpSessionListener* listener) {
        listener->onFecStartRequest(this, kind, window, windowAgain, value);
    });
}

void RtpSession::reportFecStopRequest() {
    callListener([&](RtpSessionListener* listener) { listener->onFecStopRequest(this); });
}
