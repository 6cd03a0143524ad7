#include "log/json/JSON_member.h"

#include <new>
#include <string_view>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_abstract.h"
#include "log/json/detail/JsonNodes.h"
#include "log/json/detail/JsonText.h"
#include "log/json/detail/JsonTextReader.h"

using uni_detail::JsonNodes;

JSON_member::JSON_member() = default;

JSON_member::JSON_member(const UniStrAbstract& name, const JSON_abstract& value)
    : value_(value.clone()) {
    setName(name);
}

JSON_member::JSON_member(const JSON_member& other)
    : value_(other.value_ != nullptr ? other.value_->clone() : nullptr) {
    JsonNodes::copyName(other, *this, nullptr);
}

JSON_member& JSON_member::operator=(const JSON_member& other) {
    if (&other == this) return *this;
    JsonNodes::copyName(other, *this, nullptr);
    adoptValue(other.value_ != nullptr ? other.value_->clone() : nullptr);
    return *this;
}

JSON_member::~JSON_member() {
    JsonNodes::destroy(value_);
    releaseName();
}

void JSON_member::releaseName() {
    if (ownsName_) ::operator delete(const_cast<char*>(name_));
    ownsName_ = false;
    name_ = "";
    nameLength_ = 0;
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
    UniStr name;
    name.assign(name_, static_cast<int>(nameLength_));
    return name;
}

UniStr JSON_member::unquote(const UniStrAbstract& text) {
    const std::string_view name =
        uni_detail::jsonUnquote(std::string_view(text.c_str(), static_cast<size_t>(text.length())));
    UniStr result;
    result.assign(name.data(), static_cast<int>(name.size()));
    return result;
}

void JSON_member::setValue(const JSON_abstract& value) {
    adoptValue(value.clone());
}

void JSON_member::adoptValue(JSON_abstract* value) {
    JSON_abstract* old = value_;
    value_ = value;
    JsonNodes::destroy(old);
}

int JSON_member::parseAt(const UniStrAbstract& text, int pos) {
    uni_detail::JsonTextReader::Entry entry;
    uni_detail::JsonTextReader reader(text.c_str(), text.length(), nullptr);
    return entry.finish(reader.readMember(*this, pos), 1, text.length());
}

int JSON_member::printedNameLength() const {
    return nameNeedsEscape_ ? uni_detail::jsonPrintedNameLength(nameView())
                            : static_cast<int>(nameLength_);
}

void JSON_member::appendTo(UniStrBuf& out) const {
    out.append('"');
    if (nameNeedsEscape_) {
        uni_detail::jsonPrintNameTo(nameView(), out);
    } else {
        out.append(name_, static_cast<int>(nameLength_));
    }
    out.append("\":", 2);
    if (value_ != nullptr) value_->appendTo(out);
}

UniStr JSON_member::toString() const {
    UniStrBuf out;
    out.reserve(getTextLength());
    appendTo(out);
    return UniStr(out);
}

int JSON_member::getTextLength() const {
    return printedNameLength() + (value_ != nullptr ? value_->getTextLength() : 0) + 3;
}
