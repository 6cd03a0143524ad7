#pragma once

#include <cstdint>

class Packet;

// The RTP session as its video-format request handler sees it: its names for
// log lines and timers, its SSRCs and the queue its RTCP leaves by.
// RtpSession implements it.
class VRFOHandlerSession {
public:
    virtual const char* getLogId() const = 0;
    virtual uint32_t getLocalSsrc() const = 0;
    virtual uint32_t getRemoteSsrc() const = 0;
    // Queues an RTCP packet for the given direction (RtpSessionTypes DIR_*).
    virtual int sendRtcpPacket(Packet& packet, int direction) = 0;

protected:
    ~VRFOHandlerSession() = default;
};
