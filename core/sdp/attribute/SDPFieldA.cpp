#include "sdp/attribute/SDPFieldA.h"

#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

SDPFieldA::SDPFieldA(int kind, int mediaIndex) : SDPField(TYPE_A, mediaIndex), kind_(kind) {}

void SDPFieldA::appendPrefixAndName(UniStrBuf& text) const {
    const int acap = getAcapNumber();
    if (acap > 0) {
        text.append("acap:");
        text.append(acap);
        text.append(' ');
    }
    text.append(name_);
}

UniStr SDPFieldA::getValueText() const {
    UniStrBuf text;
    appendPrefixAndName(text);
    if (hasValue_) {
        text.append(':');
        text.append(getAttrValue());
    }
    return UniStr(text);
}

SDPField* SDPFieldA::clone() const {
    SDPFieldA* copy = new SDPFieldA(kind_, mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldA::parse(const UniStrAbstract& value) {
    const std::string_view text = value.view();
    acapNumber_ = 0;
    size_t colon = text.find(':');
    size_t start = 0;
    if (colon != std::string_view::npos && colon != 0 && acceptsAcap() &&
        text.substr(0, colon) == "acap") {
        const size_t blank = text.find(' ', colon + 1);
        if (blank != std::string_view::npos) {
            setAcapNumber(sdp_text::readInt(text.substr(colon + 1, blank - colon - 1)));
            start = blank + 1;
            colon = text.find(':', start);
        }
    }
    if (colon == std::string_view::npos) {
        hasValue_ = false;
        name_ = value;
        attrValue_.clear();
        acapNumber_ = 0;
        return true;
    }
    hasValue_ = true;
    name_ = sdp_text::toUniStr(text.substr(start, colon - start));
    attrValue_ = sdp_text::toUniStr(text.substr(colon + 1));
    return true;
}

void SDPFieldA::copyFrom(SDPField* target) const {
    SDPFieldA* a = dynamic_cast<SDPFieldA*>(target);
    if (!a || a == this) return;
    a->kind_ = kind_;
    a->hasValue_ = hasValue_;
    a->name_ = name_;
    a->attrValue_ = attrValue_;
    a->acapNumber_ = acapNumber_;
    SDPField::copyFrom(target);
}

void SDPFieldA::setAttrValue(const UniStrAbstract& value) {
    attrValue_ = value;
    hasValue_ = !attrValue_.isEmpty();
}

void SDPFieldA::setAttrValue(const char* value) {
    setAttrValue(UniStr(value));
}
