#include "log/json/JSON_object.h"

#include <string_view>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"
#include "log/json/detail/JsonNodes.h"
#include "log/json/detail/JsonText.h"
#include "log/json/detail/JsonTextReader.h"

using uni_detail::JsonMemberList;
using uni_detail::JsonNodes;
using uni_detail::readPrimitiveWith;

namespace {

// The key as lookups compare it: trimmed, one pair of surrounding quotes dropped.
std::string_view keyOf(const UniStrAbstract& name) {
    return uni_detail::jsonUnquote(
        std::string_view(name.c_str(), static_cast<size_t>(name.length())));
}

bool matches(const JSON_member& member, std::string_view key, int type) {
    if (type != JSON_abstract::TYPE_ANY &&
        (member.getValue() == nullptr || member.getValue()->getType() != type)) {
        return false;
    }
    return uni_detail::jsonEqualsIgnoreCase(member.nameView(), key);
}

}  // namespace

JSON_object::JSON_object() : JSON_abstract(TYPE_OBJECT) {}

// A copy's members live in one arena of the copy's, sized exactly.
JSON_object::JSON_object(const JSON_object& other) : JSON_abstract(other) {
    JsonNodes::copyChildren(other, *this);
}

JSON_object& JSON_object::operator=(const JSON_object& other) {
    if (&other == this) return *this;
    // Copied first, so that other may be a part of this object.
    JSON_object copy(other);
    JsonNodes::swapChildren(*this, copy);
    return *this;
}

JSON_object::~JSON_object() {
    JsonNodes::releaseChildren(*this);
}

void JSON_object::clear() {
    JsonNodes::releaseChildren(*this);
}

JSON_member* JSON_object::getMemberAt(int index) const {
    return JsonNodes::children(*this).get(index);
}

int JSON_object::indexOf(const UniStrAbstract& name, int type) const {
    const std::string_view key = keyOf(name);
    const JsonMemberList members = JsonNodes::children(*this);
    const int count = members.size();
    for (int i = 0; i < count; ++i) {
        if (matches(*members.at(static_cast<std::uint32_t>(i)), key, type)) return i;
    }
    return -1;
}

bool JSON_object::hasMember(const UniStrAbstract& name, int type) const {
    return indexOf(name, type) >= 0;
}

JSON_member* JSON_object::findMember(const UniStrAbstract& name, int type) const {
    const int index = indexOf(name, type);
    return index >= 0 ? JsonNodes::children(*this).get(index) : nullptr;
}

JSON_abstract* JSON_object::getMember(const UniStrAbstract& name, int type) const {
    const JSON_member* member = findMember(name, type);
    return member != nullptr ? member->getValue() : nullptr;
}

JSON_primitive* JSON_object::getPrimitive(const UniStrAbstract& name) const {
    return static_cast<JSON_primitive*>(getMember(name, TYPE_PRIMITIVE));
}

JSON_object* JSON_object::getObject(const UniStrAbstract& name, bool* found) const {
    JSON_abstract* value = getMember(name, TYPE_OBJECT);
    if (found != nullptr) *found = value != nullptr;
    return value != nullptr ? static_cast<JSON_object*>(value) : emptyObject();
}

JSON_array* JSON_object::getArray(const UniStrAbstract& name, bool* found) const {
    JSON_abstract* value = getMember(name, TYPE_ARRAY);
    if (found != nullptr) *found = value != nullptr;
    return value != nullptr ? static_cast<JSON_array*>(value) : emptyArray();
}

bool JSON_object::getBool(const UniStrAbstract& name, bool* found) const {
    return readPrimitiveWith(getPrimitive(name), found, false,
                             [](const JSON_primitive& p, bool& v) { return p.getBool(v); });
}

int JSON_object::getInt(const UniStrAbstract& name, bool* found) const {
    return readPrimitiveWith(getPrimitive(name), found, -1,
                             [](const JSON_primitive& p, int& v) { return p.getInt(v); });
}

unsigned int JSON_object::getUInt(const UniStrAbstract& name, bool* found) const {
    return readPrimitiveWith(getPrimitive(name), found, 0u,
                             [](const JSON_primitive& p, unsigned int& v) { return p.getUInt(v); });
}

long long JSON_object::getInt64(const UniStrAbstract& name, bool* found) const {
    return readPrimitiveWith(getPrimitive(name), found, -1LL,
                             [](const JSON_primitive& p, long long& v) { return p.getInt64(v); });
}

unsigned long long JSON_object::getUInt64(const UniStrAbstract& name, bool* found) const {
    return readPrimitiveWith(
        getPrimitive(name), found, 0ULL,
        [](const JSON_primitive& p, unsigned long long& v) { return p.getUInt64(v); });
}

double JSON_object::getDouble(const UniStrAbstract& name, bool* found) const {
    return readPrimitiveWith(getPrimitive(name), found, -1.0,
                             [](const JSON_primitive& p, double& v) { return p.getDouble(v); });
}

UniStr JSON_object::getString(const UniStrAbstract& name, bool* found) const {
    return readPrimitiveWith(getPrimitive(name), found, UniStr(),
                             [](const JSON_primitive& p, UniStr& v) { return p.getString(v); });
}

bool JSON_object::set(const UniStrAbstract& name, const JSON_abstract& value) {
    const int index = indexOf(name, TYPE_ANY);
    JsonMemberList members = JsonNodes::children(*this);
    if (index >= 0) {
        members.at(static_cast<std::uint32_t>(index))->setValue(value);
        return true;
    }
    if (!members.reserve(static_cast<std::uint32_t>(members.size()) + 1)) return false;
    members.add(new JSON_member(name, value));
    return true;
}

bool JSON_object::append(const UniStrAbstract& name, const JSON_abstract& value) {
    JsonMemberList members = JsonNodes::children(*this);
    if (!members.reserve(static_cast<std::uint32_t>(members.size()) + 1)) return false;
    members.add(new JSON_member(name, value));
    return true;
}

bool JSON_object::setNull(const UniStrAbstract& name) {
    return set(name, JSON_primitive());
}

bool JSON_object::setUndefined(const UniStrAbstract& name) {
    JSON_primitive hole;
    hole.setUndefined();
    return set(name, hole);
}

bool JSON_object::remove(const UniStrAbstract& name) {
    const std::string_view key = keyOf(name);
    JsonMemberList members = JsonNodes::children(*this);
    for (int i = members.size() - 1; i >= 0; --i) {
        JSON_member* member = members.at(static_cast<std::uint32_t>(i));
        if (!matches(*member, key, TYPE_ANY)) continue;
        // The later members keep their places: the list becomes pointers.
        if (!members.reserve(static_cast<std::uint32_t>(members.size()))) return false;
        members.removeAt(i);
        JsonNodes::destroy(member);
        return true;
    }
    return false;
}

UniStrList JSON_object::getNames() const {
    UniStrList names;
    JsonNodes::children(*this).forEach(
        [&names](const JSON_member* member) { names.add(member->getName()); });
    return names;
}

bool JSON_object::fromString(const UniStrAbstract& text) {
    return fromText(text.c_str(), text.length());
}

JSON_abstract* JSON_object::clone() const {
    return new JSON_object(*this);
}

int JSON_object::parseAt(const UniStrAbstract& text, int pos) {
    return JSON_abstract::parseAt(text.c_str(), text.length(), pos);
}

void JSON_object::appendTo(UniStrBuf& out) const {
    uni_detail::jsonAppendListTo(JsonNodes::children(*this), '{', '}', out);
}

int JSON_object::getTextLength() const {
    return uni_detail::jsonListTextLength(JsonNodes::children(*this));
}

int JSON_object::parseMember(const UniStrAbstract& text, int pos, JSON_abstract* container) {
    if (container == nullptr || container->getType() != TYPE_OBJECT) return -1;
    uni_detail::JsonTextReader::Entry entry;
    uni_detail::JsonTextReader reader(text.c_str(), text.length());
    return entry.finish(reader.readObjectMember(*static_cast<JSON_object*>(container), pos), 1,
                        text.length());
}

JSON_object* JSON_object::emptyObject() {
    static JSON_object shared;
    return &shared;
}

// One shared empty array for both container types.
JSON_array* JSON_object::emptyArray() {
    return JSON_array::emptyArray();
}
