#pragma once

#include "net/http/HttpPart.h"

class JSON_abstract;

// A body held in memory, for example a JSON document. Its content must not
// change while a reader of it is in use.
class StringPart : public HttpPart {
public:
    StringPart() = default;
    StringPart(const UniStr& content, const char* contentType);
    // The JSON text of value.
    StringPart(const JSON_abstract* value, const char* contentType);

    void setText(const UniStr& content, const char* contentType);
    void setJson(const JSON_abstract* value, const char* contentType);
    // Empty content and type.
    void clear();

    const UniStr& getContent() const { return content_; }

    bool hasLength() override { return true; }
    int64_t getLength() override { return content_.length(); }
    bool hasDispositionParams() override { return false; }
    UniStr getDispositionParams() override { return UniStr(); }
    bool isEmpty() override { return content_.length() < 1; }
    // A memory reader over the content's bytes.
    Reader* createReader() override;

private:
    UniStr content_;
};
