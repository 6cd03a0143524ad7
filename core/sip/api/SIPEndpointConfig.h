#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "net/socket/DSocketAddr.h"
#include "net/tls/AuthCertificate.h"

// The endpoint settings that the SIP manager reads. Call control owns one per
// SIP endpoint and fills it from the core configuration; the manager reads it
// on every use and never writes it. The member initialisers are the values of
// a freshly constructed configuration.
struct SIPEndpointConfig {
    // Bits of tlsOptions (RFC 5922 identity checks and RFC 5923 aliases).
    static constexpr uint32_t TLS_CHECK_SERVER_CERTIFICATE = 0x001;
    static constexpr uint32_t TLS_PRESENT_CLIENT_CERTIFICATE = 0x100;
    static constexpr uint32_t TLS_USE_ALIASES = 0x200;
    static constexpr uint32_t TLS_ALIAS_WITHOUT_VIA_PARAMETER = 0x400;
    static constexpr uint32_t TLS_ALIAS_NEEDS_SIP_DOMAIN = 0x800;
    static constexpr uint32_t kDefaultTlsOptions = 0x7F7;

    static constexpr int kDefaultKeepAliveIdleMs = 220000;
    static constexpr int kDefaultTunnelPort = 443;

    // Transports: choose default ports and the sip/sips schemes.
    bool useUDP = true;
    bool useTCP = true;
    bool useTLS = true;
    // UDP and TCP listen on localPort (5060 when 0), TLS on localPort + 1.
    int localPort = 0;
    DSocketAddr bindAddress;
    // Written into texts instead of the bind address when it has a family.
    DSocketAddr externalAddress;
    // Timer B and timer F lengths in seconds; 0 or less means 32 s.
    int callEstablishmentTimeoutSeconds = 0;
    int nonInviteTimeoutSeconds = 0;
    // RFC 3581 "rport" as a client.
    bool rfc3581Client = false;
    // TCP keep-alive idle time of every stream connection.
    int keepAliveIdleMs = kDefaultKeepAliveIdleMs;
    // Which server sockets openSignalingSockets opens.
    bool tcpServerSocket = false;
    bool udpServerSocket = false;
    bool tlsServerSocket = false;
    // A failed registration forgets the connection it ran on.
    bool forgetRegistrarConnection = false;
    uint32_t tlsOptions = kDefaultTlsOptions;
    // Presented on outgoing TLS when TLS_PRESENT_CLIENT_CERTIFICATE is set
    // (the certificate object carries its private key).
    UniRef<AuthCertificate> clientCertificate;
    // Outgoing stream connections through an HTTP proxy tunnel.
    bool tunnelEnabled = false;
    UniStr tunnelHost;
    int tunnelPort = kDefaultTunnelPort;
    bool tunnelOverTLS = true;
    // Registrar and outbound proxy.
    bool useRegistrar = true;
    UniStr registrarHost;
    int registrarPort = 0;
    bool registrarOverTLS = false;
    bool useOutboundProxy = false;
    bool forceRouting = false;
    UniStr outboundProxyHost;
    int outboundProxyPort = 0;
    bool outboundProxyOverTLS = false;
    // "user" or "user@host": the local URI's user part and optional host.
    UniStr alias;
    // User-Agent and SDP i= texts.
    UniStr productText;
    UniStr versionText;
    // Account credentials answering challenges when the endpoint has no
    // listener (never logged).
    UniStr authUser;
    UniStr authPassword;
    // Above 0: an unanswered in-dialog OPTIONS ends its dialog.
    int inDialogOptions = 0;
    // A registration is refreshed this many seconds before it expires.
    int32_t registrationMargin = 5;
    // The INVITE of an outgoing call carries the SDP offer.
    bool offerInInvite = true;
    // The SDP of a provisional response to our INVITE is an answer (else an
    // offer).
    bool provisionalAnswer = true;
};
