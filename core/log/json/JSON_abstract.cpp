#include "log/json/JSON_abstract.h"

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/detail/JsonNodes.h"
#include "log/json/detail/JsonText.h"
#include "log/json/detail/JsonTextReader.h"

using uni_detail::JsonNodes;
using uni_detail::JsonTextReader;

namespace {

std::string_view viewOf(const UniStrAbstract& s) {
    return std::string_view(s.c_str(), static_cast<size_t>(s.length()));
}

}  // namespace

namespace {

// The printed text is written once, into the block that the result keeps: a
// builder reserved at the exact length (so its block is exactly what a value
// string of that text holds) hands its block over. A text below the inline
// size never leaves the strings' own buffers.
class JsonPrintedText : public UniStr {
public:
    explicit JsonPrintedText(UniStrBuf& builder) { takeFrom(builder); }
};

}  // namespace

// --- the operations of every value, by its type ------------------------------------

void* JSON_abstract::operator new(std::size_t size) {
    return ::operator new(size);
}

void JSON_abstract::operator delete(void* block) noexcept {
    ::operator delete(block);
}

void JSON_abstract::operator delete(JSON_abstract* value, std::destroying_delete_t) noexcept {
    JsonNodes::destroyInPlace(value);
    ::operator delete(value);
}

bool JSON_abstract::fromString(const UniStrAbstract& text) {
    return fromText(text.c_str(), text.length());
}

JSON_abstract* JSON_abstract::clone() const {
    switch (getType()) {
        case TYPE_OBJECT:
            return new JSON_object(static_cast<const JSON_object&>(*this));
        case TYPE_ARRAY:
            return new JSON_array(static_cast<const JSON_array&>(*this));
        default:
            return new JSON_primitive(static_cast<const JSON_primitive&>(*this));
    }
}

int JSON_abstract::parseAt(const UniStrAbstract& text, int pos) {
    return parseAt(text.c_str(), text.length(), pos);
}

void JSON_abstract::appendTo(UniStrBuf& out) const {
    switch (getType()) {
        case TYPE_OBJECT:
            static_cast<const JSON_object&>(*this).appendTo(out);
            break;
        case TYPE_ARRAY:
            static_cast<const JSON_array&>(*this).appendTo(out);
            break;
        default:
            static_cast<const JSON_primitive&>(*this).appendTo(out);
            break;
    }
}

int JSON_abstract::getTextLength() const {
    switch (getType()) {
        case TYPE_OBJECT:
            return static_cast<const JSON_object&>(*this).getTextLength();
        case TYPE_ARRAY:
            return static_cast<const JSON_array&>(*this).getTextLength();
        default:
            return static_cast<const JSON_primitive&>(*this).getTextLength();
    }
}

UniStr JSON_abstract::toString() const {
    UniStrBuf out;
    out.reserve(getTextLength());
    appendTo(out);
    return JsonPrintedText(out);
}

bool JSON_abstract::fromText(const char* text, int length) {
    JsonTextReader::Entry entry;
    if (text == nullptr || length < 0) {
        JsonTextReader(nullptr, 0).fail(0, "no text");
        return entry.finish(-1, 0, 0) >= 0;
    }
    // The whole text is the document: its arena starts with room for a tree
    // of that size.
    JsonTextReader reader(text, length, JsonTextReader::arenaSizeFor(length));
    switch (getType()) {
        case TYPE_OBJECT: {
            JSON_object& object = static_cast<JSON_object&>(*this);
            object.clear();
            return entry.finish(reader.readObject(object, 0), 0, length) >= 0;
        }
        case TYPE_ARRAY: {
            JSON_array& array = static_cast<JSON_array&>(*this);
            array.clear();
            return entry.finish(reader.readArray(array, 0), 0, length) >= 0;
        }
        default: {
            JSON_primitive& primitive = static_cast<JSON_primitive&>(*this);
            return entry.finish(reader.readWholeScalar(primitive), 0, length) >= 0;
        }
    }
}

int JSON_abstract::parseAt(const char* text, int length, int pos) {
    JsonTextReader::Entry entry;
    if (text == nullptr || length < 0) return entry.finish(-1, 1, 0);
    // A tree read here starts with room for the rest of the text's.
    const int rest = pos >= 0 && pos < length ? length - pos : 0;
    JsonTextReader reader(text, length, JsonTextReader::arenaSizeFor(rest));
    return entry.finish(reader.readValue(*this, pos), 1, length);
}

UniStr JSON_abstract::escape(const UniStrAbstract& s) {
    UniStrBuf out(uni_detail::jsonEscapedLength(viewOf(s)) + 1);
    uni_detail::jsonEscapeTo(viewOf(s), out);
    return UniStr(out);
}

UniStr JSON_abstract::unescape(const UniStrAbstract& s) {
    UniStrBuf out(s.length() + 1);
    uni_detail::jsonUnescapeTo(viewOf(s), out);
    return UniStr(out);
}

bool JSON_abstract::isNumberText(const UniStrAbstract& s) {
    // Like "%lf", the conversion stops at the first NUL.
    return uni_detail::jsonIsNumberStart(std::string_view(s.c_str()));
}

JSON_abstract* JSON_abstract::create(const UniStrAbstract& text, int pos) {
    return JsonTextReader(text.c_str(), text.length()).createAt(pos);
}

int JSON_abstract::parseContainer(const UniStrAbstract& text, int pos, char open, char close,
                                  JSON_abstract* container, ElementParser elementParser) {
    JsonTextReader::Entry entry;
    JsonTextReader reader(text.c_str(), text.length());
    return entry.finish(reader.readContainer(pos, open, close, text, container, elementParser), 0,
                        text.length());
}

void JSON_abstract::trimBounds(const UniStrAbstract& text, int& pos, int& len) {
    // Clip the range to the text first, so that nothing outside it is read.
    if (pos < 0) {
        len += pos;
        pos = 0;
    }
    if (pos > text.length()) pos = text.length();
    if (len > text.length() - pos) len = text.length() - pos;
    if (len < 0) len = 0;
    const char* data = text.c_str();
    while (len > 0 && uni_detail::jsonIsBlank(data[pos])) {
        ++pos;
        --len;
    }
    while (len > 0 && uni_detail::jsonIsBlank(data[pos + len - 1])) --len;
}

bool JSON_abstract::nextCharIs(const UniStrAbstract& text, int pos, char c) {
    if (pos < 0) return false;
    JsonTextReader reader(text.c_str(), text.length());
    const int at = reader.skipBlanks(pos);
    return at < text.length() && text.c_str()[at] == c;
}

UniStr JSON_abstract::trimmed(const UniStrAbstract& text) {
    const std::string_view inner = uni_detail::jsonTrim(viewOf(text));
    UniStr result;
    result.assign(inner.data(), static_cast<int>(inner.size()));
    return result;
}
