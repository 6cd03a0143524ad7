#include "sip/header/SIPHeaderField_uri.h"

#include <string>

#include "base/text/UniStrBuf.h"
#include "sip/header/SipText.h"

SIPHeaderField_uri::SIPHeaderField_uri(int kind, const UniStrAbstract& displayName, const URI& uri)
    : SIPHeaderField(kind), displayName_(displayName), uri_(uri) {}

namespace {

// Whether a display name is already the inside of a quoted string: every
// double quote and backslash in it is escaped by a backslash, and it holds
// no line break. A received display name without escaped quotes is one.
bool isQuotedText(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\r' || c == '\n' || c == '"') return false;
        if (c == '\\') {
            if (i + 1 == name.size() || name[i + 1] == '\r' || name[i + 1] == '\n') return false;
            ++i;
        }
    }
    return true;
}

// The inside of a quoted string for a display name holding a double quote:
// line breaks dropped, and each double quote, backslash or DEL escaped unless
// the byte before it in the name (a dropped one included) was a backslash.
// So a name read from a received quoted string prints as it was received.
// Empty when that text would not be one quoted string (a name set in code
// that ends in a lone backslash before a quote, say).
std::string escapedAfterBackslashes(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 8);
    char previous = '\0';
    for (const char c : name) {
        const bool afterBackslash = previous == '\\';
        previous = c;
        if (c == '\r' || c == '\n') continue;
        if ((c == '"' || c == '\\' || c == 127) && !afterBackslash) text.push_back('\\');
        text.push_back(c);
    }
    return isQuotedText(text) ? text : std::string();
}

}  // namespace

UniStr SIPHeaderField_uri::getValue() const {
    resolve();
    UniStrBuf text;
    if (!displayName_.isEmpty()) {
        text.append('"');
        const std::string_view name = displayName_.view();
        std::string escaped;
        if (isQuotedText(name)) {
            text.append(name.data(), static_cast<int>(name.size()));
        } else if (name.find('"') != std::string_view::npos &&
                   !(escaped = escapedAfterBackslashes(name)).empty()) {
            text.append(escaped.data(), static_cast<int>(escaped.size()));
        } else {
            // Any other text (set here, not received): each double quote,
            // backslash and DEL escaped, line breaks dropped.
            for (const char c : name) {
                if (c == '\r' || c == '\n') continue;
                if (c == '"' || c == '\\' || c == 127) text.append('\\');
                text.append(c);
            }
        }
        text.append("\" ", 2);
    }
    const UniStr uriText = uri_.toString(false);
    if (uriText == "*") {
        text.append(uriText);
    } else {
        text.append('<');
        text.append(uriText);
        text.append('>');
    }
    return UniStr(text);
}

UniHeaderField* SIPHeaderField_uri::clone() const {
    SIPHeaderField_uri* copy = new SIPHeaderField_uri(type_, UniStr(), URI());
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

bool SIPHeaderField_uri::parseValue(const UniStrAbstract& valueText) {
    const std::string_view trimmed = sip_text::trimSpaces(valueText.view());
    sip_text::Pieces pieces(trimmed, "<>");
    std::string_view first;
    std::string_view second;
    const bool two = pieces.next(first) && pieces.next(second);
    if (!two) {
        displayName_.clear();
        if (trimmed == "*") {
            // The wildcard (Contact: *) is a URI of scheme "*" without host.
            uri_ = URI();
            uri_.setScheme(UniStr("*"));
        } else {
            uri_.parse(sip_text::toUniStr(trimmed), "sip");
        }
        return true;
    }
    std::string_view name = sip_text::trimSpaces(first);
    if (!name.empty() && name.front() == '"') name.remove_prefix(1);
    if (!name.empty() && name.back() == '"') name.remove_suffix(1);
    displayName_ = sip_text::toUniStr(name);
    uri_.parse(sip_text::toUniStr(second), "sip");
    return true;
}

void SIPHeaderField_uri::copyTo(UniHeaderField* target) const {
    resolve();
    if (auto* field = dynamic_cast<SIPHeaderField_uri*>(target)) {
        field->resolve();
        field->displayName_ = displayName_;
        field->uri_ = uri_;
    }
    SIPHeaderField::copyTo(target);
}
