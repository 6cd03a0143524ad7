#include "log/json/JSON_member.h"

#include <new>
#include <string_view>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_abstract.h"
#include "log/json/detail/JsonNodes.h"
#include "log/json/detail/JsonText.h"
#include "log/json/detail/JsonTextReader.h"

using uni_detail::JsonNodes;

static_assert(sizeof(JSON_member) == 32, "a member is a value node and a name");

JSON_member::JSON_member() = default;

JSON_member::JSON_member(const UniStrAbstract& name, const JSON_abstract& value) {
    setName(name);
    JsonNodes::placeCopy(value_, value);
}

JSON_member::JSON_member(const JSON_member& other) {
    JsonNodes::copyName(other, *this, nullptr);
    if (const JSON_abstract* value = other.getValue()) JsonNodes::placeCopy(value_, *value);
}

JSON_member& JSON_member::operator=(const JSON_member& other) {
    if (&other == this) return *this;
    JsonNodes::copyName(other, *this, nullptr);
    if (const JSON_abstract* value = other.getValue()) {
        setValue(*value);
    } else {
        releaseValue();
    }
    return *this;
}

JSON_member::~JSON_member() {
    releaseValue();
    releaseName();
}

void JSON_member::releaseName() {
    if (name_.form == uni_detail::kTextOwned) ::operator delete(const_cast<char*>(name_.pointer));
    name_.form = uni_detail::kTextShort;
    name_.length = 0;
    name_.flags &= static_cast<std::uint8_t>(~uni_detail::kNameNeedsEscape);
}

void JSON_member::releaseValue() {
    if (JSON_abstract* value = getValue()) {
        JsonNodes::destroyInPlace(value);
        value_[0] = 0;
    }
}

void JSON_member::setName(const UniStrAbstract& text) {
    setName(text.c_str(), text.length());
}

void JSON_member::setName(const UniStrAbstract& text, int pos, int len) {
    // Only the part of the range that lies inside the text is read.
    if (pos < 0) {
        len += pos;
        pos = 0;
    }
    if (pos > text.length()) pos = text.length();
    if (len > text.length() - pos) len = text.length() - pos;
    setName(text.c_str() + pos, len > 0 ? len : 0);
}

void JSON_member::setName(const char* text, int length) {
    const std::string_view name =
        text != nullptr && length > 0
            ? uni_detail::jsonUnquote(std::string_view(text, static_cast<size_t>(length)))
            : std::string_view();
    // The copy is made before the old name goes: text may point into it.
    JsonNodes::setStoredName(
        *this, name.data(), name.size(), nullptr,
        uni_detail::jsonPrintedNameLength(name) != static_cast<int>(name.size()));
}

UniStr JSON_member::getName() const {
    const std::string_view name = nameView();
    UniStr copy;
    copy.assign(name.data(), static_cast<int>(name.size()));
    return copy;
}

UniStr JSON_member::unquote(const UniStrAbstract& text) {
    const std::string_view name =
        uni_detail::jsonUnquote(std::string_view(text.c_str(), static_cast<size_t>(text.length())));
    UniStr result;
    result.assign(name.data(), static_cast<int>(name.size()));
    return result;
}

void JSON_member::setValue(const JSON_abstract& value) {
    JsonNodes::replaceValue(*this, value);
}

int JSON_member::parseAt(const UniStrAbstract& text, int pos) {
    uni_detail::JsonTextReader::Entry entry;
    uni_detail::JsonTextReader reader(text.c_str(), text.length());
    return entry.finish(reader.readMember(*this, pos), 1, text.length());
}

int JSON_member::printedNameLength() const {
    return (name_.flags & uni_detail::kNameNeedsEscape) != 0
               ? uni_detail::jsonPrintedNameLength(nameView())
               : static_cast<int>(name_.length);
}

void JSON_member::appendTo(UniStrBuf& out) const {
    out.append('"');
    const std::string_view name = nameView();
    if ((name_.flags & uni_detail::kNameNeedsEscape) != 0) {
        uni_detail::jsonPrintNameTo(name, out);
    } else {
        out.append(name.data(), static_cast<int>(name.size()));
    }
    out.append("\":", 2);
    if (const JSON_abstract* value = getValue()) value->appendTo(out);
}

UniStr JSON_member::toString() const {
    UniStrBuf out;
    out.reserve(getTextLength());
    appendTo(out);
    return UniStr(out);
}

int JSON_member::getTextLength() const {
    const JSON_abstract* value = getValue();
    return printedNameLength() + (value != nullptr ? value->getTextLength() : 0) + 3;
}
