#include "sip/auth/SIPAuthParams.h"

#include <string>
#include <string_view>

#include "sip/header/SipText.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

using sip_text::isTokenChar;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A cursor over the value; every read checks the end first.
struct Cursor {
    std::string_view text;
    size_t at = 0;

    bool atEnd() const { return at >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[at]; }
    void skipBlanks() {
        while (!atEnd() && isBlank(text[at])) ++at;
    }
    void skipSeparators() {
        while (!atEnd() && (isBlank(text[at]) || text[at] == ',')) ++at;
    }
    std::string_view token() {
        const size_t start = at;
        while (!atEnd() && isTokenChar(text[at])) ++at;
        return text.substr(start, at - start);
    }
};

}  // namespace

bool SIPAuthParams::parse(const UniStrAbstract& value) {
    scheme_.clear();
    params_.clear();
    valid_ = false;
    if (value.length() <= 0 || value.length() > kMaxTextLength) return false;

    Cursor in{value.view()};
    in.skipBlanks();
    // A first token not followed by "=" is the scheme.
    {
        const size_t start = in.at;
        const std::string_view first = in.token();
        if (first.empty()) return false;
        Cursor look = in;
        look.skipBlanks();
        if (look.peek() != '=') {
            if (!in.atEnd() && !isBlank(in.peek())) return false;
            scheme_ = UniStr(first.data(), static_cast<int>(first.size()));
        } else {
            in.at = start;
        }
    }

    for (;;) {
        in.skipSeparators();
        if (in.atEnd()) break;
        const size_t nameStart = in.at;
        const std::string_view name = in.token();
        if (name.empty() || name.size() > static_cast<size_t>(kMaxNameLength)) return false;
        in.skipBlanks();
        if (in.peek() != '=') {
            // Another challenge of the same field starts here (a scheme and a
            // blank); anything else is malformed.
            if (!params_.empty() && (in.atEnd() || in.at > nameStart + name.size())) break;
            return false;
        }
        ++in.at;  // "="
        in.skipBlanks();
        std::string parsed;
        if (in.peek() == '"') {
            ++in.at;
            bool closed = false;
            while (!in.atEnd()) {
                char c = in.text[in.at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (in.atEnd()) break;
                    c = in.text[in.at++];
                }
                parsed.push_back(c);
            }
            if (!closed) return false;
        } else {
            const std::string_view token = in.token();
            if (token.empty()) return false;
            parsed.assign(token.data(), token.size());
        }
        if (in.peek() != '\0' && !isBlank(in.peek()) && in.peek() != ',') return false;
        for (const auto& existing : params_) {
            if (equalsIgnoreCase(existing.first.view(), name)) return false;
        }
        if (static_cast<int>(params_.size()) >= kMaxParameters) return false;
        params_.emplace_back(UniStr(name.data(), static_cast<int>(name.size())),
                             UniStr(parsed.data(), static_cast<int>(parsed.size())));
    }
    valid_ = !scheme_.isEmpty() || !params_.empty();
    return valid_;
}

const UniStr* SIPAuthParams::find(const char* name) const {
    if (name == nullptr) return nullptr;
    const std::string_view wanted(name);
    for (const auto& param : params_) {
        if (equalsIgnoreCase(param.first.view(), wanted)) return &param.second;
    }
    return nullptr;
}

UniStr SIPAuthParams::get(const char* name) const {
    const UniStr* value = find(name);
    return value == nullptr ? UniStr() : *value;
}
