#pragma once

#include <string_view>

#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"

// A message body with its content type (parameters included, exactly as in
// the message). It recognises MIME multipart bodies and cuts out their parts;
// a part is itself a UniBody, which may again be multipart.
//
// Bodies come from the network, so the multipart reading is bounded: at most
// kMaxParts parts are counted or cut out, parts nest at most kMaxNesting
// levels deep, and malformed bodies answer -1 or null with a log line.
//
// An ordinary value object without locking.
class UniBody {
public:
    // More delimiters than this make the body malformed (getPartCount -1).
    static constexpr int kMaxParts = 256;
    // A part at this depth below the top body is not cut into parts again.
    static constexpr int kMaxNesting = 8;

    UniBody() = default;
    explicit UniBody(const char* contentType);
    explicit UniBody(const UniStrAbstract& contentType);
    UniBody(const char* contentType, const char* content);
    UniBody(const char* contentType, const UniStrAbstract& content);
    UniBody(const UniStrAbstract& contentType, const UniStrAbstract& content);
    UniBody(const UniBody& other);
    UniBody& operator=(const UniBody& other);
    virtual ~UniBody() = default;

    // Copies content type and content (and the nesting depth).
    void copyFrom(const UniBody& other);

    void setContentType(const UniStrAbstract& contentType) { contentType_ = contentType; }
    const UniStr& getContentType() const { return contentType_; }
    // A null text gives the empty content.
    void setContent(const char* content);
    void setContent(const UniStrAbstract& content);
    UniStr getContent() const { return UniStr(content_); }
    // The content without a copy, valid until the body changes.
    std::string_view getContentView() const { return content_.view(); }
    // The content's length in bytes as decimal text, for a Content-Length field.
    UniStr getContentLengthText() const;

    // The content type contains "multipart/".
    bool isMultipart() const;
    // "--" + the "boundary=" parameter of the content type (unquoted), or the
    // empty string when there is none or it is malformed.
    UniStr getBoundary() const;
    // 1 for a body that is not multipart or has no boundary; otherwise the
    // number of delimiters in the content minus one (the closing delimiter
    // counts), so -1 when the delimiter never occurs or the body has more
    // than kMaxParts parts.
    int getPartCount() const;
    // A new body holding part index (0 = first), which the caller deletes; or
    // null when the body is not multipart, has no boundary, has no such
    // complete part (a part ends at the next delimiter) or nests too deep.
    UniBody* getPart(int index) const;

private:
    UniStrBuf content_;
    UniStr contentType_;
    // Levels of multipart nesting above this body (0 for a message's body).
    int depth_ = 0;
};
