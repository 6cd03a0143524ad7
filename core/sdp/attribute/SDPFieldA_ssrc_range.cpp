#include "sdp/attribute/SDPFieldA_ssrc_range.h"

#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

SDPFieldA_ssrc_range::SDPFieldA_ssrc_range(int mediaIndex)
    : SDPFieldA(KIND_SSRC_RANGE, mediaIndex) {
    name_ = "x-ssrc-range";
    hasValue_ = true;
}

UniStr SDPFieldA_ssrc_range::getValueText() const {
    UniStrBuf text;
    text.appendFormat("%s:%u-%u", name_.c_str(), static_cast<unsigned>(first_),
                      static_cast<unsigned>(last_));
    return UniStr(text);
}

SDPField* SDPFieldA_ssrc_range::clone() const {
    SDPFieldA_ssrc_range* copy = new SDPFieldA_ssrc_range(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldA_ssrc_range::parse(const UniStrAbstract& value) {
    SDPFieldA::parse(value);
    sdp_text::Pieces tokens(attrValue_.view(), " ");
    std::string_view token[4];
    int count = 0;
    while (count < 4 && tokens.next(token[count])) ++count;
    if (count != 3 || !sdp_text::isDigits(token[0]) || !sdp_text::isDigits(token[2])) return false;
    first_ = static_cast<int64_t>(sdp_text::readDecimalWrapping(token[0]));
    last_ = static_cast<int64_t>(sdp_text::readDecimalWrapping(token[2]));
    return true;
}

void SDPFieldA_ssrc_range::copyFrom(SDPField* target) const {
    SDPFieldA_ssrc_range* r = dynamic_cast<SDPFieldA_ssrc_range*>(target);
    if (!r || r == this) return;
    r->first_ = first_;
    r->last_ = last_;
    SDPFieldA::copyFrom(target);
}
