// Calls between two of our endpoints where one side has far-end camera
// control and the other has no codec class for it, or where both have it
// while their enabled codec classes leave it out: every call connects, the
// offer carries its media on ports, the answer has one m= line per offered
// one (RFC 3264), the data medium that the callee has no capability for is
// declined with port 0 and audio goes on. A loop of short calls, since what
// went wrong here went wrong only in some of them: an endpoint whose RTP
// range the port claims could not give offered every medium on port 0 and
// was refused 488, and a callee answering as soon as its line had the call,
// before the call's thread took the INVITE, sent a 200 with no m= line.
// Hence also the claims of the loopback ports: a run that fails part-way
// gives back what it took.

#include <dirent.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/tests/support/EndpointFixture.h"
#include "calls/tests/support/SentMessages.h"
#include "capability/Capability.h"
#include "sip/api/SIPMessageListener.h"
#include "testbed/FreePorts.h"
#include "testsupport/ScratchFolder.h"

namespace {

using namespace endpoint_fixture;
using sent_messages::SentMessages;

constexpr int kWaitMs = 10000;
constexpr int kCallsPerCase = 4;

// The audio codecs the probe's endpoints enable: no H.224 among them.
constexpr int kCodecs =
    Capability::TYPE_G711U | Capability::TYPE_G711A | Capability::TYPE_G722 | Capability::TYPE_OPUS;

// The m= lines of a message's body as "media port", in order.
std::vector<std::string> mediaLines(const std::string& message) {
    std::vector<std::string> lines;
    std::istringstream in(message);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) != 0) continue;
        std::istringstream fields(line.substr(2));
        std::string media;
        std::string port;
        fields >> media >> port;
        lines.push_back(media + " " + port);
    }
    return lines;
}

bool listen(EndpointSide& side, SIPMessageListener* listener) {
    const std::shared_ptr<TlcEndpoint> endpoint = side.handler->getEndpoint();
    auto* sip = dynamic_cast<TlcEndpointSIP*>(endpoint.get());
    if (sip == nullptr) return false;
    sip->setSipMessageListener(listener);
    return true;
}

void configure(EndpointSide& side, int encryption, bool farEndCamera) {
    CfgParams& cfg = side.calls.cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = kCodecs;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = kCodecs;
    cfg.enableH239 = cfg.UseH239 = false;
    cfg.enableH224 = true;
    cfg.UseH224 = farEndCamera;
    cfg.SIP_mediaEncryption = encryption;
}

// Every line of the answer has a port but those that the callee declines.
std::vector<std::string> expectedAnswer(const std::vector<std::string>& offer, bool calleeCamera) {
    std::vector<std::string> answer;
    for (const std::string& line : offer) {
        const std::string media = line.substr(0, line.find(' '));
        const bool declined = media == "application" && !calleeCamera;
        answer.push_back(media + (declined ? " 0" : " port"));
    }
    return answer;
}

std::vector<std::string> portsAsWord(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.substr(space + 1) != "0")
            line = line.substr(0, space) + " port";
    }
    return lines;
}

TEST(CallDeclinedMedium, EveryCallConnectsWithTheMediumNoClassAllowsDeclined) {
    struct Case {
        const char* name;
        bool callerCamera;
        bool calleeCamera;
    };
    const Case cases[] = {
        {"both with far-end camera control", true, true},
        {"callee without it", true, false},
        {"caller without it", false, true},
    };
    for (const Case& row : cases) {
        for (const int encryption : {0, 2}) {
            SCOPED_TRACE(std::string(row.name) + ", media encryption " +
                         std::to_string(encryption));
            EndpointSide alice("alice");
            EndpointSide bob("bob");
            configure(alice, encryption, row.callerCamera);
            configure(bob, encryption, row.calleeCamera);
            // Without a range of RTP ports every medium would go on port 0.
            ASSERT_GT(std::atoi(alice.calls.cfg.RTPportLow.c_str()), 0);
            ASSERT_GT(std::atoi(bob.calls.cfg.RTPportLow.c_str()), 0);
            ASSERT_TRUE(alice.handler->init());
            ASSERT_TRUE(bob.handler->init());
            SentMessages aliceSent;
            SentMessages bobSent;
            ASSERT_TRUE(listen(alice, &aliceSent));
            ASSERT_TRUE(listen(bob, &bobSent));
            const UniStr dial(("sip:bob@" + bob.address()).c_str());
            for (int round = 0; round < kCallsPerCase; ++round) {
                SCOPED_TRACE("call " + std::to_string(round));
                ASSERT_EQ(alice.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr()),
                          EndpointDialString::RESULT_READY);
                UniRef<CallHandler> callee;
                ASSERT_TRUE(test_wait::waitFor(
                    [&] {
                        callee = bob.callHandler();
                        return static_cast<bool>(callee);
                    },
                    kWaitMs))
                    << joined(bob.trace);
                ASSERT_TRUE(callee->answer(false));
                UniRef<CallHandler> caller = alice.callHandler();
                ASSERT_TRUE(caller);
                const bool connected = test_wait::waitFor(
                    [&] { return caller->isConnected() && callee->isConnected(); }, kWaitMs);
                const std::string offerText = aliceSent.first("INVITE ");
                const std::vector<std::string> offer = mediaLines(offerText);
                const std::string answerText = bobSent.first("SIP/2.0 200 ");
                EXPECT_TRUE(connected) << joined(bob.trace) << bobSent.first("SIP/2.0 4");
                // The caller offers audio, and the data medium when it has
                // the class, each on a port of its own.
                std::vector<std::string> offered = {"audio port"};
                if (row.callerCamera) offered.push_back("application port");
                EXPECT_EQ(portsAsWord(offer), offered) << offerText;
                EXPECT_EQ(portsAsWord(mediaLines(answerText)),
                          expectedAnswer(offer, row.calleeCamera))
                    << answerText;
                ASSERT_TRUE(caller->dropCall(0));
                caller.reset();
                callee.reset();
                ASSERT_TRUE(test_wait::waitFor(
                    [&] { return !alice.callHandler() && !bob.callHandler(); }, kWaitMs));
                aliceSent.clear();
                bobSent.clear();
            }
            listen(alice, nullptr);
            listen(bob, nullptr);
        }
    }
}

// The entries of a folder, "." and ".." left out.
int entriesOf(const std::string& folder) {
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") ++count;
        }
        closedir(dir);
    }
    return count;
}

// Every odd port of the claimed range is held by another test process: no
// pair can be had, and every attempt, having claimed its even port before
// meeting the odd one, gives that claim back. Kept, those claims would hold
// every even port for a minute, and the test processes of the machine would
// find no run of ports at all.
TEST(LoopbackPortClaims, ARunThatFailsPartWayGivesBackWhatItClaimed) {
    namespace detail = loopback_test::free_ports_detail;
    ScratchFolder scratch;
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const std::string folder = detail::claimFolder();
    mkdir(folder.c_str(), 0700);
    const int end = std::min(detail::kEndPort, detail::ephemeralLow());
    int held = 0;
    for (int port = detail::kFirstPort + 1; port < end; port += 2, ++held)
        std::ofstream(folder + "/" + std::to_string(port)).put('\n');
    ASSERT_EQ(entriesOf(folder), held);

    const int first = loopback_test::freeLoopbackPorts(2);
    const int left = entriesOf(folder);
    if (previous != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(left, held);
}

}  // namespace
