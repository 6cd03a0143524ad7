#include "sip/header/SIPHeaderField_Call_ID.h"

#include "base/text/UniStrBuf.h"
#include "net/socket/NetUtils.h"
#include "sip/header/SIPIdentifiers.h"

SIPHeaderField_Call_ID::SIPHeaderField_Call_ID(bool generateNew) : SIPHeaderField(KIND_CALL_ID) {
    if (generateNew) generate(nullptr);
}

UniHeaderField* SIPHeaderField_Call_ID::clone() const {
    SIPHeaderField_Call_ID* copy = new SIPHeaderField_Call_ID(false);
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

void SIPHeaderField_Call_ID::generate(const char* suffix) {
    UniStrBuf text;
    text.append(sip_id::newTag());
    if (suffix) {
        text.append('-');
        text.append(suffix);
    }
    text.append('@');
    const UniStr host = NetUtils::getHostAndDomainName();
    for (int i = 0; i < host.length(); ++i) {
        const char c = host.charAt(i);
        const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '-' || c == '.';
        text.append(kept ? c : '-');
    }
    setValueText(text);
}
