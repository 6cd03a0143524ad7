#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text/UniStr.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

// How the conference layer reads the service's JSON: a member is the first
// one whose name equals the wanted name exactly (same length and bytes, as it
// was written) and whose value has the wanted JSON type; a member of another
// type counts as absent. A string must be a JSON string, a boolean the literal
// true or false, a number a JSON number. Each reader answers whether it found
// the member and leaves its output alone when it did not.
namespace conference_json {

// The first member named exactly `name` whose value has `type`, or null.
inline JSON_abstract* memberOf(const JSON_object& object, std::string_view name, int type) {
    const int count = object.getCount();
    for (int i = 0; i < count; ++i) {
        const JSON_member* member = object.getMemberAt(i);
        if (member == nullptr || member->nameView() != name) continue;
        const JSON_abstract* value = member->getValue();
        if (value != nullptr && value->getType() == type) return member->getValue();
    }
    return nullptr;
}

inline bool hasMember(const JSON_object& object, std::string_view name) {
    const int count = object.getCount();
    for (int i = 0; i < count; ++i) {
        const JSON_member* member = object.getMemberAt(i);
        if (member != nullptr && member->nameView() == name) return true;
    }
    return false;
}

inline const JSON_object* objectOf(const JSON_object& object, std::string_view name) {
    return static_cast<const JSON_object*>(memberOf(object, name, JSON_abstract::TYPE_OBJECT));
}

inline const JSON_array* arrayOf(const JSON_object& object, std::string_view name) {
    return static_cast<const JSON_array*>(memberOf(object, name, JSON_abstract::TYPE_ARRAY));
}

inline const JSON_primitive* primitiveOf(const JSON_object& object, std::string_view name) {
    return static_cast<const JSON_primitive*>(
        memberOf(object, name, JSON_abstract::TYPE_PRIMITIVE));
}

inline bool readString(const JSON_object& object, std::string_view name, UniStr& out) {
    const JSON_primitive* value = primitiveOf(object, name);
    return value != nullptr && value->getString(out);
}

inline bool readBool(const JSON_object& object, std::string_view name, bool& out) {
    const JSON_primitive* value = primitiveOf(object, name);
    return value != nullptr && value->getBool(out);
}

inline bool readInt(const JSON_object& object, std::string_view name, int& out) {
    const JSON_primitive* value = primitiveOf(object, name);
    return value != nullptr && value->isNumber() && value->getInt(out);
}

inline bool readUInt(const JSON_object& object, std::string_view name, uint32_t& out) {
    const JSON_primitive* value = primitiveOf(object, name);
    unsigned int read = 0;
    if (value == nullptr || !value->isNumber() || !value->getUInt(read)) return false;
    out = read;
    return true;
}

// A JSON string made only of the digits 0 to 9, read in base 10; a value
// beyond 64 bits gives the largest one and the empty string gives 0. False
// (output untouched) for another type or any other character.
inline bool readDigitString(const JSON_object& object, std::string_view name, uint64_t& out) {
    UniStr text;
    if (!readString(object, name, text) || !text.isNumeric()) return false;
    if (text.isEmpty()) {
        out = 0;
        return true;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    out = errno == ERANGE ? UINT64_MAX : static_cast<uint64_t>(value);
    return true;
}

}  // namespace conference_json
