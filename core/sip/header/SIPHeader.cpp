#include "sip/header/SIPHeader.h"

#include <string>

#include "base/object/UniRef.h"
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
#include "sip/header/SIPTextBlock.h"
#include "sip/header/SipText.h"

namespace {

using K = SIPHeaderField;

// Kinds whose value is one opaque text with its commas (credentials,
// challenges, dates).
bool isUnsplit(int kind) {
    return kind == K::KIND_AUTHENTICATION_INFO || kind == K::KIND_AUTHORIZATION ||
           kind == K::KIND_DATE || kind == K::KIND_PROXY_AUTHENTICATE ||
           kind == K::KIND_PROXY_AUTHORIZATION || kind == K::KIND_WWW_AUTHENTICATE;
}

// Kinds read as one value text, parameters included: credentials,
// challenges and names outside the table.
bool isWholeValue(int kind) {
    return kind == K::KIND_AUTHENTICATION_INFO || kind == K::KIND_AUTHORIZATION ||
           kind == K::KIND_PROXY_AUTHENTICATE || kind == K::KIND_PROXY_AUTHORIZATION ||
           kind == K::KIND_WWW_AUTHENTICATE || kind == K::KIND_UNKNOWN;
}

// The field class of the kind, in block when one is given (kind 0: a field
// of that name).
SIPHeaderField* createField(int kind, SIPTextBlock* block, std::string_view name = {}) {
    static const URI kEmptyUri;
    switch (kind) {
        case K::KIND_UNKNOWN:
            return new (block) SIPHeaderField_unknown(sip_text::toUniStr(name));
        case K::KIND_CALL_ID:
            return new (block) SIPHeaderField_Call_ID(false);
        case K::KIND_CONTACT:
            return new (block) SIPHeaderField_Contact(UniStr(), kEmptyUri);
        case K::KIND_CONTENT_LENGTH:
        case K::KIND_EXPIRES:
        case K::KIND_MAX_FORWARDS:
        case K::KIND_MIN_EXPIRES:
            return new (block) SIPHeaderField_integer(kind, 0);
        case K::KIND_CSEQ:
            return new (block) SIPHeaderField_CSeq(0, false);
        case K::KIND_EVENT:
            return new (block) SIPHeaderField_Event(UniStr());
        case K::KIND_FROM:
            return new (block) SIPHeaderField_ToFrom(false, UniStr(), kEmptyUri);
        case K::KIND_TO:
            return new (block) SIPHeaderField_ToFrom(true, UniStr(), kEmptyUri);
        case K::KIND_RECORD_ROUTE:
        case K::KIND_ROUTE:
        case K::KIND_SERVICE_ROUTE:
            return new (block) SIPHeaderField_routeset(kind, SIPRouteList());
        case K::KIND_VIA:
            return new (block) SIPHeaderField_Via();
        default:
            return new (block) SIPHeaderField(kind);
    }
}

// The display name of a quoted part in which an escaped double quote was
// met: every backslash that does not directly follow another backslash of
// the quoted text is dropped (so an escaped quote becomes the quote, and the
// pair of an escaped backslash keeps its second one).
std::string_view unescapedDisplayName(std::string_view quoted, std::string& out) {
    out.clear();
    out.reserve(quoted.size());
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && (i == 0 || quoted[i - 1] != '\\')) continue;
        out.push_back(quoted[i]);
    }
    return out;
}

// The URI of a name-addr is the text between its angle brackets, exactly:
// the field text parse drops empty ";" pieces, which inside the brackets
// belong to the URI (a user part may hold ";;"). Nothing when the rest holds
// no bracketed address, or a double quote before it.
void takeBracketedUri(SIPHeaderField_uri* field, std::string_view rest) {
    const size_t open = rest.find_first_of("<\"");
    if (open == std::string_view::npos || rest[open] != '<') return;
    const size_t close = rest.find('>', open);
    if (close == std::string_view::npos) return;
    URI uri;
    uri.parse(sip_text::toUniStr(rest.substr(open, close - open + 1)), "sip");
    field->setURI(uri);
}

// A name-addr whose display name is quoted: the quoted part is taken first
// (it may hold ";", "<", ",", ":", NUL bytes or escaped quotes and
// backslashes), the rest goes through the field text parse. A backslash
// escapes the byte after it, so the closing quote is the first one not
// escaped. Returns what the field text parse answered.
bool readNameAddr(SIPHeaderField_uri* field, const UniStrAbstract& text) {
    const std::string_view value = text.view();
    size_t start = 0;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t' ||
                                    value[start] == '\r' || value[start] == '\n')) {
        ++start;
    }
    if (start == value.size() || value[start] != '"') {
        const bool read = field->parseText(text);
        takeBracketedUri(field, value);
        return read;
    }
    size_t close = std::string_view::npos;
    bool escapedQuote = false;
    for (size_t i = start + 1; i < value.size(); ++i) {
        if (value[i] == '\\') {
            if (i + 1 < value.size() && value[i + 1] == '"') escapedQuote = true;
            ++i;
            continue;
        }
        if (value[i] == '"') {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) {
        return field->parseText(text);
    }
    const bool read = field->parseText(sip_text::toUniStr(value.substr(close + 1)));
    takeBracketedUri(field, value.substr(close + 1));
    std::string_view quoted = value.substr(start + 1, close - start - 1);
    std::string unescaped;
    if (escapedQuote) quoted = unescapedDisplayName(quoted, unescaped);
    if (!quoted.empty()) field->setDisplayName(sip_text::toUniStr(quoted));
    return read;
}

}  // namespace

// Here beside the factory, which knows the classes of the kinds.
bool SIPHeaderField::readFieldText(const UniStrAbstract& text) {
    if (type_ == KIND_CONTACT || type_ == KIND_FROM || type_ == KIND_TO) {
        if (auto* nameAddr = dynamic_cast<SIPHeaderField_uri*>(this))
            return readNameAddr(nameAddr, text);
    }
    if (isWholeValue(type_)) {
        setValueText(text);
        return true;
    }
    return parseText(text);
}

bool SIPHeader::addFieldText(int kind, const UniStrAbstract& text) {
    if (kind == 0) return false;
    auto field = UniRef<SIPHeaderField>::adopt(createField(kind, nullptr));
    field->wellFormed_ = field->readFieldText(text);
    return addField(field.get());
}

bool SIPHeader::addFieldByName(const UniStrAbstract& name, const UniStrAbstract& text) {
    auto field = UniRef<SIPHeaderField_unknown>::adopt(new SIPHeaderField_unknown(name));
    field->setValueText(text);
    return addField(field.get());
}

int SIPHeader::addHeaderLine(const UniStrAbstract& name, const UniStrAbstract& value) {
    SIPTextBlock* block = SIPTextBlock::create(value.view(), 0);
    const int added = addReceivedLine(name.view(), block->text(), block);
    block->release();
    return added;
}

int SIPHeader::addReceivedLine(std::string_view name, std::string_view text, SIPTextBlock* block) {
    std::vector<UniHeaderField*> fields;
    readReceivedLine(name, text, block, fields);
    return adoptFields(fields.data(), static_cast<int>(fields.size()));
}

int SIPHeader::readReceivedLine(std::string_view name, std::string_view text, SIPTextBlock* block,
                                std::vector<UniHeaderField*>& out) {
    const auto addReceivedField = [&](int kind, std::string_view piece) {
        SIPHeaderField* field = createField(kind, block, name);
        field->keepReceived(piece, block);
        out.push_back(field);
        return true;
    };
    const int kind = SIPHeaderField::kindFromName(name.data(), static_cast<int>(name.size()));
    if (kind == 0 || isUnsplit(kind)) {
        return addReceivedField(kind, sip_text::trimSpaces(text)) ? 1 : 0;
    }
    // An empty value is one field with an empty value (an empty Subject, say).
    if (sip_text::trimSpaces(text).find_first_not_of('\t') == std::string_view::npos) {
        return addReceivedField(kind, std::string_view()) ? 1 : 0;
    }
    // Split at commas outside double quotes and outside angle brackets (a
    // backslash escapes the next byte inside quotes; a URI in brackets may
    // hold commas); each value is trimmed of spaces and empty ones are
    // skipped. Text inside quotes is kept exactly, spaces after its commas
    // included.
    int added = 0;
    bool quoted = false;
    bool bracketed = false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            const char c = text[i];
            if (quoted && c == '\\' && i + 1 < text.size()) {
                ++i;
                continue;
            }
            if (c == '"' && !bracketed) quoted = !quoted;
            if (!quoted && c == '<') bracketed = true;
            if (!quoted && c == '>') bracketed = false;
            if (c != ',' || quoted || bracketed) continue;
        }
        const std::string_view piece = sip_text::trimSpaces(text.substr(start, i - start));
        if (!piece.empty() && addReceivedField(kind, piece)) ++added;
        start = i + 1;
    }
    return added;
}
