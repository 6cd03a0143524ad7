#include "log/json/JSON_array.h"

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/detail/JsonNodes.h"
#include "log/json/detail/JsonText.h"
#include "log/json/detail/JsonTextReader.h"

using uni_detail::JsonElementList;
using uni_detail::JsonNodes;
using uni_detail::readPrimitiveWith;

namespace {

bool isHole(const JSON_abstract* value) {
    return value != nullptr && value->getType() == JSON_abstract::TYPE_PRIMITIVE &&
           static_cast<const JSON_primitive*>(value)->isUndefined();
}

JSON_primitive* newHole() {
    JSON_primitive* hole = new JSON_primitive();
    hole->setUndefined();
    return hole;
}

}  // namespace

JSON_array::JSON_array() : JSON_abstract(TYPE_ARRAY) {}

// A copy's elements live in one arena of the copy's, sized exactly.
JSON_array::JSON_array(const JSON_array& other) : JSON_abstract(other) {
    JsonNodes::copyChildren(other, *this);
}

JSON_array& JSON_array::operator=(const JSON_array& other) {
    if (&other == this) return *this;
    // Copied first, so that other may be a part of this array.
    JSON_array copy(other);
    JsonNodes::swapChildren(*this, copy);
    return *this;
}

JSON_array::~JSON_array() {
    JsonNodes::releaseChildren(*this);
}

void JSON_array::clear() {
    JsonNodes::releaseChildren(*this);
}

JSON_abstract* JSON_array::getElement(int index, int type) const {
    JSON_abstract* element = JsonNodes::children(*this).get(index);
    return element != nullptr && element->getType() == type ? element : nullptr;
}

JSON_primitive* JSON_array::primitiveAt(int index) const {
    return static_cast<JSON_primitive*>(getElement(index, TYPE_PRIMITIVE));
}

bool JSON_array::isHoleAt(int index) const {
    return isHole(JsonNodes::children(*this).get(index));
}

bool JSON_array::replaceAt(int index, const JSON_abstract& value) {
    JsonElementList elements = JsonNodes::children(*this);
    // The other elements keep their places: the list becomes pointers.
    if (!elements.reserve(static_cast<std::uint32_t>(elements.size()))) return false;
    JSON_abstract* old = elements.at(static_cast<std::uint32_t>(index));
    elements.setAt(index, value.clone());
    JsonNodes::destroy(old);
    return true;
}

JSON_object* JSON_array::getObject(int index, bool* found) const {
    JSON_abstract* element = getElement(index, TYPE_OBJECT);
    if (found != nullptr) *found = element != nullptr;
    return element != nullptr ? static_cast<JSON_object*>(element) : emptyObject();
}

JSON_array* JSON_array::getArray(int index, bool* found) const {
    JSON_abstract* element = getElement(index, TYPE_ARRAY);
    if (found != nullptr) *found = element != nullptr;
    return element != nullptr ? static_cast<JSON_array*>(element) : emptyArray();
}

bool JSON_array::getBool(int index, bool* found) const {
    return readPrimitiveWith(primitiveAt(index), found, false,
                             [](const JSON_primitive& p, bool& v) { return p.getBool(v); });
}

int JSON_array::getInt(int index, bool* found) const {
    return readPrimitiveWith(primitiveAt(index), found, -1,
                             [](const JSON_primitive& p, int& v) { return p.getInt(v); });
}

unsigned int JSON_array::getUInt(int index, bool* found) const {
    return readPrimitiveWith(primitiveAt(index), found, 0u,
                             [](const JSON_primitive& p, unsigned int& v) { return p.getUInt(v); });
}

long long JSON_array::getInt64(int index, bool* found) const {
    return readPrimitiveWith(primitiveAt(index), found, -1LL,
                             [](const JSON_primitive& p, long long& v) { return p.getInt64(v); });
}

unsigned long long JSON_array::getUInt64(int index, bool* found) const {
    return readPrimitiveWith(
        primitiveAt(index), found, 0ULL,
        [](const JSON_primitive& p, unsigned long long& v) { return p.getUInt64(v); });
}

double JSON_array::getDouble(int index, bool* found) const {
    return readPrimitiveWith(primitiveAt(index), found, -1.0,
                             [](const JSON_primitive& p, double& v) { return p.getDouble(v); });
}

UniStr JSON_array::getString(int index, bool* found) const {
    return readPrimitiveWith(primitiveAt(index), found, UniStr(),
                             [](const JSON_primitive& p, UniStr& v) { return p.getString(v); });
}

bool JSON_array::set(int index, const JSON_abstract& value) {
    if (index < 0) return true;
    if (isHole(&value)) {
        // No hole is ever stored at the end: past it nothing changes, at the
        // last index the element goes (with the holes before it).
        if (index >= getCount()) return true;
        if (index == getCount() - 1) return removeAt(index);
    }
    JsonElementList elements = JsonNodes::children(*this);
    if (!elements.reserve(static_cast<std::uint32_t>(index) + 1)) return false;
    while (getCount() <= index) elements.add(newHole());
    return replaceAt(index, value);
}

bool JSON_array::setBool(int index, bool value) {
    return set(index, JSON_primitive(value));
}

bool JSON_array::setInt(int index, int value) {
    return set(index, JSON_primitive(value));
}

bool JSON_array::setUInt(int index, unsigned int value) {
    return set(index, JSON_primitive(value));
}

bool JSON_array::setInt64(int index, long long value) {
    return set(index, JSON_primitive(value));
}

bool JSON_array::setUInt64(int index, unsigned long long value) {
    return set(index, JSON_primitive(value));
}

bool JSON_array::setDouble(int index, double value) {
    return set(index, JSON_primitive(value));
}

bool JSON_array::setString(int index, const UniStrAbstract& value) {
    return set(index, JSON_primitive(value));
}

bool JSON_array::removeAt(int index) {
    const int count = getCount();
    if (index == count - 1) {
        if (count == 0) return true;
        JsonNodes::truncate(*this, count - 1);
        int remaining = count - 1;
        while (remaining > 0 && isHoleAt(remaining - 1)) JsonNodes::truncate(*this, --remaining);
        return true;
    }
    if (index < 0 || index >= count - 1) return false;
    JSON_primitive hole;
    hole.setUndefined();
    return replaceAt(index, hole);
}

bool JSON_array::add(const JSON_abstract& value) {
    if (isHole(&value)) return true;
    JsonElementList elements = JsonNodes::children(*this);
    if (!elements.reserve(static_cast<std::uint32_t>(elements.size()) + 1)) return false;
    elements.add(value.clone());
    return true;
}

bool JSON_array::addBool(bool value) {
    return add(JSON_primitive(value));
}

bool JSON_array::addInt(int value) {
    return add(JSON_primitive(value));
}

bool JSON_array::addUInt(unsigned int value) {
    return add(JSON_primitive(value));
}

bool JSON_array::addInt64(long long value) {
    return add(JSON_primitive(value));
}

bool JSON_array::addUInt64(unsigned long long value) {
    return add(JSON_primitive(value));
}

bool JSON_array::addDouble(double value) {
    return add(JSON_primitive(value));
}

bool JSON_array::addString(const UniStrAbstract& value) {
    return add(JSON_primitive(value));
}

bool JSON_array::addStrings(const UniStrList& list) {
    for (int i = 0; i < list.size(); ++i) addString(list.get(i));
    return true;
}

UniStrList JSON_array::toStringList() const {
    UniStrList strings;
    JsonNodes::children(*this).forEach([&strings](const JSON_abstract* element) {
        UniStr text;
        const bool isString = element->getType() == TYPE_PRIMITIVE &&
                              static_cast<const JSON_primitive*>(element)->getString(text);
        strings.add(isString ? text : element->toString());
    });
    return strings;
}

bool JSON_array::fromString(const UniStrAbstract& text) {
    return fromText(text.c_str(), text.length());
}

JSON_abstract* JSON_array::clone() const {
    return new JSON_array(*this);
}

int JSON_array::parseAt(const UniStrAbstract& text, int pos) {
    return JSON_abstract::parseAt(text.c_str(), text.length(), pos);
}

void JSON_array::appendTo(UniStrBuf& out) const {
    uni_detail::jsonAppendListTo(JsonNodes::children(*this), '[', ']', out);
}

int JSON_array::getTextLength() const {
    return uni_detail::jsonListTextLength(JsonNodes::children(*this));
}

int JSON_array::parseElement(const UniStrAbstract& text, int pos, JSON_abstract* container) {
    if (container == nullptr || container->getType() != TYPE_ARRAY) return -1;
    uni_detail::JsonTextReader::Entry entry;
    uni_detail::JsonTextReader reader(text.c_str(), text.length());
    return entry.finish(reader.readArrayElement(*static_cast<JSON_array*>(container), pos), 1,
                        text.length());
}

JSON_array* JSON_array::emptyArray() {
    static JSON_array shared;
    return &shared;
}

// One shared empty object for both container types.
JSON_object* JSON_array::emptyObject() {
    return JSON_object::emptyObject();
}
