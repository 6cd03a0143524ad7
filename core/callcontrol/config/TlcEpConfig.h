#pragma once

#include <cstdint>
#include <memory>

#include "base/object/UniRef.h"
#include "net/socket/DSocketAddr.h"

class AuthCertificate;
class HttpTunnel;

// The configuration record of a call-control endpoint: the application fills
// one from its settings and hands it to TlcEndpoint::init, which keeps its own
// copy; the endpoint, its calls, media and the SIP stack read that copy.
//
// A value type: copying copies every field, and the tunnel proxy settings (the
// one object the record owns) are copied deeply, so the application's record
// and the endpoint's copy each free only their own. The TLS certificate and key
// are shared by reference count.
//
// Texts live in fixed buffers and are always NUL-terminated; a setter keeps at
// most the buffer's size minus one bytes (a 300-character host keeps 255).
//
// Field groups and what reads them:
//   - call limits and rates: endpoint, calls and media;
//   - SIP transport: the SIP stack's manager (sipValue1 is its non-INVITE
//     time-out in seconds, sipTimerValue its stream keep-alive idle time in
//     milliseconds, natAddress its external address, tunnelOption "tunnel over
//     TLS", sipSecurityOptions its TLS options word);
//   - the four SIP dialog switches at the end of the numeric fields
//     (provisionalAnswer, offerInInvite, inDialogOptions,
//     forgetRegistrarConnection) are read only by the SIP stack.
class TlcEpConfig {
public:
    static constexpr int kTextSize = 256;
    static constexpr int kListSize = 1024;
    static constexpr int kMaxThreads = 20;

    TlcEpConfig();
    TlcEpConfig(const TlcEpConfig& other);
    TlcEpConfig& operator=(const TlcEpConfig& other);
    virtual ~TlcEpConfig();

    int32_t option0 = 50;
    bool useRegistrar = true;  // "curSIP_useRegistrar"
    bool option1 = true;
    bool option2 = false;
    int32_t registrarPort = 0;      // "curSIP_customportRegistrar"; 0 = protocol default
    bool useOutboundProxy = false;  // "curSIP_useOutboundProxy"
    bool forceRouting = false;      // "curSIP_forceRouting"
    int32_t outboundProxyPort = 0;  // "curSIP_customportProxy"
    int32_t maxRateTx = 384000;     // "curRateUL", bit/s
    int32_t maxRateRx = 384000;     // "curRateDL", bit/s
    int32_t maxCalls = 1;           // also the endpoint thread count, held to 1..20
    uint8_t diffServ = 0;           // "curDiffserv"
    DSocketAddr bindAddress;        // "curIPlocal"
    int32_t sipLocalPort = 0;       // "curSIP_localport"
    bool useUDP = true;             // "curSIP_useUDP"
    bool useTCP = true;             // "curSIP_useTCP"
    bool useTLS = true;             // "curSIP_useTLS"
    DSocketAddr natAddress;         // public address behind NAT, when known
    int32_t rtpPortMin = 4000;      // "curRTPportLow"
    int32_t rtpPortMax = 65535;     // "curRTPportHigh"
    int32_t mediaValue1 = 200;      // ms: reorder wait of non-audio sessions with NACK/FEC
    int32_t mediaValue2 = 20;       // ms: reorder wait of audio with NACK/FEC, and otherwise
    bool rtcpNack = true;
    bool rtcpTllei = false;
    int32_t mediaValue3 = 200;             // ms: age limit of unsent packets
    int32_t callControlPortMin = 4000;     // "curCallControlPortLow"
    int32_t callControlPortMax = 65535;    // "curCallControlPortHigh"
    int32_t callEstablishmentTimeout = 0;  // "curSIP_callEstabTimeout", seconds
    int32_t sipValue1 = 0;                 // non-INVITE time-out, seconds (the application sets 16)
    int32_t signalingKeepaliveTimeout = 0;  // seconds; positive keeps call signalling alive
    int32_t mediaUdpTimeout = 0;            // seconds
    int32_t mediaUdpKeepaliveInterval = 0;  // seconds between media keep-alive packets
    int32_t option3 = 0;
    bool sipOption1 = true;
    bool enableRfc3581 = false;  // "curSIP_enable_RFC3581_UAC"
    bool sipOption2 = false;
    bool option4 = true;
    int32_t registrationRefreshMargin = 5;  // seconds before expiry
    int32_t sipTimerValue = 220000;         // ms: keep-alive idle time of stream connections
    bool udpServerSocket = true;
    bool tcpServerSocket = true;
    bool tlsServerSocket = true;
    bool registrarUseTLS = false;      // "curSIP_registrar_useTLS"
    bool outboundProxyUseTLS = false;  // "curSIP_outboundProxy_useTLS"
    bool noServerSockets = false;
    bool registrarAuthOption = false;
    uint32_t sipSecurityOptions = 0x7e3;
    // SIP dialog switches.
    bool provisionalAnswer = true;           // SDP of a provisional INVITE response is an answer
    bool offerInInvite = true;               // an INVITE carries the SDP offer
    int32_t inDialogOptions = 0;             // > 0: an unanswered in-dialog OPTIONS ends the dialog
    bool forgetRegistrarConnection = false;  // a failed registration forgets its connection
    // RFC 4568 master keys may travel in SDP over signalling without TLS, for
    // old peers that know no other keying. Off: keys go only over TLS, and an
    // offer of keys over a plain hop is answered with DTLS-SRTP or refused.
    bool sdesOverPlainSignalling = false;
    UniRef<AuthCertificate> tlsCertificate;  // presented for mutual TLS
    UniRef<AuthCertificate> tlsPrivateKey;   // its key holder, when separate
    // The key of the endpoint's own DTLS-SRTP certificate (when none is set
    // on the endpoint): 0 ECDSA P-256 (as WebRTC peers use), 1 RSA 2048 for
    // peers that need RSA (TlcDtlsCertificate::KEY_*).
    int32_t dtlsCertificateKey = 0;
    bool useTunnel = false;
    int32_t tunnelPort = 443;
    bool tunnelOption = true;  // tunnel over TLS

    // Texts (read-only views; change them through the setters).
    const char* getRegistrarHost() const { return registrarHost_; }
    const char* getOutboundProxyHost() const { return outboundProxyHost_; }
    const char* getSipAlias() const { return sipAlias_; }
    const char* getAuthUsername() const { return authUsername_; }
    const char* getAuthPassword() const { return authPassword_; }
    const char* getAnonymousIdentity() const { return anonymousIdentity_; }
    const char* getList1() const { return list1_; }
    const char* getList2() const { return list2_; }
    const char* getProductName() const { return productName_; }
    const char* getProductVersion() const { return productVersion_; }
    const char* getRegistrarRealm() const { return registrarRealm_; }
    const char* getTunnelServer() const { return tunnelServer_; }

    // Null sets the empty text.
    void setRegistrarHost(const char* text);
    void setOutboundProxyHost(const char* text);
    void setSipAlias(const char* text);
    void setAuthUsername(const char* text);
    void setAuthPassword(const char* text);
    void setAnonymousIdentity(const char* text);
    void setList1(const char* text);
    void setList2(const char* text);
    void setProductName(const char* text);
    void setProductVersion(const char* text);
    void setRegistrarRealm(const char* text);
    void setTunnelServer(const char* text);

    // The HTTP proxy settings of the tunnel, or null. The setter keeps a copy
    // (null clears).
    const HttpTunnel* getTunnelProxy() const { return tunnelProxy_.get(); }
    void setTunnelProxy(const HttpTunnel* proxy);

    // maxCalls held to 1..kMaxThreads.
    int threadCount() const;

private:
    static void copyText(char* buffer, int size, const char* text);

    std::unique_ptr<HttpTunnel> tunnelProxy_;
    char registrarHost_[kTextSize] = {};
    char outboundProxyHost_[kTextSize] = {};
    char sipAlias_[kTextSize] = {};
    char authUsername_[kTextSize] = {};
    char authPassword_[kTextSize] = {};
    char anonymousIdentity_[kTextSize] = {};
    char list1_[kListSize] = {};
    char list2_[kListSize] = {};
    char productName_[kTextSize] = {};
    char productVersion_[kTextSize] = {};
    char registrarRealm_[kTextSize] = {};
    char tunnelServer_[kTextSize] = {};
};
