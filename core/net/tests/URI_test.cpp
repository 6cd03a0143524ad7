#include <gtest/gtest.h>

#include <string>

#include "net/uri/URI.h"

namespace {

std::string str(const UniStrAbstract& s) {
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

TEST(URI, ParsesLenientlyIntoSevenFields) {
    struct Case {
        const char* text;
        const char* defaultScheme;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
        const char* parameters;
        const char* headers;
        const char* printed;  // toString(false)
    } cases[] = {
        {"sip:alice@host:5070;transport=tcp?subject=x", "sip", "sip", "alice", "", "host", "5070",
         "transport=tcp", "subject=x", "sip:alice@host:5070;transport=tcp?subject=x"},
        {"alice@host", "sip", "sip", "alice", "", "host", "", "", "", "sip:alice@host"},
        {"callto:alice@host", "sip:", "sip", "alice", "", "host", "", "", "", "sip:alice@host"},
        {"CallTo:alice@host", "h323", "h323", "alice", "", "host", "", "", "", "h323:alice@host"},
        // the first and last characters go, whatever the last one is
        {"<sip:bob@host>;tag=1", "sip", "sip", "bob", "", "host>", "", "tag=", "",
         "sip:bob@host>;tag="},
        {"<sip:bob@host>", "sip", "sip", "bob", "", "host", "", "", "", "sip:bob@host"},
        {"sips:bob:secret@Host.Example", "sip", "sips", "bob", "secret", "Host.Example", "", "", "",
         "sips:bob:secret@Host.Example"},
        {"SIP:Bob@host", "sip", "SIP", "Bob", "", "host", "", "", "", "SIP:Bob@host"},
        {"sip:alice smith@host", "sip", "sip", "alice%20smith", "", "host", "", "", "",
         "sip:alice%20smith@host"},
        {"sip:100%@host", "sip", "sip", "100%25", "", "host", "", "", "", "sip:100%25@host"},
        // an empty user before the first '@': the rest is the host and prints
        // back as it came
        {"sip:@@@abc@host", "sip", "sip", "", "", "@@abc@host", "", "", "", "sip:@@@abc@host"},
        {"sip:@host", "sip", "sip", "", "", "host", "", "", "", "sip:host"},
        {"sip:a%41b@host", "sip", "sip", "a%41b", "", "host", "", "", "", "sip:a%41b@host"},
        {"sip:host;lr?x=1", "sip", "sip", "", "", "host", "", "lr", "x=1", "sip:host;lr?x=1"},
        {"sip:host:5060", "sip", "sip", "", "", "host", "5060", "", "", "sip:host:5060"},
        // ";" and "?" before the "@" belong to the user
        {"sip:a;b?c@host;p=1?h=a@b", "sip", "sip", "a;b?c", "", "host", "", "p=1", "h=a@b",
         "sip:a;b?c@host;p=1?h=a@b"},
        // an IPv6 host is split at its colons
        {"sip:[::1]:5060", "sip", "sip", "", "", "[", "1]", "", "", "sip:[:1]"},
        {"", "sip", "sip", "", "", "", "", "", "", "sip:"},
        {"h323:gw@10.0.0.1:1720", "sip", "h323", "gw", "", "10.0.0.1", "1720", "", "",
         "h323:gw@10.0.0.1:1720"},
        {"sip:a:b:c@h:1:2", "sip", "sip", "a", "b", "h", "1", "", "", "sip:a:b@h:1"},
    };
    for (const Case& c : cases) {
        const URI uri(c.text, c.defaultScheme);
        EXPECT_EQ(str(uri.getScheme()), c.scheme) << c.text;
        EXPECT_EQ(str(uri.getUser()), c.user) << c.text;
        EXPECT_EQ(str(uri.getPassword()), c.password) << c.text;
        EXPECT_EQ(str(uri.getHost()), c.host) << c.text;
        EXPECT_EQ(str(uri.getPort()), c.port) << c.text;
        EXPECT_EQ(str(uri.getParameters()), c.parameters) << c.text;
        EXPECT_EQ(str(uri.getHeaders()), c.headers) << c.text;
        EXPECT_EQ(str(uri.toString(false)), c.printed) << c.text;
    }
}

TEST(URI, ParseReplacesEveryFieldAndPrintsUnescapedOnRequest) {
    URI uri("sip:alice smith:p w@host:1;a?b=c", "sip");
    EXPECT_EQ(str(uri.toString(false)), "sip:alice%20smith:p%20w@host:1;a?b=c");
    EXPECT_EQ(str(uri.toString(true)), "sip:alice smith:p w@host:1;a?b=c");
    EXPECT_TRUE(uri.parse(UniStr("bob@other"), "sips"));
    EXPECT_EQ(str(uri.toString()), "sips:bob@other");

    URI wildcard;
    EXPECT_EQ(str(wildcard.toString()), ":");
    wildcard.setScheme(UniStr("*"));
    EXPECT_EQ(str(wildcard.toString()), "*");
    wildcard.setHost(UniStr("h"));
    EXPECT_EQ(str(wildcard.toString()), "*:h");

    URI passwordOnly;
    passwordOnly.setScheme(UniStr("sip"));
    passwordOnly.setHost(UniStr("h"));
    passwordOnly.setPassword(UniStr("pw"));  // printed only behind a user
    EXPECT_EQ(str(passwordOnly.toString()), "sip:h");
}

TEST(URI, EscapesEachPartWithItsOwnCharacterSet) {
    struct Case {
        const char* what;
        std::string (*apply)(const char*);
        const char* input;
        const char* stored;
    } cases[] = {
        {"user",
         [](const char* t) {
             URI u;
             u.setUser(UniStr(t));
             return str(u.getUser());
         },
         "a b#c;d?e/f&=+$,!~*'()._-", "a%20b%23c;d?e/f&=+$,!~*'()._-"},
        {"user",
         [](const char* t) {
             URI u;
             u.setUser(UniStr(t));
             return str(u.getUser());
         },
         "\xc3\xa9@:[", "%c3%a9%40%3a%5b"},
        {"user",
         [](const char* t) {
             URI u;
             u.setUser(UniStr(t));
             return str(u.getUser());
         },
         "50%", "50%25"},
        {"user",
         [](const char* t) {
             URI u;
             u.setUser(UniStr(t));
             return str(u.getUser());
         },
         "%4", "%254"},
        {"user",
         [](const char* t) {
             URI u;
             u.setUser(UniStr(t));
             return str(u.getUser());
         },
         "%zz%4a%4A", "%25zz%4a%4A"},
        {"password",
         [](const char* t) {
             URI u;
             u.setPassword(UniStr(t));
             return str(u.getPassword());
         },
         "p;w:d@x/?&=+$,", "p%3bw%3ad%40x%2f%3f&=+$,"},
        {"parameter",
         [](const char* t) {
             URI u;
             u.addParameter(t, t);
             return str(u.getParameters());
         },
         "v:[1]/x&+$ ;=?", "v:[1]/x&+$%20%3b%3d%3f=v:[1]/x&+$%20%3b%3d%3f"},
        {"header",
         [](const char* t) {
             URI u;
             u.addHeader(t, t);
             return str(u.getHeaders());
         },
         "h:[1]/?+$ &=;", "h:[1]/?+$%20%26%3d%3b=h:[1]/?+$%20%26%3d%3b"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.apply(c.input), c.stored) << c.what << ": " << c.input;
}

TEST(URI, UnescapesPercentSequences) {
    struct Case {
        const char* text;
        std::string plain;
    } cases[] = {
        {"%41%42c", "ABc"},
        {"a%20b", "a b"},
        {"%4", std::string(1, '\x04')},
        {"%", std::string(1, '\0')},
        {"%x41", std::string("\x04") + "1"},  // "x" is skipped
        {"% 41", std::string("\x04") + "1"},  // so is a blank
        {"%g1", std::string(1, '\0') + ""},   // reading stops at "g"
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(str(URI::unescape(UniStr(c.text))), c.plain) << c.text;
}

TEST(URI, FindsAddsAndRemovesWholeItems) {
    URI uri("sip:h;transport=udp;lr", "sip");
    EXPECT_TRUE(uri.hasParameter("lr"));
    EXPECT_TRUE(uri.hasParameter("transport"));
    EXPECT_FALSE(uri.hasParameter("udp"));
    EXPECT_FALSE(uri.hasParameter("trans"));
    EXPECT_EQ(str(uri.getParameter("transport")), "udp");
    EXPECT_EQ(str(uri.getParameter("lr")), "");
    EXPECT_EQ(str(uri.getParameter("absent")), "");

    struct Case {
        const char* parameters;
        const char* name;
        bool present;
        const char* value;
        const char* afterRemove;
    } cases[] = {
        {"transport=udp;lr", "transport", true, "udp", "lr"},
        {"transport=udp;lr", "lr", true, "", "transport=udp"},
        {"a=1;b=2;c=3", "b", true, "2", "a=1;c=3"},
        {"xlr=1", "lr", false, "", "xlr=1"},
        {"lrx;alr;lr=5", "lr", true, "5", "lrx;alr"},
        {"lr", "lr", true, "", ""},
        {"", "lr", false, "", ""},
        {"a b=1", "a b", false, "", "a b=1"},  // names are escaped first: "a%20b"
    };
    for (const Case& c : cases) {
        URI u;
        u.setParameters(UniStr(c.parameters));
        EXPECT_EQ(u.hasParameter(c.name), c.present) << c.parameters;
        EXPECT_EQ(str(u.getParameter(c.name)), c.value) << c.parameters;
        EXPECT_EQ(u.removeParameter(c.name), c.present) << c.parameters;
        EXPECT_EQ(str(u.getParameters()), c.afterRemove) << c.parameters;
    }

    URI add;
    add.addParameter("lr", "");
    add.addParameter("transport", "udp");
    add.addParameter("lr", "1");  // replaced, moved to the end
    EXPECT_EQ(str(add.getParameters()), "transport=udp;lr=1");
    add.addParameter("a b", "c");
    EXPECT_TRUE(add.hasParameter("a b"));
    EXPECT_EQ(str(add.getParameter("a b")), "c");
    EXPECT_EQ(str(add.getParameters()), "transport=udp;lr=1;a%20b=c");

    URI headers("sip:h?a=1&b=2", "sip");
    EXPECT_EQ(str(headers.getHeader("b")), "2");
    EXPECT_TRUE(headers.hasHeader("a"));
    headers.addHeader("c", "");
    EXPECT_EQ(str(headers.getHeaders()), "a=1&b=2&c=");
    EXPECT_TRUE(headers.removeHeader("a"));
    EXPECT_FALSE(headers.removeHeader("a"));
    EXPECT_EQ(str(headers.getHeaders()), "b=2&c=");
    headers.addHeader("b", "x y");
    EXPECT_EQ(str(headers.getHeaders()), "c=&b=x%20y");
}

TEST(URI, DefaultPortsAndSecurity) {
    struct Case {
        const char* text;
        const char* defaultScheme;
        int port;
        bool secure;
    } cases[] = {
        {"sip:bob@host", "sip", 5060, false},
        {"sip:bob@host;transport=TLS", "sip", 5061, true},
        {"sip:bob@host;transport=tcp", "sip", 5060, false},
        {"sips:bob@host", "sip", 5061, true},
        {"SIPS:bob@host", "sip", 5061, true},
        {"sip:bob@host:5070", "sip", 5070, false},
        {"sip:bob@host:0", "sip", 5060, false},
        {"h323:bob@host;service=rs", "sip", 1719, false},
        {"h323:bob@host;service=LS", "sip", 1719, false},
        {"h323:bob@host;service=cs", "sip", 1720, false},
        {"h323:bob@host", "sip", 0, false},
        {"callto:bob@host", "sip", 5060, false},
        {"callto:bob@host", "h323", 0, false},
        {"bob@host", "xmpp", 0, false},
    };
    for (const Case& c : cases) {
        const URI uri(c.text, c.defaultScheme);
        EXPECT_EQ(uri.getPortOrDefault(), c.port) << c.text;
        EXPECT_EQ(uri.isSecure(), c.secure) << c.text;
    }
    URI uri;
    uri.setPort(5062);
    EXPECT_EQ(str(uri.getPort()), "5062");
    uri.setPort(0);
    EXPECT_EQ(str(uri.getPort()), "");
}

TEST(URI, EqualityIgnoresCaseOfSchemeAndHostOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"sip:bob@Example.COM", "SIP:bob@example.com", true},
        {"sip:bob@host;transport=tcp?x=1", "sip:bob@host",
         true},  // parameters and headers not compared
        {"sip:Bob@host", "sip:bob@host", false},
        {"sip:bob:pw@host", "sip:bob:PW@host", false},
        {"sip:bob@host:5060", "sip:bob@host", false},  // port texts differ
        {"sip:bob@host", "sips:bob@host", false},
        {"sip:bob@host", "sip:bob@host2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(URI(c.a, "sip").equals(URI(c.b, "sip")), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(URI(c.b, "sip") == URI(c.a, "sip"), c.equal) << c.a << " / " << c.b;
    }
    // Hosts compare by all their bytes: one with a NUL inside equals itself
    // and not a host that only agrees up to the NUL.
    UniStr withNul;
    withNul.assign("h\0x", 3);
    URI nul("sip:a@h", "sip");
    nul.setHost(withNul);
    EXPECT_TRUE(nul.equals(nul));
    UniStr otherNul;
    otherNul.assign("H\0y", 3);
    URI other(nul);
    other.setHost(otherNul);
    EXPECT_FALSE(nul.equals(other));

    const URI original("sip:alice@host;lr", "sip");
    URI copy(original);
    EXPECT_TRUE(copy.equals(original));
    copy.setUser(UniStr("carol"));
    EXPECT_FALSE(copy.equals(original));
    EXPECT_EQ(str(original.getUser()), "alice");
}

}  // namespace
