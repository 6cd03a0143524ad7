#include "log/json/JSON_primitive.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "base/text/UniStrBuf.h"
#include "log/json/detail/JsonText.h"

namespace {

constexpr std::size_t kNullLength = 4;
constexpr std::size_t kUndefinedLength = 9;
// The shortest form of a double takes at most 24 characters
// (-2.2250738585072014e-308), a whole number below kWholeDigitsBelow written
// out in digits at most 20; ".0" may follow.
constexpr double kWholeDigitsBelow = 1e19;
constexpr std::size_t kPointZeroLength = 2;
constexpr std::size_t kDoubleTextSize = 32;

// A double quote, the escaped text, a double quote.
UniStrBuf quotedString(std::string_view raw) {
    UniStrBuf out(uni_detail::jsonEscapedLength(raw) + 3);
    out.append('"');
    uni_detail::jsonEscapeTo(raw, out);
    out.append('"');
    return out;
}

// The text of a number conversion, NUL-terminated: the C library's readers
// need the terminator, which the stored range does not have. Short texts (all
// numbers as numbers are written) stay on the stack.
class TerminatedText {
public:
    explicit TerminatedText(std::string_view text) {
        if (text.size() < sizeof inline_) {
            std::memcpy(inline_, text.data(), text.size());
            inline_[text.size()] = '\0';
        } else {
            heap_.assign(text.data(), static_cast<int>(text.size()));
        }
    }
    const char* c_str() const { return heap_.isEmpty() ? inline_ : heap_.c_str(); }

private:
    char inline_[64];
    UniStr heap_;
};

// The value of a text that is only an optional minus sign and at most 18
// digits (so that it cannot overflow): what strtoll gives for it, without the
// terminated copy that the C library needs. False for any other text.
bool readPlainInteger(std::string_view text, long long& value) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = text.size() - i;
    if (digits == 0 || digits > 18) return false;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
        if (digit > 9) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = text[0] == '-' ? -magnitude : magnitude;
    return true;
}

// The value of a text that is only an optional minus sign, at most 15 digits
// and at most one decimal point between digits ("-12.75"): the digits as an
// integer are exact in a double, and so is the power of ten that divides
// them, so one division rounds the quotient correctly, as strtod does. False
// for any other text.
bool readShortDecimal(std::string_view text, double& value) {
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t start = i;
    if (text.size() - start > 16) return false;  // 15 digits and a point at most
    std::int64_t digits = 0;
    std::size_t point = std::string_view::npos;
    for (; i < text.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
        if (digit <= 9) {
            digits = digits * 10 + digit;
        } else if (text[i] == '.' && point == std::string_view::npos && i > start &&
                   i + 1 < text.size()) {
            point = i;
        } else {
            return false;
        }
    }
    const std::size_t count = text.size() - start - (point != std::string_view::npos ? 1 : 0);
    if (count == 0 || count > 15) return false;
    const std::size_t decimals = point != std::string_view::npos ? text.size() - point - 1 : 0;
    const double magnitude = static_cast<double>(digits) / kPowersOfTen[decimals];
    // "-0" and "-0.0" read as negative zero, as strtod gives them.
    value = start == 1 ? -magnitude : magnitude;
    return true;
}

}  // namespace

// --- storage ------------------------------------------------------------------------------

void JSON_primitive::releaseText() {
    if (data_.form == uni_detail::kTextOwned) ::operator delete(const_cast<void*>(data_.pointer));
    data_.form = uni_detail::kTextShort;
    data_.hints = 0;
    data_.count = 0;
}

void JSON_primitive::setOwnedText(const char* text, std::size_t length) {
    if (length <= uni_detail::JsonNodeData::kShortText) {
        // Copied out before the old text goes: text may point into it.
        char bytes[uni_detail::JsonNodeData::kShortText];
        if (length > 0) std::memcpy(bytes, text, length);
        releaseText();
        if (length > 0) std::memcpy(data_.shortText, bytes, length);
        data_.count = static_cast<std::uint32_t>(length);
        return;
    }
    char* copy = static_cast<char*>(::operator new(length));
    std::memcpy(copy, text, length);
    releaseText();
    data_.pointer = copy;
    data_.count = static_cast<std::uint32_t>(length);
    data_.form = uni_detail::kTextOwned;
}

namespace {

// A number in printf's form, in a buffer of the caller's.
struct Formatted {
    template <typename T>
    Formatted(const char* format, T value) {
        const int n = std::snprintf(text, sizeof text, format, value);
        length = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    char text[32];
    std::size_t length;
};

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// --- values ---------------------------------------------------------------------------------

JSON_primitive::JSON_primitive() : JSON_abstract(TYPE_PRIMITIVE) {
    setNull();
}

JSON_primitive::JSON_primitive(const char* value) : JSON_abstract(TYPE_PRIMITIVE) {
    const UniStrBuf text =
        quotedString(value != nullptr ? std::string_view(value) : std::string_view());
    setOwnedText(text.c_str(), static_cast<std::size_t>(text.length()));
}

JSON_primitive::JSON_primitive(const UniStrAbstract& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setString(value);
}

JSON_primitive::JSON_primitive(const bool& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setBool(value);
}

JSON_primitive::JSON_primitive(const int& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setInt(value);
}

JSON_primitive::JSON_primitive(const unsigned int& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setUInt(value);
}

JSON_primitive::JSON_primitive(const long& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setInt64(value);
}

JSON_primitive::JSON_primitive(const unsigned long& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setUInt64(value);
}

JSON_primitive::JSON_primitive(const long long& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setInt64(value);
}

JSON_primitive::JSON_primitive(const unsigned long long& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setUInt64(value);
}

JSON_primitive::JSON_primitive(const double& value) : JSON_abstract(TYPE_PRIMITIVE) {
    setDouble(value);
}

JSON_primitive::JSON_primitive(const JSON_primitive& other) : JSON_abstract(other) {
    *this = other;
}

JSON_primitive::~JSON_primitive() {
    releaseText();
}

JSON_primitive& JSON_primitive::operator=(const JSON_primitive& other) {
    if (&other == this) return *this;
    const std::string_view text = other.textView();
    setOwnedText(text.data(), text.size());
    return *this;
}

UniStr JSON_primitive::getText() const {
    const std::string_view text = textView();
    UniStr copy;
    copy.assign(text.data(), static_cast<int>(text.size()));
    return copy;
}

bool JSON_primitive::setString(const UniStrAbstract& value) {
    const UniStrBuf text = quotedString(std::string_view(value.c_str(), value.length()));
    setOwnedText(text.c_str(), static_cast<std::size_t>(text.length()));
    return true;
}

bool JSON_primitive::setBool(bool value) {
    setOwnedText(boolText(value), value ? 4 : 5);
    return true;
}

bool JSON_primitive::setInt(int value) {
    const Formatted text("%d", value);
    setOwnedText(text.text, text.length);
    return true;
}

bool JSON_primitive::setUInt(unsigned int value) {
    const Formatted text("%u", value);
    setOwnedText(text.text, text.length);
    return true;
}

bool JSON_primitive::setInt64(long long value) {
    const Formatted text("%lld", value);
    setOwnedText(text.text, text.length);
    return true;
}

bool JSON_primitive::setUInt64(unsigned long long value) {
    const Formatted text("%llu", value);
    setOwnedText(text.text, text.length);
    return true;
}

bool JSON_primitive::setDouble(double value) {
    // The shortest text that reads back as the same double (76.7, 1e-07),
    // as the peers' JSON libraries write it. A whole number that a 64-bit
    // integer holds is written out in digits (1700000000, never 1.7e+09), so
    // the integer readers still read it whole, and keeps a decimal point
    // (4.0, not 4), so that a typed reader still takes it for a double.
    if (std::isfinite(value)) {
        char text[kDoubleTextSize];
        const bool whole = std::trunc(value) == value && std::fabs(value) < kWholeDigitsBelow;
        const std::to_chars_result result =
            whole ? std::to_chars(text, text + sizeof text - kPointZeroLength, value,
                                  std::chars_format::fixed)
                  : std::to_chars(text, text + sizeof text - kPointZeroLength, value);
        if (result.ec == std::errc()) {
            char* end = result.ptr;
            if (std::string_view(text, static_cast<std::size_t>(end - text)).find_first_of(".e") ==
                std::string_view::npos) {
                *end++ = '.';
                *end++ = '0';
            }
            setOwnedText(text, static_cast<std::size_t>(end - text));
            return true;
        }
    }
    // Infinity and NaN have no JSON form: they keep the C library's "%f"
    // text ("inf", "nan"), which no JSON reader takes for a number.
    UniStrBuf text;
    text.append(value);
    setOwnedText(text.c_str(), static_cast<std::size_t>(text.length()));
    return true;
}

void JSON_primitive::setNull() {
    setOwnedText(kNullText, kNullLength);
}

void JSON_primitive::setUndefined() {
    // A static word: borrowed, never copied or freed.
    releaseText();
    data_.pointer = kUndefinedText;
    data_.count = static_cast<std::uint32_t>(kUndefinedLength);
    data_.form = uni_detail::kTextBorrowed;
}

bool JSON_primitive::isNumber() const {
    // Like "%lf", the conversion stops at the first NUL.
    const std::string_view text = textView();
    return uni_detail::jsonIsNumberStart(text.substr(0, text.find('\0')));
}

bool JSON_primitive::getString(UniStr& out) const {
    const std::string_view text = textView();
    if ((data_.hints & uni_detail::kPlainString) != 0) {
        out.assign(text.data() + 1, static_cast<int>(text.size()) - 2);
        return true;
    }
    // Two quotes at least: a lone quote is no string (and has no content).
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    const std::string_view content = text.substr(1, text.size() - 2);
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
    if (textView() == "true") {
        out = true;
        return true;
    }
    if (textView() == "false") {
        out = false;
        return true;
    }
    return false;
}

// The number readers use the C library's conversions; atoi is spelled as the
// strtol it stands for, whose out-of-range result is defined. Most stored
// numbers are short plain integers or JSON numbers: those are converted in
// place, with the result the C library gives for them.
bool JSON_primitive::getInt(int& out) const {
    long long plain = 0;
    if (readPlainInteger(textView(), plain)) {
        out = static_cast<int>(static_cast<long>(plain));
        return true;
    }
    if (!isNumber()) return false;
    out = static_cast<int>(std::strtol(TerminatedText(textView()).c_str(), nullptr, 10));
    return true;
}

bool JSON_primitive::getUInt(unsigned int& out) const {
    long long plain = 0;
    if (readPlainInteger(textView(), plain) && plain >= 0) {
        out = static_cast<unsigned int>(static_cast<unsigned long>(plain));
        return true;
    }
    if (!isNumber()) return false;
    out = static_cast<unsigned int>(std::strtoul(TerminatedText(textView()).c_str(), nullptr, 10));
    return true;
}

bool JSON_primitive::getInt64(long long& out) const {
    if (readPlainInteger(textView(), out)) return true;
    if (!isNumber()) return false;
    out = std::strtoll(TerminatedText(textView()).c_str(), nullptr, 10);
    return true;
}

bool JSON_primitive::getUInt64(unsigned long long& out) const {
    long long plain = 0;
    if (readPlainInteger(textView(), plain) && plain >= 0) {
        out = static_cast<unsigned long long>(plain);
        return true;
    }
    if (!isNumber()) return false;
    out = std::strtoull(TerminatedText(textView()).c_str(), nullptr, 10);
    return true;
}

bool JSON_primitive::getDouble(double& out) const {
    // Most stored decimals are short: exact without a general conversion.
    const std::string_view text = textView();
    double value = 0;
    if (readShortDecimal(text, value)) {
        out = value;
        return true;
    }
    // from_chars rounds correctly, as atof does; a text that it does not read
    // whole (a leading '+' or blank, trailing text, a NUL) goes to atof.
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    if (result.ec == std::errc() && result.ptr == end && !text.empty()) {
        out = value;
        return true;
    }
    if (!isNumber()) return false;
    out = std::atof(TerminatedText(textView()).c_str());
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
    const std::string_view text = textView();
    out.append(text.data(), static_cast<int>(text.size()));
}
