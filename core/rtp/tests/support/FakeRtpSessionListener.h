#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/socket/DSocketAddr.h"
#include "rtp/session/RtpSessionListener.h"

// Records what a session reports; tests wait on the counts.
class FakeRtpSessionListener : public RtpSessionListener {
public:
    struct Rtp {
        uint32_t ssrc;
        uint16_t sequenceNumber;
        uint32_t timestamp;
        int payloadLength;
        std::vector<unsigned char> payload;
        int paddingCount;
        int csrcCount;
        int extensionLength;
    };

    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onRtcpPacket(RtpSession* session, PacketRtcp& packet, uint32_t arrivalMs) override;
    void onDtlsData(RtpSession* session, const unsigned char* data, int length,
                    uint32_t arrivalMs) override;
    void onFastUpdateRequest(RtpSession* session, int kind) override;
    void onBitrateRequest(RtpSession* session, uint32_t bitrate, int overheadBits) override;
    void onUdpTimeout(RtpSession* session) override;
    void onReflectiveRtpChanged(RtpSession* session, const DSocketAddr& address) override;
    void onReflectiveRtcpChanged(RtpSession* session, const DSocketAddr& address) override;

    // Waits until at least count RTP packets arrived; false on timeout.
    bool waitForRtp(size_t count, int timeoutMs);
    // Waits until an RTCP packet of the packet type arrived.
    bool waitForRtcp(uint8_t packetType, int timeoutMs);

    std::vector<Rtp> rtp() const;
    std::vector<uint8_t> rtcpTypes() const;
    int countRtcp(uint8_t packetType) const;
    std::vector<int> fastUpdates() const;
    std::vector<uint32_t> bitrates() const;
    int dtlsCount() const;
    int udpTimeouts() const;
    int reflectiveRtp() const;
    int reflectiveRtcp() const;
    // The RTP delivery must never overlap itself (the listener mutex).
    bool overlapped() const { return overlapped_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Rtp> rtp_;
    std::vector<uint8_t> rtcpTypes_;
    std::vector<int> fastUpdates_;
    std::vector<uint32_t> bitrates_;
    int dtls_ = 0;
    int udpTimeouts_ = 0;
    int reflectiveRtp_ = 0;
    int reflectiveRtcp_ = 0;
    bool inCall_ = false;
    bool overlapped_ = false;
};
