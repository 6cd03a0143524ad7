#include "sip/header/SIPHeader.h"

#include "base/object/UniRef.h"
#include "sip/detail/SipText.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/header/SIPHeaderField_unknown.h"

namespace {

using K = SIPHeaderField;

// Kinds whose value is one opaque text with its commas (credentials,
// challenges, dates).
bool isUnsplit(int kind) {
    return kind == K::KIND_AUTHENTICATION_INFO || kind == K::KIND_AUTHORIZATION ||
           kind == K::KIND_DATE || kind == K::KIND_PROXY_AUTHENTICATE ||
           kind == K::KIND_PROXY_AUTHORIZATION || kind == K::KIND_WWW_AUTHENTICATE;
}

bool isWholeValue(int kind) {
    return kind == K::KIND_AUTHENTICATION_INFO || kind == K::KIND_AUTHORIZATION ||
           kind == K::KIND_PROXY_AUTHENTICATE || kind == K::KIND_PROXY_AUTHORIZATION ||
           kind == K::KIND_WWW_AUTHENTICATE;
}

SIPHeaderField* createField(int kind) {
    static const URI kEmptyUri;
    switch (kind) {
        case K::KIND_CALL_ID: return new SIPHeaderField_Call_ID(false);
        case K::KIND_CONTACT: return new SIPHeaderField_Contact(UniStr(), kEmptyUri);
        case K::KIND_CONTENT_LENGTH:
        case K::KIND_EXPIRES:
        case K::KIND_MAX_FORWARDS:
        case K::KIND_MIN_EXPIRES: return new SIPHeaderField_integer(kind, 0);
        case K::KIND_CSEQ: return new SIPHeaderField_CSeq(0, false);
        case K::KIND_EVENT: return new SIPHeaderField_Event(UniStr());
        case K::KIND_FROM: return new SIPHeaderField_ToFrom(false, UniStr(), kEmptyUri);
        case K::KIND_TO: return new SIPHeaderField_ToFrom(true, UniStr(), kEmptyUri);
        case K::KIND_RECORD_ROUTE:
        case K::KIND_ROUTE:
        case K::KIND_SERVICE_ROUTE: return new SIPHeaderField_routeset(kind, SIPRouteList());
        case K::KIND_VIA: return new SIPHeaderField_Via();
        default: return new SIPHeaderField(kind);
    }
}

// A name-addr whose display name is quoted: the quoted part is taken first
// (it may hold ";", "<", ",", ":" or escaped quotes and backslashes), the
// rest goes through the field text parse. A backslash escapes the character
// after it, so the closing quote is the first one not escaped. The display
// name keeps its text as sent, escapes included, so that it prints back the
// same.
void readNameAddr(SIPHeaderField_uri* field, const UniStrAbstract& text) {
    const std::string_view value = text.view();
    size_t start = 0;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t' ||
                                    value[start] == '\r' || value[start] == '\n')) {
        ++start;
    }
    if (start == value.size() || value[start] != '"') {
        field->parseText(text);
        return;
    }
    size_t close = std::string_view::npos;
    for (size_t i = start + 1; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
            continue;
        }
        if (value[i] == '"') {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) {
        field->parseText(text);
        return;
    }
    field->parseText(sip_text::toUniStr(value.substr(close + 1)));
    const std::string_view quoted = value.substr(start + 1, close - start - 1);
    if (!quoted.empty()) field->setDisplayName(sip_text::toUniStr(quoted));
}

}  // namespace

bool SIPHeader::addFieldText(int kind, const UniStrAbstract& text) {
    if (kind == 0) return false;
    auto field = UniRef<SIPHeaderField>::adopt(createField(kind));
    if (kind == K::KIND_CONTACT || kind == K::KIND_FROM || kind == K::KIND_TO) {
        readNameAddr(static_cast<SIPHeaderField_uri*>(field.get()), text);
    } else if (isWholeValue(kind)) {
        field->setValueText(text);
    } else {
        field->parseText(text);
    }
    return addField(field.get());
}

bool SIPHeader::addFieldByName(const UniStrAbstract& name, const UniStrAbstract& text) {
    auto field = UniRef<SIPHeaderField_unknown>::adopt(new SIPHeaderField_unknown(name));
    field->setValueText(text);
    return addField(field.get());
}

int SIPHeader::addHeaderLine(const UniStrAbstract& name, const UniStrAbstract& value) {
    const int kind = SIPHeaderField::kindFromName(name);
    const std::string_view text = value.view();
    if (kind == 0) return addFieldByName(name, sip_text::toUniStr(sip_text::trimSpaces(text))) ? 1 : 0;
    if (isUnsplit(kind)) {
        return addFieldText(kind, sip_text::toUniStr(sip_text::trimSpaces(text))) ? 1 : 0;
    }
    // Split at commas outside double quotes (a backslash escapes the next
    // character inside them); each value is trimmed of spaces and empty ones
    // are skipped. Text inside quotes is kept exactly, spaces after its
    // commas included.
    int added = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            const char c = text[i];
            if (quoted && c == '\\' && i + 1 < text.size()) {
                ++i;
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (c != ',' || quoted) continue;
        }
        const std::string_view piece = sip_text::trimSpaces(text.substr(start, i - start));
        if (!piece.empty() && addFieldText(kind, sip_text::toUniStr(piece))) ++added;
        start = i + 1;
    }
    return added;
}
