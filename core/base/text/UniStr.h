#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/text/UniStrAbstract.h"

// The core's value string: what the core passes around, stores in maps and lists
// and returns. It grows to the exact size needed (a heap block of length + 1
// bytes once a text reaches 128 bytes); repeated appending is UniStrBuf's job.
class UniStr : public UniStrAbstract {
public:
    // The shared empty string, built before any dynamic initialisation runs and
    // never destroyed, so it may be read from any thread at any time.
    static const UniStr& EMPTY;

    UniStr() noexcept = default;
    UniStr(const UniStr& other) : UniStrAbstract() { initExact(other.data_, other.length_); }
    // Any string, UniStrBuf included, converts into a value string.
    UniStr(const UniStrAbstract& other) : UniStrAbstract() {
        initExact(other.c_str(), other.length());
    }
    // Takes the other string's heap block (or copies its inline text); the other
    // string is left empty.
    UniStr(UniStr&& other) noexcept : UniStrAbstract() { takeFrom(other); }
    // Copy of a NUL-terminated text; null gives the empty string.
    UniStr(const char* text) : UniStrAbstract() {
        const int n = textLength(text);
        initExact(text, n > 0 ? n : 0);
    }
    // The bytes up to the first NUL among the first n, at most n.
    UniStr(const char* text, int n);
    // The wide text converted for the current locale (wcstombs), cut to as many
    // bytes as the wide text has characters; a character that the locale cannot
    // express becomes '?'. Null gives the empty string.
    explicit UniStr(const wchar_t* text);
    // At most count bytes from index from; empty when from is at or past the end.
    UniStr(const UniStrAbstract& source, int from, int count);
    ~UniStr() override = default;

    // Assignment grows exactly; assigning a string to itself changes nothing.
    UniStr& operator=(const UniStrAbstract& source) {
        if (&source != this) assign(source);
        return *this;
    }
    UniStr& operator=(const UniStr& source) {
        if (&source != this) assign(source);
        return *this;
    }
    // Null empties the string.
    UniStr& operator=(const char* text);
    UniStr& operator=(char c);
    void assign(const UniStrAbstract& source) override;
    // Exactly n bytes, then NUL. False, and no change, when growth fails.
    bool assign(const char* text, int n);

    // Byte order: the key order of ordered string indexes.
    bool operator<(const UniStrAbstract& other) const;

    // Every occurrence replaced, left to right without overlap; an empty pattern
    // gives the text unchanged.
    UniStr replaceAll(const UniStrAbstract& pattern, const UniStrAbstract& replacement) const;

    // Appending grows exactly. Numbers are formatted with "%d", "%u", "%ld",
    // "%lu", "%lld", "%llu" and "%f" (float and double).
    UniStr& operator+=(const char* text) {  // null appends nothing
        const int n = textLength(text);
        if (n > 0) appendBytes(text, n, Growth::Exact);
        return *this;
    }
    UniStr& operator+=(const UniStrAbstract& other);  // up to the other's first NUL
    UniStr& operator+=(char c) {
        appendBytes(&c, 1, Growth::Exact);
        return *this;
    }
    UniStr& operator+=(int value);
    UniStr& operator+=(unsigned int value);
    UniStr& operator+=(long value);
    UniStr& operator+=(unsigned long value);
    UniStr& operator+=(long long value);
    UniStr& operator+=(unsigned long long value);
    UniStr& operator+=(float value);
    UniStr& operator+=(double value);

private:
    friend union UniStrEmptyHolder;
    constexpr explicit UniStr(ConstantInit tag) : UniStrAbstract(tag) {}
};

// Concatenation: a new UniStr with the left text followed by the right one (a
// null or empty right side gives a copy of the left); numbers as in operator+=.
UniStr operator+(const UniStrAbstract& left, const char* right);
UniStr operator+(const char* left, const UniStrAbstract& right);
UniStr operator+(const UniStrAbstract& left, const UniStrAbstract& right);
UniStr operator+(const UniStrAbstract& left, char right);
UniStr operator+(const UniStrAbstract& left, int right);
UniStr operator+(const UniStrAbstract& left, unsigned int right);
UniStr operator+(const UniStrAbstract& left, long right);
UniStr operator+(const UniStrAbstract& left, unsigned long right);
UniStr operator+(const UniStrAbstract& left, long long right);
UniStr operator+(const UniStrAbstract& left, unsigned long long right);
UniStr operator+(const UniStrAbstract& left, float right);
UniStr operator+(const UniStrAbstract& left, double right);

// Lets UniStr key unordered containers.
template <>
struct std::hash<UniStr> {
    size_t operator()(const UniStr& s) const noexcept {
        return std::hash<std::string_view>()(s.view());
    }
};
