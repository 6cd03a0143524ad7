#include "callcontrol/sip/TlcNotifyBody.h"

#include <strings.h>

#include <cctype>

#include "base/text/TextScan.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPResponse.h"

namespace tlc_notify {

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr int kTransferProceeding = 2;
constexpr int kTransferRingback = 3;
constexpr int kTransferConnected = 4;
constexpr int kTransferFailed = 5;
constexpr std::string_view kSipfragPrefix = "SIP/2.0 ";

size_t findIgnoreCase(std::string_view text, std::string_view pattern, size_t from = 0) {
    if (pattern.size() > text.size()) return std::string_view::npos;
    for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
        if (text_scan::equalsIgnoreCase(text.substr(i, pattern.size()), pattern)) return i;
    }
    return std::string_view::npos;
}

// The length of a decimal or hex character reference ("&#39;", "&#x41;")
// of an ASCII character (1 to 127) at the start of text, with the character
// in *c; 0 for anything else.
size_t asciiReference(std::string_view text, char* c) {
    constexpr size_t kMaxDigits = 7;  // leading zeros included; keeps the value in an int
    if (text.size() < 4 || text[0] != '&' || text[1] != '#') return 0;
    const bool hex = text[2] == 'x';
    size_t at = hex ? 3 : 2;
    const size_t first = at;
    int value = 0;
    for (; at < text.size() && at - first < kMaxDigits; ++at) {
        const char d = text[at];
        int digit;
        if (d >= '0' && d <= '9') {
            digit = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
            digit = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
            digit = d - 'A' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + digit;
    }
    if (at == first || at >= text.size() || text[at] != ';' || value < 1 || value > 127) return 0;
    *c = static_cast<char>(value);
    return at + 1;
}

// The five predefined entities and decimal or hex character references of
// ASCII; anything else is kept as written.
std::string xmlUnescape(std::string_view text) {
    static constexpr struct {
        std::string_view entity;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool done = false;
        for (const auto& e : kEntities) {
            if (text.substr(i, e.entity.size()) == e.entity) {
                out += e.c;
                i += e.entity.size();
                done = true;
                break;
            }
        }
        char referenced = 0;
        if (const size_t length = done ? 0 : asciiReference(text.substr(i), &referenced)) {
            out += referenced;
            i += length;
            done = true;
        }
        if (!done) out += text[i++];
    }
    return out;
}

// The text of the first element <name ...>text</name> (namespace prefixes
// allowed), empty when none.
std::string elementText(std::string_view xml, std::string_view name) {
    for (size_t at = 0; (at = xml.find('<', at)) != std::string_view::npos; ++at) {
        size_t nameStart = at + 1;
        const size_t nameEnd = xml.find_first_of(" \t\r\n/>", nameStart);
        if (nameEnd == std::string_view::npos) return {};
        std::string_view tag = xml.substr(nameStart, nameEnd - nameStart);
        const size_t colon = tag.find(':');
        if (colon != std::string_view::npos) tag = tag.substr(colon + 1);
        if (!text_scan::equalsIgnoreCase(tag, name)) continue;
        const size_t close = xml.find('>', nameEnd);
        if (close == std::string_view::npos || xml[close - 1] == '/') return {};
        const size_t end = xml.find('<', close + 1);
        if (end == std::string_view::npos) return {};
        return xmlUnescape(xml.substr(close + 1, end - close - 1));
    }
    return {};
}

// The value of attribute attr="..." in the first element <name ...>.
std::string attributeOf(std::string_view xml, std::string_view name, std::string_view attr) {
    for (size_t at = 0; (at = xml.find('<', at)) != std::string_view::npos; ++at) {
        const size_t nameEnd = xml.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string_view::npos) return {};
        if (!text_scan::equalsIgnoreCase(xml.substr(at + 1, nameEnd - at - 1), name)) {
            continue;
        }
        const size_t close = xml.find('>', nameEnd);
        if (close == std::string_view::npos) return {};
        const std::string_view tag = xml.substr(nameEnd, close - nameEnd);
        for (size_t p = 0; (p = findIgnoreCase(tag, attr, p)) != std::string_view::npos; ++p) {
            size_t q = p + attr.size();
            if (p > 0 && !std::isspace(static_cast<unsigned char>(tag[p - 1]))) continue;
            if (q >= tag.size() || tag[q] != '=') continue;
            if (++q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
            const char quote = tag[q];
            const size_t end = tag.find(quote, q + 1);
            if (end == std::string_view::npos) return {};
            return xmlUnescape(tag.substr(q + 1, end - q - 1));
        }
        return {};
    }
    return {};
}

}  // namespace

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string pidf(std::string_view entity, int32_t tupleId, std::string_view statusName,
                 std::string_view contact) {
    std::string out = kXmlDeclaration;
    out += "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"";
    out += xmlEscape(entity);
    out += "\"><tuple id=\"";
    out += std::to_string(tupleId);
    out += "\"><status><basic>";
    out += text_scan::equalsIgnoreCase(statusName, "open") ? "open" : "closed";
    out += "</basic></status><contact priority=\"1.0\">";
    out += xmlEscape(contact);
    out += "</contact></tuple></presence>";
    return out;
}

std::string xpidf(std::string_view presentity, int32_t atomId, std::string_view contact,
                  std::string_view statusName, std::string_view note) {
    std::string out = kXmlDeclaration;
    out +=
        "\r\n<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">"
        "\r\n<presence>\r\n<presentity uri=\"";
    out += xmlEscape(presentity);
    out += "\"/>\r\n<atom id=\"";
    out += std::to_string(atomId);
    out += "\">\r\n<address uri=\"";
    out += xmlEscape(contact);
    out += "\" priority=\"0.8\">\r\n<status status=\"";
    out += xmlEscape(statusName);
    out += "\"/>\r\n<msnsubstatus substatus=\"";
    out += xmlEscape(note);
    out += "\"/>\r\n</address>\r\n</atom>\r\n</presence>\r\n";
    return out;
}

int sipfragCodeOfTransferStatus(int transferStatus) {
    switch (transferStatus) {
        case kTransferRingback:
            return sip_status::kRinging;
        case kTransferConnected:
            return sip_status::kOk;
        case kTransferFailed:
            return sip_status::kServiceUnavailable;
        case kTransferProceeding:
        default:
            return sip_status::kTrying;
    }
}

std::string sipfrag(int code) {
    std::string out(kSipfragPrefix);
    out += std::to_string(code);
    out += ' ';
    const char* phrase = SIPResponse::reasonPhraseFor(code);
    out += phrase != nullptr ? phrase : "";
    out += "\r\n";
    return out;
}

std::string subscriptionState(int32_t state, int32_t expiresSeconds, int32_t reason) {
    std::string out = TlcSubscription::stateName(state);
    if (state == TlcSubscription::STATE_PENDING || state == TlcSubscription::STATE_ACTIVE) {
        out += ";expires=";
        out += std::to_string(expiresSeconds < 0 ? 0 : expiresSeconds);
    } else if (state == TlcSubscription::STATE_TERMINATED) {
        out += ";reason=";
        out += TlcSubscription::reasonName(reason);
    }
    return out;
}

Presence readPresence(std::string_view contentType, std::string_view body) {
    Presence presence;
    if (body.size() > kMaxReadBytes) body = body.substr(0, kMaxReadBytes);
    const size_t semicolon = contentType.find(';');
    std::string_view type = contentType.substr(0, semicolon);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) {
        type.remove_suffix(1);
    }
    if (text_scan::equalsIgnoreCase(type, kXpidfType)) {
        presence.status =
            TlcSubscription::parsePresenceStatus(attributeOf(body, "status", "status").c_str());
        presence.note = attributeOf(body, "msnsubstatus", "substatus");
        return presence;
    }
    if (!text_scan::equalsIgnoreCase(type, kPidfType)) return presence;
    const std::string basic = elementText(body, "basic");
    if (text_scan::equalsIgnoreCase(basic, "open")) {
        presence.status = TlcSubscription::PRESENCE_OPEN;
    } else if (text_scan::equalsIgnoreCase(basic, "closed")) {
        presence.status = TlcSubscription::PRESENCE_CLOSED;
    }
    presence.note = elementText(body, "note");
    return presence;
}

int readSipfragCode(std::string_view body) {
    if (body.size() < kSipfragPrefix.size() + 3) return 0;
    if (!text_scan::startsWithIgnoreCase(body, kSipfragPrefix)) return 0;
    int code = 0;
    for (size_t i = kSipfragPrefix.size(); i < kSipfragPrefix.size() + 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(body[i]))) return 0;
        code = code * 10 + (body[i] - '0');
    }
    const size_t after = kSipfragPrefix.size() + 3;
    if (after < body.size() && body[after] != ' ' && body[after] != '\r' && body[after] != '\n') {
        return 0;
    }
    return sip_status::isProvisional(code) || sip_status::isFinal(code) ? code : 0;
}

int transferStatusOfSipfragCode(int code) {
    if (code < sip_status::kTrying) return 0;
    if (sip_status::isProvisional(code)) {
        return code == sip_status::kRinging || code == sip_status::kSessionProgress
                   ? kTransferRingback
                   : kTransferProceeding;
    }
    return sip_status::isSuccess(code) ? kTransferConnected : kTransferFailed;
}

}  // namespace tlc_notify
