#include "net/uri/Url.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "net/detail/NetText.h"

namespace {

// The text buffer is never smaller than this.
constexpr uint64_t kMinTextCapacity = 128;
constexpr const char* kLocalHost = "127.0.0.1";

// atoi's reading (white space, sign, digits up to the first other character)
// without its undefined overflow: values beyond int are clamped, which
// isValid() then rejects like any other port out of range.
int readPort(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The value of an escape's two characters as the string type's hexadecimal
// reader sees them: spaces and 'x' skipped, the first other non-hexadecimal
// character ends the number.
unsigned escapeValue(const char* two) {
    unsigned value = 0;
    for (int i = 0; i < 2; ++i) {
        const char c = two[i];
        if (c == ' ' || c == 'x') continue;
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace

// --- construction ----------------------------------------------------------

Url::Url() {
    parse("", 0);
}

Url::Url(const char* text) {
    const char* source = orEmpty(text);
    parse(source, std::strlen(source));
}

Url::Url(const UniStr& text) {
    // The text ends at its first NUL, as for a character array.
    parse(text.c_str(), std::strlen(text.c_str()));
}

Url::Url(const char* scheme, const char* host, int port, const char* path, const char* query) {
    parse("", 0);
    setScheme(scheme);
    setHost(host);
    setPort(port);
    setPath(path);
    setQuery(query);
}

Url::Url(const Url& other) {
    const char* text = other.c_str();
    parse(text, std::strlen(text));
    refused_ = other.refused_;
}

Url& Url::operator=(const Url& other) {
    if (this == &other) return *this;
    const std::string text(other.c_str());  // other's buffers stay untouched
    parse(text.c_str(), text.size());
    refused_ = other.refused_;
    return *this;
}

Url::~Url() {
    freeAll();
}

void Url::freeAll() {
    std::free(text_);
    std::free(scheme_);
    std::free(host_);
    std::free(path_);
    std::free(query_);
    text_ = scheme_ = host_ = path_ = query_ = nullptr;
    textCapacity_ = schemeCapacity_ = hostCapacity_ = pathCapacity_ = queryCapacity_ = 0;
}

// --- storage -----------------------------------------------------------------

bool Url::store(char** buffer, uint64_t* capacity, const char* text, size_t n, char prefix,
                uint64_t minimum) {
    // The text may live in the buffer itself (setPath(getPath())): stage it.
    std::string staged;
    if (*buffer != nullptr && text >= *buffer && text < *buffer + *capacity) {
        staged.assign(text, n);
        text = staged.c_str();
    }
    const uint64_t needed = n + (prefix != '\0' ? 1 : 0) + 1;
    if (needed > *capacity || *buffer == nullptr) {
        const uint64_t size = needed > minimum ? needed : minimum;
        char* grown = static_cast<char*>(std::realloc(*buffer, size));
        if (grown == nullptr) return false;
        *buffer = grown;
        *capacity = size;
    }
    char* out = *buffer;
    if (prefix != '\0') *out++ = prefix;
    if (n > 0) std::memcpy(out, text, n);
    out[n] = '\0';
    return true;
}

bool Url::isHttpScheme() const {
    return scheme_ != nullptr &&
           (std::strcmp(scheme_, "http") == 0 || std::strcmp(scheme_, "https") == 0);
}

bool Url::rebuildText() {
    char digits[16];
    const int digitCount = std::snprintf(digits, sizeof digits, "%d", port_);
    const size_t schemeLength = std::strlen(orEmpty(scheme_));
    const size_t hostLength = std::strlen(orEmpty(host_));
    const size_t pathLength = std::strlen(orEmpty(path_));
    const size_t queryLength = std::strlen(orEmpty(query_));
    const uint64_t needed = schemeLength + 3 + hostLength + 1 + static_cast<uint64_t>(digitCount) +
                            pathLength + queryLength + 1;
    if (needed > textCapacity_ || text_ == nullptr) {
        const uint64_t size = needed > kMinTextCapacity ? needed : kMinTextCapacity;
        char* grown = static_cast<char*>(std::realloc(text_, size));
        if (grown == nullptr) return false;
        text_ = grown;
        textCapacity_ = size;
    }
    char* out = text_;
    auto put = [&out](const char* part, size_t n) {
        if (n > 0) std::memcpy(out, part, n);
        out += n;
    };
    put(orEmpty(scheme_), schemeLength);
    put("://", 3);
    put(orEmpty(host_), hostLength);
    put(":", 1);
    put(digits, static_cast<size_t>(digitCount));
    put(orEmpty(path_), pathLength);
    put(orEmpty(query_), queryLength);
    *out = '\0';
    return true;
}

// --- setters -----------------------------------------------------------------

bool Url::setScheme(const char* scheme) {
    const char* value = scheme != nullptr ? scheme : "http";
    const size_t n = std::strlen(value);
    if (n > static_cast<size_t>(MAX_PIECE_LENGTH)) return false;
    if (!store(&scheme_, &schemeCapacity_, value, n, '\0', 1)) return false;
    return rebuildText();
}

bool Url::setHost(const char* host) {
    const char* value = host != nullptr ? host : kLocalHost;
    const size_t n = std::strlen(value);
    if (n > static_cast<size_t>(MAX_PIECE_LENGTH)) return false;
    if (!store(&host_, &hostCapacity_, value, n, '\0', 1)) return false;
    return rebuildText();
}

bool Url::setPort(int port) {
    port_ = port;
    return rebuildText();
}

bool Url::setPath(const char* path) {
    const char* value = orEmpty(path);
    const size_t n = std::strlen(value);
    const char prefix = (isHttpScheme() && n > 0 && value[0] != '/') ? '/' : '\0';
    // The stored path stays within what a parse of the URL's text accepts, so
    // that copies (made by parsing) keep it.
    if (n + (prefix != '\0' ? 1 : 0) > static_cast<size_t>(MAX_PIECE_LENGTH)) return false;
    if (!store(&path_, &pathCapacity_, value, n, prefix, 1)) return false;
    return rebuildText();
}

bool Url::setQuery(const char* query) {
    const char* value = orEmpty(query);
    const size_t n = std::strlen(value);
    const char prefix = (isHttpScheme() && n > 0 && value[0] != '?') ? '?' : '\0';
    if (!store(&query_, &queryCapacity_, value, n, prefix, 1)) return false;
    return rebuildText();
}

// --- parse -------------------------------------------------------------------

void Url::parse(const char* text, size_t length) {
    const std::string_view all(text, length);
    refused_ = false;
    std::string_view scheme;
    std::string_view rest = all;
    const size_t schemeEnd = all.find("://");
    if (schemeEnd != std::string_view::npos) {
        scheme = all.substr(0, schemeEnd);
        rest = all.substr(schemeEnd + 3);
    }

    // The port delimiter is looked for in the authority only (up to the first
    // '/' or '?'), so that a ':' in a path or a query is never taken for it.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    size_t delimiter = std::string_view::npos;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find("]:");
        if (close != std::string_view::npos) delimiter = close + 1;
    } else {
        delimiter = authority.find(':');
    }
    const bool portFollows = delimiter != std::string_view::npos;
    // Without a port the host ends at a '/' only where the authority ends: a
    // '/' after a '?' belongs to the query. A host never holds a '?', so the
    // text of a URL reads back into the same parts, and copies (which parse
    // the text) stay the same however often they are copied.
    if (!portFollows) {
        delimiter = authority.size() < rest.size() && rest[authority.size()] == '/'
                        ? authority.size()
                        : std::string_view::npos;
    }

    std::string_view host;
    std::string_view portText;
    bool hostIsLocal = false;
    if (delimiter == std::string_view::npos) {
        // Neither ':' nor '/': no host, the whole rest is path and query.
    } else {
        if (delimiter == 0) {
            hostIsLocal = true;
        } else {
            host = rest.substr(0, delimiter);
        }
        rest = rest.substr(delimiter + 1);
        if (portFollows) {
            // The port ends at the path or, without one, at the query: the text
            // of a URL with an empty path and a query must parse back whole.
            const size_t end = rest.find_first_of("/?");
            portText = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
    }
    const size_t queryStart = rest.find('?');
    const std::string_view path = rest.substr(0, queryStart);
    const std::string_view query =
        queryStart == std::string_view::npos ? std::string_view() : rest.substr(queryStart);

    // The pieces that a parse stages are bounded; a text with a longer one is
    // refused whole rather than cut.
    const size_t limit = static_cast<size_t>(MAX_PIECE_LENGTH);
    const bool httpScheme = scheme == "http" || scheme == "https";
    const size_t storedPath =
        path.size() + ((httpScheme && !path.empty() && path[0] != '/') ? 1 : 0);
    if (scheme.size() > limit || host.size() > limit || portText.size() > limit ||
        storedPath > limit) {
        applyParts({}, {}, false, DEFAULT_HTTP_PORT, {}, {});
        refused_ = true;
        return;
    }
    int port = scheme == "https" ? DEFAULT_HTTPS_PORT : DEFAULT_HTTP_PORT;
    if (portFollows) port = readPort(portText);
    applyParts(scheme, host, hostIsLocal, port, path, query);
}

void Url::applyParts(std::string_view scheme, std::string_view host, bool hostIsLocal, int port,
                     std::string_view path, std::string_view query) {
    // Each part is set once and the text built once; a part whose buffer cannot
    // grow keeps its old value, as with the setters.
    store(&scheme_, &schemeCapacity_, scheme.data(), scheme.size(), '\0', 1);
    if (hostIsLocal) {
        store(&host_, &hostCapacity_, kLocalHost, std::strlen(kLocalHost), '\0', 1);
    } else {
        store(&host_, &hostCapacity_, host.data(), host.size(), '\0', 1);
    }
    port_ = port;
    const bool http = isHttpScheme();
    const char pathPrefix = (http && !path.empty() && path[0] != '/') ? '/' : '\0';
    store(&path_, &pathCapacity_, path.data(), path.size(), pathPrefix, 1);
    const char queryPrefix = (http && !query.empty() && query[0] != '?') ? '?' : '\0';
    store(&query_, &queryCapacity_, query.data(), query.size(), queryPrefix, 1);
    rebuildText();
}

// --- queries -------------------------------------------------------------------

bool Url::isValid() const {
    if (refused_) return false;
    if (static_cast<unsigned>(port_) >= 65536u) return false;
    return isHttpScheme() || getPath()[0] != '\0';
}

bool Url::addQueryString(const char* params) {
    if (params == nullptr || params[0] == '\0') return true;
    UniStrBuf query(getQuery());
    query.append(query.isEmpty() ? '?' : '&');
    const int expected = query.length() + static_cast<int>(std::strlen(params));
    if (query.append(params) != expected) return false;
    return setQuery(query.c_str());
}

bool Url::addQueryParameter(const char* name, const char* value, bool encode) {
    if (name == nullptr || value == nullptr) return false;
    UniStrBuf query(getQuery());
    query.append(query.isEmpty() ? '?' : '&');
    if (encode) {
        query.append(formEncode(name));
        query.append('=');
        query.append(formEncode(value));
    } else {
        query.append(name);
        query.append('=');
        query.append(value);
    }
    return setQuery(query.c_str());
}

bool Url::addQueryParameter(const UniStr& name, const UniStr& value, bool encode) {
    return addQueryParameter(name.c_str(), value.c_str(), encode);
}

namespace {

// Calls visit(name, value) for each name=value piece of a query, as the
// parameters are read: a leading '?' dropped, pieces split at '&' and then at
// '=' with empty pieces skipped, a value cut at a further '='. Stops when
// visit returns true.
template <typename Visit>
void forEachParameter(const char* query, Visit visit) {
    if (query[0] == '?') ++query;
    const UniStrList parameters(UniStr(query), '&', true);
    for (int i = 0; i < parameters.size(); ++i) {
        const UniStrList halves(parameters.get(i), '=', true);
        if (visit(halves.get(0), halves.get(1))) return;
    }
}

}  // namespace

UniStr Url::getQueryParameter(const char* name) const {
    if (name == nullptr) return UniStr();
    UniStr result;
    forEachParameter(getQuery(), [&](const UniStr& key, const UniStr& value) {
        if (!key.equals(name)) return false;
        result = formDecode(value.c_str());
        return true;
    });
    return result;
}

bool Url::hasQueryParameter(const char* name) const {
    if (name == nullptr) return false;
    bool found = false;
    forEachParameter(getQuery(), [&](const UniStr& key, const UniStr&) {
        found = key.equals(name);
        return found;
    });
    return found;
}

// --- form encoding -------------------------------------------------------------

bool Url::needsEscape(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return false;
    return !(u == '*' || u == '-' || u == '.' || u == '_' || u == ' ');
}

int Url::encodedLength(const char* text) {
    if (text == nullptr) return 0;
    size_t length = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        length += needsEscape(*p) ? 3 : 1;
        if (length > static_cast<size_t>(INT_MAX) - 1) return -1;  // no int can say it
    }
    return static_cast<int>(length);
}

void Url::encodeInto(char* out, const char* in) {
    if (out == nullptr) return;
    for (const char* p = orEmpty(in); *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ') {
            *out++ = '+';
        } else if (needsEscape(*p)) {
            *out++ = '%';
            *out++ = net_text::kHexDigits[c >> 4];
            *out++ = net_text::kHexDigits[c & 0x0F];
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
}

UniStr Url::formEncode(const char* text) {
    const int length = encodedLength(text);
    if (length <= 0) return UniStr();
    UniStrBuf out(length + 1);
    if (out.setLength(length) != length) return UniStr();
    encodeInto(out.data(), text);
    return UniStr(out);
}

UniStr Url::formEncode(const UniStr& text) {
    return formEncode(text.c_str());
}

UniStr Url::formDecode(const char* text) {
    const char* input = orEmpty(text);
    const size_t length = std::strlen(input);
    UniStrBuf out;
    for (size_t i = 0; i < length; ++i) {
        const char c = input[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%') {
            // Every escape must be whole and name a byte other than 0; one that
            // is not leaves the input as it was.
            if (length - i < 3) return UniStr(input);
            const unsigned value = escapeValue(input + i + 1);
            if (value == 0) return UniStr(input);
            out.append(static_cast<char>(value));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return UniStr(out);
}
