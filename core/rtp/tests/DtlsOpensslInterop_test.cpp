// DTLS-SRTP against the openssl command-line tool: our connection's flights
// go through an RTP session whose wire is a UDP socket, bridged to an
// `openssl s_server` or `openssl s_client` on 127.0.0.1. The keying material
// that openssl prints must equal ours, and the SRTP keys we install must be
// its RFC 5764 split in the RFC's direction. Our fingerprint texts must equal
// what `openssl x509 -fingerprint` prints for our certificate.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DtlsTestSupport.h"
#include "base/text/UniStr.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"

namespace {

using dtls_test::Medium;

// Limit in seconds that `timeout` puts on each openssl command and peer process. It must outlast
// the waits of one test: up to 5000 ms for the server to listen plus 8000 ms of bridging make
// about 13 s.
constexpr int kChildTimeoutSeconds = 20;

// The shell's `command -v` exits with 0 just when it finds the program on PATH. Other results,
// including a failure to start the shell, count as absent, and SetUp() then skips the tests.
bool haveOpenssl() {
    return std::system("command -v openssl >/dev/null 2>&1") == 0;
}

// A file that cannot be opened gives an empty string, which suits callers that poll for output not
// yet written.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a short openssl command (fixed arguments, paths we made) and answers
// its output.
std::string runCommand(const std::string& command) {
    std::string output;
    // The command goes through a shell, so its text is split at spaces and must need no quoting.
    // Standard error is merged into the result and the exit status is dropped, so callers judge
    // success by the text they get back.
    FILE* pipe =
        popen(("timeout -s KILL " + std::to_string(kChildTimeoutSeconds) + " " + command + " 2>&1")
                  .c_str(),
              "r");
    if (!pipe) return output;
    char chunk[512];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, got);
    pclose(pipe);
    return output;
}

// "SHA256 Fingerprint=AB:CD:..." -> "AB:CD:...".
std::string fingerprintFromOutput(const std::string& output) {
    // The label before the equals sign is not checked, so its letter case does not matter. Output
    // without an equals sign, such as most error messages, gives an empty string. Line ends are
    // stripped because callers compare the text exactly.
    const size_t equals = output.find('=');
    if (equals == std::string::npos) return "";
    std::string text = output.substr(equals + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// An openssl child process in its own process group, under `timeout`, with
// stdin held open by us and its output in a file; killed (the whole group)
// when the object goes.
class OpensslProcess {
public:
    // A failure of pipe() or of the spawn leaves pid_ at -1, which started() reports as false. The
    // write end of the pipe stays open in stdinWrite_ for the object's life, so the child's
    // standard input does not reach end of file, which could make openssl quit early.
    OpensslProcess(const std::vector<std::string>& arguments, const std::string& outputPath)
        : outputPath_(outputPath) {
        int input[2];
        if (pipe(input) != 0) return;
        stdinWrite_ = input[1];
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
        // The child must not keep its own copy of the write end, or its standard input would stay
        // open even after we close ours.
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Group 0 asks for a new group whose id equals the child's pid. That is what lets the
        // destructor reach both `timeout` and the openssl it starts with one kill(-pid_).
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        std::vector<std::string> all = {"timeout", "-s", "KILL",
                                        std::to_string(kChildTimeoutSeconds), "openssl"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // These pointers lead into the strings of `all`, so the list must be complete before this
        // loop and stay untouched until the spawn has returned. The closing null pointer marks the
        // end of the arguments.
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "timeout", &actions, &attributes, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The child has its own duplicates by now, so the parent drops the ends that it does not
        // use.
        close(input[0]);
        close(output);
    }
    ~OpensslProcess() {
        // The guard matters beyond tidiness: with pid_ at -1, kill(-pid_) would signal process 1.
        // The group is killed before waitpid(), which would otherwise block until the child ended
        // by itself, and the wait keeps a zombie from staying behind.
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdinWrite_ >= 0) close(stdinWrite_);
    }
    OpensslProcess(const OpensslProcess&) = delete;
    OpensslProcess& operator=(const OpensslProcess&) = delete;

    bool started() const { return pid_ > 0; }
    std::string output() const { return readFile(outputPath_); }
    // Reads the whole output file again every 10 ms. Only the sleeps are counted, so 5000 means up
    // to 500 reads and somewhat more than five seconds; a timeout of 0 answers false without
    // reading.
    bool waitForOutput(const std::string& text, int timeoutMs) const {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (output().find(text) != std::string::npos) return true;
            usleep(10000);
        }
        return false;
    }
    // The 60 bytes after "Keying material: ", empty until printed.
    std::vector<unsigned char> keyingMaterial() const {
        static const std::string label = "Keying material: ";
        const std::string text = output();
        const size_t at = text.find(label);
        // Sixty bytes are printed as 120 hex digits. The child may still be writing, so a short
        // line counts as not yet printed: with the 17-character label at offset 100, the text must
        // hold at least 100 + 17 + 120 = 237 characters.
        if (at == std::string::npos || text.size() < at + label.size() + 120) return {};
        const std::string hex = text.substr(at + label.size(), 120);
        if (hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) return {};
        return dtls_test::fromHex(hex);
    }

private:
    std::string outputPath_;
    pid_t pid_ = -1;
    int stdinWrite_ = -1;
};

// An RTP session whose wire is a UDP socket; the peer address is set by the
// test or learnt from the first datagram received.
class UdpBridgeSession : public RtpSession {
public:
    UdpBridgeSession() : RtpSession(nullptr, "AUDIO", KIND_SOCKET) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Zeroed, so the port is 0 and bind() lets the system choose a free one; getsockname()
        // then reads the chosen number back for port().
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }

    int port() const { return port_; }
    // Needed when openssl is the server, since we then send the first datagram. Setting the peer
    // also turns off the learning in receive().
    void setPeerPort(int port) {
        peer_.sin_family = AF_INET;
        peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer_.sin_port = htons(static_cast<uint16_t>(port));
        havePeer_ = true;
    }
    // One datagram within timeoutMs, learning the sender as the peer.
    std::vector<unsigned char> receive(int timeoutMs) {
        // An empty result stands for a timeout, an error or an empty datagram alike; bridge()
        // simply goes on to its next round.
        pollfd ready{socket_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return {};
        // More than the largest UDP payload over IPv4 (65507 bytes), so a datagram is not cut
        // short. The buffer is shrunk to the received size before it is returned.
        std::vector<unsigned char> buffer(65536);
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t got = recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) return {};
        // Only the first sender is learnt. Later datagrams are returned whatever their source, but
        // replies keep going to the first one.
        if (!havePeer_) {
            peer_ = from;
            havePeer_ = true;
        }
        buffer.resize(static_cast<size_t>(got));
        return buffer;
    }

    // The way out to the wire, one datagram per call, answering the number of bytes sent. Before a
    // peer is known nothing is sent and the result is negative.
    int sendRtp(const unsigned char* data, int length) override {
        if (!havePeer_) return -11;
        return static_cast<int>(sendto(socket_, data, static_cast<size_t>(length), 0,
                                       reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_)));
    }
    // RTCP stays off the wire; answering the full length makes it look sent to the caller.
    int sendRtcp(const unsigned char*, int length, int) override { return length; }

protected:
    // Protected, so a test cannot delete the session or put it on the stack: it is made with new
    // and given up through release().
    ~UdpBridgeSession() override {
        if (socket_ >= 0) ::close(socket_);
    }
    void onClose() override {}

private:
    int socket_ = -1;
    int port_ = 0;
    sockaddr_in peer_{};
    bool havePeer_ = false;
};

// Asks the system for a port by binding to port 0, for a server that needs the number on its
// command line. The probe socket must be closed before s_server can bind the same number.
int freeUdpPort() {
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(probe);
    return ntohs(local.sin_port);
}

// The static members are filled once per suite because making keys is slow. The derived
// parameterised suite runs the same suite setup and teardown again, with a directory and
// certificates of its own in the same members.
class DtlsOpensslInteropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This and the next early return only leave the members empty. SetUp() turns that into a
        // skip when openssl is absent and into a failed assertion when there is no directory.
        if (!haveOpenssl()) return;
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/dtls-interop-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        // The openssl side's certificate and key.
        runCommand(
            "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=openssl-peer -days 2 "
            "-keyout " +
            directory_ + "/peer.key -out " + directory_ + "/peer.pem");
        // openssl computes this text itself, so the fingerprint we expect from the peer does not
        // depend on our own hashing code.
        peerFingerprint_ = fingerprintFromOutput(
            runCommand("openssl x509 -noout -fingerprint -sha256 -in " + directory_ + "/peer.pem"));
        ours_ = dtls_test::makeCertificate("dtls-interop", 7);
        oursEcdsa_ = new AuthCertificate(
            "dtls-interop-ec", 8, 30, 0, AuthCertificate::CERT_ENC_X509_ASN,
            AuthCertificate::KEX_ALGO_EC_KEY, AuthCertificate::CERT_FINGERPRINT_SHA256);
    }
    static void TearDownTestSuite() {
        if (ours_) ours_->release();
        if (oursEcdsa_) oursEcdsa_->release();
        ours_ = nullptr;
        oursEcdsa_ = nullptr;
        if (!directory_.empty()) runCommand("rm -rf " + directory_);
    }

    void SetUp() override {
        if (!haveOpenssl()) GTEST_SKIP() << "openssl command not found";
        ASSERT_FALSE(directory_.empty());
        // A SHA-256 fingerprint is 32 bytes: 64 hex digits and 31 colons make 95 characters. This
        // also stops the tests here if the certificate could not be made.
        ASSERT_EQ(95u, peerFingerprint_.size());
        // The driver setting is shared by all connections, so TearDown() puts it back. In manual
        // mode the tests provide the timing themselves, through medium.tick() in bridge().
        DtlsConnection::setRetransmitDriverForTesting(DtlsConnection::RetransmitDriver::MANUAL);
    }
    void TearDown() override {
        DtlsConnection::setRetransmitDriverForTesting(DtlsConnection::RetransmitDriver::SHARED);
    }

    // Bridges datagrams both ways until done() or the time is up.
    static bool bridge(UdpBridgeSession* session, Medium& medium, const std::function<bool()>& done,
                       int timeoutMs) {
        // A steady clock, so a change of the system time cannot shorten or stretch the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            SessionPair::pump(session, session->nowMs());
            const std::vector<unsigned char> datagram = session->receive(5);
            // RFC 5764 tells DTLS from other traffic on the same port by the first byte, 20 to 63.
            // A handshake record (22) passes, while an RTP packet (128 or more) is dropped. The
            // check for an empty datagram must come first, before byte 0 is read.
            if (!datagram.empty() && datagram[0] >= 20 && datagram[0] <= 63) {
                medium.onDtlsData(session, datagram.data(), static_cast<int>(datagram.size()),
                                  session->nowMs());
                if (done()) return true;
            }
            medium.tick();
            // Asked again after the tick and in rounds without a datagram, because the condition
            // can also come true through a timer or through text that openssl writes to its file.
            if (done()) return true;
        }
        return false;
    }

    static std::string directory_;
    static std::string peerFingerprint_;
    static AuthCertificate* ours_;
    // The endpoints' default: ECDSA P-256.
    static AuthCertificate* oursEcdsa_;
};

std::string DtlsOpensslInteropTest::directory_;
std::string DtlsOpensslInteropTest::peerFingerprint_;
AuthCertificate* DtlsOpensslInteropTest::ours_ = nullptr;
AuthCertificate* DtlsOpensslInteropTest::oursEcdsa_ = nullptr;

TEST_F(DtlsOpensslInteropTest, FingerprintTextsEqualOpenssl) {
    UniStr pem;
    ASSERT_TRUE(ours_->toPem(pem));
    const std::string path = directory_ + "/ours.pem";
    {
        // The inner block closes the stream, so the file is flushed before openssl reads it.
        std::ofstream out(path);
        out << pem.c_str();
    }
    struct Case {
        int type;
        const char* option;
    };
    for (const Case& c : {Case{AuthCertificate::CERT_FINGERPRINT_SHA256, "-sha256"},
                          Case{AuthCertificate::CERT_FINGERPRINT_SHA1, "-sha1"}}) {
        // A second object over the same X509, so only the digest type differs from ours_. It holds
        // its own reference, given back below.
        auto* view = new AuthCertificate(ours_->getX509(), c.type);
        const std::string expected = fingerprintFromOutput(runCommand(
            std::string("openssl x509 -noout -fingerprint ") + c.option + " -in " + path));
        // Without this check, a failed command and an empty fingerprint of ours would compare as
        // equal.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(expected, view->getFingerprint().c_str()) << c.option;
        view->release();
    }
    // Checks the shared certificate object itself rather than a view made with an explicit type.
    EXPECT_EQ(
        ours_->getFingerprint().c_str(),
        fingerprintFromOutput(runCommand("openssl x509 -noout -fingerprint -sha256 -in " + path)));
}

// One row of the table below. The name becomes the suffix of the test and the name of openssl's
// output file, so it must be unique and hold only letters, digits and underscores.
struct InteropCase {
    const char* name;
    bool opensslIsServer;
    std::vector<std::string> versionOptions;
    int expectedVersion;
    bool useSrtp;
    bool ecdsa = false;  // our certificate: ECDSA P-256 instead of RSA
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InteropCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const InteropCase& c, std::ostream* out) {
    *out << c.name;
}

class DtlsOpensslInteropCases : public DtlsOpensslInteropTest,
                                public ::testing::WithParamInterface<InteropCase> {};

TEST_P(DtlsOpensslInteropCases, KeyingMaterialAndKeyDirectionMatchOpenssl) {
    const InteropCase& c = GetParam();
    // Created outside the block and released after it, because the medium uses this pointer. At
    // the end of the block the openssl process goes first, then the medium, and only then is the
    // session released.
    auto* session = new UdpBridgeSession();
    {
        Medium medium(c.ecdsa ? oursEcdsa_ : ours_, session);
        std::vector<std::string> arguments;
        if (c.opensslIsServer) {
            // s_server must be told its port at launch, and we must know it too, since the client
            // speaks first.
            const int port = freeUdpPort();
            arguments = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port)};
            session->setPeerPort(port);
        } else {
            // Our socket is already bound, so whatever s_client sends before bridge() runs waits
            // in the socket's buffer, and its address is learnt from the first datagram.
            arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(session->port())};
        }
        arguments.insert(arguments.end(), c.versionOptions.begin(), c.versionOptions.end());
        for (const char* option : {"-cert", "-key"}) {
            arguments.push_back(option);
            // The second character tells the options apart: 'c' in -cert picks the certificate,
            // 'k' in -key the private key.
            arguments.push_back(directory_ + (option[1] == 'c' ? "/peer.pem" : "/peer.key"));
        }
        if (c.useSrtp) {
            // The label is the one RFC 5764 sets for DTLS-SRTP. The length is two 16-byte keys and
            // two 14-byte salts: 2 * (16 + 14) = 60.
            for (const char* option : {"-use_srtp", "SRTP_AES128_CM_SHA1_80", "-keymatexport",
                                       "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"}) {
                arguments.push_back(option);
            }
        }
        OpensslProcess openssl(arguments, directory_ + "/" + c.name + ".txt");
        ASSERT_TRUE(openssl.started());
        if (c.opensslIsServer) {
            // s_server prints this once it is ready. A first flight sent earlier would find no
            // listener and be lost. s_client needs no such wait, as our socket is already open.
            ASSERT_TRUE(openssl.waitForOutput("ACCEPT", 5000));
        }

        // We take the role opposite to openssl's: client towards s_server, server towards
        // s_client.
        medium.offerAnswer(
            c.opensslIsServer ? DtlsNegotiator::ROLE_CLIENT : DtlsNegotiator::ROLE_SERVER, nullptr);
        medium.setFingerprint(AuthCertificate::CERT_FINGERPRINT_SHA256,
                              UniStr(peerFingerprint_.c_str()));
        if (!c.useSrtp) {
            // The handshake completes but brings no profile: no keys, and
            // SRTP stays required.
            ASSERT_TRUE(bridge(
                session, medium, [&] { return medium.state() == DtlsConnection::STATE_FAILED; },
                8000))
                << openssl.output();
            EXPECT_EQ(0, session->getEncryptSuite());
            EXPECT_EQ(0, session->getDecryptSuite());
            EXPECT_TRUE(session->isSrtpOnTx() && session->isSrtpOnRx());
            EXPECT_TRUE(session->isSrtcpOnTx() && session->isSrtcpOnRx());
            EXPECT_EQ(0, medium.countEvents("keys"));
        } else {
            ASSERT_TRUE(bridge(
                session, medium,
                [&] {
                    // Our side can complete before openssl has written its lines, so the wait also
                    // covers the printed keying material that is read below.
                    return medium.state() == DtlsConnection::STATE_COMPLETED &&
                           !openssl.keyingMaterial().empty();
                },
                8000))
                << DtlsConnection::stateName(medium.state()) << "\n"
                << openssl.output();
            EXPECT_EQ(c.expectedVersion, medium.connection()->getProtocolVersion());
            EXPECT_STREQ("SRTP_AES128_CM_SHA1_80",
                         medium.connection()->getSrtpProfileName().c_str());

            const std::vector<unsigned char> printed = openssl.keyingMaterial();
            // Comparing vectors compares their sizes too, so the constant must equal the 60 bytes
            // that openssl was asked for.
            std::vector<unsigned char> ours(DtlsConnection::kKeyingMaterialLength);
            ASSERT_TRUE(medium.connection()->exportKeyingMaterial(ours.data(), 60));
            EXPECT_EQ(printed, ours);

            // Our side's write key (from openssl's numbers) opens what we
            // protect; the other side's write key makes what we accept.
            const dtls_test::SrtpKeys keys = dtls_test::splitKeyingMaterial(printed);
            // RFC 5764 orders the material as client key, server key, client salt, server salt.
            // The sender's role picks the half: against s_server we are the client, so we protect
            // with the client key and salt and open with the server's.
            const bool weAreClient = c.opensslIsServer;
            const std::vector<unsigned char>& ourWrite = weAreClient ? keys.client : keys.server;
            const std::vector<unsigned char>& theirWrite = weAreClient ? keys.server : keys.client;
            SrtpProfileInfo info{"AES_CM_128_HMAC_SHA1_80", 1};

            auto packet = rtp_test::makeRtp(7, 7, 0x77, 0, 40);
            // Protecting appends an authentication tag in place, 10 bytes for this profile, so the
            // buffer needs spare room. The length of 52 is the 12-byte RTP header plus 40 bytes of
            // payload.
            packet.resize(packet.size() + 32);
            int length = 52;
            ASSERT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                      session->getSrtpProcessor()->protectRtp(packet.data(), &length,
                                                              static_cast<int>(packet.size())));
            // This processor knows only the keys printed by openssl. If the session had installed
            // the two halves the wrong way round, the authentication check would fail here.
            SrtpProcessor opener(nullptr, nullptr);
            opener.setDecryptContext(dtls_test::makeContext(ourWrite, false), &info);
            EXPECT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                      opener.unprotectRtp(packet.data(), &length, static_cast<int>(packet.size())));

            // The same check the other way: a packet made with the peer's write key must be
            // accepted by the session.
            SrtpProcessor maker(nullptr, nullptr);
            maker.setEncryptContext(dtls_test::makeContext(theirWrite, true), &info);
            auto incoming = rtp_test::makeRtp(9, 9, 0x99, 0, 40);
            incoming.resize(incoming.size() + 32);
            int incomingLength = 52;
            ASSERT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                      maker.protectRtp(incoming.data(), &incomingLength,
                                       static_cast<int>(incoming.size())));
            EXPECT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                      session->getSrtpProcessor()->unprotectRtp(incoming.data(), &incomingLength,
                                                                static_cast<int>(incoming.size())));
            // The keys must be reported exactly once for the whole handshake, even if flights were
            // repeated.
            EXPECT_EQ(1, medium.countEvents("keys"));
        }
        // Closed while the medium still exists; the reference that came with new is given up after
        // the block.
        session->close();
    }
    session->release();
}

// DTLS 1.0 peers: openssl itself needs security level 0 for them; our side
// keeps its level and allows only what DTLS 1.0 needs.
const std::vector<std::string> kDtls10 = {"-dtls1", "-cipher", "DEFAULT:@SECLEVEL=0"};

// In the names, server and client give openssl's role. The plain -dtls row leaves the version open
// and expects the two sides to settle on DTLS 1.2. The row without SRTP ends before the version is
// compared, so its expectedVersion has no effect.
INSTANTIATE_TEST_SUITE_P(
    Peers, DtlsOpensslInteropCases,
    ::testing::Values(
        InteropCase{"server_dtls12", true, {"-dtls1_2"}, DTLS1_2_VERSION, true},
        InteropCase{"server_dtls10", true, kDtls10, DTLS1_VERSION, true},
        InteropCase{"client_dtls", false, {"-dtls"}, DTLS1_2_VERSION, true},
        InteropCase{"client_dtls10", false, kDtls10, DTLS1_VERSION, true},
        InteropCase{"server_without_srtp", true, {"-dtls1_2"}, DTLS1_2_VERSION, false},
        InteropCase{"server_dtls12_ecdsa", true, {"-dtls1_2"}, DTLS1_2_VERSION, true, true},
        InteropCase{"client_dtls10_ecdsa", false, kDtls10, DTLS1_VERSION, true, true}),
    [](const ::testing::TestParamInfo<InteropCase>& info) { return info.param.name; });

}  // namespace
