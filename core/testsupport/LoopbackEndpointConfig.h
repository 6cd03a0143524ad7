#pragma once

// The configuration of one of our endpoints that tests and benchmarks run on
// 127.0.0.1: the signalling transports it uses, no registrar, RTP ports in
// the given range, room for two calls. The UDP socket follows the UDP
// transport; the TCP and TLS server sockets keep their settings (callers that
// want them closed say so).

#include "callcontrol/endpoint/TlcEpConfig.h"

namespace loopback_test {

struct LoopbackTransports {
    bool udp = true;
    bool tcp = false;
    bool tls = false;
};

inline void configureLoopbackEndpoint(TlcEpConfig& config, const char* alias, int sipPort,
                                      int rtpMin, int rtpMax, LoopbackTransports transports = {}) {
    config.bindAddress.setFromIPString("127.0.0.1");
    config.sipLocalPort = sipPort;
    config.useRegistrar = false;
    config.useUDP = transports.udp;
    config.useTCP = transports.tcp;
    config.useTLS = transports.tls;
    config.udpServerSocket = transports.udp;
    config.rtpPortMin = rtpMin;
    config.rtpPortMax = rtpMax;
    config.maxCalls = 2;
    config.setSipAlias(alias);
    config.setProductName("Korvanta");
    config.setProductVersion("1.0");
}

}  // namespace loopback_test
