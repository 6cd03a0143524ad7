#include "net/http/StringPart.h"

#include "base/stream/ReaderMem.h"
#include "log/json/JSON_abstract.h"

namespace {

UniStr jsonTextOf(const JSON_abstract* value) {
    return value != nullptr ? value->toString() : UniStr();
}

}  // namespace

StringPart::StringPart(const UniStr& content, const char* contentType) {
    setText(content, contentType);
}

StringPart::StringPart(const JSON_abstract* value, const char* contentType) {
    setJson(value, contentType);
}

void StringPart::setText(const UniStr& content, const char* contentType) {
    content_ = content;
    contentType_ = contentType;
}

void StringPart::setJson(const JSON_abstract* value, const char* contentType) {
    setText(jsonTextOf(value), contentType);
}

void StringPart::clear() {
    content_.clear();
    contentType_.clear();
}

Reader* StringPart::createReader() {
    return new ReaderMem(content_.c_str(), content_.length());
}
