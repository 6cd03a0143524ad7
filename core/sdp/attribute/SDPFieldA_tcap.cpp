#include "sdp/attribute/SDPFieldA_tcap.h"

#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

#include <algorithm>
#include <cstdint>

namespace {

// first + offset, held at the int range so that a huge first number cannot wrap.
int numberAt(int first, int offset) {
    return static_cast<int>(std::min<int64_t>(INT32_MAX, static_cast<int64_t>(first) + offset));
}

}  // namespace

SDPFieldA_tcap::SDPFieldA_tcap(int mediaIndex, int firstNumber)
    : SDPFieldA(KIND_TCAP, mediaIndex), first_(firstNumber) {
    name_ = "tcap";
    hasValue_ = true;
}

UniStr SDPFieldA_tcap::getValueText() const {
    UniStrBuf text;
    text.append(name_);
    text.append(':');
    text.append(first_);
    for (int i = 0; i < protocols_.size(); ++i) {
        text.append(' ');
        text.append(protocols_.get(i));
    }
    return UniStr(text);
}

SDPField* SDPFieldA_tcap::clone() const {
    SDPFieldA_tcap* copy = new SDPFieldA_tcap(mediaIndex_, first_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldA_tcap::parse(const UniStrAbstract& value) {
    SDPFieldA::parse(value);
    protocols_.clear();
    const std::string_view text = attrValue_.view();
    const size_t blank = text.find(' ');
    const std::string_view number = text.substr(0, blank);
    if (sdp_text::isDigits(number)) {
        first_ = sdp_text::readInt(number);
        // Every piece between one blank and the next (or the end), empty
        // pieces included, is a protocol.
        size_t at = blank;
        while (at != std::string_view::npos) {
            const size_t next = text.find(' ', at + 1);
            const std::string_view piece = text.substr(
                at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
            protocols_.add(sdp_text::toUniStr(piece));
            at = next;
        }
    }
    if (protocols_.size() > 0) {
        last_ = numberAt(first_, protocols_.size() - 1);
        return true;
    }
    first_ = -1;
    last_ = -1;
    return false;
}

void SDPFieldA_tcap::copyFrom(SDPField* target) const {
    SDPFieldA_tcap* t = dynamic_cast<SDPFieldA_tcap*>(target);
    if (!t || t == this) return;
    t->first_ = first_;
    t->last_ = last_;
    t->protocols_ = protocols_;
    SDPFieldA::copyFrom(target);
}

void SDPFieldA_tcap::reset(int firstNumber) {
    first_ = firstNumber;
    last_ = -1;
    protocols_.clear();
}

bool SDPFieldA_tcap::addProtocol(const UniStrAbstract& protocol) {
    if (first_ < 0) return false;
    protocols_.add(protocol);
    last_ = numberAt(first_, protocols_.size() - 1);
    return true;
}

bool SDPFieldA_tcap::addProtocol(const char* protocol) {
    return addProtocol(UniStr(protocol));
}

int SDPFieldA_tcap::getProtocolNumber(const UniStrAbstract& protocol) const {
    const int index = protocols_.indexOfNoCase(protocol);
    return index < 0 ? -1 : numberAt(first_, index);
}

int SDPFieldA_tcap::getProtocolNumber(const char* protocol) const {
    return getProtocolNumber(UniStr(protocol));
}
