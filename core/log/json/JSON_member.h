#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text/UniStr.h"

class JSON_abstract;
class UniStrBuf;

namespace uni_detail {
class JsonTextReader;
struct JsonNodes;
}

// One member of a JSON object: a name and an owned value (never null once the
// member is complete).
//
// The name is held as written in JSON text, without its surrounding quotes:
// a parsed name keeps its escapes unchanged, and lookups compare names as they
// are held. When printed, a name keeps its valid escape sequences and gets
// escaped whatever would break the text (a double quote, a backslash that
// starts no valid escape, a byte below 0x20), so that names given by callers
// can never produce invalid JSON; a parsed name prints back as it was read.
//
// Like a scalar's text, the name is a counted byte range: in the tree's arena
// for a parsed or copied member, else a heap block of the member's own.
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
    std::string_view nameView() const { return std::string_view(name_, nameLength_); }
    // The same narrowing as setName, as a new string.
    static UniStr unquote(const UniStrAbstract& text);

    // Stores a clone of value, then deletes the old one, so that a member may be
    // set from its own value or a part of it.
    void setValue(const JSON_abstract& value);
    JSON_abstract* getValue() const { return value_; }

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

    // Stores value (owned from now on), then destroys the old one.
    void adoptValue(JSON_abstract* value);
    // The name as the printer writes it: its length, and whether it differs
    // from the stored name at all.
    int printedNameLength() const;
    void releaseName();

    const char* name_ = "";
    JSON_abstract* value_ = nullptr;
    std::uint32_t nameLength_ = 0;
    bool ownsName_ = false;     // name_ is a heap block of this member's
    bool nameNeedsEscape_ = false;
    bool inArena_ = false;      // see JSON_abstract
};
