// The send path: sequence numbers (the one count of the stream, given to
// header writers through nextRtpSequence), header encoding, the medium's send and the
// recording of what went out; and the RTP timestamp a packet sent now takes.
#include "base/stream/ByteOrder.h"
#include "base/time/MillisecondClock.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "media/handler/MediumCodecTag.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpHeader.h"
#include "rtp/session/RtpSession.h"

namespace {

constexpr uint32_t kMsPerSecond = 1000;

}  // namespace

int MediumHandler::sendRtp(PacketRtp& packet) {
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        packet.setSequenceNumber(rtpSequence_);
        ++rtpSequence_;
        // The builders write the payload behind the header; only the header
        // is encoded here.
        if (packet.serialize(false) < 0) return SEND_NOT_SERIALIZED;
        const int result = sendLocked(packet);
        if (result != 0) return result;
        recordSent(packet);
    }
    return 0;
}

uint16_t MediumHandler::nextRtpSequence() const {
    std::lock_guard<std::mutex> guard(sendMutex_);
    return rtpSequence_;
}

int MediumHandler::sendWrittenRtp(PacketRtp& packet) {
    if (packet.getData() == nullptr || packet.getLength() < RtpHeader::FIXED_SIZE)
        return SEND_NOT_SERIALIZED;
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        if (packet.getSequenceNumber() != rtpSequence_) {
            packet.setSequenceNumber(rtpSequence_);
            byte_order::writeU16(packet.getData() + RtpHeader::OFFSET_SEQUENCE, rtpSequence_);
        }
        ++rtpSequence_;
        const int result = sendLocked(packet);
        if (result != 0) return result;
        recordSent(packet);
    }
    return 0;
}

int MediumHandler::sendLocked(PacketRtp& packet) {
    const int result = medium_->sendRtp(packet);
    if (result != 0) return result;
    lastSentTimestamp_ = packet.getTimestamp();
    lastSentMs_ = clock_->nowMs();
    sentAny_ = true;
    return 0;
}

void MediumHandler::recordSent(PacketRtp& packet) {
    const uint32_t tag = outputCodecTag_.load();
    if (tag == MediumCodecTag::NONE) return;
    UniRef<PacketQRVWriterV3> recorder = UniRef<PacketQRVWriterV3>::adopt(getOutputRecorder());
    if (!recorder) return;
    // The owner is asked before the write, not held across it.
    const auto durationMs = static_cast<uint32_t>(getOwner()->getCallDurationMs());
    recorder->writeRecord(packet.getData(), static_cast<unsigned>(packet.getLength()), tag,
                          durationMs);
}

void MediumHandler::withRecordedFlowsHeld(const RecordedFlows& fn) {
    const UniRef<RtpSession> session = medium_->getSession();
    if (!session) {
        std::lock_guard<std::mutex> guard(sendMutex_);
        fn(nullptr, -1, -1);
        return;
    }
    const auto withSendHeld = [&] {
        std::lock_guard<std::mutex> guard(sendMutex_);
        fn(session.get(), session->getDeliveredRtpCount(), session->getTakenRtpCount());
    };
    // Without a listener the session delivers nothing to this handler.
    if (!session->callListener([&](RtpSessionListener*) { withSendHeld(); })) withSendHeld();
}

int MediumHandler::sendRtcp(PacketRtcp& packet) {
    if (packet.serialize(false) < 0) return SEND_NOT_SERIALIZED;
    const int length = packet.getDeclaredSize();
    if (length > packet.getSize()) return SEND_NOT_SERIALIZED;
    return medium_->sendRtcp(packet.getData(), length);
}

int32_t MediumHandler::currentRtpTimestamp() const {
    const auto offset = static_cast<uint32_t>(rtpTimestampOffset_.load());
    if (!medium_->getSession()) return static_cast<int32_t>(offset);
    std::lock_guard<std::mutex> guard(sendMutex_);
    // Before the first packet there is no timestamp to go on from.
    if (!sentAny_) return static_cast<int32_t>(offset);
    uint32_t timestamp = lastSentTimestamp_ + offset;
    const int rate = timestampClockRate_.load();
    if (rate > 0) {
        const uint32_t elapsedMs = clock_->nowMs() - lastSentMs_;
        auto increment = static_cast<uint32_t>(uint64_t(elapsedMs) * uint64_t(rate) / kMsPerSecond);
        if (increment == 0) increment = 1;
        timestamp += increment;
    }
    return static_cast<int32_t>(timestamp);
}
