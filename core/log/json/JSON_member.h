#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "base/text/UniStr.h"
#include "log/json/JSON_abstract.h"
#include "log/json/detail/JsonNodeData.h"

class UniStrBuf;

namespace uni_detail {
class JsonTextReader;
struct JsonNodes;
}  // namespace uni_detail

// One member of a JSON object: a name and an owned value (never null once the
// member is complete). The value lives inside the member (its first sixteen
// bytes), so getValue() stays valid as long as the member does; setting a
// new value replaces the one there.
//
// The name is held as written in JSON text, without its surrounding quotes:
// a parsed name keeps its escapes unchanged, and lookups compare names as they
// are held. When printed, a name keeps its valid escape sequences and gets
// escaped whatever would break the text (a double quote, a backslash that
// starts no valid escape, a byte below 0x20), so that names given by callers
// can never produce invalid JSON; a parsed name prints back as it was read.
//
// Like a scalar's text, a name of at most eight bytes is held in the member
// itself; a longer one is a counted byte range in the tree's arena (a parsed
// or copied member) or a heap block of the member's own.
class JSON_member {
public:
    // Empty name, no value.
    JSON_member();
    // The name through setName and a clone of the value.
    JSON_member(const UniStrAbstract& name, const JSON_abstract& value);
    JSON_member(const JSON_member& other);
    JSON_member& operator=(const JSON_member& other);
    ~JSON_member();

    // The text (or the part [pos, pos + len) of it) without leading and trailing
    // white space and, when what remains begins and ends with a double quote,
    // without those two quotes; escapes stay unchanged.
    void setName(const UniStrAbstract& text);
    void setName(const UniStrAbstract& text, int pos, int len);
    void setName(const char* text, int length);
    // The name as a new string, and as a view that stays valid until the
    // member's name changes or the member goes.
    UniStr getName() const;
    std::string_view nameView() const { return uni_detail::jsonNameOf(name_); }
    // The same narrowing as setName, as a new string.
    static UniStr unquote(const UniStrAbstract& text);

    // Stores a clone of value, then deletes the old one, so that a member may be
    // set from its own value or a part of it.
    void setValue(const JSON_abstract& value);
    JSON_abstract* getValue() const {
        // The first byte of a value node is its type, never 0.
        return value_[0] != 0 ? std::launder(reinterpret_cast<JSON_abstract*>(
                                    const_cast<unsigned char*>(value_)))
                              : nullptr;
    }

    // Reads one member (a name, a colon, a value) from the first non-blank
    // character at or after pos: characters consumed from pos, or -1.
    int parseAt(const UniStrAbstract& text, int pos);
    // '"', the printable name, '"', ':', then the value's text.
    void appendTo(UniStrBuf& out) const;
    UniStr toString() const;
    // The printable name's length + the value's + 3.
    int getTextLength() const;

private:
    friend struct uni_detail::JsonNodes;

    // A member with this name record and no value yet.
    explicit JSON_member(const uni_detail::JsonNameData& name) : name_(name) {}

    // The name as the printer writes it: its length, and whether it differs
    // from the stored name at all.
    int printedNameLength() const;
    void releaseName();
    void releaseValue();

    // Room for the value node, constructed in place (a first byte of 0: none).
    alignas(uni_detail::JsonNodeData) unsigned char value_[sizeof(uni_detail::JsonNodeData)] = {};
    uni_detail::JsonNameData name_;
};
