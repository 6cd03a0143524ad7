#include "sdp/line/SDPFieldC.h"

#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

SDPFieldC::SDPFieldC(int mediaIndex) : SDPField(TYPE_C, mediaIndex) {}

UniStr SDPFieldC::getValueText() const {
    UniStrBuf text;
    text.append(netType_);
    text.append(' ');
    text.append(addrType_);
    text.append(' ');
    text.append(address_);
    if (ttl_ != -1) {
        text.append('/');
        text.append(ttl_);
    }
    if (addressCount_ != 1) {
        text.append('/');
        text.append(addressCount_);
    }
    return UniStr(text);
}

SDPField* SDPFieldC::clone() const {
    SDPFieldC* copy = new SDPFieldC(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldC::parse(const UniStrAbstract& value) {
    ttl_ = -1;
    addressCount_ = 1;
    sdp_text::Tokens tokens(value.view());
    std::string_view token[3];
    for (auto& t : token) {
        if (!tokens.next(t)) t = {};
    }
    netType_ = sdp_text::toUniStr(token[0]);
    addrType_ = sdp_text::toUniStr(token[1]);
    const std::string_view address = token[2];
    const size_t slash = address.find('/');
    address_ = sdp_text::toUniStr(address.substr(0, slash));
    if (slash != std::string_view::npos) {
        const std::string_view rest = address.substr(slash + 1);
        const size_t second = rest.find('/');
        if (second != std::string_view::npos) {
            ttl_ = sdp_text::readInt(rest.substr(0, second));
            addressCount_ = sdp_text::readInt(rest.substr(second + 1));
        } else {
            ttl_ = sdp_text::readInt(rest);
        }
    }
    return true;
}

void SDPFieldC::copyFrom(SDPField* target) const {
    SDPFieldC* c = dynamic_cast<SDPFieldC*>(target);
    if (!c || c == this) return;
    c->netType_ = netType_;
    c->addrType_ = addrType_;
    c->address_ = address_;
    c->ttl_ = ttl_;
    c->addressCount_ = addressCount_;
    SDPField::copyFrom(target);
}
