#pragma once

#include "base/text/UniStr.h"
#include "net/socket/DSocketAddr.h"

class HttpTunnel;
class TlcEpConfig;
class UniLogger;
struct CfgParams;

// What the SIP part of the endpoint configuration is made of besides the
// core's values: the mode, and what the configuration store and the core
// hold for carrier-server mode and the HTTP proxy.
struct EndpointSipInputs {
    bool carrierServerMode = false;
    // The provisioned NAT address ("defIPNAT"); read in carrier-server mode
    // only, where it replaces the user's.
    UniStr provisionedNatAddress;
    // The core's HTTP proxy settings; null: no proxy.
    const HttpTunnel* httpProxy = nullptr;
};

// The SIP part of the endpoint configuration, from the core's values and
// mode: account, transports and listening sockets, registrar and outbound
// proxy, the carrier-server values, the tunnel and the HTTP proxy. A pure
// step: the registrar redirect that the recovery may have stored is applied
// by the handler afterwards (EndpointRecovery::applyRedirectServer).
class EndpointSipSettings {
public:
    // Who we are when we must not say: an address in the reserved ".invalid"
    // domain (RFC 6761) can never reach anyone, so it names no real account.
    static constexpr const char* kAnonymousIdentity = "sip:anonymous@anonymous.invalid";
    // The authentication user name's prefix that asks for the LCS form of
    // registration (standalone mode only), compared ignoring case.
    static constexpr const char* kLcsPrefix = "lcs:";
    static constexpr int kDefaultLocalPort = 5060;
    // Seconds a non-INVITE transaction may take.
    static constexpr int kNonInviteTimeoutS = 16;
    // Carrier-server mode: seconds before expiry at which the registration
    // is refreshed (the carrier server drops late refreshes).
    static constexpr int kCarrierRegistrationMarginS = 15;
    static constexpr int kDefaultTunnelPort = 443;

    // Fills config's SIP fields; answers whether the registration takes the
    // LCS form (the user name then lacks the prefix).
    static bool apply(TlcEpConfig& config, const CfgParams& cfg, const EndpointSipInputs& inputs,
                      UniLogger* logger);

    // Whether name begins with kLcsPrefix, ignoring case.
    static bool hasLcsPrefix(const UniStr& name);
    // A whole decimal text's value, else fallback (empty, or trailing
    // characters).
    static int decimal(const UniStr& text, int fallback);
    // A NAT address setting: "0.0.0.0" (or anything that is no address) is
    // "no NAT address" and gives the null address, which the stack never
    // writes into our Via, Contact and From headers.
    static DSocketAddr natAddress(const UniStr& text);
};
