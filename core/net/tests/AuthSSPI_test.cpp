#include "net/tls/AuthSSPI.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/text/UniStr.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthCertificateChecker.h"
#include "net/tls/OpenSSLHelper.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"

namespace {

using openssl_tool::loadPem;
using openssl_tool::Process;
using openssl_tool::TestPki;

// One self-signed certificate (RSA keys take a while to make) for every test
// that needs a server of its own; it lives until the process ends.
AuthCertificate* sharedServerCertificate() {
    static AuthCertificate* const certificate = new AuthCertificate(
        "localhost", 77, 1, 2048, AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::KEX_ALGO_RSA,
        AuthCertificate::CERT_FINGERPRINT_SHA256);
    return certificate;
}

AuthSSPI* newTlsClient(const char* host) {
    return new AuthSSPI(AuthSSPI::ROLE_CLIENT, "", "", host, "", "", "", "");
}

// Reads through the reader until a newline arrives (or a failure).
std::string readLine(ReaderDSocket* reader) {
    std::string line;
    char buffer[256];
    while (line.find('\n') == std::string::npos) {
        const int n = reader->readBytes(buffer, sizeof(buffer));
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    return line;
}

class RecordingChecker : public AuthCertificateChecker {
public:
    RecordingChecker(bool checking, bool accept) : checking_(checking), accept_(accept) {}
    bool isChecking() override { return checking_; }
    bool checkCertificate(AuthCertificate* certificate) override {
        ++calls;
        commonName = certificate->getCommonName().c_str();
        return accept_;
    }
    std::atomic<int> calls{0};
    std::string commonName;

private:
    bool checking_;
    bool accept_;
};

// --- the error classes --------------------------------------------------------------

// The texts themselves are checked where callers meet them: after real
// failures (below), not against a copy of the table.
TEST(AuthSSPI, CodesOutsideTheTableHaveTheUnknownText) {
    for (int code : {-38, 1, -900, 2147483647}) {
        EXPECT_STREQ(AuthSSPI::errorText(code), "Unknown auth error") << code;
    }
}

TEST(AuthSSPI, MapsErrorClasses) {
    const struct {
        int errorClass;
        int code;
    } kCases[] = {
        {SSL_ERROR_NONE, 0},         {SSL_ERROR_WANT_READ, -12},
        {SSL_ERROR_WANT_WRITE, -11}, {SSL_ERROR_WANT_X509_LOOKUP, -2},
        {SSL_ERROR_SSL, -1},         {SSL_ERROR_SYSCALL, -1},
        {SSL_ERROR_ZERO_RETURN, -1}, {SSL_ERROR_WANT_CONNECT, -1},
        {SSL_ERROR_WANT_ACCEPT, -1}, {12345, -1},
    };
    for (const auto& c : kCases) EXPECT_EQ(AuthSSPI::mapSslError(c.errorClass), c.code);
}

// --- socket checks before any handshake ------------------------------------------

TEST(AuthSSPI, RefusesMissingUnsupportedAndUnconnectedSockets) {
    AuthSSPI* context = newTlsClient("localhost");
    EXPECT_EQ(context->getLastError(), 0);
    EXPECT_STREQ(context->getLastErrorText(), "No Error");
    EXPECT_FALSE(context->authenticate(nullptr));
    EXPECT_EQ(context->getLastError(), -33);
    EXPECT_STREQ(context->getLastErrorText(), "Socket is NULL");

    auto* udp = new DSocketUDP();
    EXPECT_FALSE(context->authenticate(udp));
    EXPECT_EQ(context->getLastError(), -3);
    EXPECT_STREQ(context->getLastErrorText(), "Unsupported");
    udp->release();

    auto* unconnected = new DSocketTCPClient();
    EXPECT_FALSE(context->authenticate(unconnected));
    EXPECT_EQ(context->getLastError(), -34);
    EXPECT_STREQ(context->getLastErrorText(), "Socket not connected");
    unconnected->release();

    // No connection yet: reads and writes refuse without touching the library.
    char buffer[8];
    EXPECT_EQ(context->read(nullptr, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(context->write(nullptr, "x", 1), -1);
    context->release();
}

TEST(AuthSSPI, ServerWithoutCredentialsFailsBeforeTheHandshake) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto* socket = new DSocketTCPClient(pair[0], DSocketAddr(), DSocketAddr());
    auto* server = new AuthSSPI(AuthSSPI::ROLE_SERVER, "", "", "", "", "", "", "");
    EXPECT_FALSE(server->authenticate(socket));
    EXPECT_EQ(server->getLastError(), -6);
    EXPECT_STREQ(server->getLastErrorText(), "Failure acquiring credentials");

    // A certificate object without a key is no credential either.
    auto* keyless = new AuthCertificate();
    server->setCertificate(keyless);
    EXPECT_FALSE(server->authenticate(socket));
    EXPECT_EQ(server->getLastError(), -6);
    EXPECT_FALSE(server->setContextCertificates(keyless, nullptr));
    EXPECT_EQ(server->getLastError(), -35);
    EXPECT_STREQ(server->getLastErrorText(), "Inserting server key into OSSL context failed");
    AuthCertificate* own = sharedServerCertificate();
    ASSERT_TRUE(own->isValid());
    EXPECT_FALSE(server->setContextCertificates(own, keyless));  // no certificate to chain
    EXPECT_EQ(server->getLastError(), -37);
    EXPECT_STREQ(server->getLastErrorText(),
                 "Inserting client CA certificate into OSSL context failed");
    EXPECT_TRUE(server->setContextCertificates(own, own));
    EXPECT_EQ(own->getRefCount(), 3);  // the context keeps both references
    EXPECT_TRUE(server->setContextCertificates(nullptr, nullptr));
    EXPECT_EQ(own->getRefCount(), 1);
    keyless->release();
    server->release();
    socket->release();
    close(pair[1]);
}

// --- TLS client against openssl s_server ----------------------------------------

class AuthSSPIClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TestPki();
        if (!pki_->make()) return;
        port_ = openssl_tool::freeLoopbackPort();
        server_ = new Process();
        // -rev answers each line reversed.
        server_->start({"s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                        pki_->path("server.pem"), "-key", pki_->path("server.key"), "-rev"},
                       "", pki_->path("s_server.log"));
        ready_ = openssl_tool::waitListening(port_, 5000);
    }
    static void TearDownTestSuite() {
        delete server_;  // stops the process
        delete pki_;
        server_ = nullptr;
        pki_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "openssl s_server did not start";
    }

    // Connects a TCP client with the context; the socket (caller releases) and
    // whether the connect, handshake included, succeeded.
    static DSocketTCPClient* connectWith(AuthSSPI* context, bool* connected) {
        auto* client = new DSocketTCPClient();
        client->setTLSContext(context);
        *connected = client->connect("127.0.0.1", port_, 3000);
        return client;
    }

    static TestPki* pki_;
    static Process* server_;
    static int port_;
    static bool ready_;
};

TestPki* AuthSSPIClient::pki_ = nullptr;
Process* AuthSSPIClient::server_ = nullptr;
int AuthSSPIClient::port_ = 0;
bool AuthSSPIClient::ready_ = false;

TEST_F(AuthSSPIClient, ServerChecksTable) {
    enum Pin { NO_PIN, PIN_SERVER, PIN_OTHER, PIN_INVALID };
    enum Check { NO_CHECKER, ACCEPTS, REFUSES, NOT_CHECKING };
    const struct {
        const char* name;
        const char* host;
        bool trustCa;
        int verifyMode;
        Pin pin;
        Check checker;
        int expected;  // last error; 0 is success
    } kCases[] = {
        {"trusted chain, host name", "localhost", true, AuthSSPI::VERIFY_STANDARD, NO_PIN,
         NO_CHECKER, 0},
        {"trusted chain, IP address", "127.0.0.1", true, AuthSSPI::VERIFY_STANDARD, NO_PIN,
         NO_CHECKER, 0},
        {"wrong host name", "wrong.example", true, AuthSSPI::VERIFY_STANDARD, NO_PIN, NO_CHECKER,
         -16},
        {"wrong IP address", "127.0.0.2", true, AuthSSPI::VERIFY_STANDARD, NO_PIN, NO_CHECKER, -16},
        {"untrusted chain", "localhost", false, AuthSSPI::VERIFY_STANDARD, NO_PIN, NO_CHECKER, -16},
        {"mode 0 without expected certificate", "localhost", true, 0, NO_PIN, NO_CHECKER, -32},
        {"mode 0, checker not checking", "localhost", true, 0, NO_PIN, NOT_CHECKING, -32},
        {"mode 0, accepting checker", "localhost", true, 0, NO_PIN, ACCEPTS, 0},
        {"checker cannot accept an untrusted chain", "localhost", false, 0, NO_PIN, ACCEPTS, -16},
        {"checker cannot accept a wrong name", "wrong.example", true, AuthSSPI::VERIFY_STANDARD,
         NO_PIN, ACCEPTS, -16},
        {"refusing checker", "localhost", true, AuthSSPI::VERIFY_STANDARD, NO_PIN, REFUSES, -1},
        {"pinned to the server's certificate", "localhost", false, 0, PIN_SERVER, NO_CHECKER, 0},
        {"pinned to another certificate", "localhost", true, AuthSSPI::VERIFY_STANDARD, PIN_OTHER,
         NO_CHECKER, -1},
        {"pinned certificate not valid", "localhost", true, AuthSSPI::VERIFY_STANDARD, PIN_INVALID,
         NO_CHECKER, -32},
    };
    AuthCertificate* ca = loadPem(pki_->path("ca.pem"));
    AuthCertificate* serverCertificate = loadPem(pki_->path("server.pem"));
    ASSERT_TRUE(ca->isValid());
    ASSERT_TRUE(serverCertificate->isValid());

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        AuthSSPI* context = newTlsClient(c.host);
        context->setVerifyMode(c.verifyMode);
        if (c.trustCa) {
            EXPECT_TRUE(context->addTrustedCertificate(ca));
        }
        AuthCertificate* empty = new AuthCertificate();
        if (c.pin == PIN_SERVER) context->setCertificate(serverCertificate);
        if (c.pin == PIN_OTHER) context->setCertificate(ca);
        if (c.pin == PIN_INVALID) context->setCertificate(empty);
        empty->release();
        RecordingChecker* checker = nullptr;
        if (c.checker != NO_CHECKER) {
            checker = new RecordingChecker(c.checker != NOT_CHECKING, c.checker == ACCEPTS);
            context->setCertificateChecker(checker);
        }

        bool connected = false;
        DSocketTCPClient* client = connectWith(context, &connected);
        EXPECT_EQ(connected, c.expected == 0);
        EXPECT_EQ(context->getLastError(), c.expected);
        EXPECT_EQ(client->getLastError(), c.expected == 0 ? 0 : -15);
        if (c.expected != 0) {
            // A failed handshake leaves the context refusing all traffic.
            char buffer[4];
            EXPECT_EQ(context->read(client, buffer, sizeof(buffer)), -1);
            EXPECT_EQ(context->write(client, "x", 1), -1);
        }
        if (checker != nullptr) {
            if (c.checker == NOT_CHECKING || c.expected == -16 || c.expected == -32) {
                EXPECT_EQ(checker->calls.load(), 0);
            } else {
                EXPECT_EQ(checker->calls.load(), 1);
                EXPECT_EQ(checker->commonName, "localhost");
            }
            checker->release();
        }
        client->release();
        context->release();
    }
    ca->release();
    serverCertificate->release();
}

// What a caller that logs getLastErrorText sees when a real server's
// certificate fails the checks: the server's certificate names "localhost" and
// 127.0.0.1 only.
TEST_F(AuthSSPIClient, FailedServerChecksTellTheCallerWhy) {
    const struct {
        const char* name;
        const char* host;
        bool trustCa;
        bool pinOther;
        const char* text;
    } kCases[] = {
        {"certificate for another name", "wrong.example", true, false,
         "Generic certificate check failure"},
        {"untrusted chain", "localhost", false, false, "Generic certificate check failure"},
        {"not the pinned certificate", "localhost", true, true, "Generic auth error"},
        {"all checks pass", "localhost", true, false, "No Error"},
    };
    AuthCertificate* ca = loadPem(pki_->path("ca.pem"));
    ASSERT_TRUE(ca->isValid());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        AuthSSPI* context = newTlsClient(c.host);
        context->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
        if (c.trustCa) {
            EXPECT_TRUE(context->addTrustedCertificate(ca));
        }
        if (c.pinOther) context->setCertificate(ca);
        bool connected = false;
        DSocketTCPClient* client = connectWith(context, &connected);
        EXPECT_STREQ(context->getLastErrorText(), c.text);
        EXPECT_EQ(connected, std::string(c.text) == "No Error");
        client->release();
        context->release();
    }
    ca->release();
}

// The system's roots come at the first handshake and are shared by the
// contexts that trust them alone: a root one context adds afterwards stays
// its own.
TEST_F(AuthSSPIClient, ARootAddedAfterAHandshakeIsTrustedByItsContextAlone) {
    AuthCertificate* ca = loadPem(pki_->path("ca.pem"));
    ASSERT_TRUE(ca->isValid());
    AuthSSPI* first = newTlsClient("localhost");
    first->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
    bool connected = false;
    DSocketTCPClient* client = connectWith(first, &connected);
    EXPECT_FALSE(connected);
    EXPECT_STREQ(first->getLastErrorText(), "Generic certificate check failure");
    client->release();
    EXPECT_TRUE(first->addTrustedCertificate(ca));
    client = connectWith(first, &connected);
    EXPECT_TRUE(connected) << first->getLastErrorText();
    client->release();

    AuthSSPI* second = newTlsClient("localhost");
    second->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
    client = connectWith(second, &connected);
    EXPECT_FALSE(connected);
    EXPECT_STREQ(second->getLastErrorText(), "Generic certificate check failure");
    client->release();
    second->release();
    first->release();
    ca->release();
}

TEST_F(AuthSSPIClient, ExchangesDataThroughTheSocketAndGivesThePeerCertificate) {
    AuthSSPI* context = newTlsClient("localhost");
    context->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
    AuthCertificate* ca = loadPem(pki_->path("ca.pem"));
    ASSERT_TRUE(context->addTrustedCertificate(ca));
    EXPECT_EQ(context->getPeerCertificate(), nullptr);  // no connection yet

    bool connected = false;
    DSocketTCPClient* client = connectWith(context, &connected);
    ASSERT_TRUE(connected) << context->getLastErrorText();

    WriterDSocket* writer = client->getWriter();
    ReaderDSocket* reader = client->getReader();
    {
        LogCapture log("dedizezuvozav.AuthSSPI", UniLogger::LEVEL_DEBUG);
        EXPECT_EQ(writer->writeBytes("hello\n", 6), 6);
        EXPECT_EQ(readLine(reader), "olleh\n");
        EXPECT_TRUE(log.has(", 6) == 6 retry #1"));
        EXPECT_TRUE(log.has(", 6) return 6"));
        EXPECT_TRUE(log.has("SSL_READ("));
    }
    // A larger record goes in one write as well.
    std::string big(10000, 'a');
    big.back() = '\n';
    EXPECT_EQ(context->write(client, big.data(), static_cast<int>(big.size())),
              static_cast<int>(big.size()));
    EXPECT_EQ(readLine(reader).size(), big.size());

    AuthCertificate* peer = context->getPeerCertificate();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->getRefCount(), 1);
    EXPECT_EQ(peer->getCommonName(), "localhost");
    AuthCertificate* expected = loadPem(pki_->path("server.pem"));
    EXPECT_TRUE(peer->isSameAs(expected));
    EXPECT_EQ(peer->getFingerprintType(), 0);  // no fingerprint asked

    // A non-blocking socket with nothing to read: IO_READ_WOULD_BLOCK at once.
    ASSERT_TRUE(client->setBlocking(false));
    char buffer[16];
    EXPECT_EQ(context->read(client, buffer, sizeof(buffer)), -12);

    for (ReferencedObject* o :
         std::initializer_list<ReferencedObject*>{expected, peer, ca, reader, writer, client}) {
        o->release();
    }
    context->release();
}

// --- TLS server against openssl s_client --------------------------------------------

// Starts "openssl s_client -connect <loopback listener> <args>" and accepts its
// connection: the accepted descriptor, with a 5 s bound on every receive (a
// hang becomes a failed read), or -1.
int acceptOpensslClient(Process& client, const std::vector<std::string>& args,
                        const std::string& input, const std::string& log) {
    int port = 0;
    const int listener = loopback_test::listenLoopback(&port);
    if (listener < 0) return -1;
    std::vector<std::string> all{"s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    int accepted = -1;
    pollfd waiting{listener, POLLIN, 0};
    if (client.start(all, input, log) && poll(&waiting, 1, 5000) == 1) {
        accepted = accept(listener, nullptr, nullptr);
    }
    close(listener);
    if (accepted >= 0) {
        const timeval bound{5, 0};
        setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    }
    return accepted;
}

TEST(AuthSSPIServer, AcceptsAVerifyingClientAndSeesItsCloseNotify) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // The accepting side of SIP over TLS uses a self-signed certificate.
    AuthCertificate* own = sharedServerCertificate();
    ASSERT_TRUE(own->isValid());
    UniStr pem;
    ASSERT_TRUE(own->toPem(pem));
    const std::string trusted = folder.write("own.pem", std::string(pem.c_str(), pem.length()));
    const std::string input = folder.write("input.txt", "hello server\n");

    // The client verifies the chain and the name and fails otherwise; at the
    // end of its input it closes with a close notification.
    Process client;
    const int accepted =
        acceptOpensslClient(client,
                            {"-CAfile", trusted, "-verify_return_error", "-verify_hostname",
                             "localhost", "-quiet", "-no_ign_eof"},
                            input, folder / "s_client.log");
    ASSERT_GE(accepted, 0);
    auto* socket = new DSocketTCPClient(accepted, DSocketAddr(), DSocketAddr());
    auto* server = new AuthSSPI(AuthSSPI::ROLE_SERVER, "", "", "", "", "", "", "");
    server->setCertificate(own);
    ASSERT_TRUE(server->authenticate(socket)) << server->getLastErrorText() << "\n"
                                              << openssl_tool::readFile(folder / "s_client.log");
    EXPECT_EQ(server->getLastError(), 0);

    std::string received;
    char buffer[256];
    int n;
    while ((n = server->read(socket, buffer, sizeof(buffer))) > 0) received.append(buffer, n);
    EXPECT_EQ(received, "hello server\n");
    EXPECT_EQ(n, -900);  // the peer's close notification
    EXPECT_EQ(client.wait(5000), 0) << openssl_tool::readFile(folder / "s_client.log");

    server->release();
    socket->release();
}

TEST(AuthSSPIServer, ClientRefusesAnUntrustedServer) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    AuthCertificate* own = sharedServerCertificate();
    ASSERT_TRUE(own->isValid());
    // The client trusts only some other certificate.
    TestPki pki;
    ASSERT_TRUE(pki.make());

    Process client;
    const int accepted = acceptOpensslClient(
        client, {"-CAfile", pki.path("ca.pem"), "-verify_return_error", "-quiet"}, "",
        folder / "s_client.log");
    ASSERT_GE(accepted, 0);

    auto* socket = new DSocketTCPClient(accepted, DSocketAddr(), DSocketAddr());
    auto* server = new AuthSSPI(AuthSSPI::ROLE_SERVER, "", "", "", "", "", "", "");
    EXPECT_TRUE(server->setContextCertificates(own, nullptr));  // credentials in the context
    EXPECT_FALSE(server->authenticate(socket));
    EXPECT_EQ(server->getLastError(), -1);  // the client's alert
    EXPECT_STREQ(server->getLastErrorText(), "Generic auth error");
    EXPECT_NE(client.wait(5000), 0);

    server->release();
    socket->release();
}

// --- both roles in one process, over a socket pair -----------------------------------

// A UDP socket whose datagrams travel over a stream, standing in for the
// tunnelled UDP socket: it adopts one end of a stream socket pair.
class StreamCarriedUdp : public DSocketIP {
public:
    explicit StreamCarriedUdp(int descriptor)
        : DSocketIP(KIND_UDP, SOCK_DGRAM, IPPROTO_UDP, descriptor) {
        setTunnelled(true);
        setConnected(true);
    }
    bool canWrite() override { return true; }
    bool canRead() override { return true; }

protected:
    ReaderDSocket* createReader() override { return nullptr; }
    WriterDSocket* createWriter() override { return nullptr; }
};

// A server context with a self-signed certificate and a client context pinned
// to it, handshaken over a stream socket pair.
class AuthSSPIPair : public ::testing::Test {
protected:
    void TearDown() override { reset(); }

    void reset() {
        for (ReferencedObject* o : std::initializer_list<ReferencedObject*>{
                 clientContext_, serverContext_, clientSocket_, serverSocket_}) {
            if (o != nullptr) o->release();
        }
        serverSocket_ = clientSocket_ = nullptr;
        serverContext_ = clientContext_ = nullptr;
    }

    // Handshakes both sides; the client end is a TCP client or, when asked, a
    // stream-carried UDP socket. Both ends get a receive time-out so that a
    // fault shows as a failed read rather than a hang.
    bool handshake(bool clientIsUdp) {
        int pair[2];
        AuthCertificate* own = sharedServerCertificate();
        if (!own->isValid() || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
        const timeval bound{5, 0};
        for (int fd : pair) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        serverSocket_ = new DSocketTCPClient(pair[0], DSocketAddr(), DSocketAddr());
        clientSocket_ = clientIsUdp ? static_cast<DSocket*>(new StreamCarriedUdp(pair[1]))
                                    : new DSocketTCPClient(pair[1], DSocketAddr(), DSocketAddr());
        serverContext_ = new AuthSSPI(AuthSSPI::ROLE_SERVER, "", "", "", "", "", "", "");
        serverContext_->setCertificate(own);
        clientContext_ = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "", "", "", "", "", "", "");
        clientContext_->setCertificate(own);
        bool accepted = false;
        std::thread server([&] { accepted = serverContext_->authenticate(serverSocket_); });
        const bool connected = clientContext_->authenticate(clientSocket_);
        server.join();
        return accepted && connected;
    }

    DSocket* serverSocket_ = nullptr;
    DSocket* clientSocket_ = nullptr;
    AuthSSPI* serverContext_ = nullptr;
    AuthSSPI* clientContext_ = nullptr;
};

TEST_F(AuthSSPIPair, WriteThatWouldBlockIsRetriedOnAStreamOnly) {
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "stream-carried UDP" : "TCP client");
        ASSERT_TRUE(handshake(udp));
        AuthCertificate* peer = clientContext_->getPeerCertificate();
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(peer->getCommonName(), "localhost");
        peer->release();
        // The server end never reads: the client's sends fill the buffers.
        ASSERT_EQ(fcntl(clientSocket_->getDescriptor(), F_SETFL, O_NONBLOCK), 0);
        const std::string chunk(16384, 'x');
        LogCapture log("dedizezuvozav.AuthSSPI", UniLogger::LEVEL_DEBUG);
        int result;
        int writes = 0;
        do {
            result =
                clientContext_->write(clientSocket_, chunk.data(), static_cast<int>(chunk.size()));
        } while (result > 0 && ++writes < 1000);
        EXPECT_EQ(result, -9);
        // Want-write (class 3): a stream retries 1000 times, a datagram once.
        EXPECT_EQ(log.count("error == 3 retry #"), udp ? 1 : 1000);
        EXPECT_EQ(log.has("error == 3 retry #1000"), !udp);
        EXPECT_TRUE(log.has(") return -9"));
        reset();
    }
}

TEST(AuthSSPIHandshake, APeerThatNeverAnswersTimesOut) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto* socket = new DSocketTCPClient(pair[1], DSocketAddr(), DSocketAddr());
    AuthSSPI* context = newTlsClient("localhost");
    context->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
    context->setHandshakeTimeout(200);
    EXPECT_FALSE(context->authenticate(socket));  // pair[0] never answers the hello
    EXPECT_EQ(context->getLastError(), -12);
    EXPECT_EQ(fcntl(pair[1], F_GETFL) & O_NONBLOCK, 0);  // blocking again
    char hello[5];
    EXPECT_EQ(recv(pair[0], hello, sizeof(hello), MSG_DONTWAIT), 5);
    EXPECT_EQ(hello[0], 0x16);  // the client's hello did go out
    context->release();
    socket->release();
    close(pair[0]);
}

// A reader thread waiting for data must not keep a writer out: each line is
// written while the reader is (most likely) already waiting for its echo.
class AuthSSPIPairThreads : public AuthSSPIPair {};

TEST_F(AuthSSPIPairThreads, ReaderWaitingDoesNotBlockWriters) {
    ASSERT_TRUE(handshake(false));
    constexpr int kLines = 20;
    std::thread echo([&] {
        char buffer[256];
        int n;
        while ((n = serverContext_->read(serverSocket_, buffer, sizeof(buffer))) > 0) {
            serverContext_->write(serverSocket_, buffer, n);
        }
    });
    std::atomic<int> echoed{0};
    std::atomic<int> waitsTimedOut{0};
    std::thread reader([&] {
        std::string received;
        char buffer[256];
        while (echoed.load() < kLines) {
            const int n = clientContext_->read(clientSocket_, buffer, sizeof(buffer));
            if (n == -12) ++waitsTimedOut;
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            echoed.store(static_cast<int>(std::count(received.begin(), received.end(), '\n')));
        }
    });
    for (int i = 0; i < kLines; ++i) {
        while (echoed.load() < i && waitsTimedOut.load() == 0) std::this_thread::yield();
        const std::string line = "line " + std::to_string(i) + "\n";
        EXPECT_EQ(clientContext_->write(clientSocket_, line.data(), static_cast<int>(line.size())),
                  static_cast<int>(line.size()));
    }
    reader.join();
    EXPECT_EQ(echoed.load(), kLines);
    EXPECT_EQ(waitsTimedOut.load(), 0);
    shutdown(clientSocket_->getDescriptor(), SHUT_RDWR);  // ends the echo thread
    echo.join();
}

TEST(OpenSSLHelperThreads, InitialisesOnceForConcurrentCallers) {
    ASSERT_TRUE(OpenSSLHelper::initialize());
    LogCapture log("dedizezuvozav.OpenSSLHelper", UniLogger::LEVEL_INFO);
    OpenSSLHelper::deinitialize();
    EXPECT_FALSE(OpenSSLHelper::isInitialized());
    std::atomic<bool> go{false};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (OpenSSLHelper::initialize()) ++succeeded;
        });
    }
    go = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(succeeded.load(), 4);
    EXPECT_TRUE(OpenSSLHelper::isInitialized());
    EXPECT_EQ(log.count("SSL initialized."), 1);
    EXPECT_TRUE(log.has("SSL de-initialized."));
}

// --- the NTLM mode ------------------------------------------------------------------

// A server challenge (NTLMv2, with target information), as the protocol's
// documentation shows it.
const unsigned char kChallenge[] = {
    0x4e, 0x54, 0x4c, 0x4d, 0x53, 0x53, 0x50, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x0c,
    0x00, 0x38, 0x00, 0x00, 0x00, 0x33, 0x82, 0x8a, 0xe2, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
    0xcd, 0xef, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x24, 0x00, 0x44,
    0x00, 0x00, 0x00, 0x06, 0x00, 0x70, 0x17, 0x00, 0x00, 0x00, 0x0f, 0x53, 0x00, 0x65, 0x00,
    0x72, 0x00, 0x76, 0x00, 0x65, 0x00, 0x72, 0x00, 0x02, 0x00, 0x0c, 0x00, 0x44, 0x00, 0x6f,
    0x00, 0x6d, 0x00, 0x61, 0x00, 0x69, 0x00, 0x6e, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x53, 0x00,
    0x65, 0x00, 0x72, 0x00, 0x76, 0x00, 0x65, 0x00, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00,
};

std::string base64(const unsigned char* bytes, int length) {
    std::string text(static_cast<size_t>(4 * ((length + 2) / 3) + 1), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, length);
    text.resize(static_cast<size_t>(n));
    return text;
}

TEST(AuthSSPINtlm, HoldsTheSecurityContext) {
    LogCapture log("dedizezuvozav.AuthSSPI", UniLogger::LEVEL_DEBUG);
    auto* context = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "ntlm", "realm", "", "target", "user",
                                 "DOMAIN", "password");
    EXPECT_EQ(context->getMode(), "ntlm");
    EXPECT_EQ(context->getUser(), "user");
    EXPECT_EQ(context->getDomain(), "DOMAIN");
    EXPECT_TRUE(context->getToken().isEmpty());
    EXPECT_EQ(context->getSequence(), 1);
    EXPECT_EQ(context->nextSequence(), 2);
    EXPECT_EQ(context->getSequence(), 2);
    EXPECT_EQ(context->getContextState(), 1);
    context->setContextState(0);
    EXPECT_EQ(context->getContextState(), 0);

    EXPECT_FALSE(context->hasOpaque());
    context->setOpaque("opaque-value");
    EXPECT_TRUE(context->hasOpaque());
    EXPECT_EQ(context->getOpaque(), "opaque-value");

    // A challenge that is no NTLM message yields no token: a failure.
    EXPECT_TRUE(context->setChallenge("bm90IG50bG0="));
    EXPECT_FALSE(context->authenticate(nullptr));
    EXPECT_EQ(context->getLastError(), -8);
    EXPECT_TRUE(context->getToken().isEmpty());

    const std::string challenge = base64(kChallenge, sizeof(kChallenge));
    EXPECT_TRUE(context->setChallenge(challenge.c_str()));
    EXPECT_EQ(context->getChallenge(), challenge.c_str());
    EXPECT_TRUE(context->authenticate(nullptr));  // no socket needed: nothing is sent
    EXPECT_EQ(context->getLastError(), 0);
    const UniStr token = context->getToken();
    EXPECT_TRUE(token.startsWith("TlRMTVNTUAADAAAA")) << token.c_str();  // "NTLMSSP\0", type 3
    EXPECT_EQ(context->getContextState(), 1);

    char signature[128];
    const int length = context->sign("REGISTER", 8, signature, sizeof(signature));
    ASSERT_GT(length, 0);
    for (int i = 0; i < length; ++i) EXPECT_TRUE(std::isxdigit(signature[i])) << i;
    EXPECT_EQ(context->sign("REGISTER", 8, signature, length - 1), -10);
    EXPECT_EQ(context->sign("REGISTER", 8, signature, length), length);
    EXPECT_FALSE(log.has("password"));
    EXPECT_FALSE(log.has(token.c_str()));
    context->release();
}

TEST(AuthSSPINtlm, OtherModesHaveNoSecurityContext) {
    auto* kerberos =
        new AuthSSPI(AuthSSPI::ROLE_CLIENT, "Kerberos", "", "", "", "user", "DOMAIN", "pw");
    EXPECT_FALSE(kerberos->authenticate(nullptr));
    EXPECT_EQ(kerberos->getLastError(), -4);
    kerberos->release();

    AuthSSPI* tls = newTlsClient("localhost");
    char out[64];
    EXPECT_EQ(tls->sign("x", 1, out, sizeof(out)), -2);
    EXPECT_TRUE(tls->getToken().isEmpty());
    EXPECT_EQ(tls->getSequence(), 0);
    EXPECT_EQ(tls->getContextState(), 0);
    tls->release();
}

}  // namespace
