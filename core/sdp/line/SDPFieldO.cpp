#include "sdp/line/SDPFieldO.h"

#include "base/math/UniRand.h"
#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

SDPFieldO::SDPFieldO(int mediaIndex) : SDPField(TYPE_O, mediaIndex) {}

UniStr SDPFieldO::getValueText() const {
    UniStrBuf text;
    text.append(username_);
    text.append(' ');
    text.append(static_cast<unsigned int>(sessionId_));
    text.append(' ');
    text.append(static_cast<unsigned int>(sessionVersion_));
    text.append(' ');
    text.append(netType_);
    text.append(' ');
    text.append(addrType_);
    text.append(' ');
    text.append(address_);
    return UniStr(text);
}

SDPField* SDPFieldO::clone() const {
    SDPFieldO* copy = new SDPFieldO(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldO::parse(const UniStrAbstract& value) {
    sdp_text::Tokens tokens(value.view());
    std::string_view token[6];
    for (auto& t : token) {
        if (!tokens.next(t)) t = {};
    }
    username_ = sdp_text::toUniStr(token[0]);
    sessionId_ = static_cast<uint32_t>(sdp_text::readDecimalWrapping(token[1]));
    sessionVersion_ = static_cast<uint32_t>(sdp_text::readDecimalWrapping(token[2]));
    netType_ = sdp_text::toUniStr(token[3]);
    addrType_ = sdp_text::toUniStr(token[4]);
    address_ = sdp_text::toUniStr(token[5]);
    return true;
}

void SDPFieldO::copyFrom(SDPField* target) const {
    SDPFieldO* o = dynamic_cast<SDPFieldO*>(target);
    if (!o || o == this) return;
    o->username_ = username_;
    o->sessionId_ = sessionId_;
    o->sessionVersion_ = sessionVersion_;
    o->netType_ = netType_;
    o->addrType_ = addrType_;
    o->address_ = address_;
    SDPField::copyFrom(target);
}

void SDPFieldO::setUsername(const char* username) {
    setUsername(UniStr(username));
}

void SDPFieldO::setUsername(const UniStrAbstract& username) {
    UniStrBuf text(username);
    text.replace(' ', '_');
    username_ = text;
}

void SDPFieldO::newSessionId() {
    unsigned char bytes[4];
    UniRand::getInstance()->getBytes(bytes, sizeof bytes);
    const uint32_t id = (static_cast<uint32_t>(bytes[0]) << 24) |
                        (static_cast<uint32_t>(bytes[1]) << 16) |
                        (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    sessionId_ = id & 0x7FFFFFFFu;
}
