// The login cookie in the "getcookie" reply's header: the first Set-Cookie
// naming CLIENT, its attributes, and what makes it complete.
#include <gtest/gtest.h>

#include "services/sso/SSOSetCookie.h"

namespace {

TEST(SSOSetCookie, Cases) {
    struct Case {
        const char* label;
        const char* header;
        bool found;
        bool complete;
        const char* cookie;
        const char* expires;
    };
    const Case cases[] = {
        {"cookie and expiry",
         "HTTP/1.1 200 OK\r\nSet-Cookie: CLIENT=abc123; Expires=Wed, 21 Oct 2026 07:28:00 GMT; "
         "Path=/\r\n\r\n",
         true, true, "abc123", "Wed, 21 Oct 2026 07:28:00 GMT"},
        {"only a path", "HTTP/1.1 200 OK\r\nSet-Cookie: CLIENT=abc; Path=/\r\n\r\n", true, false,
         "abc", ""},
        {"Max-Age instead of Expires", "HTTP/1.1 200 OK\r\nSet-Cookie: CLIENT=abc; Max-Age=60\r\n",
         true, true, "abc", ""},
        {"two CLIENT headers: the first",
         "HTTP/1.1 200 OK\r\nSet-Cookie: CLIENT=one; Max-Age=1\r\nSet-Cookie: CLIENT=two; "
         "Expires=x\r\n",
         true, true, "one", ""},
        {"other cookies are passed over",
         "HTTP/1.1 200 OK\r\nSet-Cookie: SESSION=s; Expires=y\r\nSet-Cookie: X_CLIENT_ID=c; "
         "Expires=z\r\n",
         true, true, "c", "z"},
        {"the last text of the header, without CR",
         "HTTP/1.1 200 OK\r\nSet-Cookie: CLIENT=end; "
         "Expires=soon",
         true, true, "end", "soon"},
        {"the value keeps its blanks and '='", "Set-Cookie:  CLIENT = a=b ;Expires= later \r\n",
         true, true, " a=b ", " later "},
        {"an attribute without '=' after its first character",
         "Set-Cookie: =CLIENT; CLIENT=v; Secure; Expires=e\r\n", true, true, "v", "e"},
        {"no CLIENT header", "HTTP/1.1 200 OK\r\nSet-Cookie: SESSION=s; Expires=y\r\n", false,
         false, "", ""},
        {"no header at all", "", false, false, "", ""},
        {"lower case header name is not it", "set-cookie: CLIENT=a; Expires=b\r\n", false, false,
         "", ""},
    };
    for (const Case& c : cases) {
        SSOSetCookie cookie;
        EXPECT_EQ(SSOSetCookie::parse(UniStr(c.header), cookie), c.found) << c.label;
        EXPECT_EQ(cookie.isComplete(), c.complete) << c.label;
        EXPECT_STREQ(cookie.cookie.c_str(), c.cookie) << c.label;
        EXPECT_STREQ(cookie.expires.c_str(), c.expires) << c.label;
    }
}

}  // namespace
