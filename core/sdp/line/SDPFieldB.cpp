#include "sdp/line/SDPFieldB.h"

#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

SDPFieldB::SDPFieldB(int mediaIndex) : SDPField(TYPE_B, mediaIndex) {}

UniStr SDPFieldB::getValueText() const {
    UniStrBuf text;
    text.append(bandwidthType_);
    text.append(':');
    text.append(bandwidth_);
    return UniStr(text);
}

SDPField* SDPFieldB::clone() const {
    SDPFieldB* copy = new SDPFieldB(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldB::parse(const UniStrAbstract& value) {
    sdp_text::Pieces pieces(value.view(), ":");
    std::string_view type;
    std::string_view amount;
    if (!pieces.next(type)) type = {};
    if (!pieces.next(amount)) amount = {};
    bandwidthType_ = sdp_text::toUniStr(type);
    bandwidth_ = sdp_text::readInt(amount);
    return true;
}

void SDPFieldB::copyFrom(SDPField* target) const {
    SDPFieldB* b = dynamic_cast<SDPFieldB*>(target);
    if (!b || b == this) return;
    b->bandwidthType_ = bandwidthType_;
    b->bandwidth_ = bandwidth_;
    SDPField::copyFrom(target);
}
