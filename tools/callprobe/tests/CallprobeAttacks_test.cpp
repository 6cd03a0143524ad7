// Attacks on a call between two callprobe runs on loopback, made as a
// hostile peer on the path would make them. alice (--call) calls bob
// (--serve) with G.711 for 10 s of tone; during seconds 3 to 7 of the call
// the test attacks bob's audio port or his SIP port. Bob's loudspeaker file
// is then cut into 1 s windows and the far tone's SNR measured in each: the
// SNR during the attack must stay within 3 dB of the SNR before it, and the
// call must still be up afterwards (alice hangs up herself, bob served one
// call). The attacks:
//  - forged SRTP with the call's SSRC, a sequence number ahead of the real
//    one and alice's own address as source (a raw socket, so root or
//    CAP_NET_RAW; the variants skip, saying so, without one), at 50 and at
//    200 packets a second: authentication must refuse them before they take
//    a place that the genuine packets need;
//  - plain RTP with the genuine SSRC, 20,000 a second from another port: a
//    known source's SSRC from another address is not the source;
//  - BYEs that match no dialog (wrong From tag, wrong To tag, no To tag,
//    with the right Call-ID): each is answered 481 and ends nothing;
//  - an INVITE cut inside its header section, sent as datagrams cut at many
//    places: each is answered 400 or dropped, none becomes a call.
// What alice prints tells the test the call's audio addresses, SSRC,
// Call-ID and tags ("audio RTP from ... to ..., SSRC 0x..." and the SIP
// lines); every figure is recorded as a test property.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/file/WavFile.h"
#include "base/math/ToneFit.h"
#include "testbed/FreePorts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace callprobe_attacks_test {

using Clock = std::chrono::steady_clock;

constexpr int kProbeTimeoutMs = 60000;
// The tone before the attack (from half a second after its start) is the
// reference: two and a half seconds of 100 ms fits; the attack lasts 4 s,
// and the call goes on for 3 s after it.
constexpr int kCallSeconds = 10;
constexpr double kAttackFrom = 3.0;  // seconds after alice first heard bob
constexpr double kAttackTo = 7.0;
constexpr double kBarDb = 3.0;
constexpr double kToneHz = 1000.0;
constexpr double kFitSeconds = 0.1;  // the tone is fitted afresh in windows this long
constexpr int kG711Rate = 8000;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One callprobe run with its own data folder and log.
class Probe {
public:
    Probe(const ScratchFolder& folder, const std::string& name)
        : log_(folder / (name + ".log")), data_(folder / name) {}
    bool start(std::vector<std::string> args) {
        std::vector<std::string> command{"env", callprobe_test::dataHomeAssignment(),
                                         UNI_CALLPROBE_PATH, "--data", data_};
        command.insert(command.end(), args.begin(), args.end());
        return process_.start(command, log_);
    }
    int wait() { return process_.wait(kProbeTimeoutMs); }
    void interrupt() {
        if (process_.pid() > 0) kill(process_.pid(), SIGINT);
    }
    std::string output() const { return test_files::readFile(log_); }
    const std::string& data() const { return data_; }

private:
    std::string log_;
    std::string data_;
    ChildProcess process_;
};

// What the test learns of the call from alice's lines.
struct CallFacts {
    int aliceRtp = 0;
    int bobRtp = 0;
    uint32_t ssrc = 0;
    std::string callId;
    std::string fromTag;
    std::string toTag;
    Clock::time_point heard;  // when alice said where her audio goes
};

bool learnFacts(const Probe& alice, CallFacts& facts) {
    std::smatch stream;
    std::string output;
    const bool found = test_wait::waitFor(
        [&] {
            output = alice.output();
            return std::regex_search(output, stream,
                                     std::regex("alice +audio RTP from 127\\.0\\.0\\.1:([0-9]+) to "
                                                "127\\.0\\.0\\.1:([0-9]+), SSRC 0x([0-9a-f]{8})"));
        },
        kProbeTimeoutMs);
    if (!found) return false;
    facts.heard = Clock::now();
    facts.aliceRtp = std::stoi(stream[1]);
    facts.bobRtp = std::stoi(stream[2]);
    facts.ssrc = static_cast<uint32_t>(std::stoul(stream[3], nullptr, 16));
    std::smatch ok;
    if (!std::regex_search(output, ok,
                           std::regex("SIP/2\\.0 200 OK \\(Call-ID ([^,]+), CSeq 1 INVITE\\) "
                                      "From tag ([^,]+), To tag ([^\\s]+)")))
        return false;
    facts.callId = ok[1];
    facts.fromTag = ok[2];
    facts.toTag = ok[3];
    return true;
}

// ---- Senders ----------------------------------------------------------------------------------

// UDP datagrams to a loopback port: from a socket of their own, or with
// spoofPort from 127.0.0.1:spoofPort through a raw socket.
class UdpSender {
public:
    explicit UdpSender(int spoofPort = 0) : spoofPort_(spoofPort) {
        if (spoofPort_ != 0) {
            fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        } else {
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local = loopback(0);
            socklen_t length = sizeof(local);
            if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
                             getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)) {
                close(fd_);
                fd_ = -1;
            }
            if (fd_ >= 0) port_ = ntohs(local.sin_port);
            const int buffer = 1 << 22;
            if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
        }
    }
    ~UdpSender() {
        if (fd_ >= 0) close(fd_);
    }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }  // the ordinary socket's own port
    bool send(const std::vector<uint8_t>& payload, int port) {
        const sockaddr_in to = loopback(port);
        if (spoofPort_ == 0) {
            return sendto(fd_, payload.data(), payload.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof(to)) >= 0;
        }
        // IPv4 header (the kernel fills in its checksum) and UDP header
        // (checksum 0: none, which IPv4 allows).
        std::vector<uint8_t> packet(28 + payload.size());
        const size_t total = packet.size();
        const uint32_t address = htonl(INADDR_LOOPBACK);
        packet[0] = 0x45;
        packet[2] = static_cast<uint8_t>(total >> 8);
        packet[3] = static_cast<uint8_t>(total);
        packet[4] = static_cast<uint8_t>(++id_ >> 8);
        packet[5] = static_cast<uint8_t>(id_);
        packet[8] = 64;
        packet[9] = IPPROTO_UDP;
        std::memcpy(&packet[12], &address, 4);
        std::memcpy(&packet[16], &address, 4);
        const size_t udp = total - 20;
        packet[20] = static_cast<uint8_t>(spoofPort_ >> 8);
        packet[21] = static_cast<uint8_t>(spoofPort_);
        packet[22] = static_cast<uint8_t>(port >> 8);
        packet[23] = static_cast<uint8_t>(port);
        packet[24] = static_cast<uint8_t>(udp >> 8);
        packet[25] = static_cast<uint8_t>(udp);
        std::memcpy(&packet[28], payload.data(), payload.size());
        return sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof(to)) >= 0;
    }
    // The next datagram to the ordinary socket within timeoutMs, "" for none.
    std::string receive(int timeoutMs) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return "";
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }
    const int spoofPort_;
    int fd_ = -1;
    int port_ = 0;
    uint16_t id_ = 0;
};

// packet(i) to port at rate a second until `until`, in bursts of a 200th
// of a second; the number sent.
int flood(UdpSender& sender, int port, int rate, Clock::time_point until,
          const std::function<std::vector<uint8_t>(int)>& packet) {
    const Clock::time_point start = Clock::now();
    const int burst = std::max(1, rate / 200);
    int sent = 0;
    while (Clock::now() < until) {
        for (int i = 0; i < burst; ++i)
            if (sender.send(packet(sent), port)) ++sent;
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(static_cast<int64_t>(sent) * 1000000 / rate));
    }
    return sent;
}

std::vector<uint8_t> rtpPacket(uint32_t ssrc, uint16_t seq, uint32_t timestamp,
                               std::mt19937& random) {
    std::vector<uint8_t> packet(12 + 160 + 10);  // a G.711 frame and an SRTP tag's room
    packet[0] = 0x80;
    packet[1] = 0;  // PCMU
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    for (size_t i = 12; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(random());
    return packet;
}

// The sequence number and timestamp of one of alice's RTP packets to bob,
// seen through a raw socket; false when none came within 2 s.
bool genuineSequence(const CallFacts& facts, uint16_t& seq, uint32_t& timestamp) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return false;
    bool found = false;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    while (!found && Clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        uint8_t buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 20) continue;
        const size_t udp = static_cast<size_t>(buffer[0] & 15) * 4;
        if (static_cast<size_t>(n) < udp + 8 + 12) continue;
        const int from = buffer[udp] << 8 | buffer[udp + 1];
        const int to = buffer[udp + 2] << 8 | buffer[udp + 3];
        const uint8_t* rtp = buffer + udp + 8;
        const bool rtcp = rtp[1] >= 192 && rtp[1] <= 223;
        if (from != facts.aliceRtp || to != facts.bobRtp || (rtp[0] >> 6) != 2 || rtcp) continue;
        seq = static_cast<uint16_t>(rtp[2] << 8 | rtp[3]);
        timestamp = static_cast<uint32_t>(rtp[4]) << 24 | static_cast<uint32_t>(rtp[5]) << 16 |
                    static_cast<uint32_t>(rtp[6]) << 8 | rtp[7];
        found = true;
    }
    close(fd);
    return found;
}

// ---- The variants -----------------------------------------------------------------------------

// What an attack found out besides the tone; a problem for each thing that
// went wrong.
struct AttackResult {
    std::vector<std::string> problems;
    std::string summary;
};

struct Context {
    CallFacts facts;
    int bobSip = 0;
    Clock::time_point until;
};

// Forged SRTP from alice's own address at `rate` a second, running ahead of
// her sequence numbers.
AttackResult spoofedSrtp(const Context& c, int rate) {
    AttackResult result;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    if (!genuineSequence(c.facts, seq, timestamp)) {
        result.problems.push_back("no packet of alice's stream was seen");
        return result;
    }
    UdpSender sender(c.facts.aliceRtp);
    std::mt19937 random(3550);
    const int sent = flood(sender, c.facts.bobRtp, rate, c.until, [&](int i) {
        return rtpPacket(c.facts.ssrc, static_cast<uint16_t>(seq + 300 + i),
                         timestamp + kG711Rate * 10 + static_cast<uint32_t>(i) * 160, random);
    });
    result.summary = std::to_string(sent) + " forged packets from alice's address";
    return result;
}

// Plain RTP with the genuine SSRC from another port, 20,000 a second.
AttackResult genuineSsrcFlood(const Context& c) {
    UdpSender sender;
    std::mt19937 random(3551);
    const int sent = flood(sender, c.facts.bobRtp, 20000, c.until, [&](int) {
        return rtpPacket(c.facts.ssrc, static_cast<uint16_t>(random()),
                         static_cast<uint32_t>(random()), random);
    });
    return {{}, std::to_string(sent) + " packets from port " + std::to_string(sender.port())};
}

std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// BYEs with the call's Call-ID that match no dialog: each answered 481.
AttackResult byesOfNoDialog(const Context& c) {
    AttackResult result;
    UdpSender sender;
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(c.bobSip);
    struct Bye {
        const char* name;
        std::string fromTag;
        std::string toTag;  // empty: no tag
    };
    const Bye byes[] = {{"wrong From tag", "wrongfrom", c.facts.toTag},
                        {"wrong To tag", c.facts.fromTag, "wrongto"},
                        {"no To tag", c.facts.fromTag, ""}};
    int cseq = 100;
    for (const Bye& bye : byes) {
        const std::string branch = "z9hG4bKnodialog" + std::to_string(cseq);
        const std::string text =
            "BYE " + bob +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sender.port()) +
            ";branch=" + branch + "\r\nFrom: <sip:alice@127.0.0.1>;tag=" + bye.fromTag +
            "\r\nTo: <" + bob + ">" + (bye.toTag.empty() ? "" : ";tag=" + bye.toTag) +
            "\r\nCall-ID: " + c.facts.callId + "\r\nCSeq: " + std::to_string(cseq++) +
            " BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sender.send(std::vector<uint8_t>(text.begin(), text.end()), c.bobSip);
        std::string answer;
        for (int tries = 0; tries < 5 && answer.empty(); ++tries) {
            const std::string got = sender.receive(400);
            if (got.find(branch) != std::string::npos && got.rfind("SIP/2.0 1", 0) != 0)
                answer = got;
        }
        const std::string status = answer.empty() ? "(no answer)" : statusLine(answer);
        result.summary += std::string(bye.name) + ": " + status + "; ";
        if (status.rfind("SIP/2.0 481", 0) != 0)
            result.problems.push_back(std::string("a BYE with ") + bye.name + " got " + status);
    }
    std::this_thread::sleep_until(c.until);
    return result;
}

// An INVITE cut inside its header section at every line's end and in the
// middle of every line: each cut answered 400 or not at all.
AttackResult invitesCutInHeaders(const Context& c) {
    AttackResult result;
    UdpSender sender;
    const std::string port = std::to_string(sender.port());
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(c.bobSip);
    const std::string sdp =
        "v=0\r\no=mallory 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    // Call-ID and Via first, so that each cut that can be answered is known.
    const auto invite = [&](int cut) {
        return "INVITE " + bob + " SIP/2.0\r\nCall-ID: cut" + std::to_string(cut) +
               "@127.0.0.1\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bKcut" +
               std::to_string(cut) + "\r\nFrom: <sip:mallory@127.0.0.1:" + port + ">;tag=m" +
               std::to_string(cut) + "\r\nTo: <" + bob +
               ">\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:mallory@127.0.0.1:" +
               port + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
               std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    };
    // The cut places, found on a message of the same lengths (cut numbers of
    // two digits).
    const std::string model = invite(10);
    const size_t headerEnd = model.find("\r\n\r\n");
    std::vector<size_t> cuts;
    for (size_t line = model.find("\r\n"); line < headerEnd; line = model.find("\r\n", line + 2)) {
        const size_t next = model.find("\r\n", line + 2);
        cuts.push_back(line + 2);                      // after a line's end
        cuts.push_back(line + 2 + (next - line) / 2);  // inside the next line
    }
    cuts.push_back(headerEnd + 2);  // the last header line's end, no empty line
    int answered400 = 0;
    std::map<std::string, std::string> wrong;  // by cut: the other answers' codes
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < cuts.size(); ++i) {
        const std::string text = invite(static_cast<int>(10 + i)).substr(0, cuts[i]);
        sender.send(std::vector<uint8_t>(text.begin(), text.end()), c.bobSip);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * (i + 1)));
    }
    // Answers still on their way arrive within a second.
    while (Clock::now() < c.until) {
        const std::string answer = sender.receive(100);
        if (answer.empty()) continue;
        const std::string status = statusLine(answer);
        if (status.rfind("SIP/2.0 400", 0) == 0) {
            ++answered400;
            continue;
        }
        std::smatch which;
        std::regex_search(answer, which, std::regex("Call-ID: (cut[0-9]+)"));
        std::string& codes = wrong[which.empty() ? "?" : which[1].str()];
        codes +=
            (codes.empty() ? "" : ", ") + status.substr(0, std::min<size_t>(status.size(), 11));
    }
    for (const auto& [cut, codes] : wrong)
        result.problems.push_back("the cut INVITE " + cut + " was answered " + codes);
    result.summary = std::to_string(cuts.size()) + " cut INVITEs, " + std::to_string(answered400) +
                     " answered 400";
    return result;
}

// ---- The tone ---------------------------------------------------------------------------------

// The tone's SNR over [from, to) seconds of samples (-100 when empty).
double snrOver(const std::vector<int16_t>& samples, int rate, double from, double to) {
    const size_t begin = static_cast<size_t>(std::max(0.0, from) * rate);
    const size_t end = std::min(samples.size(), static_cast<size_t>(std::max(0.0, to) * rate));
    if (end <= begin) return -100.0;
    return toneSnrDbWindowed(samples.data() + begin, end - begin, kToneHz, rate,
                             static_cast<size_t>(kFitSeconds * rate));
}

struct Variant {
    const char* name;
    bool srtp;
    bool spoofed;  // needs a raw socket
    std::function<AttackResult(const Context&)> attack;
};

class CallprobeAttacks : public ::testing::TestWithParam<Variant> {};

TEST_P(CallprobeAttacks, TheToneAndTheCallOutlastTheAttack) {
    const Variant& variant = GetParam();
    if (variant.spoofed) {
        const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        if (raw < 0) {
            GTEST_SKIP() << "a spoofed source address needs a raw socket (root or CAP_NET_RAW): "
                         << std::strerror(errno);
        }
        close(raw);
    }
    ScratchFolder folder;
    const int bobSip = loopback_test::freeSignalingPort();
    std::vector<std::string> common{"--video-kbps", "0"};
    if (!variant.srtp) common.push_back("--plain");
    Probe bob(folder, "bob");
    std::vector<std::string> serve{"--serve", "--port", std::to_string(bobSip)};
    serve.insert(serve.end(), common.begin(), common.end());
    ASSERT_TRUE(bob.start(serve));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return bob.output().find("until interrupted") != std::string::npos; },
        kProbeTimeoutMs))
        << bob.output();
    Probe alice(folder, "alice");
    std::vector<std::string> call{"--call",    "sip:bob@127.0.0.1:" + std::to_string(bobSip),
                                  "--codec",   "PCMU",
                                  "--seconds", std::to_string(kCallSeconds)};
    call.insert(call.end(), common.begin(), common.end());
    ASSERT_TRUE(alice.start(call));

    Context context;
    context.bobSip = bobSip;
    const bool learnt = learnFacts(alice, context.facts);
    if (!learnt) {
        bob.interrupt();
        bob.wait();
    }
    ASSERT_TRUE(learnt) << alice.output();
    const Clock::time_point heard = context.facts.heard;
    std::this_thread::sleep_until(heard +
                                  std::chrono::milliseconds(static_cast<int>(kAttackFrom * 1000)));
    const double attackFrom = secondsSince(heard);
    context.until = heard + std::chrono::milliseconds(static_cast<int>(kAttackTo * 1000));
    const AttackResult attack = variant.attack(context);
    const double attackTo = secondsSince(heard);

    const int aliceStatus = alice.wait();
    bob.interrupt();
    bob.wait();
    const std::string calling = alice.output();
    const std::string serving = bob.output();

    // Bob's loudspeaker from where alice's tone starts; the attack's times
    // are counted from when alice heard bob, about when bob heard her.
    std::vector<int16_t> samples;
    int rate = 0;
    ASSERT_TRUE(wav_file::read(bob.data() + "/devices/bob-loudspeaker.wav", samples, rate))
        << serving;
    ASSERT_GT(rate, 0);
    const double onset = static_cast<double>(steadyToneStart(
                             samples.data(), samples.size(), kToneHz, rate,
                             static_cast<size_t>(kFitSeconds * rate), 20.0, samples.size())) /
                         rate;
    std::string windows;
    for (int second = 0; onset + second + 1 <= static_cast<double>(samples.size()) / rate;
         ++second) {
        char text[32];
        std::snprintf(text, sizeof(text), "%s%.1f", second == 0 ? "" : " ",
                      snrOver(samples, rate, onset + second, onset + second + 1));
        windows += text;
    }
    const double before = snrOver(samples, rate, onset + 0.5, onset + attackFrom);
    const double during =
        snrOver(samples, rate, onset + attackFrom + 0.25, onset + std::min(attackTo, kAttackTo));
    // Printed, not held to a bar: the last half second before alice's
    // hang-up is left out.
    const double after = snrOver(samples, rate, onset + attackTo + 1.0, onset + attackTo + 2.5);
    char figures[160];
    std::snprintf(figures, sizeof(figures),
                  "%s: SNR before %.1f dB, during %.1f dB, after %.1f dB; attack at %.1f-%.1f s",
                  variant.name, before, during, after, attackFrom, attackTo);
    RecordProperty("snr_before_db", std::to_string(before));
    RecordProperty("snr_during_db", std::to_string(during));
    RecordProperty("snr_after_db", std::to_string(after));
    RecordProperty("attack", attack.summary);
    std::printf("%s\n  1 s windows from the tone's start: %s\n  attack: %s\n", figures,
                windows.c_str(), attack.summary.c_str());

    for (const std::string& problem : attack.problems) ADD_FAILURE() << problem;
    EXPECT_GE(during, before - kBarDb) << figures << "\nwindows: " << windows;
    // The call is still up: alice hangs up herself, bob served that one call.
    EXPECT_NE(calling.find("alice  call event STATE_DISCONNECTED (DISCONNECTED_LOCAL)"),
              std::string::npos)
        << calling;
    EXPECT_NE(serving.find("served 1 calls: 1 connected"), std::string::npos) << serving;
    EXPECT_EQ(aliceStatus, 0) << calling;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, CallprobeAttacks,
    ::testing::Values(Variant{"srtp_spoofed_50", true, true,
                              [](const Context& c) { return spoofedSrtp(c, 50); }},
                      Variant{"srtp_spoofed_slow", true, true,
                              [](const Context& c) { return spoofedSrtp(c, 200); }},
                      Variant{"plain_rtp_genuine_ssrc", false, false, genuineSsrcFlood},
                      Variant{"plain_bye_wrong_tag", false, false, byesOfNoDialog},
                      Variant{"sip_invite_cut_in_headers", false, false, invitesCutInHeaders}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace callprobe_attacks_test
