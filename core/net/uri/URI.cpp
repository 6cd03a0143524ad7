#include "net/uri/URI.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/text/UniStrBuf.h"

namespace {

// Characters that RFC 3261 lets stand unescaped in each part, besides letters
// and digits: user (unreserved and user-unreserved), password, paramchar
// (param-unreserved and unreserved), hname/hvalue (hnv-unreserved and unreserved).
constexpr const char* kUserChars = "&'()*+,-./!$;=?_~";
constexpr const char* kPasswordChars = "&'()*+,-.!$=_~";
constexpr const char* kParameterChars = "!$&'()*+-./:[]_~";
constexpr const char* kHeaderChars = "!$'()*+-./:?[]_~";

constexpr char kParameterSeparator = ';';
constexpr char kHeaderSeparator = '&';

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every byte outside letters, digits and kept becomes "%hh"; a "%" that
// already starts an escape stays.
UniStr escape(std::string_view text, const char* kept) {
    static const char kHex[] = "0123456789abcdef";
    UniStrBuf out;
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool keptChar = c != 0 && std::strchr(kept, c) != nullptr;
        const bool existingEscape = c == '%' && i + 2 < n &&
                                    isHexDigit(static_cast<unsigned char>(text[i + 1])) &&
                                    isHexDigit(static_cast<unsigned char>(text[i + 2]));
        if (isAsciiAlnum(c) || keptChar || existingEscape) {
            out.append(static_cast<char>(c));
        } else {
            out.append('%');
            out.append(kHex[c >> 4]);
            out.append(kHex[c & 0x0F]);
        }
    }
    return UniStr(out);
}

UniStr escapeOrEmpty(const char* text, const char* kept) {
    return text != nullptr ? escape(std::string_view(text), kept) : UniStr();
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Same length and the same bytes up to ASCII letter case; any byte, NUL
// included, takes part.
bool equalsIgnoringCase(const UniStr& a, const UniStr& b) {
    if (a.length() != b.length()) return false;
    for (int i = 0; i < a.length(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

bool startsWithIgnoreCase(std::string_view text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (lowerAscii(text[i]) != prefix[i]) return false;  // prefixes here are lower case
    }
    return true;
}

// Exactly the bytes of the view (NULs included).
UniStr viewToUniStr(std::string_view text) {
    UniStr out;
    out.assign(text.data(), static_cast<int>(text.size()));
    return out;
}

// The pieces of a text between ':' characters, empty pieces passed over.
class ColonPieces {
public:
    explicit ColonPieces(std::string_view text) : text_(text) {}

    // The next piece; empty when none is left.
    std::string_view next() {
        while (!text_.empty() && text_.front() == ':') text_.remove_prefix(1);
        const size_t end = std::min(text_.find(':'), text_.size());
        const std::string_view piece = text_.substr(0, end);
        text_.remove_prefix(end);
        return piece;
    }

private:
    std::string_view text_;
};

// ---- items of a parameter or header list -------------------------------------

// Where the item of the (escaped) name starts in list, or -1. It counts only
// as a whole item: at the start or behind a separator, and followed by the
// end, a separator or "=".
int findItem(const UniStr& list, const UniStr& name, char separator) {
    if (name.isEmpty()) return -1;
    int position = list.indexOf(name.c_str(), 0);
    while (position >= 0) {
        const int after = position + name.length();
        const bool startsItem = position == 0 || list[position - 1] == separator;
        const bool endsName =
            after == list.length() || list[after] == separator || list[after] == '=';
        if (!startsItem) {
            position = list.indexOf(name.c_str(), position + 1);
        } else if (!endsName) {
            position = list.indexOf(name.c_str(), after);
        } else {
            return position;
        }
    }
    return -1;
}

// The end (exclusive) of the item that starts at start.
int itemEnd(const UniStr& list, int start, char separator) {
    const int end = list.indexOf(separator, start);
    return end < 0 ? list.length() : end;
}

UniStr itemValue(const UniStr& list, const UniStr& name, char separator) {
    const int start = findItem(list, name, separator);
    if (start < 0) return UniStr();
    const int afterName = start + name.length();
    if (list[afterName] != '=') return UniStr();
    const int end = itemEnd(list, start, separator);
    return list.substring(afterName + 1, end - afterName - 1);
}

// Removes the item with one separator: the one before it, or for the first
// item the one after it.
bool removeItem(UniStr& list, const UniStr& name, char separator) {
    const int start = findItem(list, name, separator);
    if (start < 0) return false;
    const int end = itemEnd(list, start, separator);
    int cutFrom = start;
    int cutTo = end;
    if (start > 0) {
        cutFrom = start - 1;
    } else if (end < list.length()) {
        cutTo = end + 1;
    }
    list = list.substring(0, cutFrom) + list.substring(cutTo);
    return true;
}

void addItem(UniStr& list, const UniStr& name, const UniStr& value, char separator,
             bool equalsAlways) {
    removeItem(list, name, separator);
    if (!list.isEmpty()) list += separator;
    list += name;
    if (equalsAlways || !value.isEmpty()) {
        list += '=';
        list += value;
    }
}

}  // namespace

URI::URI(const UniStrAbstract& text, const char* defaultScheme) {
    parse(text, defaultScheme);
}

URI::URI(const char* text, const char* defaultScheme) {
    parse(UniStr(text), defaultScheme);
}

bool URI::parse(const UniStrAbstract& input, const char* defaultScheme) {
    // Built apart first: the input may be one of this URI's own fields.
    UniStr prefixed;
    std::string_view text = input.view();
    // A bracketed address loses its first and last character, whatever the last
    // one is: callers pass the bracketed address alone.
    if (!text.empty() && text.front() == '<')
        text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();

    if (!startsWithIgnoreCase(text, "sip:") && !startsWithIgnoreCase(text, "sips:") &&
        !startsWithIgnoreCase(text, "h323:")) {
        prefixed = UniStr(defaultScheme);
        if (!prefixed.endsWith(':')) prefixed += ':';
        if (startsWithIgnoreCase(text, "callto:")) text.remove_prefix(7);
        prefixed += viewToUniStr(text);
        text = prefixed.view();
    } else if (&input == &scheme_ || &input == &user_ || &input == &password_ || &input == &host_ ||
               &input == &port_ || &input == &parameters_ || &input == &headers_) {
        prefixed = viewToUniStr(text);
        text = prefixed.view();
    }

    const size_t at = text.find('@');
    const size_t searchStart = at != std::string_view::npos ? at + 1 : 0;
    UniStr headers;
    UniStr parameters;
    const size_t question = text.find('?', searchStart);
    if (question != std::string_view::npos) {
        headers = viewToUniStr(text.substr(question + 1));
        text = text.substr(0, question);
    }
    const size_t semicolon = text.find(';', searchStart);
    if (semicolon != std::string_view::npos) {
        parameters = viewToUniStr(text.substr(semicolon + 1));
        text = text.substr(0, semicolon);
    }

    user_ = UniStr();
    password_ = UniStr();
    port_ = UniStr();
    if (at == std::string_view::npos) {
        ColonPieces pieces(text);
        scheme_ = viewToUniStr(pieces.next());
        host_ = viewToUniStr(pieces.next());
        port_ = viewToUniStr(pieces.next());
    } else {
        ColonPieces before(text.substr(0, at));
        scheme_ = viewToUniStr(before.next());
        user_ = escape(before.next(), kUserChars);
        password_ = escape(before.next(), kPasswordChars);
        ColonPieces after(text.substr(at + 1));
        host_ = viewToUniStr(after.next());
        port_ = viewToUniStr(after.next());
    }
    parameters_ = parameters;
    headers_ = headers;
    return true;
}

UniStr URI::toString(bool unescapeParts) const {
    if (host_.isEmpty() && scheme_.equals("*")) return UniStr("*");
    UniStrBuf text;
    text.append(scheme_);
    text.append(':');
    if (!user_.isEmpty()) {
        text.append(unescapeParts ? unescape(user_) : user_);
        if (!password_.isEmpty()) {
            text.append(':');
            text.append(unescapeParts ? unescape(password_) : password_);
        }
        text.append('@');
    } else if (host_.view().find('@') != std::string_view::npos) {
        // A host that holds an '@' was read after an empty user: write that
        // user's '@' too, or the text reads back with one '@' fewer.
        text.append('@');
    }
    text.append(host_);
    if (!port_.isEmpty()) {
        text.append(':');
        text.append(port_);
    }
    if (!parameters_.isEmpty()) {
        text.append(';');
        text.append(parameters_);
    }
    if (!headers_.isEmpty()) {
        text.append('?');
        text.append(headers_);
    }
    return UniStr(text);
}

int URI::getPortOrDefault() const {
    const int port = port_.toInt();
    if (port != 0) return port;
    if (scheme_.equalsIgnoreCase("sip")) {
        return getParameter("transport").equalsIgnoreCase("tls") ? 5061 : 5060;
    }
    if (scheme_.equalsIgnoreCase("sips")) return 5061;
    if (scheme_.equalsIgnoreCase("h323")) {
        const UniStr service = getParameter("service");
        if (service.equalsIgnoreCase("ls") || service.equalsIgnoreCase("rs")) return 1719;
        if (service.equalsIgnoreCase("cs")) return 1720;
    }
    return 0;
}

bool URI::isSecure() const {
    return scheme_.equalsIgnoreCase("sips") || getParameter("transport").equalsIgnoreCase("tls");
}

bool URI::equals(const URI& other) const {
    return equalsIgnoringCase(scheme_, other.scheme_) && user_ == other.user_ &&
           password_ == other.password_ && equalsIgnoringCase(host_, other.host_) &&
           port_ == other.port_;
}

void URI::setUser(const UniStrAbstract& user) {
    user_ = escape(user.view(), kUserChars);
}

void URI::setPassword(const UniStrAbstract& password) {
    password_ = escape(password.view(), kPasswordChars);
}

void URI::setPort(int port) {
    port_ = UniStr();
    if (port != 0) port_ += port;
}

UniStr URI::getParameter(const char* name) const {
    return itemValue(parameters_, escapeOrEmpty(name, kParameterChars), kParameterSeparator);
}

bool URI::hasParameter(const char* name) const {
    return findItem(parameters_, escapeOrEmpty(name, kParameterChars), kParameterSeparator) >= 0;
}

void URI::addParameter(const char* name, const char* value) {
    addItem(parameters_, escapeOrEmpty(name, kParameterChars),
            escapeOrEmpty(value, kParameterChars), kParameterSeparator, false);
}

bool URI::removeParameter(const char* name) {
    return removeItem(parameters_, escapeOrEmpty(name, kParameterChars), kParameterSeparator);
}

UniStr URI::getHeader(const char* name) const {
    return itemValue(headers_, escapeOrEmpty(name, kHeaderChars), kHeaderSeparator);
}

bool URI::hasHeader(const char* name) const {
    return findItem(headers_, escapeOrEmpty(name, kHeaderChars), kHeaderSeparator) >= 0;
}

void URI::addHeader(const char* name, const char* value) {
    addItem(headers_, escapeOrEmpty(name, kHeaderChars), escapeOrEmpty(value, kHeaderChars),
            kHeaderSeparator, true);
}

bool URI::removeHeader(const char* name) {
    return removeItem(headers_, escapeOrEmpty(name, kHeaderChars), kHeaderSeparator);
}

UniStr URI::unescape(const UniStrAbstract& text) {
    UniStrBuf out;
    const int n = text.length();
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '%') {
            out.append(c);
            continue;
        }
        // The two characters behind the "%" (fewer at the end of the text).
        const int digits = n - i - 1 < 2 ? n - i - 1 : 2;
        const UniStr hex(text.c_str() + i + 1, digits);
        out.append(static_cast<char>(hex.parseHex() & 0xFF));
        i += digits;
    }
    return UniStr(out);
}
