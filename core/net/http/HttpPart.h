#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class Reader;

// A request body of the HTTP request engine: a content type, a length when
// known, and a reader that produces the bytes. Kinds: StringPart (text in
// memory), FilePart (the bytes of any Reader) and HttpMultiPart (a MIME
// multipart body of named parts). Reference counted, count 1 at creation.
class HttpPart : public virtual ReferencedObject {
public:
    HttpPart() = default;
    ~HttpPart() override = default;

    // Whether getLength() tells the number of bytes the reader produces.
    virtual bool hasLength() = 0;
    virtual int64_t getLength() = 0;
    // Extra parameters of the part's "Content-Disposition" line in a multipart
    // body.
    virtual bool hasDispositionParams() = 0;
    virtual UniStr getDispositionParams() = 0;
    virtual bool isEmpty() = 0;
    // A reader of the bytes, with one reference for the caller.
    virtual Reader* createReader() = 0;

    // Sent as "Content-Type"; empty means none is sent.
    const UniStr& getContentType() const { return contentType_; }
    void setContentType(const char* contentType) { contentType_ = contentType; }

protected:
    UniStr contentType_;
};
