#include "support/FakeRtpSessionListener.h"

#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"

void FakeRtpSessionListener::onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (inCall_) overlapped_ = true;
    inCall_ = true;
    Rtp rtp{packet.getSsrc(),
            packet.getSequenceNumber(),
            packet.getTimestamp(),
            packet.getPayloadLength(),
            {},
            packet.getPaddingCount(),
            packet.getCsrcCount(),
            packet.getExtensionLength()};
    const unsigned char* payload = packet.getPayload();
    if (payload && rtp.payloadLength > 0) rtp.payload.assign(payload, payload + rtp.payloadLength);
    rtp_.push_back(std::move(rtp));
    inCall_ = false;
    changed_.notify_all();
}

void FakeRtpSessionListener::onRtcpPacket(RtpSession*, PacketRtcp& packet, uint32_t) {
    std::lock_guard<std::mutex> guard(mutex_);
    rtcpTypes_.push_back(packet.getPacketType());
    changed_.notify_all();
}

void FakeRtpSessionListener::onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++dtls_;
}

void FakeRtpSessionListener::onFastUpdateRequest(RtpSession*, int kind) {
    std::lock_guard<std::mutex> guard(mutex_);
    fastUpdates_.push_back(kind);
}

void FakeRtpSessionListener::onBitrateRequest(RtpSession*, uint32_t bitrate, int) {
    std::lock_guard<std::mutex> guard(mutex_);
    bitrates_.push_back(bitrate);
}

void FakeRtpSessionListener::onUdpTimeout(RtpSession*) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++udpTimeouts_;
}

void FakeRtpSessionListener::onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++reflectiveRtp_;
}

void FakeRtpSessionListener::onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++reflectiveRtcp_;
}

bool FakeRtpSessionListener::waitForRtp(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return rtp_.size() >= count; });
}

bool FakeRtpSessionListener::waitForRtcp(uint8_t packetType, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (uint8_t type : rtcpTypes_) {
            if (type == packetType) return true;
        }
        return false;
    });
}

std::vector<FakeRtpSessionListener::Rtp> FakeRtpSessionListener::rtp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rtp_;
}

std::vector<uint8_t> FakeRtpSessionListener::rtcpTypes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rtcpTypes_;
}

int FakeRtpSessionListener::countRtcp(uint8_t packetType) const {
    std::lock_guard<std::mutex> guard(mutex_);
    int count = 0;
    for (uint8_t type : rtcpTypes_) count += type == packetType ? 1 : 0;
    return count;
}

std::vector<int> FakeRtpSessionListener::fastUpdates() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return fastUpdates_;
}

std::vector<uint32_t> FakeRtpSessionListener::bitrates() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bitrates_;
}

int FakeRtpSessionListener::dtlsCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return dtls_;
}

int FakeRtpSessionListener::udpTimeouts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return udpTimeouts_;
}

int FakeRtpSessionListener::reflectiveRtp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reflectiveRtp_;
}

int FakeRtpSessionListener::reflectiveRtcp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reflectiveRtcp_;
}
