// Fuzz target of the JSON parser: reads the input (a buffer without a
// terminating NUL) as an object, an array and a scalar, walks what was
// accepted with every reader, and checks that printing is stable: accepted
// text prints to JSON that reads back and prints to the same bytes, with the
// announced length. Every scalar that was accepted is a JSON value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void check(bool condition) {
    if (!condition) std::abort();
}

// Names may hold any byte, NUL included.
bool sameIgnoringCase(const UniStrAbstract& a, const UniStrAbstract& b) {
    if (a.length() != b.length()) return false;
    for (int i = 0; i < a.length(); ++i) {
        char x = a.charAt(i);
        char y = b.charAt(i);
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void readPrimitive(const JSON_primitive& primitive) {
    UniStr s;
    bool b = false;
    int i = 0;
    unsigned int u = 0;
    long long ll = 0;
    unsigned long long ull = 0;
    double d = 0;
    primitive.getString(s);
    primitive.getBool(b);
    primitive.getInt(i);
    primitive.getUInt(u);
    primitive.getInt64(ll);
    primitive.getUInt64(ull);
    primitive.getDouble(d);
}

// What the parser accepted is JSON: a number is finite as a double, a string
// holds no raw control byte, anything else is one of the three words.
void checkParsedScalar(const JSON_primitive& primitive) {
    const std::string_view text = primitive.textView();
    check(!text.empty());
    if (text[0] == '"') {
        for (const char c : text) check(static_cast<unsigned char>(c) >= 0x20);
    } else if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) {
        double d = 0;
        check(primitive.getDouble(d) && std::isfinite(d));
    } else {
        check(text == "true" || text == "false" || text == "null");
    }
}

void walk(const JSON_abstract& value) {
    if (value.getType() == JSON_abstract::TYPE_PRIMITIVE) {
        checkParsedScalar(static_cast<const JSON_primitive&>(value));
        readPrimitive(static_cast<const JSON_primitive&>(value));
        return;
    }
    if (value.getType() == JSON_abstract::TYPE_OBJECT) {
        const JSON_object& object = static_cast<const JSON_object&>(value);
        const UniStrList names = object.getNames();
        check(names.size() == object.getCount());
        for (int i = 0; i < object.getCount(); ++i) {
            const JSON_member* member = object.getMemberAt(i);
            check(member != nullptr && member->getValue() != nullptr);
            // Any held name is found when given in quotes (lookups trim keys).
            UniStrBuf key;
            key.append('"');
            key.append(member->getName());
            key.append('"');
            const JSON_member* found = object.findMember(key);
            check(found != nullptr && sameIgnoringCase(found->getName(), member->getName()));
            object.getString(key);
            object.getInt(key);
            walk(*member->getValue());
        }
        return;
    }
    const JSON_array& array = static_cast<const JSON_array&>(value);
    array.toStringList();
    for (int i = 0; i < array.getCount(); ++i) {
        array.getString(i);
        const JSON_abstract* element = nullptr;
        for (const int type : {JSON_abstract::TYPE_OBJECT, JSON_abstract::TYPE_ARRAY,
                               JSON_abstract::TYPE_PRIMITIVE}) {
            if (element == nullptr) element = array.getElement(i, type);
        }
        check(element != nullptr);
        walk(*element);
    }
}

// Printed text reads back into the same tree: printing again gives the same bytes.
void checkPrinting(const JSON_abstract& value, JSON_abstract& scratch) {
    const UniStr printed = value.toString();
    check(printed.length() == value.getTextLength());
    check(scratch.fromText(printed.c_str(), printed.length()));
    const UniStr again = scratch.toString();
    check(again.length() == printed.length());
    check(std::memcmp(again.c_str(), printed.c_str(), static_cast<size_t>(printed.length())) == 0);

    std::unique_ptr<JSON_abstract> copy(value.clone());
    const UniStr copied = copy->toString();
    check(copied.length() == printed.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(buffer.get(), data, size);
    const char* text = buffer.get();
    const int length = static_cast<int>(size);

    JSON_object object;
    if (object.fromText(text, length)) {
        walk(object);
        JSON_object scratch;
        checkPrinting(object, scratch);
        // Edits of a parsed tree: its members stay where they are while
        // others are added, replaced and removed.
        if (object.getCount() > 0) {
            const JSON_member* last = object.getMemberAt(object.getCount() - 1);
            const JSON_abstract* lastValue = last->getValue();
            const UniStr lastText = lastValue->toString();
            const UniStr added("added by the fuzzer");
            const bool replacesLast = sameIgnoringCase(last->getName(), added);
            object.set(added, JSON_primitive(1.0e-7));
            check(last->getValue() == lastValue);
            check(replacesLast || lastValue->toString() == lastText);
            object.getMemberAt(0)->setValue(*lastValue);
            check(replacesLast || object.getMemberAt(0)->getValue()->toString() == lastText);
            object.remove(object.getMemberAt(0)->getName());
            walk(object);
            checkPrinting(object, scratch);
        }
    }
    JSON_array array;
    if (array.fromText(text, length)) {
        walk(array);
        JSON_array scratch;
        checkPrinting(array, scratch);
        // The array operations keep holes inside only.
        if (array.getCount() > 0) {
            array.removeAt(array.getCount() / 2);
            array.removeAt(array.getCount() - 1);
            check(array.getCount() == 0 ||
                  array.getElement(array.getCount() - 1, JSON_abstract::TYPE_PRIMITIVE) ==
                      nullptr ||
                  !static_cast<JSON_primitive*>(
                       array.getElement(array.getCount() - 1, JSON_abstract::TYPE_PRIMITIVE))
                       ->isUndefined());
        }
    }
    JSON_primitive primitive;
    if (primitive.fromText(text, length)) {
        checkParsedScalar(primitive);
        readPrimitive(primitive);
    }

    // Reading from inside the text, and the string helpers over it.
    if (size > 0) {
        const int pos = static_cast<unsigned char>(text[0]) % (length + 1);
        JSON_object inner;
        inner.parseAt(text, length, pos);
        JSON_primitive scalar;
        scalar.parseAt(text, length, pos);
    }
    UniStr raw;
    raw.assign(text, length);
    const UniStr escaped = JSON_abstract::escape(raw);
    JSON_primitive quoted(raw);
    UniStr back;
    check(quoted.getString(back));
    check(back.length() == raw.length() &&
          std::memcmp(back.c_str(), raw.c_str(), static_cast<size_t>(raw.length())) == 0);
    JSON_abstract::unescape(raw);
    JSON_member member;
    member.setName(raw);
    member.setValue(JSON_primitive());
    check(member.toString().length() == member.getTextLength());
    return 0;
}
