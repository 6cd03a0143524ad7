#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/text/UniStr.h"
#include "log/json/detail/JsonNodeData.h"

class UniStrBuf;

namespace uni_detail {
class JsonArena;
class JsonTextReader;
struct JsonNodes;
}  // namespace uni_detail

// Base of the core's JSON values: an object, an array or a scalar ("primitive").
// Containers own their children and every copy is deep. Scalars keep their JSON
// text, so numbers and strings are printed back exactly as they were read or set.
//
// The printer writes compact text (no blank, line break or indentation). The
// parser is a small recursive reader that accepts standard JSON and a few
// liberties of layout: unquoted member names, missing, repeated or trailing
// commas, and text after the outer closing bracket. Values themselves must be
// JSON (RFC 8259): a malformed number, a number too large for a double, an
// invalid escape, a lone surrogate or a raw control byte in a string is
// refused when it is parsed; numbers are converted and strings decoded only
// when they are read. It never reads past the length of its input, refuses nesting deeper
// than kMaxNestingDepth, and reports refused input by its result and one log
// line on the category "libquenbitlog.JSON" (level WARN).
//
// Storage (detail/JsonNodeData.h): every value is a record of sixteen bytes
// and carries no table of virtual functions; the operations below look at
// the value's type and call the derived class's own, and deleting a value
// through a pointer to this base destroys it as what it is. A tree that is
// parsed or copied in one go lives in an arena owned by the container at its
// top (see detail/JsonArena.h): each container's children side by side in one
// block, short texts and names inside the records, longer ones as counted
// byte ranges in the arena. Values added later by a caller (or by an edit of
// a parsed tree) are heap records. Either way a value is destroyed only by
// its owner, and no value moves while it is in a tree.
class JSON_abstract {
public:
    // Values of getType(); a type argument of TYPE_ANY matches every value.
    static constexpr int TYPE_ANY = 0;
    static constexpr int TYPE_OBJECT = 1;
    static constexpr int TYPE_ARRAY = 2;
    static constexpr int TYPE_PRIMITIVE = 3;

    // Deepest nesting of objects and arrays that the parser accepts; deeper
    // text is refused, so that hostile input cannot exhaust the stack.
    static constexpr int kMaxNestingDepth = 512;

    // The category of the parser's log lines.
    static constexpr const char* kLoggerName = "libquenbitlog.JSON";

    ~JSON_abstract() = default;
    // Values on the heap: the allocation that the deletions below pair with
    // (the plain one frees the block of a value whose constructor threw).
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
    // Destroys the value as the object, array or primitive it is, then frees it.
    void operator delete(JSON_abstract* value, std::destroying_delete_t) noexcept;

    // Replaces the value by the one read from the whole text (see the derived
    // classes); false for refused text.
    bool fromString(const UniStrAbstract& text);
    // A new deep copy on the heap; the caller owns it.
    JSON_abstract* clone() const;
    // Reads this value from the first non-blank character at or after pos: the
    // characters consumed counted from pos (a scalar stops before its delimiter,
    // a container after its closing bracket), or -1.
    int parseAt(const UniStrAbstract& text, int pos);
    // Appends the compact JSON text of the value.
    void appendTo(UniStrBuf& out) const;
    // The exact length of what appendTo appends.
    int getTextLength() const;

    int getType() const { return data_.type; }
    // The JSON text, built in one allocation of getTextLength() bytes.
    UniStr toString() const;

    // fromString over a counted buffer that need not end in NUL (network data,
    // fuzz input); a negative length or a null text is refused.
    bool fromText(const char* text, int length);
    // parseAt over a counted buffer that need not end in NUL.
    int parseAt(const char* text, int length, int pos);

    // --- text helpers ----------------------------------------------------------
    // The string's bytes made fit for a JSON string (without the quotes): '"',
    // '\\' and '/' behind a backslash, \b \t \n \f \r, every other byte below
    // 0x20 (NUL included) as \u00xx; all bytes from 0x20 up, UTF-8 included,
    // unchanged.
    static UniStr escape(const UniStrAbstract& s);
    // The content of a JSON string with its escapes resolved: \b \f \n \r \t,
    // \uXXXX as the UTF-8 form of the character (a surrogate pair gives one
    // character above 0xFFFF; a surrogate without its partner gives U+FFFD),
    // and a backslash before any other byte (or before a \u without four hex
    // digits) gives that byte.
    static UniStr unescape(const UniStrAbstract& s);
    // True when the text begins like a number (as the C library's "%lf"
    // conversion reads it): "12", "-1.5e3", "12abc", ".5", "inf", "nan".
    static bool isNumberText(const UniStrAbstract& s);

    // A new, empty value chosen by the first non-blank character at or after
    // pos: '{' an object, '[' an array, anything else a primitive ("null"
    // until parsed). The caller owns it.
    static JSON_abstract* create(const UniStrAbstract& text, int pos);

    // Element reader of parseContainer: characters consumed from pos, or a
    // value below 1 for failure.
    using ElementParser = int (*)(const UniStrAbstract& text, int pos, JSON_abstract* container);
    // The loop shared by objects and arrays: open must be the first non-blank
    // character at or after pos; then white space and commas are skipped, close
    // ends the container, and every other character starts an element read by
    // elementParser. Characters consumed through the closing bracket, or -1.
    static int parseContainer(const UniStrAbstract& text, int pos, char open, char close,
                              JSON_abstract* container, ElementParser elementParser);

    // Moves pos forward over white space (shortening len as much) and shortens
    // len over trailing white space of the range.
    static void trimBounds(const UniStrAbstract& text, int& pos, int& len);
    // True when the first non-blank character at or after pos is c.
    static bool nextCharIs(const UniStrAbstract& text, int pos, char c);
    // A copy without leading and trailing white space.
    static UniStr trimmed(const UniStrAbstract& text);

protected:
    explicit JSON_abstract(int type) { data_.type = static_cast<std::uint8_t>(type); }
    // A value built from its record (see uni_detail::JsonNodes::placeFromData).
    explicit JSON_abstract(const uni_detail::JsonNodeData& data) : data_(data) {}
    // A copy is a node of its own: where it lives is decided by whoever makes
    // it, and what it holds by the derived class.
    JSON_abstract(const JSON_abstract& other) { data_.type = other.data_.type; }
    // The type is fixed at construction; assignment between values keeps it.
    JSON_abstract& operator=(const JSON_abstract&) { return *this; }

    // The whole state of a value: the derived classes read and write it, and
    // hold no fields of their own.
    uni_detail::JsonNodeData data_;

private:
    friend struct uni_detail::JsonNodes;
};
