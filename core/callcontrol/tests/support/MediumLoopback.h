#pragma once

// Two media of the same type whose RTP sessions (one RTP endpoint on
// 127.0.0.1) point at each other, for the tests that need the medium on a
// real session: feedback paths, TMMBR, statistics, transport addresses and
// keying reports.

#include <cstdint>
#include <vector>

#include "net/socket/DSocketAddr.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "support/MediumTestSupport.h"
#include "testbed/FreePorts.h"
#include "testsupport/WaitFor.h"

namespace medium_test {

// The ports of an endpoint (RTP and RTCP pairs).
constexpr int kLoopbackEndpointPorts = 40;

inline DSocketAddr loopbackAddress(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

// An endpoint on free loopback ports of its own; null when none could be had.
inline RtpEndpointDSocket* newLoopbackEndpoint() {
    const loopback_test::LoopbackPortRange ports =
        loopback_test::freeLoopbackRange(kLoopbackEndpointPorts);
    if (!ports.found()) return nullptr;
    return new RtpEndpointDSocket(loopbackAddress(0), ports.first, ports.last, 0, 1, 1,
                                  loopbackAddress(0));
}

// The local RTP (or RTCP) port of a medium's session, 0 without one.
inline int localPort(TlcMedium& medium, int protocol) {
    UniRef<RtpSession> session = medium.getSession();
    if (!session || session->getKind() != RtpSession::KIND_SOCKET) return 0;
    DSocketAddr address;
    static_cast<RtpSessionDSocket*>(session.get())
        ->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, protocol,
                     RtpSession::CTX_SIGNALING, address);
    return address.getPort();
}

// Points medium's session at the other medium's ports (remote side).
inline void pointAt(TlcMedium& medium, TlcMedium& other, bool sendEmptyOnChange = false) {
    const int rtp = localPort(other, RtpSession::PROTO_RTP);
    const int rtcp = localPort(other, RtpSession::PROTO_RTCP);
    medium.setTransportAddresses(RtpSession::SITE_REMOTE, loopbackAddress(rtp),
                                 loopbackAddress(rtcp), rtcp, rtcp, sendEmptyOnChange);
}

struct LoopbackMedia {
    explicit LoopbackMedia(int type)
        : endpoint(UniRef<RtpEndpointDSocket>::adopt(newLoopbackEndpoint())),
          a(type, endpoint.get()),
          b(type, endpoint.get()) {
        if (!ready()) return;
        pointAt(*a.medium, *b.medium);
        pointAt(*b.medium, *a.medium);
        a.medium->setDirection(TlcMedium::DIR_RXTX);
        b.medium->setDirection(TlcMedium::DIR_RXTX);
        a.call->runQueued();
        b.call->runQueued();
    }

    bool ready() {
        UniRef<RtpSession> first = a.medium->getSession();
        UniRef<RtpSession> second = b.medium->getSession();
        return first && second;
    }

    // B sends count RTP packets to A through its medium.
    bool sendFromB(int count) {
        for (int i = 0; i < count; ++i) {
            std::vector<unsigned char> bytes(12 + 100, 0x5A);
            ++sequence;
            bytes[0] = 0x80;
            bytes[1] = 96;
            bytes[2] = static_cast<unsigned char>(sequence >> 8);
            bytes[3] = static_cast<unsigned char>(sequence);
            const uint32_t timestamp = sequence * 3000u;
            for (int k = 0; k < 4; ++k) {
                bytes[4 + k] = static_cast<unsigned char>(timestamp >> (24 - 8 * k));
            }
            PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
            if (packet.decode() < 0) return false;
            if (b.medium->sendRtp(packet) != RtpSession::ERROR_NO_ERROR) return false;
        }
        return true;
    }

    // B sends count packets, its session closes a statistics interval right
    // after and its medium samples: B's overhead figure becomes count. The
    // session's own one-second tick may split an attempt; a few are allowed.
    bool sendAndSample(int count) {
        UniRef<RtpSession> session = b.medium->getSession();
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int before = session->getCurrentStats().txRtpPacketsCount.get();
            if (!sendFromB(count)) return false;
            if (!test_wait::waitFor([&]() {
                    return session->getCurrentStats().txRtpPacketsCount.get() >= before + count;
                })) {
                return false;
            }
            session->onTimer();
            b.medium->sampleStatistics();
            if (b.medium->getOverheadPacketFigure() == count) return true;
        }
        return false;
    }

    UniRef<RtpEndpointDSocket> endpoint;
    MediumRig a;
    MediumRig b;
    uint16_t sequence = 0;
};

}  // namespace medium_test
