// Re-registration time after the registrar restarts: one kamailio on
// 127.0.0.1 (its locations in memory, so a restart forgets every contact)
// with two accounts registered over UDP, ours through the calls layer's
// endpoint handler and baresip's. Each iteration stops kamailio, waits
// kStoppedMs, starts it again and times, from the moment its control socket
// answers, how long until each account's contact is back in its location
// table (read with kamcmd every kPollMs). Our time is the iteration's time;
// baresip's is the counter "baresip_s", the ratio "ours_over_baresip".
//
// Equal work: both ask for the same lifetime and kamailio grants both
// kExpiresS; neither learns of the restart except by its own next refresh
// (or a retransmission of a refresh sent while kamailio was down), so the
// figures mostly show each client's refresh schedule: ours refreshes its
// registration kMarginS before expiry, baresip at its own fraction of the
// granted time. No goal: our schedule is specified.
//
// Without kamailio or baresip the benchmark reports an error.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "calls/endpoint/EndpointHandler.h"
#include "calls/tests/support/EndpointFixture.h"
#include "testbed/FreePorts.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExpiresS = 20;
constexpr int kMarginS = 5;  // the standalone endpoint's refresh margin
constexpr int kStoppedMs = 500;
constexpr int kPollMs = 20;
constexpr int kBackWithinMs = 60000;

// Seconds from now until the location table holds the account's contact, or
// a negative value when it did not come back in time.
bool bothBack(KamailioServer& kamailio, double& ours, double& theirs) {
    const auto start = Clock::now();
    ours = -1;
    theirs = -1;
    while (Clock::now() - start < std::chrono::milliseconds(kBackWithinMs)) {
        const std::string table = kamailio.control("ul.dump");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (ours < 0 && table.find("AoR: alice") != std::string::npos) ours = elapsed;
        if (theirs < 0 && table.find("AoR: bob") != std::string::npos) theirs = elapsed;
        if (ours >= 0 && theirs >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

void BM_ReRegistrationAfterRegistrarRestart(benchmark::State& state) {
    if (!KamailioServer::available() || !BaresipPeer::available()) {
        state.SkipWithError("kamailio or baresip is not installed");
        return;
    }
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeLoopbackPort();
    settings.users = {{"alice", "127.0.0.1", "secret-a"}, {"bob", "127.0.0.1", "secret-b"}};
    settings.expires = kExpiresS;
    KamailioServer kamailio(settings);
    if (!kamailio.start()) {
        state.SkipWithError("kamailio did not start");
        return;
    }

    endpoint_fixture::EndpointSide alice("alice");
    CfgParams& cfg = alice.calls.cfg;
    cfg.SIP_useRegistrar = true;
    cfg.SIP_registrar = "127.0.0.1";
    cfg.SIP_customportRegistrar = UniStr(std::to_string(settings.port).c_str());
    cfg.SIP_authUsername = "alice";
    cfg.SIP_authPassword = "secret-a";
    BaresipPeer::Settings peer;
    peer.user = "bob";
    peer.registrar = "127.0.0.1:" + std::to_string(settings.port);
    peer.password = "secret-b";
    peer.audioDevices = false;
    peer.sipTrace = false;
    BaresipPeer bob(peer);
    double ours = 0;
    double theirs = 0;
    if (!alice.handler->init() || !bob.start() || !bothBack(kamailio, ours, theirs)) {
        state.SkipWithError("the accounts did not register");
        return;
    }

    double oursTotal = 0;
    double theirsTotal = 0;
    for (auto _ : state) {
        kamailio.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStoppedMs));
        if (!kamailio.start() || !bothBack(kamailio, ours, theirs)) {
            state.SkipWithError("an account did not register again");
            return;
        }
        state.SetIterationTime(ours);
        oursTotal += ours;
        theirsTotal += theirs;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_s"] = oursTotal / iterations;
    state.counters["baresip_s"] = theirsTotal / iterations;
    state.counters["ours_over_baresip"] = theirsTotal > 0 ? oursTotal / theirsTotal : 0;
    state.counters["granted_s"] = kExpiresS;
    state.counters["our_margin_s"] = kMarginS;
    alice.handler->uninit();
}
BENCHMARK(BM_ReRegistrationAfterRegistrarRestart)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
