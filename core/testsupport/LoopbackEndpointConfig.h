#pragma once

// Configurations of our endpoints that tests and benchmarks run on
// 127.0.0.1. The UDP socket follows the UDP transport; the TCP and TLS server
// sockets keep their settings (callers that want them closed say so).

#include "callcontrol/endpoint/TlcEpConfig.h"

namespace loopback_test {

struct LoopbackTransports {
    bool udp = true;
    bool tcp = false;
    bool tls = false;
};

// Signalling on 127.0.0.1:sipPort over the transports, no registrar.
inline void configureLoopbackSignalling(TlcEpConfig& config, int sipPort,
                                        LoopbackTransports transports = {}) {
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

// A calling endpoint: that signalling, its alias, RTP ports in the range,
// room for two calls.
inline void configureLoopbackEndpoint(TlcEpConfig& config, const char* alias, int sipPort,
                                      int rtpMin, int rtpMax, LoopbackTransports transports = {}) {
    configureLoopbackSignalling(config, sipPort, transports);
    config.rtpPortMin = rtpMin;
    config.rtpPortMax = rtpMax;
    config.maxCalls = 2;
    config.setSipAlias(alias);
}

}  // namespace loopback_test
