#include "net/http/HttpResponse.h"

#include <cstring>
#include <iterator>

#include "base/text/UniStrBuf.h"

HttpResponse::HttpResponse() = default;

HttpResponse::HttpResponse(const Url& url) : url_(url) {}

HttpResponse::HttpResponse(const HttpResponse& other) = default;

HttpResponse& HttpResponse::operator=(const HttpResponse& other) {
    if (this == &other) return *this;
    fields_ = other.fields_;
    url_ = other.url_;
    body_ = other.body_;
    headerText_ = other.headerText_;
    hasHeaderText_ = other.hasHeaderText_;
    rawBody_ = other.rawBody_;
    statusLine_ = other.statusLine_;
    statusCode_ = other.statusCode_;
    return *this;
}

HttpResponse::~HttpResponse() = default;

bool HttpResponse::setValue(const UniStrAbstract& key, const char* value) {
    fields_.insert_or_assign(UniStr(key), UniStr(value != nullptr ? value : ""));
    return true;
}

bool HttpResponse::setValue(const char* key, const char* value) {
    return setValue(UniStr(key != nullptr ? key : ""), value);
}

const UniStr& HttpResponse::getValue(const UniStrAbstract& key) const {
    const auto found = fields_.find(UniStr(key));
    return found == fields_.end() ? UniStr::EMPTY : found->second;
}

const UniStr& HttpResponse::getValue(const char* key) const {
    return getValue(UniStr(key != nullptr ? key : ""));
}

bool HttpResponse::hasValue(const char* key) const {
    return fields_.find(UniStr(key != nullptr ? key : "")) != fields_.end();
}

int HttpResponse::copyValue(const char* key, char* out, int size) const {
    const auto found = fields_.find(UniStr(key != nullptr ? key : ""));
    if (found == fields_.end()) return 0;
    const UniStr& value = found->second;
    if (out != nullptr && size > 0) {
        const int n = value.length() < size - 1 ? value.length() : size - 1;
        std::memcpy(out, value.c_str(), static_cast<size_t>(n));
        std::memset(out + n, 0, static_cast<size_t>(size - n));
    }
    return value.length() + 1;
}

const UniStr& HttpResponse::getKeyAt(int index) const {
    if (index < 0 || index >= getFieldCount()) return UniStr::EMPTY;
    auto entry = fields_.begin();
    std::advance(entry, index);
    return entry->first;
}

bool HttpResponse::isError() const {
    return !getValue(KEY_RESULT).equals(RESULT_OK);
}

void HttpResponse::setResult(bool ok) {
    setValue(KEY_RESULT, ok ? RESULT_OK : RESULT_ERROR);
}

void HttpResponse::setError(int number, const char* description) {
    setValue(KEY_RESULT, RESULT_ERROR);
    UniStrBuf text;
    text.append(number);
    setValue(KEY_ERROR_NUMBER, text.c_str());
    setValue(KEY_ERROR_DESCRIPTION, description);
}

void HttpResponse::setHeaderText(const UniStrAbstract& text) {
    headerText_ = text;
    hasHeaderText_ = true;
}

UniStr HttpResponse::toString(bool singleLine) const {
    if (rawBody_) return body_;
    const char* separator = singleLine ? "  " : "\r\n";
    UniStrBuf text;
    const auto result = fields_.find(UniStr(KEY_RESULT));
    if (result != fields_.end()) {
        text.append(KEY_RESULT);
        text.append('=');
        text.append(result->second);
        text.append(separator);
    }
    for (const auto& [key, value] : fields_) {
        if (key.equals(KEY_RESULT)) continue;
        text.append(key);
        text.append('=');
        text.append(value);
        text.append(separator);
    }
    return UniStr(text);
}
