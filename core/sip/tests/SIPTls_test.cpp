// TLS identity and RFC 5922 checks with certificates made by openssl at test
// time: which SIP domains a certificate proves under each option bit, and
// whether a real TLS connection (openssl s_server / s_client as the peer on
// 127.0.0.1) is kept or closed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthSSPI.h"
#include "sip/transport/SIPRFC2616Connection.h"
#include "sip/transport/SIPStreamListener.h"
#include "sip/transport/SIPTlsIdentity.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"

namespace {

using Domains = std::vector<std::string>;

// A CA and four certificates it issued (EC P-256), plus one self-signed.
//   uri:   SAN URI sip:example.com, sips:secure.example.com,
//          sip:alice@users.example.com, DNS dns.example.com; CN cn.example.com
//   dns:   SAN DNS example.com, alt.example.com only; CN cn.example.com
//   cn:    no subjectAltName; CN example.com
//   wrong: SAN URI sip:other.org; CN other.org
//   self:  like uri, but self-signed (no chain to the CA)
class TlsPki {
public:
    // Returns true only if each openssl run succeeded. The CA comes first because issue() signs
    // with ca.pem and ca.key, and the "ok &&" chain stops at the first failure, so later steps do
    // not run against files that were not written.
    bool make() {
        if (!folder_.valid()) return false;
        // CA:TRUE and keyCertSign mark ca.pem as a certificate that may sign others, which chain
        // verification requires of an issuer. -nodes leaves the key unencrypted, so openssl does
        // not stop to ask for a pass phrase.
        bool ok =
            run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                "-subj /CN=SipTestCA -addext basicConstraints=critical,CA:TRUE "
                "-addext keyUsage=critical,keyCertSign -keyout " +
                path("ca.key") + " -out " + path("ca.pem"));
        // The order of the URI entries is part of the fixture: the domain test compares a whole
        // vector in this order, and the log test expects the sips: entry as URI[1] and the one
        // with a user as URI[2]. Adding or moving an entry here changes both.
        ok = ok && issue("uri", "cn.example.com",
                         "URI:sip:example.com,URI:sips:secure.example.com,"
                         "URI:sip:alice@users.example.com,DNS:dns.example.com");
        ok = ok && issue("dns", "cn.example.com", "DNS:example.com,DNS:alt.example.com");
        ok = ok && issue("cn", "example.com", "");
        ok = ok && issue("wrong", "other.org", "URI:sip:other.org");
        // Signed with its own key and not with ca.key, so no chain leads from it to the test CA.
        // Its URI would prove example.com if it were read, which lets the accepted-client test
        // show that an unverified certificate contributes nothing.
        ok = ok && run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                       "-subj /CN=cn.example.com -addext subjectAltName=URI:sip:example.com "
                       "-keyout " +
                       path("self.key") + " -out " + path("self.pem"));
        return ok;
    }
    std::string path(const std::string& name) const { return folder_ / name; }
    // Takes the name without the .pem ending. The caller owns the returned reference and gives it
    // back with release().
    AuthCertificate* load(const std::string& name) const {
        return openssl_tool::loadPem(path(name + ".pem"));
    }

private:
    static bool run(const std::string& args) {
        // Starts at a failing value, so a run that does not set the exit status counts as a
        // failure.
        int code = -1;
        openssl_tool::run(args, &code);
        return code == 0;
    }
    // Works in three steps: write an extension file, make a key with a signing request, then sign
    // that request with the CA. The extensions travel in the file because "openssl x509 -req" does
    // not copy those of a request unless told to. An empty san writes no subjectAltName line at
    // all, which is what the "cn" certificate needs for the common name to be considered.
    bool issue(const std::string& name, const std::string& cn, const std::string& san) {
        folder_.write(name + ".ext",
                      (san.empty() ? std::string() : "subjectAltName=" + san + "\n") +
                          "basicConstraints=CA:FALSE\n");
        // The second command reads the .csr the first one writes, so the && order matters.
        // -CAcreateserial creates the CA's serial number file if there is none yet, so the first
        // certificate issued needs no separate preparation.
        return run("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
                   cn + " -keyout " + path(name + ".key") + " -out " + path(name + ".csr")) &&
               run("x509 -req -days 2 -in " + path(name + ".csr") + " -CA " + path("ca.pem") +
                   " -CAkey " + path("ca.key") + " -CAcreateserial -extfile " +
                   path(name + ".ext") + " -out " + path(name + ".pem"));
    }

    ScratchFolder folder_;
};

// Returns the domains in the order the identity lists them. Callers compare complete vectors, so
// order and duplicates count too. Because of the entry put in beforehand, a collector that merely
// appended would fail each comparison, even the one that expects no domains.
Domains domainsOf(const SIPTlsIdentity& identity, AuthCertificate* certificate) {
    UniStrList list;
    list.add(UniStr("stale"));  // emptied first
    identity.collectCertificateSipDomains(certificate, list);
    Domains domains;
    for (int i = 0; i < list.size(); ++i) domains.push_back(list.get(i).c_str());
    return domains;
}

// Discards received data and counts the disconnect reports. A test has to read the count before
// its own call of disconnect(), since it is meant to show what the identity check did to the
// connection.
class NullStreamListener : public SIPStreamListener {
public:
    void onIncomingData(SIPRFC2616Connection*, const char*, int, const DSocketAddr&) override {}
    void onStreamDisconnected(SIPRFC2616Connection*) override { ++disconnects; }
    int disconnects = 0;
};

// Shares the certificates and one endpoint certificate among the tests of the suite, because
// making keys is slow. Tests load their own certificate objects from the shared files and release
// them; they must not release own_ itself, which TearDownTestSuite() does.
class SIPTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TlsPki();
        // Keeps the result instead of asserting here; SetUp() turns it into a failure of each test
        // that depends on it.
        made_ = pki_->make();
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
        uniReleaseAndClear(own_);
    }
    // Our self-signed certificate, made once (an RSA key takes a while under
    // the sanitizers) and handed to each case's identity as the endpoint's.
    static AuthCertificate* own() {
        if (own_ == nullptr) {
            // The maker is gone when this block ends, yet own_ stays usable: serverCertificate()
            // hands out a reference that belongs to the caller. The URI has 20 characters, below
            // the limit of 60, so buildCertificateSipUri() returns it as given.
            SIPTlsIdentity maker;
            own_ = maker.serverCertificate(
                nullptr, SIPTlsIdentity::buildCertificateSipUri(false, UniStr("127.0.0.1"),
                                                                UniStr("sips:alice@127.0.0.1")));
        }
        return own_;
    }
    // A fatal failure in SetUp() makes googletest skip the test body, so no test goes on to load
    // certificate files that were not made.
    void SetUp() override { ASSERT_TRUE(made_) << "openssl could not make the test certificates"; }

    static TlsPki* pki_;
    static bool made_;
    static AuthCertificate* own_;
};

TlsPki* SIPTlsTest::pki_ = nullptr;
AuthCertificate* SIPTlsTest::own_ = nullptr;
bool SIPTlsTest::made_ = false;

TEST_F(SIPTlsTest, SipDomainsOfACertificateFollowTheOptionBits) {
    constexpr unsigned kAll = SIPTlsIdentity::kDefaultOptions;
    // Clears one bit from the defaults, so a difference from the kAll result can come from that
    // bit alone. kNoCn does the same for the common name.
    constexpr unsigned kNoSipsNoUser = kAll & ~SIPTlsIdentity::OPT_SIPS_AND_USER_URIS;
    constexpr unsigned kNoCn = kAll & ~SIPTlsIdentity::OPT_CN_AS_DOMAIN;
    struct Case {
        const char* certificate;
        unsigned options;
        Domains expected;
    } cases[] = {
        {"uri", kAll, {"example.com", "secure.example.com", "alice@users.example.com"}},
        {"uri", kNoSipsNoUser, {"example.com"}},
        {"dns", kAll, {"example.com", "alt.example.com"}},
        {"cn", kAll, {"example.com"}},
        {"cn", kNoCn, {}},
        {"wrong", kAll, {"other.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " options " + std::to_string(c.options));
        SIPTlsIdentity identity(c.options);
        AuthCertificate* certificate = pki_->load(c.certificate);
        ASSERT_TRUE(certificate->isValid());
        EXPECT_EQ(domainsOf(identity, certificate), c.expected);
        certificate->release();
    }
}

TEST_F(SIPTlsTest, DomainLogLinesTellWhySomethingIsNotADomain) {
    // Has to exist before domainsOf() runs, since it is what collects the lines. DEBUG level is
    // requested so that the detailed reasons are captured as well.
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_DEBUG);
    // With this bit cleared, the sips: URI and the URI with a user are both turned down, each with
    // its own reason. URI[0], sip:example.com, is still accepted.
    SIPTlsIdentity identity(SIPTlsIdentity::kDefaultOptions &
                            ~SIPTlsIdentity::OPT_SIPS_AND_USER_URIS);
    AuthCertificate* uri = pki_->load("uri");
    domainsOf(identity, uri);
    uri->release();
    // The index counts from 0 within one kind of entry: the three URIs are 0 to 2, and the DNS
    // name after them is DNS[0], not 3. The DNS name and the CN are logged as ignored because
    // URI[0] already gave a domain.
    EXPECT_TRUE(log.has("RFC-5922: URI[1]: Not a SIP URI (\"sips:secure.example.com\")."));
    EXPECT_TRUE(log.has("RFC-5922: URI[2]: Not a SIP domain (\"sip:alice@users.example.com\")."));
    EXPECT_TRUE(log.has("RFC-5922: DNS[0] (ignored): \"dns.example.com\"."));
    EXPECT_TRUE(log.has("RFC-5922: CN (ignored): \"cn.example.com\"."));
    // This certificate has DNS names only, so the search for URIs comes up empty and says so. The
    // doubled colon in the expected text belongs to the logged line.
    AuthCertificate* dns = pki_->load("dns");
    domainsOf(identity, dns);
    dns->release();
    EXPECT_TRUE(log.has("RFC-5922:: No valid URI found."));
}

// The server of a new outgoing connection, openssl s_server presenting each
// certificate; our client verified the chain (test CA) during the handshake.
TEST_F(SIPTlsTest, OutgoingConnectionKeptOrClosedAsTheOptionsSay) {
    constexpr unsigned kAll = SIPTlsIdentity::kDefaultOptions;
    // All these certificates chain to the test CA, so the handshake succeeds and only the identity
    // check separates them. "wrong" proves other.org: against the AUS example.com it is closed
    // with the default bits, and kept once either OPT_REQUIRE_AUS_MATCH or OPT_CHECK_SERVER is
    // cleared. "EXAMPLE.com" against the DNS name example.com is kept, so letter case does not
    // matter in the comparison.
    struct Case {
        const char* certificate;
        unsigned options;
        bool request;  // else a response is sent
        // Null means that checkServer() gets a null pointer for the AUS, which is not the same
        // input as an empty string.
        const char* aus;
        bool kept;
    } cases[] = {
        {"uri", kAll, true, "example.com", true},
        {"dns", kAll, true, "EXAMPLE.com", true},
        {"cn", kAll, true, "example.com", true},
        {"cn", kAll & ~SIPTlsIdentity::OPT_CN_AS_DOMAIN, true, "example.com", false},
        {"wrong", kAll, true, "example.com", false},
        {"wrong", kAll & ~SIPTlsIdentity::OPT_REQUIRE_AUS_MATCH, true, "example.com", true},
        {"uri", kAll, false, "example.com", false},  // a response never opens one
        {"uri", kAll, true, nullptr, false},         // nor a request without AUS
        {"wrong", kAll & ~SIPTlsIdentity::OPT_CHECK_SERVER, true, "example.com", true},
    };
    // Neither message is sent to the server. They are only handed to checkServer(), which treats a
    // request and a response differently.
    UniRef<SIPMessage> request = sip_test::parseMessage(sip_test::crlf(
        {"OPTIONS sip:example.com SIP/2.0", "Via: SIP/2.0/TLS 127.0.0.1;branch=z9hG4bK-1-QB",
         "CSeq: 1 OPTIONS", "Content-Length: 0", ""}));
    UniRef<SIPMessage> response = sip_test::parseMessage(
        sip_test::crlf({"SIP/2.0 200 OK", "CSeq: 1 OPTIONS", "Content-Length: 0", ""}));
    AuthCertificate* ca = pki_->load("ca");
    // Declared before the servers map and therefore destroyed after it, so the folder outlives the
    // process objects whose logs are written into it.
    ScratchFolder logs;
    // One server per certificate, serving the cases one after the other.
    std::map<std::string, std::pair<int, std::unique_ptr<openssl_tool::Process>>> servers;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " options " + std::to_string(c.options) +
                     (c.request ? " request" : " response"));
        // The names refer to the pair inside the map, so the assignments below are remembered for
        // later cases. On the first use of a certificate the entry is created with port 0 and a
        // null pointer, which is how the code knows that a server has to be started.
        auto& [port, server] = servers[c.certificate];
        if (!server) {
            port = openssl_tool::freeLoopbackPort();
            server = std::make_unique<openssl_tool::Process>();
            ASSERT_TRUE(server->start({"s_server", "-accept", std::to_string(port), "-cert",
                                       pki_->path(std::string(c.certificate) + ".pem"), "-key",
                                       pki_->path(std::string(c.certificate) + ".key"), "-quiet"},
                                      "", logs / (std::string(c.certificate) + ".log")));
            // The start of the process does not mean that the port is open yet. Without this wait
            // the connect() below could be refused.
            ASSERT_TRUE(openssl_tool::waitListening(port, 5000));
        }

        auto* socket = new DSocketTCPClient();
        auto* context = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "", "", "", "", "", "", "");
        // Verification mode and trusted CA are set before the context goes to the socket, and all
        // of that before connect(), because the handshake takes place during the connect and
        // checks the server's chain then.
        context->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
        context->addTrustedCertificate(ca);
        socket->setTLSContext(context);
        ASSERT_TRUE(socket->connect("127.0.0.1", port, 5000)) << context->getLastErrorText();

        NullStreamListener listener;
        auto* connection = new SIPRFC2616Connection(&listener, socket);
        SIPTlsIdentity identity(c.options);
        const UniStr aus = c.aus != nullptr ? UniStr(c.aus) : UniStr();
        // The host given is the address connected to, which none of the certificates names. What
        // has to match is the domain in aus.
        const int result = identity.checkServer(context, connection, UniStr("127.0.0.1"), port,
                                                c.request ? request.get() : response.get(),
                                                c.aus != nullptr ? &aus : nullptr);
        // One decision is checked from three sides: the return value, the state of the connection,
        // and the report to the listener, which has to come exactly once when the connection is
        // refused and not at all when it is kept.
        EXPECT_EQ(result, c.kept ? 0 : SIPTlsIdentity::SEND_REFUSED);
        EXPECT_EQ(connection->isDisconnected(), !c.kept);
        EXPECT_EQ(listener.disconnects, c.kept ? 0 : 1);
        // Closes the connections that were kept; the refused ones are closed already. It must stay
        // below the listener check, and the release calls return the references this test got from
        // new.
        connection->disconnect();
        connection->release();
        context->release();
        socket->release();
    }
    ca->release();
}

// The client of an accepted connection, openssl s_client with or without a
// certificate; only a certificate whose chain verifies feeds SIP domains.
TEST_F(SIPTlsTest, AcceptedClientCertificateIsExaminedAsTheOptionsSay) {
    constexpr unsigned kAll = SIPTlsIdentity::kDefaultOptions;
    // domainList and domains are separate because an empty list differs from no list. "self" gets
    // a list with 0 entries, so hasSipDomains() is true although no domain can match, while a
    // client without a certificate gets none. The two rows without a certificate also show that
    // OPT_REQUIRE_CLIENT_CERT is not among the default bits: the same client is kept without it
    // and closed with it.
    struct Case {
        const char* clientCertificate;  // null: none
        unsigned options;
        bool kept;
        Domains domains;
        bool domainList;  // a list was given to the connection
    } cases[] = {
        {"uri", kAll, true, {"example.com", "secure.example.com", "alice@users.example.com"}, true},
        {"self", kAll, true, {}, true},  // not verified: no domains
        {nullptr, kAll, true, {}, false},
        {nullptr, kAll | SIPTlsIdentity::OPT_REQUIRE_CLIENT_CERT, false, {}, false},
        {"uri", kAll & ~SIPTlsIdentity::OPT_CHECK_CLIENT, true, {}, false},
    };
    AuthCertificate* ca = pki_->load("ca");
    ScratchFolder logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clientCertificate ? c.clientCertificate : "none") + " options " +
                     std::to_string(c.options));
        // Made anew for each case, so a line logged for an earlier client cannot satisfy the
        // checks of a later one.
        LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_INFO);
        int port = 0;
        // Listens before the client is started, so the kernel can queue the connection even if
        // s_client gets there before accept() is called.
        const int listening = loopback_test::listenLoopback(&port);
        ASSERT_GE(listening, 0);
        // No CA is given to s_client although our certificate is self-signed. By default s_client
        // reports a verification error and carries on, so the handshake still completes.
        std::vector<std::string> args = {"s_client", "-connect",
                                         "127.0.0.1:" + std::to_string(port)};
        if (c.clientCertificate != nullptr) {
            args.insert(args.end(),
                        {"-cert", pki_->path(std::string(c.clientCertificate) + ".pem"), "-key",
                         pki_->path(std::string(c.clientCertificate) + ".key")});
        }
        openssl_tool::Process client;
        ASSERT_TRUE(client.start(args, "", logs / "s_client.log"));
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const int accepted = accept(listening, reinterpret_cast<sockaddr*>(&peer), &length);
        // Only one client is expected per case. The accepted socket does not depend on the
        // listening one, which can be closed at once.
        close(listening);
        ASSERT_GE(accepted, 0);

        SIPTlsIdentity identity(c.options);
        // Set before acceptTls(), because the client's chain is judged against this root: "uri"
        // was issued by it and "self" was not.
        identity.setTrustedRoot(ca);
        // Passing a certificate makes the identity use that one, so the name is not needed and no
        // RSA key is generated for the case. The reference returned is released at the end of the
        // case, while the suite keeps own_.
        AuthCertificate* own = identity.serverCertificate(SIPTlsTest::own(), UniStr("unused"));
        ASSERT_NE(own, nullptr);
        auto* socket = new DSocketTCPClient(accepted, DSocketAddr(), DSocketAddr());
        AuthSSPI* context = identity.acceptTls(socket, own);
        ASSERT_NE(context, nullptr) << openssl_tool::readFile(logs / "s_client.log");
        NullStreamListener listener;
        auto* connection = new SIPRFC2616Connection(&listener, socket);
        EXPECT_EQ(identity.examineClient(context, connection, UniStr("127.0.0.1:1")), c.kept);
        EXPECT_EQ(connection->hasSipDomains(), c.domainList);
        for (const std::string& d : c.domains) {
            EXPECT_TRUE(connection->hasSipDomain(UniStr(d.c_str()))) << d;
        }
        // Together with the loop above this pins down the exact set: each expected domain is
        // present, and the equal count leaves no room for an additional one.
        EXPECT_EQ(connection->getSipDomainCount(), static_cast<int>(c.domains.size()));
        // The explanation is expected for the unverified certificate only; "uri" passes
        // verification, and a client without a certificate has nothing to ignore.
        if (c.clientCertificate != nullptr && std::string(c.clientCertificate) == "self" &&
            (c.options & SIPTlsIdentity::OPT_CHECK_CLIENT) != 0) {
            EXPECT_TRUE(log.has("is not verified; its SIP domains are ignored."));
        }
        if (!c.kept) {
            EXPECT_TRUE(log.has("RFC-5922: Closing newly accepted TLS connection from"));
        }
        // Closing comes before the wait for s_client at the end, so the client sees its connection
        // end and has a reason to exit.
        connection->disconnect();
        connection->release();
        context->release();
        socket->release();
        own->release();
        client.wait(2000);
    }
    ca->release();
}

TEST_F(SIPTlsTest, OneStrongSelfSignedCertificatePerIdentity) {
    SIPTlsIdentity identity;
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_INFO);
    AuthCertificate* first = identity.serverCertificate(nullptr, UniStr("sips:alice@10.0.0.1"));
    AuthCertificate* second = identity.serverCertificate(nullptr, UniStr("sips:other@10.0.0.1"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);  // made once, not per connection
    EXPECT_EQ(log.count("Creating new TLS certificate, ID=\"sips:alice@10.0.0.1\""), 1);
    EXPECT_EQ(sip_test::str(first->getCommonName()), "sips:alice@10.0.0.1");
    EXPECT_EQ(EVP_PKEY_get_bits(first->getPrivateKey()), 2048);
    EXPECT_EQ(EVP_PKEY_get_base_id(first->getPrivateKey()), EVP_PKEY_RSA);
    EXPECT_EQ(X509_get_signature_nid(first->getX509()), NID_sha256WithRSAEncryption);
    // Both pointers are the same object, but each call handed out a reference, so there are two to
    // give back.
    first->release();
    second->release();

    // An endpoint certificate is used as it is.
    AuthCertificate* configured = pki_->load("uri");
    // This identity already holds a generated certificate, and the configured one still takes
    // precedence. It is returned with an additional reference, hence the two releases of one
    // object.
    AuthCertificate* used = identity.serverCertificate(configured, UniStr("ignored"));
    EXPECT_EQ(used, configured);
    used->release();
    configured->release();
}

TEST(SIPTlsNameTest, CertificateSipUriFitsSixtyCharacters) {
    // With true the URI is built from the host alone and the given sips: URI plays no part. With
    // false the given URI is returned unchanged as long as it fits.
    EXPECT_EQ(sip_test::str(SIPTlsIdentity::buildCertificateSipUri(true, UniStr("10.0.0.1"),
                                                                   UniStr("sips:a@b"))),
              "sip:10.0.0.1");
    EXPECT_EQ(sip_test::str(SIPTlsIdentity::buildCertificateSipUri(false, UniStr("10.0.0.1"),
                                                                   UniStr("sips:alice@10.0.0.1"))),
              "sips:alice@10.0.0.1");

    // 70 characters with a long user part: the user part is randomised.
    const std::string host = "@host.example.com";
    // The host part with its @ has 17 characters, so the user part gets 70 - 5 - 17 = 48. Cut to
    // 60, the result has room for 60 - 5 - 17 = 38 user characters, and the first one that is not
    // a letter or digit is the @ at index 43.
    const std::string longUser = "sips:" + std::string(70 - 5 - host.size(), 'u') + host;
    ASSERT_EQ(longUser.size(), 70u);
    const std::string cut = sip_test::str(
        SIPTlsIdentity::buildCertificateSipUri(false, UniStr("x"), UniStr(longUser.c_str())));
    EXPECT_EQ(cut.size(), 60u);
    EXPECT_EQ(cut.substr(0, 5), "sips:");
    EXPECT_EQ(cut.substr(cut.size() - host.size()), host);
    EXPECT_EQ(
        cut.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 5),
        cut.size() - host.size());

    // A host too long to leave 8 random characters: a random URI altogether.
    const std::string longHost = "sips:ab@" + std::string(62, 'h');
    const std::string made = sip_test::str(
        SIPTlsIdentity::buildCertificateSipUri(false, UniStr("x"), UniStr(longHost.c_str())));
    ASSERT_EQ(made.size(), 60u);
    EXPECT_EQ(made.substr(0, 5), "sips:");
    EXPECT_EQ(made[20], '@');
    EXPECT_EQ(made.find('@', 21), std::string::npos);
}

}  // namespace
