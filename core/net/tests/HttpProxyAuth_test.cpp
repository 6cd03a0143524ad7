#include "net/auth/HttpProxyAuth.h"

#include <openssl/evp.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "NtlmTestSupport.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrList.h"
#include "net/auth/AuthChallenge.h"
#include "net/auth/HttpAuthMessage.h"

namespace {

using ntlm_test::Bytes;

const char* const kConnect =
    "CONNECT sip.example.com:5061 HTTP/1.1\r\nHOST: sip.example.com:5061\r\n\r\n";

std::string md5HexReference(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return ntlm_test::toHex(digest, length);
}

std::string reply407(const std::string& challengeLines) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\n" + challengeLines +
           "Content-Length: 0\r\n\r\n";
}

HttpAuthCredentials credentials(const char* user = "alice", const char* password = "s3cret!") {
    return HttpAuthCredentials{user, password, "WORKSTATION"};
}

// The members of a Digest line, in order, with quotes and escapes resolved.
std::vector<std::pair<std::string, std::string>> digestMembers(const std::string& line) {
    std::vector<std::pair<std::string, std::string>> members;
    const std::string prefix = "Proxy-Authorization: Digest ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    size_t i = prefix.size();
    while (i < line.size() && line[i] != '\r') {
        const size_t eq = line.find('=', i);
        std::string name = line.substr(i, eq - i);
        std::string value;
        i = eq + 1;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\') ++i;
                value.push_back(line[i]);
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ',' && line[i] != '\r') value.push_back(line[i++]);
        }
        members.emplace_back(name, value);
        if (line.compare(i, 2, ", ") == 0) i += 2;
    }
    EXPECT_EQ(line.substr(i), "\r\n");
    return members;
}

}  // namespace

TEST(DigestResponse, Rfc2617Example) {
    EXPECT_STREQ(
        computeDigestResponse(UniStr("Mufasa"), UniStr("testrealm@host.com"),
                              UniStr("Circle Of Life"), UniStr("GET"), UniStr("/dir/index.html"),
                              UniStr("dcd98b7102dd2f0e8b11d0f600bfb0c093"), UniStr("00000001"),
                              UniStr("0a4f113b"), UniStr("auth"))
            .c_str(),
        "6629fae49393a05397450978507c4ef1");
}

TEST(AuthChallenge, SchemeParametersAndLookupTable) {
    const AuthChallenge c(
        "  Digest realm=\"my realm\", nonce=abc123,qop=\"auth,auth-int\", Stale=false  ");
    EXPECT_STREQ(c.getScheme().c_str(), "Digest");
    EXPECT_STREQ(c.getParameters().c_str(),
                 "realm=\"my realm\", nonce=abc123,qop=\"auth,auth-int\", Stale=false");
    const struct {
        const char* name;
        bool present;
        const char* value;
    } cases[] = {
        {"realm", true, "my realm"},     // quoted, blank kept
        {"nonce", true, "abc123"},       // unquoted, ends at the comma
        {"qop", true, "auth,auth-int"},  // found after a comma
        {"stale", true, "false"},        // without regard to case
        {"opaque", false, ""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.hasParameter(k.name), k.present) << k.name;
        EXPECT_STREQ(c.getParameter(k.name).c_str(), k.value) << k.name;
        EXPECT_STREQ(c.getParameter(UniStr(k.name)).c_str(), k.value) << k.name;
    }
    const AuthChallenge bare("NTLM");
    EXPECT_STREQ(bare.getScheme().c_str(), "NTLM");
    EXPECT_TRUE(bare.getParameters().isEmpty());
}

TEST(HttpAuthMessage, HeaderValuesStatusCodesAndRequestParts) {
    UniStrList values;
    EXPECT_EQ(getHeaderValues(UniStr("HTTP/1.1 407 X\r\nproxy-authenticate:  Basic realm=x \r\n"
                                     "Proxy-Authenticate: NTLM\n\r\n"),
                              "Proxy-Authenticate", values),
              0);
    ASSERT_EQ(values.size(), 2);
    EXPECT_STREQ(values.get(0).c_str(), "Basic realm=x");
    EXPECT_STREQ(values.get(1).c_str(), "NTLM");
    UniStrList unterminated;
    EXPECT_EQ(getHeaderValues(UniStr("HTTP/1.1 407 X\r\nProxy-Authenticate: Basic"),
                              "Proxy-Authenticate", unterminated),
              -1);

    const struct {
        const char* reply;
        int code;
    } codes[] = {{"HTTP/1.1 407 Proxy Authentication Required\r\n", 407},
                 {"HTTP/1.0 200 Connection established\r\n\r\n", 200},
                 {"HTTP/1.1 407\r\nProxy-Authenticate: Basic x\r\n\r\n", -1},
                 {"HTTP/1.1", -1},
                 {"", -1}};
    for (const auto& k : codes) {
        EXPECT_EQ(getResponseCodeFromMessage(UniStr(k.reply)), k.code) << k.reply;
    }
    EXPECT_STREQ(getRequestMethod(UniStr(kConnect)).c_str(), "CONNECT");
    EXPECT_STREQ(getRequestUri(UniStr(kConnect)).c_str(), "sip.example.com:5061");
    EXPECT_TRUE(getRequestUri(UniStr("CONNECT")).isEmpty());
}

TEST(HandleChallenge, StatusAndReasonTable) {
    const std::string digest =
        "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n";
    const std::string basicRequest =
        "CONNECT a:1 HTTP/1.1\r\nHOST: a:1\r\nProxy-Authorization: Basic YTpi\r\n\r\n";
    const std::string digestRequest =
        "CONNECT a:1 HTTP/1.1\r\nHOST: a:1\r\nProxy-Authorization: Digest response=\"x\"\r\n\r\n";
    const struct {
        std::string request;
        std::string reply;
        HttpAuthCredentials who;
        int status;
        int reason;
    } cases[] = {
        {kConnect, "HTTP/1.1 200 Connection established\r\n\r\n", credentials(), 1, 0},
        {kConnect, "HTTP/1.1 100 Continue\r\n\r\n", credentials(), 4, 0},
        {kConnect, "HTTP/1.1 401 Unauthorized\r\n\r\n", credentials(), 2, 8},
        {kConnect, "HTTP/1.1 403 Forbidden\r\n\r\n", credentials(), 2, 9},
        {kConnect, "garbage", credentials(), 2, 10},
        {kConnect, "HTTP/1.1 407\r\n" + digest + "\r\n", credentials(), 2, 10},
        {basicRequest, reply407("Proxy-Authenticate: Basic realm=x\r\n"), credentials(), 2, 2},
        {digestRequest, reply407(digest), credentials(), 2, 2},
        {kConnect, reply407("Proxy-Authenticate: Negotiate\r\n"), credentials(), 2, 1},
        {kConnect, reply407(""), credentials(), 2, 4},
        {kConnect, "HTTP/1.1 407 X\r\nProxy-Authenticate: Basic realm=x", credentials(), 2, 5},
        {kConnect, reply407("Proxy-Authenticate: Basic realm=x\r\n"), credentials("", "p"), 2, 7},
        {kConnect, reply407(digest), credentials("u", ""), 2, 7},
        {kConnect, reply407("Proxy-Authenticate: Digest realm=r, qop=auth\r\n"), credentials(), 2,
         5},
        {kConnect, reply407("Proxy-Authenticate: Digest nonce=n, qop=auth\r\n"), credentials(), 2,
         5},
        {kConnect,
         reply407("Proxy-Authenticate: Digest realm=r, nonce=n, qop=auth, algorithm=SHA-256\r\n"),
         credentials(), 2, 3},
        {kConnect,
         reply407("Proxy-Authenticate: Digest realm=r, nonce=n, qop=\"auth-int,auth\"\r\n"),
         credentials(), 3, 0},
        {kConnect,
         reply407("Proxy-Authenticate: Digest realm=r, nonce=n, qop=\"auth-int, auth\"\r\n"),
         credentials(), 2, 6},
        {kConnect, reply407("Proxy-Authenticate: Digest realm=r, nonce=n, qop=auth-int\r\n"),
         credentials(), 2, 6},
        {kConnect, reply407("Proxy-Authenticate: Digest realm=r, nonce=n\r\n"), credentials(), 2,
         6},
        {kConnect, reply407("Proxy-Authenticate: Basic realm=x\r\n"), credentials(), 3, 0},
    };
    for (const auto& k : cases) {
        int reason = -1;
        UniStr line("untouched");
        const int status = handleChallenge(k.who, UniStr(k.request.c_str()),
                                           UniStr(k.reply.c_str()), &reason, line, nullptr);
        EXPECT_EQ(status, k.status) << k.reply;
        EXPECT_EQ(reason, k.reason) << k.reply;
        if (status == 3) {
            EXPECT_TRUE(line.startsWith("Proxy-Authorization: ")) << k.reply;
        }
    }
}

TEST(HandleChallenge, PrefersDigestAndWritesAVerifiableLine) {
    for (bool withOpaque : {false, true}) {
        const std::string challenge =
            std::string("Proxy-Authenticate: Digest realm=\"proxy realm\", nonce=\"abc, def\"") +
            (withOpaque ? ", opaque=\"op-1\"" : "") + ", qop=\"auth\"\r\n";
        const std::string reply = reply407(
            "Proxy-Authenticate: Basic realm=\"x\"\r\n"
            "Proxy-Authenticate: NTLM\r\n" +
            challenge);
        // A user with a quote and a backslash must stay inside its quotes.
        const HttpAuthCredentials who{"dom\\a\"lice", "pa ss", "WS"};
        int reason = -1;
        UniStr line;
        ASSERT_EQ(
            handleChallenge(who, UniStr(kConnect), UniStr(reply.c_str()), &reason, line, nullptr),
            HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS);
        const auto members = digestMembers(line.c_str());
        std::vector<std::string> names;
        std::map<std::string, std::string> values;
        for (const auto& [name, value] : members) {
            names.push_back(name);
            values[name] = value;
        }
        std::vector<std::string> expected{"response",  "nc",  "username", "realm", "nonce",
                                          "algorithm", "qop", "cnonce",   "uri"};
        if (withOpaque) expected.insert(expected.begin() + 6, "opaque");
        EXPECT_EQ(names, expected);
        EXPECT_EQ(values["username"], "dom\\a\"lice");
        EXPECT_EQ(values["realm"], "proxy realm");
        EXPECT_EQ(values["nonce"], "abc, def");
        EXPECT_EQ(values["algorithm"], "MD5");
        EXPECT_EQ(values["nc"], "00000001");
        EXPECT_EQ(values["uri"], "sip.example.com:5061");
        if (withOpaque) {
            EXPECT_EQ(values["opaque"], "op-1");
        }
        ASSERT_EQ(values["cnonce"].size(), 16u);
        EXPECT_EQ(values["cnonce"].find_first_not_of("0123456789abcdef"), std::string::npos);
        const std::string ha1 = md5HexReference("dom\\a\"lice:proxy realm:pa ss");
        const std::string ha2 = md5HexReference("CONNECT:sip.example.com:5061");
        EXPECT_EQ(values["response"],
                  md5HexReference(ha1 + ":abc, def:00000001:" + values["cnonce"] + ":auth:" + ha2));
    }
}

TEST(HandleChallenge, BasicLineCarriesTheUserUnchanged) {
    int reason = -1;
    UniStr line;
    const HttpAuthCredentials who{"CORP\\bob", "pw:1", "WS"};
    ASSERT_EQ(handleChallenge(who, UniStr(kConnect),
                              UniStr(reply407("Proxy-Authenticate: Basic realm=\"x\"\r\n").c_str()),
                              &reason, line, nullptr),
              3);
    EXPECT_STREQ(line.c_str(), "Proxy-Authorization: Basic Q09SUFxib2I6cHc6MQ==\r\n");
}

TEST(HandleChallenge, NtlmNegotiateThenAuthenticateThenRefusal) {
    const HttpAuthCredentials who{"CORP\\bob", "Password", "WS"};
    int reason = -1;
    UniStr line;
    ASSERT_EQ(handleChallenge(who, UniStr(kConnect),
                              UniStr(reply407("Proxy-Authenticate: Negotiate\r\n"
                                              "Proxy-Authenticate: NTLM\r\n")
                                         .c_str()),
                              &reason, line, nullptr),
              3);
    ASSERT_TRUE(line.startsWith("Proxy-Authorization: NTLM "));
    const Bytes negotiate = ntlm_test::unbase64(UniStr(line.c_str() + 26, line.length() - 28));
    ASSERT_GE(negotiate.size(), 32u);
    EXPECT_EQ(std::string(negotiate.begin(), negotiate.begin() + 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(ntlm_test::getU32(negotiate, 8), 1u);

    const std::string request2 =
        std::string("CONNECT sip.example.com:5061 HTTP/1.1\r\n") + line.c_str() + "\r\n";
    const Bytes serverChallenge{1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes targetInfo = ntlm_test::avPair(2, ntlm_test::unicode("CORP"));
    Bytes info = targetInfo;
    const Bytes eol = ntlm_test::avPair(0, {});
    info.insert(info.end(), eol.begin(), eol.end());
    const std::string challenge =
        ntlm_test::base64(ntlm_test::challengeMessage(serverChallenge, info)).c_str();
    ASSERT_EQ(
        handleChallenge(who, UniStr(request2.c_str()),
                        UniStr(reply407("Proxy-Authenticate: NTLM " + challenge + "\r\n").c_str()),
                        &reason, line, nullptr),
        3);
    const Bytes authenticate = ntlm_test::unbase64(UniStr(line.c_str() + 26, line.length() - 28));
    ASSERT_GE(authenticate.size(), 64u);
    EXPECT_EQ(ntlm_test::getU32(authenticate, 8), 3u);
    // NTLMv2: the NT response is longer than the 24 bytes of NTLMv1.
    EXPECT_GT(ntlm_test::getU16(authenticate, 20), 24u);

    const std::string request3 =
        std::string("CONNECT sip.example.com:5061 HTTP/1.1\r\n") + line.c_str() + "\r\n";
    EXPECT_EQ(handleChallenge(who, UniStr(request3.c_str()),
                              UniStr(reply407("Proxy-Authenticate: NTLM\r\n").c_str()), &reason,
                              line, nullptr),
              2);
    EXPECT_EQ(reason, HTTP_AUTH_FAILURE_REASON_INVALID_CREDENTIALS);

    // A challenge without target information would need NTLMv1: refused.
    const std::string v1 =
        ntlm_test::base64(ntlm_test::challengeMessage(serverChallenge, {}, false)).c_str();
    EXPECT_EQ(handleChallenge(who, UniStr(request2.c_str()),
                              UniStr(reply407("Proxy-Authenticate: NTLM " + v1 + "\r\n").c_str()),
                              &reason, line, nullptr),
              2);
    EXPECT_EQ(reason, HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_ALGORITHM);
}

TEST(HandleChallenge, LogsNoCredentials) {
    LogCapture capture({"dedizezuvozav.HttpAuth"});
    const HttpAuthCredentials who{"alice", "TopSecretPw", "WS"};
    int reason = -1;
    UniStr basic;
    UniStr digest;
    handleChallenge(who, UniStr(kConnect),
                    UniStr(reply407("Proxy-Authenticate: Basic realm=x\r\n").c_str()), &reason,
                    basic, nullptr);
    handleChallenge(
        who, UniStr(kConnect),
        UniStr(reply407("Proxy-Authenticate: Digest realm=r, nonce=n, qop=auth\r\n").c_str()),
        &reason, digest, nullptr);
    // A request that carries the line, answered again with 407.
    const std::string sent = std::string("CONNECT a:1 HTTP/1.1\r\n") + basic.c_str() + "\r\n";
    handleChallenge(who, UniStr(sent.c_str()),
                    UniStr(reply407("Proxy-Authenticate: Basic realm=x\r\n").c_str()), &reason,
                    basic, nullptr);
    const std::string log = capture.text();
    EXPECT_NE(log.find("Proxy-Authorization: Basic ***"), std::string::npos) << log;
    EXPECT_NE(log.find("proxyAuthHeader Proxy-Authorization: Digest"), std::string::npos) << log;
    EXPECT_EQ(log.find("TopSecretPw"), std::string::npos);
    EXPECT_EQ(log.find("YWxpY2U6VG9wU2VjcmV0UHc="), std::string::npos) << log;  // Base64
    const std::string response = digestMembers(digest.c_str()).at(0).second;
    EXPECT_EQ(log.find(response), std::string::npos);
    EXPECT_STREQ(HttpAuthCredentials(who).toString().c_str(), "HttpAuth uLen 5, pLen 11, host:WS");
}

TEST(HttpAuthNames, StatusAndReasonNames) {
    EXPECT_STREQ(httpAuthStatusName(3), "HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS");
    EXPECT_STREQ(httpAuthStatusName(5), "ERROR");
    EXPECT_STREQ(httpAuthFailureReasonName(0), "HTTP_AUTH_FAILURE_REASON_NONE");
    EXPECT_STREQ(httpAuthFailureReasonName(11), "HTTP_AUTH_FAILURE_REASON_UNKNOWN");
    EXPECT_STREQ(httpAuthFailureReasonName(12), "ERROR");
    EXPECT_STREQ(httpAuthFailureReasonName(-1), "ERROR");
}
