// The reader of challenge and credentials values: schemes and parameters of
// Digest, NTLM, Kerberos and Authentication-Info values, quoting, and the
// values it refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sip/auth/SIPAuthParams.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the parameters in the order the parser reports them, so comparing with a table row also
// checks order and count. Values are copied with their explicit length, so a zero byte inside one
// would not cut it short.
Pairs pairsOf(const SIPAuthParams& params) {
    Pairs out;
    for (int i = 0; i < params.count(); ++i) {
        out.emplace_back(params.nameAt(i).c_str(),
                         std::string(params.valueAt(i).c_str(), params.valueAt(i).length()));
    }
    return out;
}

TEST(SIPAuthParams, ReadsSchemesAndParameters) {
    struct Case {
        const char* label;
        const char* text;
        const char* scheme;
        Pairs pairs;
    } cases[] = {
        {"rfc3261 digest",
         "Digest realm=\"atlanta.com\", domain=\"sip:ss1.carrier.com\", qop=\"auth\", "
         "nonce=\"f84f1cec41e6cbe5aea9c8e88d359\", opaque=\"\", stale=FALSE, algorithm=MD5",
         "Digest",
         {{"realm", "atlanta.com"},
          {"domain", "sip:ss1.carrier.com"},
          {"qop", "auth"},
          {"nonce", "f84f1cec41e6cbe5aea9c8e88d359"},
          {"opaque", ""},
          {"stale", "FALSE"},
          {"algorithm", "MD5"}}},
        {"compact, blanks around =",
         "Digest realm = \"r\",nonce=n1 ,qop=\"auth,auth-int\"",
         "Digest",
         {{"realm", "r"}, {"nonce", "n1"}, {"qop", "auth,auth-int"}}},
        {"ntlm first leg",
         "NTLM realm=\"SIP Communications Service\", targetname=\"sip/srv\", version=4",
         "NTLM",
         {{"realm", "SIP Communications Service"}, {"targetname", "sip/srv"}, {"version", "4"}}},
        {"kerberos with base64",
         "Kerberos gssapi-data=\"YII+/w==\", opaque=\"0A\"",
         "Kerberos",
         {{"gssapi-data", "YII+/w=="}, {"opaque", "0A"}}},
        {"authentication-info without scheme",
         "qop=auth, rspauth=\"ab\", opaque=\"\"",
         "",
         {{"qop", "auth"}, {"rspauth", "ab"}, {"opaque", ""}}},
        // A name inside a quoted value is no parameter; escapes are undone.
        {"names inside quotes",
         "Digest realm=\"a\\\"b, nonce=evil\", nonce=\"real\"",
         "Digest",
         {{"realm", "a\"b, nonce=evil"}, {"nonce", "real"}}},
        // A second challenge in the same field ends the first.
        {"second challenge",
         "Digest realm=\"a\", nonce=\"n\", NTLM realm=\"b\"",
         "Digest",
         {{"realm", "a"}, {"nonce", "n"}}},
        {"scheme alone", "Negotiate", "Negotiate", {}},
    };
    // The parser is new in each round, so no scheme or parameter can carry over from the row
    // before. The label in each message tells which row failed.
    for (const Case& c : cases) {
        SIPAuthParams params;
        EXPECT_TRUE(params.parse(UniStr(c.text))) << c.label;
        EXPECT_STREQ(params.getScheme().c_str(), c.scheme) << c.label;
        EXPECT_EQ(pairsOf(params), c.pairs) << c.label;
    }
    // Schemes and parameter names compare without regard to case, in whichever direction they
    // differ: REALM is found as "realm" and Nonce as "NONCE".
    SIPAuthParams digest(UniStr("Digest REALM=\"x\", Nonce=\"y\""));
    EXPECT_TRUE(digest.isScheme("digest"));
    EXPECT_STREQ(digest.get("realm").c_str(), "x");
    EXPECT_STREQ(digest.get("NONCE").c_str(), "y");
    // get() returns an empty string for a missing parameter, the same as for one written opaque=""
    // in the table above. has() is what tells the two apart.
    EXPECT_TRUE(digest.get("opaque").isEmpty());
    EXPECT_FALSE(digest.has("opaque"));
}

TEST(SIPAuthParams, RefusesMalformedAndOversizedValues) {
    const std::string many = [] {
        std::string text = "Digest ";
        // The loop includes the limit itself and so writes one parameter too many: a limit of 10
        // would give p0 to p10, eleven in all. The names differ, so the refusal cannot come from
        // the rule against repeated names.
        for (int i = 0; i <= SIPAuthParams::kMaxParameters; ++i) {
            text += "p" + std::to_string(i) + "=v, ";
        }
        return text;
    }();
    // The quoted value alone already has the maximum text length; the scheme, name and quotes
    // around it push the whole text over.
    const std::string longText =
        "Digest realm=\"" + std::string(SIPAuthParams::kMaxTextLength, 'a') + "\"";
    // One character over the limit for names, in a text that is otherwise well formed.
    const std::string longName =
        "Digest " + std::string(SIPAuthParams::kMaxNameLength + 1, 'n') + "=1";
    const std::string cases[] = {
        "",
        "   ",
        "Digest realm",                  // no "="
        "Digest realm=",                 // no value
        "Digest realm=\"open",           // unterminated quote
        "Digest realm=\"a\"x, nonce=1",  // garbage after a quoted value
        "Digest realm=a, REALM=b",       // repeated name
        "Digest,realm=a",                // scheme glued to a parameter
        "Dig(est realm=a",               // not a token
        many,
        longText,
        longName,
    };
    for (const std::string& text : cases) {
        SIPAuthParams params;
        // The failure message is cut to 60 characters because some of these inputs are long by
        // design.
        EXPECT_FALSE(params.parse(UniStr(text.c_str(), static_cast<int>(text.size()))))
            << text.substr(0, 60);
        EXPECT_FALSE(params.isValid());
        // Even after refusing the overlong list the parser must not hold more parameters than its
        // limit.
        EXPECT_LE(params.count(), SIPAuthParams::kMaxParameters);
    }
}

}  // namespace
