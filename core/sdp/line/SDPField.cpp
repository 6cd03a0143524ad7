#include "sdp/line/SDPField.h"

#include "base/text/UniStrBuf.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_crypto.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/attribute/SDPFieldA_rtcp_fb.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/attribute/SDPFieldA_ssrc_range.h"
#include "sdp/attribute/SDPFieldA_tcap.h"
#include "sdp/detail/SdpText.h"
#include "sdp/line/SDPFieldB.h"
#include "sdp/line/SDPFieldC.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/line/SDPFieldO.h"
#include "sdp/line/SDPFieldSimple.h"

SDPField::SDPField(int type, int mediaIndex) : mediaIndex_(mediaIndex), type_(type) {}

UniStr SDPField::getValueText() const {
    return value_;
}

SDPField* SDPField::clone() const {
    SDPField* copy = new SDPField(type_, mediaIndex_);
    copyFrom(copy);
    return copy;
}

UniStr SDPField::toString() const {
    const UniStr valueText = getValueText();
    UniStrBuf line(valueText.length() + 2);
    line.append(letterOfType(type_));
    line.append('=');
    line.append(valueText);
    return UniStr(line);
}

bool SDPField::parse(const UniStrAbstract& /*value*/) {
    return true;
}

void SDPField::copyFrom(SDPField* target) const {
    if (!target || target == this) return;
    target->mediaIndex_ = mediaIndex_;
    target->type_ = type_;
    target->value_ = value_;
}

bool SDPField::setValue(const UniStrAbstract& value) {
    if (&value != &value_) value_ = value;
    return parse(value_);
}

bool SDPField::setValue(const char* value) {
    value_ = value;
    return parse(value_);
}

int SDPField::typeOfLetter(char letter) {
    switch (letter) {
        case 'm':
        case 'M':
            return TYPE_M;
        case 'v':
        case 'V':
            return TYPE_V;
        case 'o':
        case 'O':
            return TYPE_O;
        case 's':
        case 'S':
            return TYPE_S;
        case 'i':
        case 'I':
            return TYPE_I;
        case 'u':
        case 'U':
            return TYPE_U;
        case 'e':
        case 'E':
            return TYPE_E;
        case 'p':
        case 'P':
            return TYPE_P;
        case 'c':
        case 'C':
            return TYPE_C;
        case 'b':
        case 'B':
            return TYPE_B;
        case 't':
        case 'T':
            return TYPE_T;
        case 'r':
        case 'R':
            return TYPE_R;
        case 'z':
        case 'Z':
            return TYPE_Z;
        case 'k':
        case 'K':
            return TYPE_K;
        case 'a':
        case 'A':
            return TYPE_A;
        default:
            return 0;
    }
}

int SDPField::typeOfText(const UniStrAbstract& text) {
    return text.isEmpty() ? 0 : typeOfLetter(text.charAt(0));
}

int SDPField::typeOfText(const char* text) {
    return (text && text[0]) ? typeOfLetter(text[0]) : 0;
}

int SDPField::levelOf(const SDPField* line) {
    if (!line || line->mediaIndex_ < 0) return 0;
    return line->mediaIndex_ == 0 ? LEVEL_SESSION : LEVEL_MEDIA;
}

namespace {

// The attribute object for an a= value, chosen by the name before the first
// ":" (the whole value without one), compared without regard to case.
SDPField* createAttribute(int mediaIndex, std::string_view value) {
    const size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    using sdp_text::equalsIgnoreCase;
    if (equalsIgnoreCase(name, "rtpmap")) return new SDPFieldA_rtpmap(mediaIndex);
    if (equalsIgnoreCase(name, "fmtp")) return new SDPFieldA_fmtp(mediaIndex);
    if (equalsIgnoreCase(name, "tcap")) return new SDPFieldA_tcap(mediaIndex, 0);
    if (equalsIgnoreCase(name, "rtcp-fb")) return new SDPFieldA_rtcp_fb(mediaIndex);
    if (equalsIgnoreCase(name, "rtcp-rsize")) {
        return new SDPFieldA(SDPFieldA::KIND_RTCP_RSIZE, mediaIndex);
    }
    if (equalsIgnoreCase(name, "crypto")) return new SDPFieldA_crypto(mediaIndex);
    if (equalsIgnoreCase(name, "x-ssrc-range")) return new SDPFieldA_ssrc_range(mediaIndex);
    return new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex);
}

}  // namespace

SDPField* SDPField::createField(int type, int mediaIndex, const UniStrAbstract& value) {
    switch (type) {
        case TYPE_M:
            return new SDPFieldM(mediaIndex);
        case TYPE_V:
            return new SDPFieldV(mediaIndex);
        case TYPE_O:
            return new SDPFieldO(mediaIndex);
        case TYPE_S:
            return new SDPFieldS(mediaIndex);
        case TYPE_I:
            return new SDPFieldI(mediaIndex);
        case TYPE_U:
            return new SDPFieldU(mediaIndex);
        case TYPE_E:
            return new SDPFieldE(mediaIndex);
        case TYPE_P:
            return new SDPFieldP(mediaIndex);
        case TYPE_C:
            return new SDPFieldC(mediaIndex);
        case TYPE_B:
            return new SDPFieldB(mediaIndex);
        case TYPE_T:
            return new SDPFieldT(mediaIndex);
        case TYPE_R:
            return new SDPFieldR(mediaIndex);
        case TYPE_Z:
            return new SDPFieldZ(mediaIndex);
        case TYPE_K:
            return new SDPFieldK(mediaIndex);
        case TYPE_A:
            return createAttribute(mediaIndex, value.view());
        default:
            return new SDPField(type, mediaIndex);
    }
}

SDPField* SDPField::createField(int type, int mediaIndex, const char* value) {
    return createField(type, mediaIndex, UniStr(value));
}
