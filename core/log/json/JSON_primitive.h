#pragma once

#include <cstdint>
#include <string_view>

#include "log/json/JSON_abstract.h"

// A JSON scalar held as its JSON text: "null", "true", "false", a number, the
// hole marker "undefined", or a double-quoted, escaped string. The text is what
// is printed; the readers convert it on demand and leave their output untouched
// when they refuse.
//
// The text is a counted byte range: in the tree's arena for a parsed or copied
// scalar, a static word for "null", "true", "false" and "undefined", or a heap
// block of its own for a value set by a caller.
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
    JSON_primitive(const double& value);              // "%f": 1.5 gives 1.500000
    JSON_primitive(const JSON_primitive& other);
    ~JSON_primitive() override;

    // Copies the text.
    virtual JSON_primitive& operator=(const JSON_primitive& other);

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
    std::string_view textView() const { return std::string_view(text_, length_); }
    bool isNull() const { return textView() == kNullText; }
    bool isUndefined() const { return textView() == kUndefinedText; }
    bool isString() const { return length_ >= 2 && text_[0] == '"'; }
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
    bool fromString(const UniStrAbstract& text) override;
    JSON_abstract* clone() const override;
    // Reads one scalar token up to its delimiter (the first ',', ']' or '}'
    // outside double quotes), less trailing white space: 0 for an empty token,
    // -1 (with the previous text kept) for a token that is no JSON scalar.
    int parseAt(const UniStrAbstract& text, int pos) override;
    using JSON_abstract::parseAt;
    void appendTo(UniStrBuf& out) const override;
    int getTextLength() const override { return static_cast<int>(length_); }

private:
    friend struct uni_detail::JsonNodes;

    // Replaces the text by a heap copy of [text, text + length).
    void setOwnedText(const char* text, std::size_t length);
    // Replaces the text by a static word, or a range that someone else keeps.
    void setSharedText(const char* text, std::size_t length) {
        if (ownsText_) releaseText();
        text_ = text;
        length_ = static_cast<std::uint32_t>(length);
    }
    void releaseText();

    bool ownsText_ = false;  // text_ is a heap block of this primitive's
    std::uint32_t length_ = 0;
    const char* text_ = "";
};
