#include "net/uri/Url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Parsed {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* rebuilt;
};

void expectParts(const Url& url, const Parsed& c) {
    EXPECT_STREQ(url.getScheme(), c.scheme);
    EXPECT_STREQ(url.getHost(), c.host);
    EXPECT_EQ(url.getPort(), c.port);
    EXPECT_STREQ(url.getPath(), c.path);
    EXPECT_STREQ(url.getQuery(), c.query);
    EXPECT_STREQ(url.c_str(), c.rebuilt);
}

TEST(Url, ParsesPermissivelyAndRebuildsWithThePort) {
    const Parsed cases[] = {
        {"https://host/a/b?x=1&y=2", "https", "host", 443, "/a/b", "?x=1&y=2",
         "https://host:443/a/b?x=1&y=2"},
        {"http://[::1]:8080/x", "http", "[::1]", 8080, "/x", "", "http://[::1]:8080/x"},
        {"http://[::1]/x", "http", "[::1]", 80, "/x", "", "http://[::1]:80/x"},
        {"http://:8080/x", "http", "127.0.0.1", 8080, "/x", "", "http://127.0.0.1:8080/x"},
        {"http:///x", "http", "127.0.0.1", 80, "/x", "", "http://127.0.0.1:80/x"},
        {"http://host", "http", "", 80, "/host", "", "http://:80/host"},
        // The port ends at the query when there is no path.
        {"http://host:8080?q=1", "http", "host", 8080, "", "?q=1", "http://host:8080?q=1"},
        {"http://host/?q=1", "http", "host", 80, "", "?q=1", "http://host:80?q=1"},
        {"host/index", "", "host", 80, "index", "", "://host:80index"},
        {"host:81/index", "", "host", 81, "/index", "", "://host:81/index"},
        {"", "", "", 80, "", "", "://:80"},
        {"https://h:x/p", "https", "h", 0, "/p", "", "https://h:0/p"},
        {"ftp://files/pub?x", "ftp", "files", 80, "pub", "?x", "ftp://files:80pub?x"},
        // A ':' in the path or the query is not the port delimiter.
        {"http://host/a:b?t=10:30", "http", "host", 80, "/a:b", "?t=10:30",
         "http://host:80/a:b?t=10:30"},
        {"http://[::1/x", "http", "[::1", 80, "/x", "", "http://[::1:80/x"},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.text);
        expectParts(Url(c.text), c);
        expectParts(Url(UniStr(c.text)), c);
    }
}

TEST(Url, DefaultAndNullTextsAreTheEmptyUrl) {
    const Parsed empty{"", "", "", 80, "", "", "://:80"};
    expectParts(Url(), empty);
    expectParts(Url(static_cast<const char*>(nullptr)), empty);
    EXPECT_FALSE(Url().isValid());
}

TEST(Url, CopiesAreMadeByParsingTheText) {
    const Url original("http://host");  // empty host: the text is 'http://:80/host'
    const Url copy(original);
    EXPECT_STREQ(copy.getHost(), "127.0.0.1");
    EXPECT_STREQ(copy.getPath(), "/host");
    Url assigned("x");
    assigned = original;
    EXPECT_STREQ(assigned.c_str(), "http://127.0.0.1:80/host");
    assigned = assigned;
    EXPECT_STREQ(assigned.c_str(), "http://127.0.0.1:80/host");
}

TEST(Url, CopiesKeepEveryPartOfAParsedText) {
    const char* texts[] = {"http://h:81?a=1",     "https://h/?x", "http://[::1]:5?q",
                           "https://h/p:q?t=1:2", "x:1?q",        "ftp://h:21/a?b"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Url url(text);
        url.addQueryParameter("k", "v", true);
        const Url copy(url);
        EXPECT_STREQ(copy.c_str(), url.c_str());
        EXPECT_STREQ(copy.getQuery(), url.getQuery());
        EXPECT_STREQ(copy.getQueryParameter("k").c_str(), "v");
    }
}

TEST(Url, AQuestionMarkBeforeTheFirstSlashEndsTheHost) {
    const Parsed cases[] = {
        // The '/' after the '?' is in the query: no host, the rest is path
        // and query, as for a text without any '/'.
        {"http://a?b/x", "http", "", 80, "/a", "?b/x", "http://:80/a?b/x"},
        {"htp?:?t/x", "", "", 80, "htp", "?:?t/x", "://:80htp?:?t/x"},
        {"http://a/b?c/d", "http", "a", 80, "/b", "?c/d", "http://a:80/b?c/d"},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.text);
        expectParts(Url(c.text), c);
    }
}

TEST(Url, CopiesOfACopyChangeNothing) {
    // A copy parses the text, which may differ once from the parts parsed
    // (an empty host becomes "127.0.0.1"); after that copies are stable.
    const char* texts[] = {"http://a?b:80/x", "htp?:?ta0)0/x",   "http://host", "ftp://files/pub?x",
                           "x:1?q/r",         "http://[::1?]/x", "?/:"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Url parsed(text);
        const Url once(parsed);
        const Url twice(once);
        const Url thrice(twice);
        EXPECT_STREQ(twice.c_str(), once.c_str());
        EXPECT_STREQ(thrice.c_str(), once.c_str());
        EXPECT_STREQ(twice.getHost(), once.getHost());
        EXPECT_STREQ(twice.getPath(), once.getPath());
        EXPECT_STREQ(twice.getQuery(), once.getQuery());
    }
}

TEST(Url, SettersApplyDefaultsAndPrefixes) {
    const Url built(nullptr, nullptr, 8443, "a/b", "k=v");
    EXPECT_STREQ(built.c_str(), "http://127.0.0.1:8443/a/b?k=v");
    Url url("mailto://x");
    url.setPath("p");
    url.setQuery("q");
    EXPECT_STREQ(url.getPath(), "p");
    EXPECT_STREQ(url.getQuery(), "q");
    url.setScheme("https");
    url.setPath(url.getPath());  // a part may be set from itself
    EXPECT_STREQ(url.c_str(), "https://:80/pq");
    url.setPath(nullptr);
    url.setQuery(nullptr);
    url.setHost("example.org");
    url.setPort(443);
    EXPECT_STREQ(url.c_str(), "https://example.org:443");
    EXPECT_STREQ(url.toString().c_str(), "https://example.org:443");
}

TEST(Url, LongPartsGrowTheTextBuffer) {
    Url url("http://h/");
    const std::string longPath = "/" + std::string(900, 'p');
    const std::string longQuery = "?" + std::string(5000, 'q');
    ASSERT_TRUE(url.setPath(longPath.c_str()));
    ASSERT_TRUE(url.setQuery(longQuery.c_str()));
    EXPECT_EQ(std::string(url.c_str()), "http://h:80" + longPath + longQuery);
    const Url copy(url);
    EXPECT_STREQ(copy.getQuery(), longQuery.c_str());
    EXPECT_TRUE(copy.isValid());
}

TEST(Url, ValidityNeedsAPortInRangeAndAPathOutsideHttp) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"http://h:65535/", true},  {"https://h:0", true},
        {"http://h:65536/", false}, {"http://h:-1/", false},
        {"ftp://h:21/x", true},     {"ftp://h:21", false},
        {"host:81/", true},         {"http://h:99999999999999/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Url(c.text).isValid(), c.valid);
    }
    Url url;
    url.setScheme("http");  // as the request engine retries an invalid URL
    EXPECT_TRUE(url.isValid());
}

TEST(Url, TextsWithOverlongPiecesAreRefused) {
    const std::string piece(1024, 'a');
    const std::string fits(1023, 'a');
    const std::string texts[] = {
        piece + "://h/x",           "http://" + piece + "/x",
        "http://h:" + piece + "/x", "http://h/" + piece,
        "http://h:1/" + fits,  // with its '/' the path would hold 1024 bytes
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 12));
        Url url(text.c_str());
        EXPECT_TRUE(url.isRefused());
        EXPECT_FALSE(url.isValid());
        EXPECT_STREQ(url.c_str(), "://:80");
        url.setScheme("http");
        EXPECT_FALSE(url.isValid());
        EXPECT_FALSE(Url(url).isValid());
    }
    const Url accepted(("http://" + fits + ":1/" + std::string(1022, 'p') + "?" + piece).c_str());
    EXPECT_FALSE(accepted.isRefused());
    EXPECT_EQ(std::strlen(accepted.getHost()), 1023u);
    EXPECT_EQ(std::strlen(accepted.getPath()), 1023u);
    EXPECT_TRUE(Url(accepted).isValid());
    Url url("http://h/");
    EXPECT_FALSE(url.setHost(piece.c_str()));
    EXPECT_FALSE(url.setPath(fits.c_str()));  // "/" + 1023 bytes
    EXPECT_STREQ(url.c_str(), "http://h:80");
}

TEST(Url, ParseReadsOnlyItsInput) {
    // Each text sits at the very end of its own allocation, so that a read past
    // its NUL is caught by the address sanitizer.
    const char* texts[] = {"[",   "[]:",       "http://[",  "http://[::1]:", "a:", ":", "/",
                           "://", "http://h:", "http://h?", "x://y:1?",      "?",  "%", "h:1/?a=%"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const size_t size = std::strlen(text) + 1;
        std::unique_ptr<char[]> exact(new char[size]);
        std::memcpy(exact.get(), text, size);
        const Url url(exact.get());
        EXPECT_FALSE(url.isRefused());
        EXPECT_STREQ(Url(url.c_str()).c_str(), Url(url).c_str());
    }
}

TEST(Url, QueryParametersAreAppendedAndRead) {
    Url url("http://h/p");
    ASSERT_TRUE(url.addQueryParameter("a b", "c/d", true));
    EXPECT_STREQ(url.getQuery(), "?a+b=c%2fd");
    ASSERT_TRUE(url.addQueryParameter(UniStr("k"), UniStr("a=b"), false));
    EXPECT_STREQ(url.getQuery(), "?a+b=c%2fd&k=a=b");
    EXPECT_FALSE(url.addQueryParameter(nullptr, "v", true));
    EXPECT_FALSE(url.addQueryParameter("n", nullptr, true));
    EXPECT_TRUE(url.addQueryString(""));
    EXPECT_TRUE(url.addQueryString("x=%41"));
    EXPECT_STREQ(url.c_str(), "http://h:80/p?a+b=c%2fd&k=a=b&x=%41");

    EXPECT_STREQ(url.getQueryParameter("a+b").c_str(), "c/d");
    EXPECT_STREQ(url.getQueryParameter("k").c_str(), "a");  // cut at a further '='
    EXPECT_STREQ(url.getQueryParameter("x").c_str(), "A");
    EXPECT_STREQ(url.getQueryParameter("a b").c_str(), "");
    EXPECT_TRUE(url.hasQueryParameter("x"));
    EXPECT_FALSE(url.hasQueryParameter("X"));
    EXPECT_FALSE(url.hasQueryParameter(nullptr));

    Url plain("mailto://x/y");
    plain.addQueryString("a=1");
    EXPECT_STREQ(plain.getQuery(), "?a=1");
    Url empties("http://h/?&&=v&n&k=1");
    EXPECT_STREQ(empties.getQueryParameter("v").c_str(), "");  // "=v" reads as the name v
    EXPECT_TRUE(empties.hasQueryParameter("v"));
    EXPECT_TRUE(empties.hasQueryParameter("n"));
    EXPECT_STREQ(empties.getQueryParameter("k").c_str(), "1");
}

TEST(Url, FormEncodingEscapesAllButUnreservedBytes) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},         {"a b", "a+b"}, {"/+?&=%~", "%2f%2b%3f%26%3d%25%7e"},
        {"\xc3\xa9\x7f\x01", "%c3%a9%7f%01"}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_STREQ(Url::formEncode(c.plain).c_str(), c.encoded);
        EXPECT_STREQ(Url::formEncode(UniStr(c.plain)).c_str(), c.encoded);
        EXPECT_EQ(Url::encodedLength(c.plain), static_cast<int>(std::strlen(c.encoded)));
        char out[64];
        Url::encodeInto(out, c.plain);
        EXPECT_STREQ(out, c.encoded);
        EXPECT_STREQ(Url::formDecode(c.encoded).c_str(), c.plain);
    }
    EXPECT_TRUE(Url::needsEscape('/'));
    EXPECT_TRUE(Url::needsEscape('\x80'));
    EXPECT_FALSE(Url::needsEscape('_'));
    EXPECT_FALSE(Url::needsEscape(' '));  // a space is "+", not an escape
    EXPECT_STREQ(Url::formEncode(static_cast<const char*>(nullptr)).c_str(), "");
    EXPECT_EQ(Url::encodedLength(nullptr), 0);
}

TEST(Url, FormDecodingKeepsBadInputWhole) {
    struct Case {
        const char* encoded;
        const char* plain;
    };
    const Case cases[] = {
        {"%41%42+c", "AB c"}, {"%4", "%4"},         {"a%", "a%"},
        {"%00", "%00"},       {"%41%00", "%41%00"}, {"%e2%82%ac", "\xe2\x82\xac"},
        {"%4g", "\x04"},  // the hexadecimal reader stops at 'g'
        {"%x1", "\x01"},  // and skips 'x'
        {"%zz", "%zz"},   // reads as 0
        {"++", "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_STREQ(Url::formDecode(c.encoded).c_str(), c.plain);
    }
    EXPECT_STREQ(Url::formDecode(nullptr).c_str(), "");
}

}  // namespace
