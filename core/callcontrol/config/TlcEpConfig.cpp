/*
 * Implements copying of the endpoint settings record and the bounded storage of its texts. Copy
 * construction hands over to assignment, which is the one place that lists the fields to copy. The
 * text setters all go through copyText, which cuts and terminates the text, so assignment can copy
 * the buffers whole. The tunnel proxy is cloned for each record, while certificate and key are
 * shared references. Nothing here locks, so a record must not be changed while another thread
 * reads or copies it.
 */
#include "callcontrol/config/TlcEpConfig.h"

#include <algorithm>
#include <cstring>

#include "net/tls/AuthCertificate.h"
#include "net/tunnel/HttpTunnel.h"

// Defined here and not in the header, because the header only forward-declares HttpTunnel and a
// unique_ptr needs the complete type wherever it may destroy its object.
TlcEpConfig::TlcEpConfig() = default;

// The members first get their header defaults, with a null tunnel proxy, and the assignment then
// replaces them.
TlcEpConfig::TlcEpConfig(const TlcEpConfig& other) {
    *this = other;
}

// Written by hand because the unique_ptr member rules out a generated copy. A field added to the
// class must be added here too; otherwise a copy-constructed record silently keeps the default and
// an assigned one keeps its old value.
TlcEpConfig& TlcEpConfig::operator=(const TlcEpConfig& other) {
    // Besides saving work, this keeps the memcpy calls below from getting the same buffer as
    // source and target, which memcpy does not allow.
    if (this == &other) return *this;
    option0 = other.option0;
    useRegistrar = other.useRegistrar;
    option1 = other.option1;
    option2 = other.option2;
    registrarPort = other.registrarPort;
    useOutboundProxy = other.useOutboundProxy;
    forceRouting = other.forceRouting;
    outboundProxyPort = other.outboundProxyPort;
    maxRateTx = other.maxRateTx;
    maxRateRx = other.maxRateRx;
    maxCalls = other.maxCalls;
    diffServ = other.diffServ;
    bindAddress = other.bindAddress;
    sipLocalPort = other.sipLocalPort;
    useUDP = other.useUDP;
    useTCP = other.useTCP;
    useTLS = other.useTLS;
    natAddress = other.natAddress;
    rtpPortMin = other.rtpPortMin;
    rtpPortMax = other.rtpPortMax;
    mediaValue1 = other.mediaValue1;
    mediaValue2 = other.mediaValue2;
    rtcpNack = other.rtcpNack;
    rtcpTllei = other.rtcpTllei;
    mediaValue3 = other.mediaValue3;
    callControlPortMin = other.callControlPortMin;
    callControlPortMax = other.callControlPortMax;
    callEstablishmentTimeout = other.callEstablishmentTimeout;
    sipValue1 = other.sipValue1;
    signalingKeepaliveTimeout = other.signalingKeepaliveTimeout;
    mediaUdpTimeout = other.mediaUdpTimeout;
    mediaUdpKeepaliveInterval = other.mediaUdpKeepaliveInterval;
    option3 = other.option3;
    sipOption1 = other.sipOption1;
    enableRfc3581 = other.enableRfc3581;
    sipOption2 = other.sipOption2;
    option4 = other.option4;
    registrationRefreshMargin = other.registrationRefreshMargin;
    sipTimerValue = other.sipTimerValue;
    udpServerSocket = other.udpServerSocket;
    tcpServerSocket = other.tcpServerSocket;
    tlsServerSocket = other.tlsServerSocket;
    registrarUseTLS = other.registrarUseTLS;
    outboundProxyUseTLS = other.outboundProxyUseTLS;
    noServerSockets = other.noServerSockets;
    registrarAuthOption = other.registrarAuthOption;
    dtlsCertificateKey = other.dtlsCertificateKey;
    sipSecurityOptions = other.sipSecurityOptions;
    provisionalAnswer = other.provisionalAnswer;
    offerInInvite = other.offerInInvite;
    sdesOverPlainSignalling = other.sdesOverPlainSignalling;
    inDialogOptions = other.inDialogOptions;
    forgetRegistrarConnection = other.forgetRegistrarConnection;
    // Copies the reference only, so both records then point to the same certificate object.
    tlsCertificate = other.tlsCertificate;
    tlsPrivateKey = other.tlsPrivateKey;
    useTunnel = other.useTunnel;
    tunnelPort = other.tunnelPort;
    tunnelOption = other.tunnelOption;
    // Goes through the setter to clone the proxy settings, since a unique_ptr cannot be copied. A
    // null proxy in the source clears the one held here.
    setTunnelProxy(other.tunnelProxy_.get());
    // sizeof is applied to the member array, not to a pointer, so it gives the full buffer size
    // and the terminator is copied along. This holds for the larger list buffers as well.
    std::memcpy(registrarHost_, other.registrarHost_, sizeof registrarHost_);
    std::memcpy(outboundProxyHost_, other.outboundProxyHost_, sizeof outboundProxyHost_);
    std::memcpy(sipAlias_, other.sipAlias_, sizeof sipAlias_);
    std::memcpy(authUsername_, other.authUsername_, sizeof authUsername_);
    std::memcpy(authPassword_, other.authPassword_, sizeof authPassword_);
    std::memcpy(anonymousIdentity_, other.anonymousIdentity_, sizeof anonymousIdentity_);
    std::memcpy(list1_, other.list1_, sizeof list1_);
    std::memcpy(list2_, other.list2_, sizeof list2_);
    std::memcpy(productName_, other.productName_, sizeof productName_);
    std::memcpy(productVersion_, other.productVersion_, sizeof productVersion_);
    std::memcpy(registrarRealm_, other.registrarRealm_, sizeof registrarRealm_);
    std::memcpy(tunnelServer_, other.tunnelServer_, sizeof tunnelServer_);
    return *this;
}

TlcEpConfig::~TlcEpConfig() = default;

// size must be at least 1 and must be the real size of buffer, as its last byte is always written.
// text must not point into buffer, because memcpy needs separate areas. With size 256, a 300-byte
// text has length 256: all 256 bytes are filled, then the last becomes the terminator and 255
// remain. A 5-byte text is copied and terminated at index 5.
void TlcEpConfig::copyText(char* buffer, int size, const char* text) {
    if (text == nullptr) text = "";
    // strnlen bounds the read, so an unterminated source of at least size bytes is safe too.
    const size_t length = strnlen(text, static_cast<size_t>(size));
    std::memcpy(buffer, text, std::min(length, static_cast<size_t>(size)));
    // strnlen does not count the terminator, so memcpy leaves it out and a short text must be
    // ended here. At length equal to size this index would lie past the buffer.
    if (length < static_cast<size_t>(size)) buffer[length] = '\0';
    buffer[size - 1] = '\0';
}

// This setter and those below differ only in the buffer they fill; the size passed must match that
// buffer's declaration.
void TlcEpConfig::setRegistrarHost(const char* text) {
    copyText(registrarHost_, kTextSize, text);
}
void TlcEpConfig::setOutboundProxyHost(const char* text) {
    copyText(outboundProxyHost_, kTextSize, text);
}
void TlcEpConfig::setSipAlias(const char* text) {
    copyText(sipAlias_, kTextSize, text);
}
void TlcEpConfig::setAuthUsername(const char* text) {
    copyText(authUsername_, kTextSize, text);
}
void TlcEpConfig::setAuthPassword(const char* text) {
    copyText(authPassword_, kTextSize, text);
}
void TlcEpConfig::setAnonymousIdentity(const char* text) {
    copyText(anonymousIdentity_, kTextSize, text);
}
// The two list texts use the larger size and keep up to 1023 bytes.
void TlcEpConfig::setList1(const char* text) {
    copyText(list1_, kListSize, text);
}
void TlcEpConfig::setList2(const char* text) {
    copyText(list2_, kListSize, text);
}
void TlcEpConfig::setProductName(const char* text) {
    copyText(productName_, kTextSize, text);
}
void TlcEpConfig::setProductVersion(const char* text) {
    copyText(productVersion_, kTextSize, text);
}
void TlcEpConfig::setRegistrarRealm(const char* text) {
    copyText(registrarRealm_, kTextSize, text);
}
void TlcEpConfig::setTunnelServer(const char* text) {
    copyText(tunnelServer_, kTextSize, text);
}

void TlcEpConfig::setTunnelProxy(const HttpTunnel* proxy) {
    // Covers null when nothing is set, and a caller handing back the pointer from getTunnelProxy,
    // where no new clone is needed.
    if (proxy == tunnelProxy_.get()) return;
    // The clone is complete before the assignment frees the old settings, so if copying throws,
    // the old ones stay in place.
    tunnelProxy_ = proxy ? std::make_unique<HttpTunnel>(*proxy) : nullptr;
}

int TlcEpConfig::threadCount() const {
    // A maxCalls of 0 gives 1 thread, 7 gives 7 and 50 gives 20. The field itself is not changed,
    // so other readers still see 50.
    return std::clamp<int>(maxCalls, 1, kMaxThreads);
}
