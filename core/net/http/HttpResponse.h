#pragma once

#include <map>

#include "base/text/UniStr.h"
#include "base/text/UniStrAbstract.h"
#include "net/uri/Url.h"

// The reply of a service request: the key=value fields of the reply body (the
// client's view), or what a request handler of the embedded HTTP server sends
// back (the server's view). A reply is a success only when its field "res" is
// exactly "OK".
//
// Client: headerText holds the status line and header lines up to and
// including the empty line, hasHeaderText tells that they arrived, body holds
// the raw reply body when the engine does not parse it.
// Server: body is the reply body to send, headerText (when hasHeaderText) the
// header lines that replace the default content-type line, statusLine (when
// not empty) replaces "HTTP/1.0 200 OK\r\n".
//
// A plain value, copied deeply; not locked.
class HttpResponse {
public:
    static constexpr const char* KEY_RESULT = "res";
    static constexpr const char* KEY_ERROR_NUMBER = "errorNumber";
    static constexpr const char* KEY_ERROR_DESCRIPTION = "errorDescription";
    static constexpr const char* RESULT_OK = "OK";
    static constexpr const char* RESULT_ERROR = "ERR";

    HttpResponse();
    explicit HttpResponse(const Url& url);
    HttpResponse(const HttpResponse& other);
    HttpResponse& operator=(const HttpResponse& other);
    ~HttpResponse();

    // Replaces any value of the key by a copy of value (null stores ""); true.
    bool setValue(const UniStrAbstract& key, const char* value);
    bool setValue(const char* key, const char* value);
    // The value, or the shared empty string when the key is missing.
    const UniStr& getValue(const UniStrAbstract& key) const;
    const UniStr& getValue(const char* key) const;
    bool hasValue(const char* key) const;
    // Copies at most size - 1 bytes of the value into out and puts a NUL at
    // out[size - 1] (shorter values are padded with NULs); the value's length
    // + 1, or 0 when the key is missing (out untouched then).
    int copyValue(const char* key, char* out, int size) const;
    int getFieldCount() const { return static_cast<int>(fields_.size()); }
    // The key of field index in key order; the empty string out of range.
    const UniStr& getKeyAt(int index) const;
    void clearValues() { fields_.clear(); }

    // True when "res" is missing or not exactly "OK".
    bool isError() const;
    // "res" = "OK" or "ERR".
    void setResult(bool ok);
    // "res" = "ERR", "errorNumber" = number in decimal, "errorDescription".
    void setError(int number, const char* description);
    // With rawBody, the body; otherwise "res=" and its value first (when
    // present), then every other field as key=value in key order, each entry
    // followed by "  " (singleLine) or CRLF.
    UniStr toString(bool singleLine) const;

    const Url& getUrl() const { return url_; }
    void setUrl(const Url& url) { url_ = url; }
    const UniStr& getBody() const { return body_; }
    void setBody(const UniStrAbstract& body) { body_ = body; }
    const UniStr& getHeaderText() const { return headerText_; }
    // Stores the header text and sets hasHeaderText.
    void setHeaderText(const UniStrAbstract& text);
    bool hasHeaderText() const { return hasHeaderText_; }
    void setHasHeaderText(bool on) { hasHeaderText_ = on; }
    bool isRawBody() const { return rawBody_; }
    void setRawBody(bool on) { rawBody_ = on; }
    const UniStr& getStatusLine() const { return statusLine_; }
    void setStatusLine(const UniStrAbstract& line) { statusLine_ = line; }
    // Client: the status code of the reply's status line, 0 when none arrived.
    int getStatusCode() const { return statusCode_; }
    void setStatusCode(int code) { statusCode_ = code; }

private:
    // strcmp order: bytes compared as unsigned char.
    struct KeyOrder {
        bool operator()(const UniStr& a, const UniStr& b) const { return a.view() < b.view(); }
    };
    std::map<UniStr, UniStr, KeyOrder> fields_;
    Url url_;
    UniStr body_;
    UniStr headerText_;
    bool hasHeaderText_ = false;
    bool rawBody_ = false;
    UniStr statusLine_;
    int statusCode_ = 0;
};
