#pragma once

// Configurations of our endpoints that tests and benchmarks run on
// 127.0.0.1. The UDP socket follows the UDP transport; the TCP and TLS server
// sockets keep their settings (callers that want them closed say so). The
// RTP ports are a free range (the configuration's own, 4000 to 65535, would
// take ports that other test processes were handed for their peers).

#include "callcontrol/config/TlcEpConfig.h"
#include "testbed/FreePorts.h"

namespace loopback_test {

struct LoopbackTransports {
    bool udp = true;
    bool tcp = false;
    bool tls = false;
};

// The RTP ports of an endpoint whose test does not count them.
constexpr int kLoopbackRtpPorts = 40;

namespace loopback_endpoint_detail {

inline void configureSignalling(TlcEpConfig& config, int sipPort, LoopbackTransports transports) {
    config.bindAddress.setFromIPString("127.0.0.1");
    config.sipLocalPort = sipPort;
    config.useRegistrar = false;
    config.useUDP = transports.udp;
    config.useTCP = transports.tcp;
    config.useTLS = transports.tls;
    config.udpServerSocket = transports.udp;
    config.setProductName("Korvanta");
    config.setProductVersion("1.0");
}

}  // namespace loopback_endpoint_detail

// Signalling on 127.0.0.1:sipPort over the transports, no registrar; RTP on
// a free range (none when none could be had: the calls then get no ports).
inline void configureLoopbackSignalling(TlcEpConfig& config, int sipPort,
                                        LoopbackTransports transports = {}) {
    loopback_endpoint_detail::configureSignalling(config, sipPort, transports);
    const LoopbackPortRange rtp = freeLoopbackRange(kLoopbackRtpPorts);
    config.rtpPortMin = rtp.first;
    config.rtpPortMax = rtp.last;
}

// A calling endpoint: that signalling, its alias, RTP ports in the range,
// room for two calls.
inline void configureLoopbackEndpoint(TlcEpConfig& config, const char* alias, int sipPort,
                                      int rtpMin, int rtpMax, LoopbackTransports transports = {}) {
    loopback_endpoint_detail::configureSignalling(config, sipPort, transports);
    config.rtpPortMin = rtpMin;
    config.rtpPortMax = rtpMax;
    config.maxCalls = 2;
    config.setSipAlias(alias);
}

}  // namespace loopback_test
