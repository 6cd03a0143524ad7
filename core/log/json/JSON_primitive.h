#pragma once

#include <cstdint>
#include <string_view>

#include "log/json/JSON_abstract.h"

// A JSON scalar held as its JSON text: "null", "true", "false", a number, the
// hole marker "undefined", or a double-quoted, escaped string. The text is what
// is printed; the readers convert it on demand and leave their output untouched
// when they refuse.
//
// A text of at most eight bytes (numbers, words, short strings) is held in
// the scalar's own sixteen bytes; a longer one is a counted byte range in the
// tree's arena (a parsed or copied scalar) or a heap block of its own (a
// value set by a caller).
class JSON_primitive : public JSON_abstract {
public:
    static constexpr const char* kNullText = "null";
    // Marks an unset array position; never produced by parsing.
    static constexpr const char* kUndefinedText = "undefined";

    // "null".
    JSON_primitive();
    // Strings: a double quote, the escaped text, a double quote. Null gives "".
    JSON_primitive(const char* value);
    JSON_primitive(const UniStrAbstract& value);
    JSON_primitive(const bool& value);                // "true" / "false"
    JSON_primitive(const int& value);                 // "%d"
    JSON_primitive(const unsigned int& value);        // "%u"
    JSON_primitive(const long& value);                // "%lld" (a 64-bit integer)
    JSON_primitive(const unsigned long& value);       // "%llu"
    JSON_primitive(const long long& value);           // "%lld"
    JSON_primitive(const unsigned long long& value);  // "%llu"
    // The shortest text that reads back as the same double (1.5, 76.7, 1e-07,
    // 1.2345678901234567); a whole number keeps ".0" (4.0).
    JSON_primitive(const double& value);
    JSON_primitive(const JSON_primitive& other);
    ~JSON_primitive();

    // Copies the text.
    JSON_primitive& operator=(const JSON_primitive& other);

    // Setters with the constructors' conversions; each returns true.
    bool setString(const UniStrAbstract& value);
    bool setBool(bool value);
    bool setInt(int value);
    bool setUInt(unsigned int value);
    bool setInt64(long long value);
    bool setUInt64(unsigned long long value);
    bool setDouble(double value);
    // Stores "null" / "undefined".
    void setNull();
    void setUndefined();

    // The stored JSON text, as a new string and as a view that stays valid
    // until the primitive changes or goes.
    UniStr getText() const;
    std::string_view textView() const { return uni_detail::jsonTextOf(data_); }
    bool isNull() const { return textView() == kNullText; }
    bool isUndefined() const { return textView() == kUndefinedText; }
    bool isString() const { return data_.count >= 2 && textView()[0] == '"'; }
    // isNumberText of the stored text: "12abc" counts, a quoted string does not.
    bool isNumber() const;

    // Readers. getString needs a text that begins and ends with a double quote
    // and gives the unescaped content; getBool needs exactly "true" or "false".
    // The number readers need isNumber() and convert with atoi, strtoul,
    // strtoll, strtoull (base 10) and atof: 3.9 reads as the int 3.
    bool getString(UniStr& out) const;
    bool getBool(bool& out) const;
    bool getInt(int& out) const;
    bool getUInt(unsigned int& out) const;
    bool getInt64(long long& out) const;
    bool getUInt64(unsigned long long& out) const;
    bool getDouble(double& out) const;

    // Takes the whole text unchanged (no trimming) when it is exactly one JSON
    // scalar: a string (valid escapes, no raw control byte), a number that a
    // double can hold, or "true", "false" or "null"; otherwise false and the
    // old text stays.
    bool fromString(const UniStrAbstract& text);
    JSON_abstract* clone() const;
    // Reads one scalar token up to its delimiter (the first ',', ']' or '}'
    // outside double quotes), less trailing white space: 0 for an empty token,
    // -1 (with the previous text kept) for a token that is no JSON scalar.
    int parseAt(const UniStrAbstract& text, int pos);
    using JSON_abstract::parseAt;
    void appendTo(UniStrBuf& out) const;
    int getTextLength() const { return static_cast<int>(data_.count); }

private:
    friend struct uni_detail::JsonNodes;

    // Takes the record as it is (it holds what a value of this type holds).
    explicit JSON_primitive(const uni_detail::JsonNodeData& data) : JSON_abstract(data) {}

    // Replaces the text by a copy of [text, text + length): in the record
    // when it is short, else in a heap block.
    void setOwnedText(const char* text, std::size_t length);
    void releaseText();
};
