#include "log/json/JSON_primitive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/text/UniStrBuf.h"
#include "log/json/detail/JsonText.h"

namespace {

std::string_view viewOf(const UniStrAbstract& s) {
    return std::string_view(s.c_str(), static_cast<size_t>(s.length()));
}

// A double quote, the escaped text, a double quote.
UniStr quotedString(std::string_view raw) {
    UniStrBuf out(uni_detail::jsonEscapedLength(raw) + 3);
    out.append('"');
    uni_detail::jsonEscapeTo(raw, out);
    out.append('"');
    return UniStr(out);
}

template <typename T>
UniStr formatted(const char* format, T value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return UniStr(text);
}

UniStr doubleText(double value) {
    UniStrBuf out;
    out.append(value);  // "%f" with every digit, however large
    return UniStr(out);
}

}  // namespace

JSON_primitive::JSON_primitive() : JSON_abstract(TYPE_PRIMITIVE), text_(kNullText) {}

JSON_primitive::JSON_primitive(const char* value)
    : JSON_abstract(TYPE_PRIMITIVE),
      text_(quotedString(value != nullptr ? std::string_view(value) : std::string_view())) {}

JSON_primitive::JSON_primitive(const UniStrAbstract& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(quotedString(viewOf(value))) {}

JSON_primitive::JSON_primitive(const bool& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(value ? "true" : "false") {}

JSON_primitive::JSON_primitive(const int& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(formatted("%d", value)) {}

JSON_primitive::JSON_primitive(const unsigned int& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(formatted("%u", value)) {}

JSON_primitive::JSON_primitive(const long& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(formatted("%lld", static_cast<long long>(value))) {}

JSON_primitive::JSON_primitive(const unsigned long& value)
    : JSON_abstract(TYPE_PRIMITIVE),
      text_(formatted("%llu", static_cast<unsigned long long>(value))) {}

JSON_primitive::JSON_primitive(const long long& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(formatted("%lld", value)) {}

JSON_primitive::JSON_primitive(const unsigned long long& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(formatted("%llu", value)) {}

JSON_primitive::JSON_primitive(const double& value)
    : JSON_abstract(TYPE_PRIMITIVE), text_(doubleText(value)) {}

JSON_primitive::JSON_primitive(const JSON_primitive& other)
    : JSON_abstract(other), text_(other.text_) {}

JSON_primitive& JSON_primitive::operator=(const JSON_primitive& other) {
    text_ = other.text_;  // UniStr ignores assignment to itself
    return *this;
}

bool JSON_primitive::setString(const UniStrAbstract& value) {
    text_ = quotedString(viewOf(value));
    return true;
}

bool JSON_primitive::setBool(bool value) {
    text_ = value ? "true" : "false";
    return true;
}

bool JSON_primitive::setInt(int value) {
    text_ = formatted("%d", value);
    return true;
}

bool JSON_primitive::setUInt(unsigned int value) {
    text_ = formatted("%u", value);
    return true;
}

bool JSON_primitive::setInt64(long long value) {
    text_ = formatted("%lld", value);
    return true;
}

bool JSON_primitive::setUInt64(unsigned long long value) {
    text_ = formatted("%llu", value);
    return true;
}

bool JSON_primitive::setDouble(double value) {
    text_ = doubleText(value);
    return true;
}

void JSON_primitive::setNull() {
    text_ = kNullText;
}

void JSON_primitive::setUndefined() {
    text_ = kUndefinedText;
}

bool JSON_primitive::isNumber() const {
    return isNumberText(text_);
}

bool JSON_primitive::getString(UniStr& out) const {
    // Two quotes at least: a lone quote is no string (and has no content).
    const int length = text_.length();
    if (length < 2 || text_.charAt(0) != '"' || text_.charAt(length - 1) != '"') return false;
    const std::string_view content(text_.c_str() + 1, static_cast<size_t>(length - 2));
    if (content.find('\\') == std::string_view::npos) {
        out.assign(content.data(), static_cast<int>(content.size()));
        return true;
    }
    UniStrBuf unescaped(static_cast<int>(content.size()) + 1);
    uni_detail::jsonUnescapeTo(content, unescaped);
    out = unescaped;
    return true;
}

bool JSON_primitive::getBool(bool& out) const {
    if (text_.equals("true")) {
        out = true;
        return true;
    }
    if (text_.equals("false")) {
        out = false;
        return true;
    }
    return false;
}

// The number readers use the C library's conversions; atoi is spelled as the
// strtol it stands for, whose out-of-range result is defined.
bool JSON_primitive::getInt(int& out) const {
    if (!isNumber()) return false;
    out = static_cast<int>(std::strtol(text_.c_str(), nullptr, 10));
    return true;
}

bool JSON_primitive::getUInt(unsigned int& out) const {
    if (!isNumber()) return false;
    out = static_cast<unsigned int>(std::strtoul(text_.c_str(), nullptr, 10));
    return true;
}

bool JSON_primitive::getInt64(long long& out) const {
    if (!isNumber()) return false;
    out = std::strtoll(text_.c_str(), nullptr, 10);
    return true;
}

bool JSON_primitive::getUInt64(unsigned long long& out) const {
    if (!isNumber()) return false;
    out = std::strtoull(text_.c_str(), nullptr, 10);
    return true;
}

bool JSON_primitive::getDouble(double& out) const {
    if (!isNumber()) return false;
    out = std::atof(text_.c_str());
    return true;
}

bool JSON_primitive::fromString(const UniStrAbstract& text) {
    return fromText(text.c_str(), text.length());
}

JSON_abstract* JSON_primitive::clone() const {
    return new JSON_primitive(*this);
}

int JSON_primitive::parseAt(const UniStrAbstract& text, int pos) {
    return JSON_abstract::parseAt(text.c_str(), text.length(), pos);
}

void JSON_primitive::appendTo(UniStrBuf& out) const {
    out.append(text_);
}
