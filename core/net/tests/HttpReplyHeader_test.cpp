#include "net/http/detail/HttpReplyHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using uni_detail::findHeaderEnd;
using uni_detail::HttpReplyHeader;
using uni_detail::parseReplyHeader;

HttpReplyHeader parse(const std::string& text) {
    return parseReplyHeader(text.data(), static_cast<int>(text.size()));
}

TEST(HttpReplyHeader, ReadsStatusLengthAndCoding) {
    const struct {
        const char* text;
        int status;
        bool hasLength;
        int64_t length;
        bool readable;
    } kCases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n", 200, true, 12, true},
        {"HTTP/1.1 404\r\ncontent-length:0\r\n\r\n", 404, true, 0, true},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 200, false, 0, true},
        // Only a line named Content-Length counts, not the text in a value.
        {"HTTP/1.1 200 OK\r\nX-Note: Content-Length: 5\r\n\r\n", 200, false, 0, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 200, true, 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 200, true, 5, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 200, false, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", 200, false, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", 200, false, 0,
         false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, false, 0, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Identity\r\n\r\n", 200, false, 0, true},
        {"ICY 200 OK\r\n\r\n", 0, false, 0, true},
        {"HTTP/1.1 20 OK\r\n\r\n", 0, false, 0, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const HttpReplyHeader header = parse(c.text);
        EXPECT_EQ(header.statusCode, c.status);
        EXPECT_EQ(header.hasContentLength, c.hasLength);
        if (c.hasLength) {
            EXPECT_EQ(header.contentLength, c.length);
        }
        EXPECT_EQ(header.isReadable(), c.readable);
    }
    EXPECT_TRUE(parse("HTTP/1.1 503 Busy\r\n\r\n").isHttpError());
    EXPECT_FALSE(parse("HTTP/1.1 302 Found\r\n\r\n").isHttpError());
}

TEST(HttpReplyHeader, FindsTheEndAcrossAppends) {
    const std::string text = "HTTP/1.0 200 OK\r\n\r\nbody";
    EXPECT_EQ(findHeaderEnd(text.data(), static_cast<int>(text.size()), 0), 19);
    // Continuing from three bytes before the old end finds a split marker.
    EXPECT_EQ(findHeaderEnd(text.data(), 17, 0), -1);
    EXPECT_EQ(findHeaderEnd(text.data(), 19, 14), 19);
    EXPECT_EQ(findHeaderEnd(text.data(), 3, 0), -1);
    EXPECT_EQ(findHeaderEnd(nullptr, 0, 0), -1);
}

}  // namespace
