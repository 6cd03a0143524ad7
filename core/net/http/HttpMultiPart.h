#pragma once

#include "base/container/TUniVector.h"
#include "net/http/HttpPart.h"

// A MIME multipart body made of named parts, each itself an HttpPart. The body
// is streamed by HttpMultiPartReader part by part, never assembled in memory:
//
//   CRLF
//   for each part:  CRLF "--" boundary CRLF
//                   "Content-Disposition: " disposition [; name="n"] [; params] CRLF
//                   ["Content-Type: " type CRLF]
//                   CRLF
//                   <the part's bytes>
//   CRLF "--" boundary "--" CRLF
class HttpMultiPart : public HttpPart {
public:
    enum Kind : int {
        KIND_FORM_DATA = 0,
        KIND_MIXED = 1,  // so is every value not listed here
        KIND_ALTERNATIVE = 2,
        KIND_DIGEST = 3,
        KIND_MEDIA_TYPE = 4,  // the caller's media type
    };
    static constexpr int BOUNDARY_LENGTH = 32;

    // Draws the boundary; the content type is "multipart/form-data",
    // "multipart/alternative", "multipart/digest" or "multipart/mixed", then
    // "; boundary=" and the boundary in double quotes.
    explicit HttpMultiPart(int kind);
    // Kind 4: the given media type, then the boundary parameter.
    explicit HttpMultiPart(const UniStr& mediaType);
    ~HttpMultiPart() override;
    HttpMultiPart(const HttpMultiPart&) = delete;
    HttpMultiPart& operator=(const HttpMultiPart&) = delete;

    // Appends a part (reference added) under a name; an empty name sends no
    // "name" parameter. False when part is null or the list cannot grow.
    bool addPart(const UniStr& name, HttpPart* part);

    int getKind() const { return kind_; }
    const UniStr& getBoundary() const { return boundary_; }
    const UniStr& getDisposition() const { return disposition_; }
    int getPartCount() const { return parts_.size(); }
    // The part at index (no reference added), or null.
    HttpPart* getPart(int index) const;

    // The text before part index's bytes; empty outside the parts.
    UniStr getPartHeader(int index) const;
    // "\r\n--" boundary "--\r\n".
    UniStr getClosing() const;
    // createReader() of part index; null outside the parts.
    Reader* createPartReader(int index) const;

    // Known when every part's length is known.
    bool hasLength() override;
    // 2 + every part's header and length + the closing; -1 when not known.
    int64_t getLength() override;
    bool hasDispositionParams() override { return false; }
    UniStr getDispositionParams() override { return UniStr(); }
    // Never empty: even without parts the body has its delimiters.
    bool isEmpty() override { return false; }
    // A new HttpMultiPartReader over this body, which must outlive it.
    Reader* createReader() override;

private:
    struct Entry;

    void drawBoundary();

    int kind_;
    UniStr disposition_{"form-data"};
    TUniVector<Entry*, false, Entry*&> parts_{2};
    UniStr boundary_;
};
