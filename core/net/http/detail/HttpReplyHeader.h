#pragma once

#include <cstdint>

namespace uni_detail {

// What the HTTP clients need of a reply header block (status line and header
// lines up to the empty line):
//
//   HTTP/1.1 200 OK CRLF
//   Content-Length: 42 CRLF        (decimal digits only)
//   Transfer-Encoding: chunked CRLF (anything but "identity" is unsupported)
//   CRLF
//
// Header lines are matched by their name (ASCII case-insensitive), never by
// text found inside another line's value.
struct HttpReplyHeader {
    // The status code of an "HTTP/x.y NNN" status line; 0 without one.
    int statusCode = 0;
    bool hasContentLength = false;
    // The announced body length (0 .. MAX_CONTENT_LENGTH) when present.
    int64_t contentLength = 0;
    // A Content-Length that is not a plain decimal number, too large, or
    // given twice with different values: the body's end cannot be known.
    bool badContentLength = false;
    // A transfer coding other than identity (chunked): the body cannot be
    // read by its length or to the end of the connection.
    bool unsupportedCoding = false;

    bool isReadable() const { return !badContentLength && !unsupportedCoding; }
    bool isHttpError() const { return statusCode >= 400 && statusCode <= 599; }
};

constexpr int64_t MAX_CONTENT_LENGTH = 0x7fffffffffffffffLL / 16;

// The index just behind the first "\r\n\r\n" in data[0, length), searching
// from `from` (callers that append continue from their old length - 3); -1
// when there is none yet.
int findHeaderEnd(const char* data, int length, int from);

// Parses a complete header block (as found by findHeaderEnd).
HttpReplyHeader parseReplyHeader(const char* header, int length);

}  // namespace uni_detail
