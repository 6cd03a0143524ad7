#include "sip/header/SIPHeaderField_Via.h"

#include "base/text/UniStrBuf.h"
#include "sip/detail/SipText.h"
#include "sip/header/SIPIdentifiers.h"

SIPHeaderField_Via::SIPHeaderField_Via() : SIPHeaderField(KIND_VIA) {}

UniStr SIPHeaderField_Via::getValue() const {
    UniStrBuf text;
    text.append("SIP/2.0/", 8);
    text.append(transport_);
    text.append(' ');
    text.append(host_);
    if (port_ != 0) {
        text.append(':');
        text.append(port_);
    }
    return UniStr(text);
}

UniHeaderField* SIPHeaderField_Via::clone() const {
    SIPHeaderField_Via* copy = new SIPHeaderField_Via();
    copyTo(copy);
    return copy;
}

bool SIPHeaderField_Via::parseValue(const UniStrAbstract& valueText) {
    sip_text::Pieces pieces(valueText.view(), " :");
    std::string_view protocol;
    std::string_view host;
    std::string_view port;
    const bool hasProtocol = pieces.next(protocol);
    const bool hasHost = hasProtocol && pieces.next(host);
    const bool hasPort = hasHost && pieces.next(port);
    if (hasProtocol) {
        // SIP/2.0/UDP: the third part is the transport.
        sip_text::Pieces parts(protocol, "/");
        std::string_view part;
        std::string_view transport;
        for (int i = 0; i < 3 && parts.next(part); ++i) {
            if (i == 2) transport = part;
        }
        transport_ = sip_text::toUniStr(transport);
    }
    host_ = sip_text::toUniStr(hasHost ? host : std::string_view());
    port_ = hasPort ? sip_text::readInt(port) : 0;
    return hasHost;
}

bool SIPHeaderField_Via::onParamChanged(const UniStrAbstract& name, const UniStrAbstract& value) {
    if (name.equalsIgnoreCase("branch")) branch_ = value;
    return true;
}

void SIPHeaderField_Via::copyTo(UniHeaderField* target) const {
    if (auto* via = dynamic_cast<SIPHeaderField_Via*>(target)) {
        via->transport_ = transport_;
        via->branch_ = branch_;
        via->host_ = host_;
        via->port_ = port_;
    }
    SIPHeaderField::copyTo(target);
}

void SIPHeaderField_Via::setBranch(const UniStrAbstract& branch) {
    const UniStr copy(branch);
    branch_ = copy;
    if (!copy.isEmpty()) {
        setParam("branch", copy);
    } else {
        removeParam("branch");
    }
}

bool SIPHeaderField_Via::isReliable() const {
    return transport_.equalsIgnoreCase("TCP") || transport_.equalsIgnoreCase("SCTP") ||
           transport_.equalsIgnoreCase("TLS");
}

UniStr SIPHeaderField_Via::getHostPort() const {
    return host_ + ":" + port_;
}

void SIPHeaderField_Via::generateBranch() {
    setBranch(sip_id::newBranch());
}
