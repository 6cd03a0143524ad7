#include "calls/endpoint/EndpointSipSettings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "net/tunnel/HttpTunnel.h"
#include "settings/CfgParams.h"

bool EndpointSipSettings::hasLcsPrefix(const UniStr& name) {
    const char* text = name.c_str();
    const size_t length = std::strlen(kLcsPrefix);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != kLcsPrefix[i]) return false;
    }
    return true;
}

int EndpointSipSettings::decimal(const UniStr& text, int fallback) {
    if (text.isEmpty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' ? static_cast<int>(value) : fallback;
}

DSocketAddr EndpointSipSettings::natAddress(const UniStr& text) {
    DSocketAddr nat;
    nat.setFromIPString(text);
    if (nat.isNull() || nat.isZeroNetwork()) return DSocketAddr();
    return nat;
}

bool EndpointSipSettings::apply(TlcEpConfig& config, const CfgParams& cfg,
                                const EndpointSipInputs& inputs, UniLogger* logger) {
    config.sipLocalPort = decimal(cfg.SIP_localport, kDefaultLocalPort);
    config.setAnonymousIdentity(kAnonymousIdentity);
    config.useUDP = cfg.SIP_useUDP;
    config.useTCP = cfg.SIP_useTCP;
    config.useTLS = cfg.SIP_useTLS;
    config.useRegistrar = cfg.SIP_useRegistrar;
    config.setSipAlias(cfg.SIP_alias.c_str());

    // The LCS form is a standalone account's choice; a carrier-server
    // account's name is the carrier's and is used as given.
    bool lcsRegistration = false;
    UniStr user = cfg.SIP_authUsername;
    if (!inputs.carrierServerMode && hasLcsPrefix(user)) {
        lcsRegistration = true;
        user = UniStr(user.c_str() + std::strlen(kLcsPrefix));
    }
    config.setAuthUsername(user.c_str());
    config.setAuthPassword(cfg.SIP_authPassword.c_str());

    config.setRegistrarHost(cfg.SIP_registrar.c_str());
    config.registrarPort = decimal(cfg.SIP_customportRegistrar, 0);
    config.registrarUseTLS = cfg.SIP_registrar_useTLS;
    config.useOutboundProxy = cfg.SIP_useOutboundProxy;
    config.setOutboundProxyHost(cfg.SIP_outboundProxy.c_str());
    config.outboundProxyPort = decimal(cfg.SIP_customportProxy, 0);
    config.forceRouting = cfg.SIP_forceRouting;
    config.outboundProxyUseTLS = cfg.SIP_outboundProxy_useTLS;
    config.callEstablishmentTimeout = decimal(cfg.SIP_callEstabTimeout, 0);
    config.sipValue1 = kNonInviteTimeoutS;
    config.enableRfc3581 = cfg.SIP_enable_RFC3581_UAC;

    if (inputs.carrierServerMode) {
        config.natAddress = natAddress(inputs.provisionedNatAddress);
        // A failed registration does not reuse its connection, and the
        // registration is refreshed early enough for the carrier server.
        config.forgetRegistrarConnection = true;
        config.registrationRefreshMargin = kCarrierRegistrationMarginS;
        // The carrier server reaches us only over the connections we open.
        config.udpServerSocket = false;
        config.tcpServerSocket = false;
        config.tlsServerSocket = false;
        config.noServerSockets = true;
        logger->info("  No SIP server sockets");
    } else {
        // A listener only for a transport in use: with one for a disabled
        // transport the stack offers that transport in its dialogs, and the
        // far end's requests over it reach an endpoint that cannot answer
        // them (a call's ACK is lost and the call never connects).
        config.tlsServerSocket = true;
        config.udpServerSocket = cfg.SIP_useUDP;
        config.tcpServerSocket = cfg.SIP_useTCP;
        if (cfg.SIP_useTLS && !cfg.SIP_useUDP && !cfg.SIP_useTCP)
            logger->info("  TLS only (no SIP TCP or UDP server sockets)");
    }

    config.useTunnel = cfg.needTunnel;
    config.setTunnelServer(cfg.tunnelGatewayAddress.c_str());
    config.tunnelPort = cfg.tunnelGatewayPort > 0 ? cfg.tunnelGatewayPort : kDefaultTunnelPort;
    config.tunnelOption = cfg.tunnelGatewayUseTLS;
    // A fresh copy each time: the endpoint's sockets must not see a proxy
    // the user has since changed or disabled.
    HttpTunnel proxy(inputs.httpProxy);
    config.setTunnelProxy(&proxy);
    return lcsRegistration;
}
