// A sender of mutated INVITEs against a real endpoint on 127.0.0.1 (UDP):
// bytes flipped, lines dropped, doubled or cut, session descriptions bent, Via
// transports renamed, Contact hosts that cannot be names, and unmutated ones
// that are answered and never acknowledged. Nothing a refused or abandoned INVITE made may outlive
// its transaction: once the last of them has ended (the 2xx of an unacknowledged INVITE is given up
// after 64 x T1), the process holds the file descriptors and threads it held before.

#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "capability/CapabilityAudioG711.h"
#include "sip/tests/SIPManagerFakes.h"
#include "sip/tests/support/SIPUdpPeer.h"
#include "support/TwoEndpointRig.h"
#include "testbed/FreePorts.h"
#include "testsupport/WaitFor.h"

namespace calls_mutated_invite_test {

using calls_loopback::Side;
using calls_loopback::Transport;

// Bob's RTP ports, enough for every answered INVITE's audio.
constexpr int kMutatedRtpPorts = 100;
// 120 in CI; UNI_MUTATED_INVITES=1000 sends as many as a user's report did.
int inviteCount() {
    const char* asked = std::getenv("UNI_MUTATED_INVITES");
    const long count = asked != nullptr ? std::strtol(asked, nullptr, 10) : 0;
    return count > 0 && count <= 100000 ? static_cast<int>(count) : 120;
}
// The last transaction ends 64 x T1 (32 s) after its INVITE, the call's
// BYE shortly after; the ceiling is for a sanitized build on a loaded machine.
constexpr int kSettleMs = 120000;

std::vector<Capability*> mutatedAudio(int type) {
    if (type == TlcMedium::AUDIO) return {new CapabilityAudioG711U()};
    return {};
}

// The entries of a /proc/self folder: their link targets (fd) or names
// (task comm), counted by kind.
std::map<std::string, int> descriptors() {
    std::map<std::string, int> kinds;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            char target[256] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
            std::string kind = length > 0 ? std::string(target, static_cast<size_t>(length)) : "?";
            kind = kind.substr(0, kind.find('['));
            ++kinds[kind];
        }
        closedir(folder);
    }
    return kinds;
}

// The threads of the process by name, in one look.
std::map<std::string, int> allThreads() {
    std::map<std::string, int> names;
    if (DIR* folder = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // One name per object kind: call threads carry their address.
            ++names[name.substr(0, name.find("_0x"))];
        }
        closedir(folder);
    }
    return names;
}

bool idleSender(const std::string& name) {
    return name.rfind("RtpEndpointTX", 0) == 0;
}

// The RTP endpoint's processing pool keeps the threads of its last sessions
// idle for the next ones (a bounded set, made once per endpoint): they are
// not counted.
std::map<std::string, int> withoutIdleSenders(std::map<std::string, int> names) {
    std::erase_if(names, [](const auto& entry) { return idleSender(entry.first); });
    return names;
}

std::map<std::string, int> threads() {
    return withoutIdleSenders(allThreads());
}

// Threads that still carry the process's own name: the main thread and those
// that never named themselves.
int unnamedThreads() {
    std::ifstream comm("/proc/self/comm");
    std::string own;
    std::getline(comm, own);
    const std::map<std::string, int> names = allThreads();
    const auto found = names.find(own);
    return found == names.end() ? 0 : found->second;
}

int total(const std::map<std::string, int>& counts) {
    int sum = 0;
    for (const auto& [name, count] : counts) sum += count;
    return sum;
}

std::string describe(const std::map<std::string, int>& counts) {
    std::string text;
    for (const auto& [name, count] : counts)
        text += "  " + std::to_string(count) + " " + name + "\n";
    return text;
}

std::string inviteText(int index, int endpointPort, int peerPort) {
    const std::string self = "127.0.0.1:" + std::to_string(peerPort);
    const std::string sdp =
        "v=0\r\no=peer " + std::to_string(index) +
        " 1 IN IP4 127.0.0.1\r\ns=-\r\n"
        "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
        std::to_string(30000 + 2 * index) +
        " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
        "m=video " +
        std::to_string(31000 + 2 * index) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    return "INVITE sip:bob@127.0.0.1:" + std::to_string(endpointPort) + " SIP/2.0\r\n" +
           "Via: SIP/2.0/UDP " + self + ";branch=z9hG4bK-mut" + std::to_string(index) +
           ";rport\r\nFrom: <sip:peer@127.0.0.1>;tag=m" + std::to_string(index) +
           "\r\nTo: <sip:bob@127.0.0.1:" + std::to_string(endpointPort) + ">\r\nCall-ID: mutated-" +
           std::to_string(index) + "\r\nCSeq: 1 INVITE\r\nContact: <sip:peer@" + self +
           ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", at)) {
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    out.push_back(text.substr(at));
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? "\r\n" : "") + parts[i];
    return text;
}

// One mutation of the INVITE, by kind.
std::string mutated(std::string text, int kind, std::mt19937& random) {
    auto pick = [&](size_t count) {
        return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, count - 1)(random));
    };
    std::vector<std::string> parts = lines(text);
    switch (kind) {
        case 0:  // a few bytes anywhere
            for (int i = 0; i < 3; ++i) text[pick(text.size())] = static_cast<char>(pick(256));
            return text;
        case 1:  // a line dropped
            parts.erase(parts.begin() + 1 + static_cast<long>(pick(parts.size() - 1)));
            return joined(parts);
        case 2: {  // a line doubled
            const size_t at = 1 + pick(parts.size() - 1);
            parts.insert(parts.begin() + static_cast<long>(at), parts[at]);
            return joined(parts);
        }
        case 3:  // cut short
            return text.substr(0, pick(text.size()));
        case 4: {  // a session description line bent
            const char* const lines[] = {"m=audio 0 RTP/AVP 0", "a=inactive",
                                         "c=IN IP4 0.0.0.0",    "m=video 5004 RTP/SAVPF 96",
                                         "a=setup:active",      "m=audio 99999 RTP/AVP",
                                         "c=IN IP6 ::1",        "t=x"};
            const size_t body = text.find("\r\n\r\n") + 4;
            text.insert(body + pick(text.size() - body), std::string(lines[pick(8)]) + "\r\n");
            return text;
        }
        case 5: {  // the Via names another transport
            const char* const names[] = {"TCP", "TLS", "SCTP", "WS", "X_Q"};
            text.replace(text.find("SIP/2.0/UDP"), 11, std::string("SIP/2.0/") + names[pick(5)]);
            return text;
        }
        case 6: {  // a Contact host that cannot be a name: the call's BYE goes nowhere
            const char* const hosts[] = {"g=bC'..vPN;HM)J", "a..b", "-x-"};
            const size_t at = text.find("Contact: <sip:peer@") + 19;
            text.replace(at, text.find('>', at) - at, hosts[pick(3)]);
            return text;
        }
        default:  // as it is: answered, never acknowledged
            return text;
    }
}

TEST(CallsMutatedInviteThreads, NothingOutlivesTheTransactionsOfMutatedInvites) {
    const int port = sip_manager_test::freeSignalingPort();
    ASSERT_NE(port, 0);
    const loopback_test::LoopbackPortRange rtp = loopback_test::freeLoopbackRange(kMutatedRtpPorts);
    ASSERT_TRUE(rtp.found());
    Side bob("bob", Transport::UDP, port, rtp.first, rtp.last, mutatedAudio);
    const int unnamedBefore = unnamedThreads();
    ASSERT_EQ(bob.start(), 0);
    // The endpoint makes its DTLS certificate on a thread of its own as it
    // starts: counted before, that thread's end would hide a thread left over.
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            return bob.endpoint.getDtlsCertificatesMade() > 0 && unnamedThreads() <= unnamedBefore;
        },
        30000));
    sip_test::UdpPeer peer;
    const std::map<std::string, int> fdsBefore = descriptors();
    const std::map<std::string, int> allThreadsBefore = allThreads();
    const std::map<std::string, int> threadsBefore = withoutIdleSenders(allThreadsBefore);

    std::mt19937 random(4475);
    const int invites = inviteCount();
    for (int i = 0; i < invites; ++i) {
        peer.send(port, mutated(inviteText(i, port, peer.port()), i % 8, random));
        // Whatever comes back is read and left unanswered.
        while (!peer.receive(1).empty()) {
        }
    }
    EXPECT_GT(bob.trace.count("new call incoming"), 0) << "no INVITE became a call";

    const bool settled = test_wait::waitFor(
        [&] {
            while (!peer.receive(1).empty()) {
            }
            return total(descriptors()) <= total(fdsBefore) &&
                   total(threads()) <= total(threadsBefore);
        },
        kSettleMs);
    EXPECT_TRUE(settled) << "file descriptors before:\n"
                         << describe(fdsBefore) << "after:\n"
                         << describe(descriptors()) << "threads before:\n"
                         << describe(threadsBefore) << "after:\n"
                         << describe(threads());
    const std::map<std::string, int> fdsAfter = descriptors();
    const std::map<std::string, int> allThreadsAfter = allThreads();
    const std::map<std::string, int> threadsAfter = withoutIdleSenders(allThreadsAfter);
    std::printf(
        "%d INVITEs: file descriptors %d before, %d after; threads %d before, %d after, "
        "besides idle RTP senders %d before, %d after\n",
        invites, total(fdsBefore), total(fdsAfter), total(threadsBefore), total(threadsAfter),
        total(allThreadsBefore) - total(threadsBefore),
        total(allThreadsAfter) - total(threadsAfter));
    bob.stop();
}

}  // namespace calls_mutated_invite_test
