// SRTP against an independent implementation: FFmpeg's own SRTP code (not
// libsrtp) protects a PCMU stream we unprotect, and unprotects one we protect.

#include "rtp/srtp/SrtpProcessor.h"

#include "base/text/UniBase64.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/shared/RtpStats.h"
#include "testsupport/TestFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using test_files::readFile;

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Both tests use this one suite: AES-128 in counter mode with an 80-bit tag, so a protected RTP
// packet grows by 10 bytes. FFmpeg is given the same suite by name, in its options and in the SDP
// text, and the two have to stay in step.
constexpr int kSuite80 = SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
constexpr uint32_t kSsrc = 0x1234ABCD;
constexpr int kSampleRate = 8000;

// ------------------------------------------------------------------ G.711 mu-law

unsigned char linearToUlaw(int sample) {
    // The bias lifts even a zero sample to a value with bit 7 set, so the search below finds a
    // leading bit. The clip keeps the sum within 15 bits: 32635 + 132 = 32767.
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    const int sign = sample < 0 ? 0x80 : 0;
    int magnitude = sample < 0 ? -sample : sample;
    if (magnitude > kClip) magnitude = kClip;
    magnitude += kBias;
    int exponent = 7;
    // The exponent is the leading bit's position counted from bit 7. Sample 1000 has the biased
    // magnitude 1132, whose top bit is 1024, so the exponent drops from 7 to 3. The mantissa is
    // (1132 >> 6) & 15 = 1 and the inverted byte is 0xCE.
    for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

// Undoes linearToUlaw up to rounding, landing in the middle of the step. 0xCE inverts to 0x31,
// mantissa 1 and exponent 3, which gives (8 + 132) << 3 = 1120 and, less the bias, 988 for an
// original 1000. Both 0xFF and 0x7F decode to 0.
int ulawToLinear(unsigned char value) {
    constexpr int kBias = 0x84;
    const int u = ~value & 0xFF;
    int t = ((u & 0x0F) << 3) + kBias;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) != 0 ? kBias - t : t - kBias;
}

// ------------------------------------------------------------------ helpers

std::string findTool(const char* name) {
    // Walks PATH by hand because Child starts a program by its path and does no search. An empty
    // result means that nothing executable was found, and the tests then skip.
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
}

// The suite takes 30 bytes, a 16-byte AES key followed by a 14-byte salt. The pattern is fixed so
// that our contexts and FFmpeg start from the same key.
Bytes masterKey() {
    Bytes key(30);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0xA5 ^ (i * 29));
    return key;
}

// FFmpeg takes key and salt as one base64 text; 30 bytes become 40 characters, with no padding.
std::string base64(const Bytes& bytes) {
    EncoderBase64 encoder;
    const UniStr text = encoder.encode(bytes.data(), static_cast<int>(bytes.size()));
    return std::string(text.c_str());
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. The context goes
// straight into setEncryptContext or setDecryptContext, which takes it over, so the tests do not
// free it.
SrtpContext contextFor(bool outbound) {
    const Bytes key = masterKey();
    SrtpContext context = nullptr;
    SrtpProfileInfo info;
    EXPECT_TRUE(SrtpProcessor::createSrtpContext(kSuite80, outbound, 0, key.data(),
                                                 static_cast<int>(key.size()), &context, &info));
    return context;
}

// Rebuilds the profile info that contextFor discards; 1 is the profile number createSrtpContext
// reports for this suite.
SrtpProfileInfo infoFor() {
    return SrtpProfileInfo{SrtpProcessor::cryptoSuiteName(kSuite80), 1};
}

// A temporary folder removed at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name into the string itself, so path_ can take the pattern
        // afterwards. On failure path_ stays empty, which ok() reports.
        std::string pattern = ::testing::TempDir() + "srtp-ffmpeg-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        // The files go first because rmdir removes only an empty folder. A file put there without
        // a name from file() would keep the folder alive.
        for (const std::string& file : files_) unlink(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    std::string file(const std::string& name) {
        // This records a name and creates nothing; an unlink of a file that was not written simply
        // fails.
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// A child process with its output in a log file, killed if it outlives its time.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& logFile) {
        // The pointers refer to the strings in `args`, which outlive the spawn call, and the array
        // must end with a null pointer.
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child carries out these actions in order: descriptor 1 must be the log before it is
        // duplicated onto 2, or error messages would miss the file.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn reports failure by a nonzero return. pid_ then goes back to -1, so started()
        // and running() answer false.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // Calling running() first reaps a child that has already ended, so no signal goes to a pid
        // that may have been reused. Both tests declare TempDir before Child, so the process is
        // gone before its files are removed.
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // -1 stands for death by a signal and also for a child that has not ended, so
            // exitCode() tells something only after running() has returned false.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return !exited_;
    }
    // Waits for the exit; false (and the child killed) when it takes longer.
    bool waitExit(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (running()) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                exited_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    int exitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
};

class UdpSocket {
public:
    // A large receive buffer lets a burst wait in the kernel while the test decrypts; the kernel
    // may grant less than the 1 MiB asked for.
    UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        const int size = 1 << 20;
        if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    ~UdpSocket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice, so sockets change hands through swap().
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool bind(uint16_t port) {
        sockaddr_in address = loopback(port);
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    uint16_t port() const {
        // After a bind to port 0 this reveals which port the kernel chose.
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool sendTo(uint16_t port, const unsigned char* data, int length) {
        sockaddr_in address = loopback(port);
        return sendto(fd_, data, static_cast<size_t>(length), 0,
                      reinterpret_cast<sockaddr*>(&address), sizeof(address)) == length;
    }
    int fd() const { return fd_; }
    void swap(UdpSocket& other) { std::swap(fd_, other.fd_); }

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    int fd_;
};

// Binds an RTP/RTCP pair of sockets on an even port and the one above it.
bool bindPortPair(UdpSocket& rtp, UdpSocket& rtcp) {
    // RTP takes an even port and RTCP the next one: a pick of 40001 becomes the pair 40000 and
    // 40001. If either is taken, both sockets close at the end of the pass and a new pick follows,
    // for at most 50 passes.
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t port = 0;
        {
            UdpSocket probe;  // the system's pick of a free port, released again
            if (!probe.bind(0)) return false;
            port = static_cast<uint16_t>(probe.port() & ~1u);
        }
        if (port < 1024 || port > 65532) continue;
        UdpSocket rtpTry;
        UdpSocket rtcpTry;
        if (rtpTry.bind(port) && rtcpTry.bind(static_cast<uint16_t>(port + 1))) {
            rtp.swap(rtpTry);
            rtcp.swap(rtcpTry);
            return true;
        }
    }
    return false;
}

// True once some process has bound the UDP port on the loopback or any address.
bool udpPortBound(uint16_t port) {
    // Reading the kernel's table of IPv4 UDP sockets leaves the port alone, whereas a trial bind
    // could take it just when FFmpeg wants it. Ports are listed in uppercase hex, so 40000 is
    // looked up as ":9C40".
    std::ifstream table("/proc/net/udp");
    std::string line;
    char wanted[8];
    snprintf(wanted, sizeof(wanted), ":%04X", port);
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address ..." : the local address is field 2.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t start = line.find_first_not_of(' ', colon + 1);
        const size_t end = line.find(' ', start);
        if (start == std::string::npos || end == std::string::npos) continue;
        // Comparing just the end of the local field accepts 0100007F:9C40 as well as
        // 00000000:9C40, and a remote port with the same number does not count.
        const std::string local = line.substr(start, end - start);
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
    }
    return false;
}

// ------------------------------------------------------------------ FFmpeg -> us

TEST(SrtpFfmpegInterop, FfmpegProtectsWeUnprotect) {
    const std::string ffmpeg = findTool("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    UdpSocket rtpSocket;
    UdpSocket rtcpSocket;
    // The sockets are bound before FFmpeg starts, so its first packets queue up instead of being
    // lost.
    ASSERT_TRUE(bindPortPair(rtpSocket, rtcpSocket));
    const uint16_t port = rtpSocket.port();

    RtpStats stats;
    SrtpProcessor processor(nullptr, &stats);
    const SrtpProfileInfo info = infoFor();
    ASSERT_TRUE(processor.setDecryptContext(contextFor(false), &info));

    const std::string log = dir.file("ffmpeg-send.log");
    // Two seconds of 8000 one-byte samples make the 16000 payload bytes expected below. Payload
    // type 0 is the static number of PCMU.
    Child child({ffmpeg,
                 "-hide_banner",
                 "-nostdin",
                 "-loglevel",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=1000:sample_rate=8000",
                 "-t",
                 "2",
                 "-ac",
                 "1",
                 "-ar",
                 "8000",
                 "-c:a",
                 "pcm_mulaw",
                 "-payload_type",
                 "0",
                 "-ssrc",
                 std::to_string(kSsrc),
                 "-f",
                 "rtp",
                 "-srtp_out_suite",
                 "AES_CM_128_HMAC_SHA1_80",
                 "-srtp_out_params",
                 base64(masterKey()),
                 "srtp://127.0.0.1:" + std::to_string(port)},
                log);
    ASSERT_TRUE(child.started());

    int packets = 0;
    int rtcpPackets = 0;
    int payloadBytes = 0;
    int lastSequence = -1;
    int gaps = 0;
    std::vector<int> samples;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    auto quietSince = Clock::now();
    unsigned char buffer[2048];
    while (Clock::now() < deadline) {
        pollfd fds[2] = {{rtpSocket.fd(), POLLIN, 0}, {rtcpSocket.fd(), POLLIN, 0}};
        if (poll(fds, 2, 50) <= 0) {
            // Done once FFmpeg has exited and the sockets stayed quiet a while.
            if (!child.running() && Clock::now() - quietSince > std::chrono::milliseconds(300)) {
                break;
            }
            continue;
        }
        quietSince = Clock::now();
        if (fds[0].revents & POLLIN) {
            const ssize_t n = recv(rtpSocket.fd(), buffer, sizeof(buffer), 0);
            ASSERT_GT(n, 0);
            // The packet works directly on `buffer`. Unprotecting comes before decode() because it
            // takes the 10-byte tag off the length, so the payload length then covers audio alone.
            PacketRtp packet(buffer, sizeof(buffer));
            packet.setLength(static_cast<int>(n));
            ASSERT_EQ(processor.unprotectRtp(packet), SrtpProcessor::CRYPTO_RES_OK)
                << "packet " << packets;
            ASSERT_EQ(packet.decode(), 12);
            EXPECT_EQ(packet.getPayloadType(), 0);
            EXPECT_EQ(packet.getSsrc(), kSsrc);
            // -1 means no packet has come yet, so an arbitrary first number is not a gap. The mask
            // makes 0 the successor of 65535.
            if (lastSequence >= 0 && packet.getSequenceNumber() != ((lastSequence + 1) & 0xFFFF)) {
                ++gaps;
            }
            lastSequence = packet.getSequenceNumber();
            payloadBytes += packet.getPayloadLength();
            for (int i = 0; i < packet.getPayloadLength(); ++i) {
                samples.push_back(ulawToLinear(packet.getPayload()[i]));
            }
            ++packets;
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = recv(rtcpSocket.fd(), buffer, sizeof(buffer), 0);
            ASSERT_GT(n, 0);
            PacketRtcp packet(buffer, sizeof(buffer));
            packet.setLength(static_cast<int>(n));
            ASSERT_EQ(processor.unprotectRtcp(packet), SrtpProcessor::CRYPTO_RES_OK);
            EXPECT_EQ(buffer[1], 200) << "a sender report";
            ++rtcpPackets;
        }
    }
    ASSERT_TRUE(child.waitExit(std::chrono::seconds(5)));
    EXPECT_EQ(child.exitCode(), 0) << readFile(log);

    EXPECT_GT(packets, 0);
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(payloadBytes, 2 * kSampleRate) << "two seconds of 8 kHz mu-law";
    EXPECT_GE(rtcpPackets, 1);
    EXPECT_EQ(stats.rxSrtpDecryptedCount.get(), packets);
    EXPECT_EQ(stats.rxSrtpDecryptErrors.get(), 0);

    // The content is the 1 kHz tone: a period of 8 samples and a real amplitude.
    int peak = 0;
    double mismatch = 0;
    // At 8 samples per cycle, a sample and the one 8 places later are nearly equal, while wrongly
    // decrypted audio would be noise. The mean difference has to stay below 5% of the peak, for
    // example 200 for a peak of 4000.
    for (size_t i = 0; i + 8 < samples.size(); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
        mismatch += std::abs(samples[i] - samples[i + 8]);
    }
    ASSERT_GT(samples.size(), 8u);
    EXPECT_GT(peak, 1000);
    EXPECT_LT(mismatch / static_cast<double>(samples.size()), peak / 20.0);
}

// ------------------------------------------------------------------ us -> FFmpeg

TEST(SrtpFfmpegInterop, WeProtectFfmpegUnprotects) {
    const std::string ffmpeg = findTool("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    ASSERT_TRUE(dir.ok());

    // A free even port pair for FFmpeg to bind.
    uint16_t port = 0;
    {
        // Binding the pair proves that it is free; both sockets close with this block because
        // FFmpeg has to bind the ports itself.
        UdpSocket rtp;
        UdpSocket rtcp;
        ASSERT_TRUE(bindPortPair(rtp, rtcp));
        port = rtp.port();
    }
    const std::string sdpPath = dir.file("in.sdp");
    {
        // The stream closes with this block, so the whole text is written before FFmpeg opens it.
        std::ofstream sdp(sdpPath);
        sdp << "v=0\r\n"
            << "o=- 0 0 IN IP4 127.0.0.1\r\n"
            << "s=srtp interop\r\n"
            << "c=IN IP4 127.0.0.1\r\n"
            << "t=0 0\r\n"
            << "m=audio " << port << " RTP/SAVP 0\r\n"
            << "a=rtpmap:0 PCMU/8000\r\n"
            << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << base64(masterKey()) << "\r\n";
    }
    const std::string outPath = dir.file("out.raw");
    const std::string log = dir.file("ffmpeg-receive.log");
    Child child({ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-protocol_whitelist",
                 "file,udp,rtp", "-i", sdpPath, "-f", "s16le", "-c:a", "pcm_s16le", "-y", outPath},
                log);
    ASSERT_TRUE(child.started());
    const auto bindDeadline = Clock::now() + std::chrono::seconds(10);
    // Datagrams sent before FFmpeg has bound its port would be lost, and the test counts every
    // sample. The loop also ends when the child dies, hence the check after it.
    while (!udpPortBound(port) && child.running() && Clock::now() < bindDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(udpPortBound(port)) << readFile(log);

    RtpStats stats;
    SrtpProcessor processor(nullptr, &stats);
    const SrtpProfileInfo info = infoFor();
    ASSERT_TRUE(processor.setEncryptContext(contextFor(true), &info));

    // One second of a 440 Hz tone, 50 packets of 20 ms.
    constexpr int kPackets = 50;
    constexpr int kSamplesPerPacket = 160;
    std::vector<int> sent;
    Bytes sentUlaw;
    UdpSocket sender;
    for (int p = 0; p < kPackets; ++p) {
        unsigned char buffer[512] = {};
        PacketRtp packet(buffer, sizeof(buffer));
        packet.setPayloadType(0);
        packet.setSequenceNumber(static_cast<uint16_t>(40000 + p));
        packet.setTimestamp(static_cast<uint32_t>(p * kSamplesPerPacket));
        packet.setSsrc(kSsrc);
        packet.setMarker(p == 0);
        ASSERT_EQ(packet.encode(), 12);
        for (int i = 0; i < kSamplesPerPacket; ++i) {
            const int n = p * kSamplesPerPacket + i;
            const int sample = static_cast<int>(
                std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * n / kSampleRate)));
            sent.push_back(sample);
            buffer[12 + i] = linearToUlaw(sample);
            sentUlaw.push_back(buffer[12 + i]);
        }
        // 172 bytes go in and 182 come out, well within the 512-byte buffer. Encryption happens in
        // place, so the mu-law bytes had to be saved in sentUlaw beforehand.
        packet.setLength(12 + kSamplesPerPacket);
        ASSERT_EQ(processor.protectRtp(packet), SrtpProcessor::CRYPTO_RES_OK);
        ASSERT_TRUE(sender.sendTo(port, buffer, packet.getLength()));
        if (p % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // End the stream with an SRTCP RR + BYE, repeated until FFmpeg lets go.
    const auto exitDeadline = Clock::now() + std::chrono::seconds(15);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while (child.running() && Clock::now() < exitDeadline) {
        // Built afresh on each pass because protectRtcp encrypts in place and grows the packet
        // from 16 to 30 bytes. Each call also uses a new SRTCP index, so a repeat is not rejected
        // as a replay.
        unsigned char rtcp[64] = {0x80, 201, 0, 1, 0, 0, 0, 0,   // RR without blocks
                                  0x81, 203, 0, 1, 0, 0, 0, 0};  // BYE of our SSRC
        for (int offset : {4, 12}) {
            rtcp[offset] = kSsrc >> 24;
            rtcp[offset + 1] = (kSsrc >> 16) & 0xFF;
            rtcp[offset + 2] = (kSsrc >> 8) & 0xFF;
            rtcp[offset + 3] = kSsrc & 0xFF;
        }
        int length = 16;
        ASSERT_EQ(processor.protectRtcp(rtcp, &length, sizeof(rtcp)), SrtpProcessor::CRYPTO_RES_OK);
        ASSERT_TRUE(sender.sendTo(static_cast<uint16_t>(port + 1), rtcp, length));
        for (int i = 0; i < 25 && child.running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(child.waitExit(std::chrono::seconds(1))) << "FFmpeg did not end on BYE";
    EXPECT_EQ(child.exitCode(), 0) << readFile(log);

    const std::string out = readFile(outPath);
    // 50 packets of 160 samples at two bytes each give 16000 bytes; a shorter file must stop the
    // test here, before the loop indexes into it.
    ASSERT_EQ(out.size(), sent.size() * 2) << "every sample decoded; " << readFile(log);
    int worst = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const int16_t decoded =
            static_cast<int16_t>(static_cast<unsigned char>(out[2 * i]) |
                                 (static_cast<unsigned char>(out[2 * i + 1]) << 8));
        ASSERT_EQ(decoded, ulawToLinear(sentUlaw[i])) << "sample " << i;
        // The peak of 12000 has exponent 6, where a step is 8 << 6 = 512 wide, and decoding to the
        // middle of the step leaves an error of up to 256.
        worst = std::max(worst, std::abs(decoded - sent[i]));
    }
    // Mu-law keeps a sample within half a step of its segment (at most 512 here).
    EXPECT_LE(worst, 512);
    EXPECT_EQ(stats.txSrtpEncryptedCount.get(), kPackets);
}

}  // namespace
