// The tunnel over TLS: the tunnel server's certificate is verified against
// the tunnel server's own name, frames are cut from TLS records whatever the
// record boundaries.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "net/tunnel/DSocketTCPClient_Tunneled.h"
#include "net/tunnel/DSocketUDP_Tunneled.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"
#include "net/tunnel/WriterDSocket_Tunneled.h"
#include "testsupport/OpensslTool.h"

namespace {

using tunnel_test::frame;

bool sslWriteAll(SSL* ssl, const std::string& bytes) {
    return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

bool sslReadExactly(SSL* ssl, std::string& out, size_t n) {
    out.clear();
    while (out.size() < n) {
        char buffer[4096];
        const int got =
            SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof(buffer), n - out.size())));
        if (got <= 0) return false;
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool sslReadFrame(SSL* ssl, std::string& payload) {
    std::string header;
    if (!sslReadExactly(ssl, header, 4)) return false;
    const size_t length = (static_cast<uint8_t>(header[2]) << 8) | static_cast<uint8_t>(header[3]);
    return sslReadExactly(ssl, payload, length);
}

// A TLS tunnel server with the test PKI's certificate (localhost,
// 127.0.0.1). Its answer comes in two TLS records (split inside the frame
// header); each data frame is echoed twice in one record.
class TlsTunnelServer {
public:
    TlsTunnelServer(const openssl_tool::TestPki& pki, const char* address)
        : context_(SSL_CTX_new(TLS_server_method())),
          server_([this](int fd, int) { serve(fd); }, address) {
        SSL_CTX_use_certificate_file(context_, pki.path("server.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context_, pki.path("server.key").c_str(), SSL_FILETYPE_PEM);
    }
    ~TlsTunnelServer() {
        server_.stop();
        SSL_CTX_free(context_);
    }
    int port() const { return server_.port(); }

private:
    void serve(int fd) {
        const timeval bound{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        std::string setup;
        if (SSL_accept(ssl) == 1 && sslReadFrame(ssl, setup)) {
            const std::string answer = frame("{\"ResponseCode\":200}", 0);
            sslWriteAll(ssl, answer.substr(0, 3));
            sslWriteAll(ssl, answer.substr(3));
            std::string data;
            while (sslReadFrame(ssl, data) && sslWriteAll(ssl, frame(data) + frame(data))) {
            }
        }
        SSL_free(ssl);
    }

    SSL_CTX* context_;
    tunnel_test::Server server_;
};

class TunnelTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test's own TLS server writes with plain write(): a client that
        // hangs up must not end the process.
        signal(SIGPIPE, SIG_IGN);
        pki_ = new openssl_tool::TestPki();
        ready_ = pki_->make();
        // The test CA is the only trusted root of this process: set before
        // the first TLS context loads the roots.
        if (ready_) setenv("SSL_CERT_FILE", pki_->path("ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_) << "the test PKI could not be made"; }

    static std::string readOne(ReaderDSocket* reader) {
        char buffer[256];
        for (int i = 0; i < 400; ++i) {
            const int n =
                static_cast<ReaderDSocket_Tunneled*>(reader)->readFrame(buffer, 256, true);
            if (n > 0) return std::string(buffer, static_cast<size_t>(n));
            if (n < 0) break;
        }
        return "<none>";
    }

    static openssl_tool::TestPki* pki_;
    static bool ready_;
};
openssl_tool::TestPki* TunnelTls::pki_ = nullptr;
bool TunnelTls::ready_ = false;

}  // namespace

TEST_F(TunnelTls, TcpClientVerifiesTheTunnelServerNotTheDestination) {
    TlsTunnelServer server(*pki_, "127.0.0.1");
    // The destination's name is not in the certificate; the tunnel server's is.
    auto* client =
        new DSocketTCPClient_Tunneled("localhost", server.port(), true, "SIP", "", "", nullptr);
    ASSERT_TRUE(client->connect("sip.example.com", 5061, 3000)) << client->getLastError();
    WriterDSocket* writer = client->getWriter();
    ReaderDSocket* reader = client->getReader();
    EXPECT_EQ(writer->writeBytes("INVITE", 6), 6);
    EXPECT_EQ(readOne(reader), "INVITE");  // two frames from one record
    EXPECT_EQ(readOne(reader), "INVITE");
    writer->release();
    reader->release();
    client->release();
}

TEST_F(TunnelTls, ServerWhoseCertificateDoesNotNameItIsRefused) {
    TlsTunnelServer server(*pki_, "127.0.0.2");
    auto* client =
        new DSocketTCPClient_Tunneled("127.0.0.2", server.port(), true, "SIP", "", "", nullptr);
    EXPECT_FALSE(client->connect("localhost", 5061, 3000));
    EXPECT_EQ(client->getLastError(), DSocket::ERROR_TLS_HANDSHAKE);
    client->release();
}

TEST_F(TunnelTls, UdpDatagramsTravelAsFramesOverTls) {
    TlsTunnelServer server(*pki_, "127.0.0.1");
    auto* udp = new DSocketUDP_Tunneled("127.0.0.1", server.port(), true, "RTP-7", "", "", nullptr);
    WriterDSocket* writer = udp->getWriter();
    ReaderDSocket* reader = udp->getReader();
    EXPECT_EQ(static_cast<WriterDSocket_Tunneled*>(writer)->sendTo("media", 5, "192.0.2.20", 30000),
              5);
    EXPECT_TRUE(udp->isTunnelEstablished());
    EXPECT_EQ(readOne(reader), "media");
    EXPECT_EQ(readOne(reader), "media");
    writer->release();
    reader->release();
    udp->release();
}
