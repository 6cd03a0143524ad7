#include <gtest/gtest.h>

#include <string>

#include "HttpTestServer.h"
#include "base/stream/ReaderMem.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpGet.h"
#include "net/http/HttpGetListener.h"
#include "net/http/StringPart.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthCertificateChecker.h"
#include "net/tls/AuthSSPI.h"
#include "testsupport/OpensslTool.h"

namespace {

using openssl_tool::loadPem;

class FixedChecker : public AuthCertificateChecker {
public:
    explicit FixedChecker(bool accept) : accept_(accept) {}
    bool isChecking() override { return true; }
    bool checkCertificate(AuthCertificate*) override { return accept_; }

private:
    bool accept_;
};

class CountingListener : public HttpGetListener {
public:
    bool onData(HttpGet*, const char* data, int length) override {
        body.append(data, static_cast<size_t>(length));
        return true;
    }
    std::string body;
};

// An HTTPS server whose certificate, issued by a test CA, names "localhost"
// only: reached as 127.0.0.1 its name does not match.
class HttpClientTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new openssl_tool::TestPki();
        if (!pki_->make()) return;
        pki_->folder().write("local.ext",
                             "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
        int rc1 = -1, rc2 = -1;
        openssl_tool::run(
            "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj /CN=localhost -keyout " +
                pki_->path("local.key") + " -out " + pki_->path("local.csr"),
            &rc1);
        openssl_tool::run("x509 -req -days 2 -in " + pki_->path("local.csr") + " -CA " +
                              pki_->path("ca.pem") + " -CAkey " + pki_->path("ca.key") +
                              " -CAcreateserial -extfile " + pki_->path("local.ext") + " -out " +
                              pki_->path("local.pem"),
                          &rc2);
        if (rc1 != 0 || rc2 != 0) return;
        server_ = new HttpTestServer();
        ready_ = server_->start(pki_->path("local.pem"), pki_->path("local.key"));
        ca_ = loadPem(pki_->path("ca.pem"));
        // A CA of another test PKI: trusted by nothing here.
        otherPki_ = new openssl_tool::TestPki();
        if (otherPki_->make()) otherCa_ = loadPem(otherPki_->path("ca.pem"));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete pki_;
        delete otherPki_;
        if (ca_ != nullptr) ca_->release();
        if (otherCa_ != nullptr) otherCa_->release();
        server_ = nullptr;
        pki_ = nullptr;
        otherPki_ = nullptr;
        ca_ = nullptr;
        otherCa_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "test PKI or python3 TLS server not available";
        ASSERT_TRUE(ca_->isValid());
    }

    static std::string httpsUrl(const char* host, const std::string& path) {
        return server_->url(path, "https", host);
    }

    static openssl_tool::TestPki* pki_;
    static openssl_tool::TestPki* otherPki_;
    static HttpTestServer* server_;
    static AuthCertificate* ca_;
    static AuthCertificate* otherCa_;
    static bool ready_;
};

openssl_tool::TestPki* HttpClientTls::pki_ = nullptr;
openssl_tool::TestPki* HttpClientTls::otherPki_ = nullptr;
HttpTestServer* HttpClientTls::server_ = nullptr;
AuthCertificate* HttpClientTls::ca_ = nullptr;
AuthCertificate* HttpClientTls::otherCa_ = nullptr;
bool HttpClientTls::ready_ = false;

enum Checker { NO_CHECKER, ACCEPTING, REFUSING };

struct TlsCase {
    const char* name;
    const char* host;
    bool trustCa;
    int verifyMode;
    Checker checker;
    const char* failure;  // text in the error description; null for success
};

const TlsCase kTlsCases[] = {
    {"trusted chain and name", "localhost", true, AuthSSPI::VERIFY_STANDARD, NO_CHECKER, nullptr},
    {"name not in the certificate", "127.0.0.1", true, AuthSSPI::VERIFY_STANDARD, NO_CHECKER,
     "(AuthSSPI: Generic certificate check failure)"},
    {"untrusted chain", "localhost", false, AuthSSPI::VERIFY_STANDARD, NO_CHECKER,
     "(AuthSSPI: Generic certificate check failure)"},
    // The verify mode never switches the check off: with another mode a
    // checker must approve as well.
    {"mode 0 without a checker", "localhost", true, 0, NO_CHECKER,
     "(AuthSSPI: The incoming server certificate is not the expected one)"},
    {"mode 0 with an accepting checker", "localhost", true, 0, ACCEPTING, nullptr},
    {"accepting checker cannot rescue a wrong name", "127.0.0.1", true, 0, ACCEPTING,
     "(AuthSSPI: Generic certificate check failure)"},
    {"refusing checker", "localhost", true, AuthSSPI::VERIFY_STANDARD, REFUSING,
     "(AuthSSPI: Generic auth error)"},
};

AuthCertificateChecker* newChecker(Checker kind) {
    return kind == NO_CHECKER ? nullptr : new FixedChecker(kind == ACCEPTING);
}

TEST_F(HttpClientTls, HttpActionVerifiesServer) {
    for (const TlsCase& c : kTlsCases) {
        SCOPED_TRACE(c.name);
        UrlList urls;
        urls.addText(httpsUrl(c.host, "/ok").c_str());
        HttpAction action(urls);
        action.setTlsVerifyMode(c.verifyMode);
        if (c.trustCa) action.addTrustedCertificate(ca_);
        Owned<AuthCertificateChecker> checker(newChecker(c.checker));
        action.setCertificateChecker(checker.get());
        HttpResponse* response = action.execute(5000);
        if (c.failure == nullptr) {
            EXPECT_FALSE(response->isError()) << response->toString(true).c_str();
            EXPECT_EQ(response->getValue("answer"), "42");
        } else {
            EXPECT_TRUE(response->isError());
            const std::string description = response->getValue("errorDescription").c_str();
            EXPECT_EQ(description.find("Cannot connect to server ErrNo="), 0u) << description;
            EXPECT_NE(description.find(c.failure), std::string::npos) << description;
        }
    }
}

// One trust anchor in place of every root, and the name the certificate must
// carry when the URL holds an address: the CA or the server's own
// certificate anchors the chain; another CA does not, even with the right CA
// added as a root beside it; the name is the given one, not the URL's host.
TEST_F(HttpClientTls, TrustAnchorAndPeerName) {
    ASSERT_NE(otherCa_, nullptr);
    Owned<AuthCertificate> leaf(loadPem(pki_->path("local.pem")));
    struct AnchorCase {
        const char* name;
        AuthCertificate* anchor;
        bool alsoTrustCa;
        const char* peerName;
        bool ok;
    };
    const AnchorCase cases[] = {
        {"CA anchor, address named localhost", ca_, false, "localhost", true},
        {"own certificate as anchor", leaf.get(), false, "localhost", true},
        {"another CA as anchor", otherCa_, false, "localhost", false},
        {"another CA as anchor, the right CA added as a root", otherCa_, true, "localhost", false},
        {"CA anchor, a name the certificate lacks", ca_, false, "tcs.example", false},
        {"CA anchor, the address itself", ca_, false, "", false},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        UrlList urls;
        urls.addText(httpsUrl("127.0.0.1", "/ok").c_str());
        HttpAction action(urls);
        action.setTlsVerifyMode(AuthSSPI::VERIFY_STANDARD);
        if (c.alsoTrustCa) action.addTrustedCertificate(ca_);
        action.setTrustAnchor(c.anchor);
        action.setPeerName(UniStr(c.peerName));
        HttpResponse* response = action.execute(5000);
        EXPECT_EQ(!response->isError(), c.ok) << response->toString(true).c_str();
        if (!c.ok) {
            EXPECT_NE(response->getValue("errorDescription").indexOf("certificate check"), -1)
                << response->getValue("errorDescription").c_str();
        }
    }
}

TEST_F(HttpClientTls, HttpActionPostsOverTls) {
    UrlList urls;
    urls.addText(httpsUrl("localhost", "/upload").c_str());
    HttpAction action(urls);
    action.setTlsVerifyMode(AuthSSPI::VERIFY_STANDARD);
    action.addTrustedCertificate(ca_);
    std::string payload(40000, 'p');
    Owned<StringPart> part(new StringPart(UniStr(payload.c_str()), "text/plain"));
    action.setBody(part.get());
    HttpResponse* response = action.execute(5000);
    ASSERT_FALSE(response->isError()) << response->toString(true).c_str();
    EXPECT_EQ(server_->lastBody(), payload);
}

TEST_F(HttpClientTls, HttpGetVerifiesServer) {
    for (const TlsCase& c : kTlsCases) {
        SCOPED_TRACE(c.name);
        Owned<CountingListener> listener(new CountingListener());
        HttpGet get(Url(httpsUrl(c.host, "/file?size=70000").c_str()), listener.get());
        get.setTlsVerifyMode(c.verifyMode);
        if (c.trustCa) get.addTrustedCertificate(ca_);
        Owned<AuthCertificateChecker> checker(newChecker(c.checker));
        get.setCertificateChecker(checker.get());
        const int result = get.download(5000, nullptr);
        if (c.failure == nullptr) {
            EXPECT_EQ(result, 70000);
            EXPECT_EQ(listener->body.size(), 70000u);
        } else {
            EXPECT_EQ(result, HttpGet::RESULT_CONNECT_FAILED);
            EXPECT_TRUE(listener->body.empty());
        }
    }
}

}  // namespace
