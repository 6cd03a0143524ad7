#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text/UniStr.h"

// The network library's URL value: scheme, host, port, path and query kept
// apart, each in its own heap buffer, and the whole URL kept as one text that is
// rebuilt after every change of a part. The text always shows the port:
// scheme + "://" + host + ":" + port + path + query.
//
// The parse is small and permissive: it never rejects a text for making no
// sense (callers test isValid), but it refuses a text whose scheme, host, port
// or path is longer than MAX_PIECE_LENGTH: such a URL is left empty and is never
// valid. The parse reads only the bytes of its input.
//
// Buffers grow (never shrink) when a new part does not fit; when that growth
// fails the setter changes nothing and returns false.
//
// Not locked: a value used by one thread at a time.
class Url {
public:
    static constexpr int MAX_PIECE_LENGTH = 1023;
    static constexpr int DEFAULT_HTTP_PORT = 80;
    static constexpr int DEFAULT_HTTPS_PORT = 443;

    // The empty URL: empty scheme, host, path and query, port 80.
    Url();
    // Parses the text; null counts as the empty text.
    explicit Url(const char* text);
    explicit Url(const UniStr& text);
    // Sets the parts in turn through the setters (null scheme "http", null host
    // "127.0.0.1", null path and query empty).
    Url(const char* scheme, const char* host, int port, const char* path, const char* query);
    // A copy is made by parsing the other URL's text.
    Url(const Url& other);
    Url& operator=(const Url& other);
    ~Url();

    bool setScheme(const char* scheme);  // null sets "http"
    bool setHost(const char* host);      // null sets "127.0.0.1"
    bool setPort(int port);
    // Null counts as empty; for "http" and "https" a non-empty path gets a
    // leading "/" and a non-empty query a leading "?" when they lack one.
    bool setPath(const char* path);
    bool setQuery(const char* query);

    // Never null ("" only if memory ran out while the URL was made).
    const char* getScheme() const { return orEmpty(scheme_); }
    const char* getHost() const { return orEmpty(host_); }
    int getPort() const { return port_; }
    const char* getPath() const { return orEmpty(path_); }
    const char* getQuery() const { return orEmpty(query_); }
    const char* c_str() const { return orEmpty(text_); }
    UniStr toString() const { return UniStr(c_str()); }

    // Port below 65536 (read as unsigned) and, for schemes other than "http" and
    // "https", a non-empty path; never for a text the parse refused.
    bool isValid() const;
    // Whether the last parse refused its text as too long.
    bool isRefused() const { return refused_; }

    // Appends already encoded parameters after "&" (or "?" on an empty query);
    // nothing for an empty text. False only when memory runs out.
    bool addQueryString(const char* params);
    // Appends name=value, both form-encoded first with encode. False when name
    // or value is null or memory runs out.
    bool addQueryParameter(const char* name, const char* value, bool encode);
    bool addQueryParameter(const UniStr& name, const UniStr& value, bool encode);
    // The form-decoded value of the first parameter named exactly name, or the
    // empty string.
    UniStr getQueryParameter(const char* name) const;
    bool hasQueryParameter(const char* name) const;

    // Form encoding: letters, digits and "*-._" unchanged, space as "+", every
    // other byte as "%" and two lower-case hexadecimal digits.
    static UniStr formEncode(const char* text);
    static UniStr formEncode(const UniStr& text);
    // "+" as space, "%hh" escapes as bytes; the input unchanged when an escape
    // is incomplete or reads as 0.
    static UniStr formDecode(const char* text);
    static bool needsEscape(char c);
    static int encodedLength(const char* text);
    // Writes the encoded text and a NUL into out, which holds at least
    // encodedLength(in) + 1 bytes.
    static void encodeInto(char* out, const char* in);

private:
    void parse(const char* text, size_t length);
    void applyParts(std::string_view scheme, std::string_view host, bool hostIsLocal, int port,
                    std::string_view path, std::string_view query);
    bool rebuildText();
    // Copies n bytes (plus NUL, and an optional one-byte prefix) into *buffer.
    static bool store(char** buffer, uint64_t* capacity, const char* text, size_t n, char prefix,
                      uint64_t minimum);
    bool isHttpScheme() const;
    static const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
    void freeAll();

    char* text_ = nullptr;
    char* scheme_ = nullptr;
    char* host_ = nullptr;
    int port_ = DEFAULT_HTTP_PORT;
    char* path_ = nullptr;
    char* query_ = nullptr;
    uint64_t textCapacity_ = 0;
    uint64_t schemeCapacity_ = 0;
    uint64_t hostCapacity_ = 0;
    uint64_t pathCapacity_ = 0;
    uint64_t queryCapacity_ = 0;
    bool refused_ = false;
};
