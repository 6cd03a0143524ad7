#include "sip/header/SIPHeaderField_Via.h"

#include "base/text/UniStrBuf.h"
#include "sip/header/SIPIdentifiers.h"
#include "sip/header/SipText.h"

SIPHeaderField_Via::SIPHeaderField_Via() : SIPHeaderField(KIND_VIA) {}

UniStr SIPHeaderField_Via::getValue() const {
    resolve();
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
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

namespace {

std::string_view skipViaBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

}  // namespace

bool SIPHeaderField_Via::parseValue(const UniStrAbstract& valueText) {
    // The sent protocol (SIP/2.0/UDP) may have blanks around its slashes
    // ("SIP / 2.0 / UDP"); its third part is the transport.
    std::string_view rest = skipViaBlanks(valueText.view());
    std::string_view parts[3];
    int count = 0;
    while (count < 3) {
        size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '/' &&
               rest[end] != ':') {
            ++end;
        }
        if (end > 0) parts[count++] = rest.substr(0, end);
        rest.remove_prefix(end);
        const std::string_view next = skipViaBlanks(rest);
        if (next.empty() || next.front() != '/') break;
        rest = skipViaBlanks(next.substr(1));
    }
    const bool hasProtocol = count > 0;
    if (hasProtocol) transport_ = sip_text::toUniStr(count == 3 ? parts[2] : std::string_view());
    sip_text::Pieces pieces(skipViaBlanks(rest), " :");
    std::string_view host;
    std::string_view port;
    const bool hasHost = hasProtocol && pieces.next(host);
    const bool hasPort = hasHost && pieces.next(port);
    host_ = sip_text::toUniStr(hasHost ? host : std::string_view());
    port_ = hasPort ? sip_text::readInt(port) : 0;
    return hasHost;
}

bool SIPHeaderField_Via::onParamChanged(const UniStrAbstract& name, const UniStrAbstract& value) {
    if (name.equalsIgnoreCase("branch")) branch_ = value;
    return true;
}

void SIPHeaderField_Via::copyTo(UniHeaderField* target) const {
    resolve();
    if (auto* via = dynamic_cast<SIPHeaderField_Via*>(target)) {
        via->resolve();
        via->transport_ = transport_;
        via->branch_ = branch_;
        via->host_ = host_;
        via->port_ = port_;
    }
    SIPHeaderField::copyTo(target);
}

void SIPHeaderField_Via::setBranch(const UniStrAbstract& branch) {
    change();
    const UniStr copy(branch);
    branch_ = copy;
    if (!copy.isEmpty()) {
        setParam("branch", copy);
    } else {
        removeParam("branch");
    }
}

bool SIPHeaderField_Via::isReliable() const {
    resolve();
    return transport_.equalsIgnoreCase("TCP") || transport_.equalsIgnoreCase("SCTP") ||
           transport_.equalsIgnoreCase("TLS");
}

UniStr SIPHeaderField_Via::getHostPort() const {
    resolve();
    return host_ + ":" + port_;
}

void SIPHeaderField_Via::generateBranch() {
    setBranch(sip_id::newBranch());
}
