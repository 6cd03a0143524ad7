#include "log/json/JSON_member.h"

#include <string_view>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_abstract.h"
#include "log/json/detail/JsonNodePool.h"
#include "log/json/detail/JsonText.h"
#include "log/json/detail/JsonTextReader.h"

JSON_member::JSON_member() = default;

JSON_member::JSON_member(const UniStrAbstract& name, const JSON_abstract& value)
    : value_(value.clone()) {
    setName(name);
}

JSON_member::JSON_member(const JSON_member& other)
    : name_(other.name_),
      value_(other.value_ != nullptr ? other.value_->clone() : nullptr),
      printedNameLength_(other.printedNameLength_) {}

JSON_member& JSON_member::operator=(const JSON_member& other) {
    if (&other == this) return *this;
    name_ = other.name_;
    printedNameLength_ = other.printedNameLength_;
    adoptValue(other.value_ != nullptr ? other.value_->clone() : nullptr);
    return *this;
}

JSON_member::~JSON_member() {
    delete value_;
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
    name_.assign(name.data(), static_cast<int>(name.size()));
    printedNameLength_ = uni_detail::jsonPrintedNameLength(name);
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
    delete old;
}

int JSON_member::parseAt(const UniStrAbstract& text, int pos) {
    uni_detail::JsonTextReader::Entry entry;
    uni_detail::JsonTextReader reader(text.c_str(), text.length());
    return entry.finish(reader.readMember(*this, pos), 1, text.length());
}

void JSON_member::appendTo(UniStrBuf& out) const {
    out.append('"');
    if (printedNameLength_ == name_.length()) {
        out.append(name_);
    } else {
        uni_detail::jsonPrintNameTo(std::string_view(name_.c_str(), name_.length()), out);
    }
    out.append("\":", 2);
    if (value_ != nullptr) value_->appendTo(out);
}

UniStr JSON_member::toString() const {
    UniStrBuf out(getTextLength() + 1);
    appendTo(out);
    return UniStr(out);
}

int JSON_member::getTextLength() const {
    return printedNameLength_ + (value_ != nullptr ? value_->getTextLength() : 0) + 3;
}

void* JSON_member::operator new(std::size_t size) {
    return uni_detail::jsonNodeAllocate(size);
}

void JSON_member::operator delete(void* block, std::size_t size) noexcept {
    uni_detail::jsonNodeFree(block, size);
}
