#pragma once

#include <cstdarg>

#include "base/text/UniStr.h"

// The core's string builder: the same storage as every core string (128 bytes
// inline, a heap block beyond) but growth to powers of two, so that appending n
// bytes one by one costs a logarithmic number of reallocations. Log lines,
// protocol messages, paths and configuration texts are built with it.
//
// Growth: a text of L bytes with L >= capacity takes the smallest power of two not
// below L + 1 as its new capacity (256, 512, 1024, ... from the inline 128). When
// growth fails the text is left unchanged and the operation says so in its result.
// Nothing here shrinks the storage.
class UniStrBuf : public UniStrAbstract {
public:
    UniStrBuf() noexcept = default;
    // Empty; a capacity up to 128 stays inline, a larger one is rounded up to the
    // next power of two (200 gives 256, 256 gives 256).
    explicit UniStrBuf(int capacity);
    // Empty, then append(text).
    UniStrBuf(const char* text);
    UniStrBuf(const UniStrBuf& other);
    explicit UniStrBuf(const UniStrAbstract& other);
    ~UniStrBuf() override = default;

    // Self-assignment changes nothing; otherwise as assign.
    UniStrBuf& operator=(const UniStrAbstract& source) {
        if (&source != this) assign(source);
        return *this;
    }
    UniStrBuf& operator=(const UniStr& source) {
        assign(source);  // a UniStr is never this builder
        return *this;
    }
    UniStrBuf& operator=(const UniStrBuf& source) {
        if (&source != this) assign(source);
        return *this;
    }
    // Emptied, then the text appended; null leaves it empty.
    UniStrBuf& operator=(const char* text);
    // The source's text copied with power-of-two growth; when growth fails the
    // text is left unchanged.
    void assign(const UniStrAbstract& source) override;

    // The text for callers that fill it in place (after setLength); bytes past
    // length() must not be written.
    char* data() { return data_; }

    // --- appending: each returns the new length ----------------------------
    // The text operations return 0 when the argument is null or empty; when growth
    // fails nothing is appended and the unchanged length is returned.
    int append(const char* text) {
        const int n = textLength(text);
        if (n <= 0) return 0;
        appendBytes(text, n, Growth::PowerOfTwo);
        return length_;
    }
    int append(const char* text, int n);  // exactly n bytes, then NUL
    int append(const UniStrAbstract& other);
    int append(char c) {  // any byte value
        if (length_ + 1 < capacity_) {
            data_[length_] = c;
            setLengthRaw(length_ + 1);
            return length_;
        }
        return appendSlow(c);
    }
    int append(int value);                      // "%d"
    int append(unsigned int value);             // "%u"
    int append(long value);                     // "%ld"
    int append(unsigned long value);            // "%lu"
    int append(long long value);                // "%lld"
    int append(unsigned long long value);       // "%llu"
    int append(double value);                   // "%f", all digits whatever the size
    int append(const void* pointer);            // "%p"
    int appendHex64(unsigned long long value);  // "%016llx"
    int appendHexLong(unsigned long value);     // "%08lx"
    int appendHex32(unsigned int value);        // "%08x"
    int appendHex16(unsigned int value);        // "%04x"
    int appendHex8(unsigned int value);         // "%02x"
    // printf-style text, at most its first 4094 characters; a formatting error
    // appends nothing.
    int appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int appendFormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // n bytes of a source that is NUL-terminated at n.
    int appendCounted(const char* text, int n);

    // --- editing in place -----------------------------------------------------
    // Longer texts are cut, shorter ones padded with spaces; returns n, or the
    // unchanged length when growth fails.
    int setLength(int n);
    // Cuts the text to n bytes when it is longer; returns the length.
    int truncate(int n);
    // Removes count bytes at pos, clipped to the end; nothing when pos is negative
    // or at or past the end.
    void erase(int pos, int count);
    // Every byte from becomes to.
    void replace(char from, char to);
    // Inserts before index pos (pos == length appends); false, and no change, when
    // pos is past the end, the text is empty or growth fails.
    bool insert(const char* text, int pos);
    bool insert(const UniStrAbstract& text, int pos);
    // Every occurrence at or after from, left to right; text just put in is never
    // matched again; an empty pattern changes nothing. Returns the new length.
    int replaceAll(const char* pattern, const char* replacement, int from = 0);
    int replaceAll(const UniStrAbstract& pattern, const UniStrAbstract& replacement, int from = 0);
    int replaceAllIgnoreCase(const UniStrAbstract& pattern, const UniStrAbstract& replacement,
                             int from = 0);
    // ASCII letters of [from, from + count) changed; a count of 0 or less means to
    // the end. The const forms of the base class return a new UniStr instead.
    using UniStrAbstract::toLowerCase;
    using UniStrAbstract::toUpperCase;
    void toLowerCase(int from, int count);
    void toUpperCase(int from, int count);
    // Every byte through the C library's tolower / toupper (current locale).
    void toLowerCaseLocale();
    void toUpperCaseLocale();

private:
    int appendSlow(char c);
    int appendNumberText(const char* text, int n) {
        appendBytes(text, n, Growth::PowerOfTwo);
        return length_;
    }
    int replaceMatches(const char* pattern, int patternLength, const char* replacement,
                       int replacementLength, int from, bool ignoreCase);
};
