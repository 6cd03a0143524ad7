#include "ProbeServe.h"

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ProbeArguments.h"
#include "ProbeCallStats.h"
#include "ProbeOneEndpoint.h"
#include "ProbeRunContext.h"
#include "ProbeRunReport.h"
#include "ProbeSipLines.h"
#include "calls/handler/CallHandler.h"

namespace callprobe {

namespace {

// Lines --serve holds on the calls layer. The product's two standalone
// lines would turn a load generator's overlapping calls away; 16 hold the
// calls of SIPp's 50 a second of 100 ms each twice over, and their RTP ports
// (4 a call) still form one run the probe can claim apart from the ports of
// the tests beside it (the claim hands out at most 70). A call beyond them
// is answered 486 and counted as refused.
constexpr int kServeLines = 16;

// Set by SIGINT and SIGTERM: serving stops. A signal handler can reach
// nothing but a flag of this kind, so it stays at file scope.
volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

// What a serving endpoint made of the calls it took: each call settled once
// it ended, and the verdict once serving stops.
struct ServedCalls {
    int taken = 0;
    int connected = 0;
    int withAudio = 0;
    int failed = 0;
    std::string firstProblem;

    void settle(const std::string& side, const CallReport& report, bool callConnected,
                bool srtpRequired) {
        ++taken;
        std::string problem;
        if (!callConnected) {
            problem = "a call did not connect";
        } else {
            ++connected;
            // A far end that sends nothing still had to agree on SRTP.
            if (srtpRequired && report.srtpSuite == "NONE") {
                problem =
                    "a call connected without the SRTP it requires (--plain allows RTP in clear)";
            }
            if (problem.empty() && report.packetsReceived > 0) {
                ++withAudio;
                // Its own sound, not our tone: held to decrypting alone.
                if (report.srtpDecryptErrors != 0)
                    problem =
                        std::to_string(report.srtpDecryptErrors) + " SRTP packets did not decrypt";
            }
            printReport(side, report);
        }
        if (!problem.empty()) {
            ++failed;
            if (firstProblem.empty()) firstProblem = problem;
        }
    }

    // The summary line and the exit status: refused INVITEs and failed calls
    // fail, as does serving none.
    int verdict(RunContext& context, const std::string& side, bool unregistered) const {
        std::string firstRefusal;
        const int refused =
            context.sipLines != nullptr ? context.sipLines->refused(&firstRefusal) : 0;
        say(side, "served " + std::to_string(taken) + " calls: " + std::to_string(connected) +
                      " connected, " + std::to_string(withAudio) + " with audio, " +
                      std::to_string(failed) + " failed; " + std::to_string(refused) +
                      " INVITEs refused");
        if (refused > 0) {
            return context.fail(1, std::to_string(refused) +
                                       " INVITEs were refused, the first with " + firstRefusal);
        }
        if (failed > 0) {
            return context.fail(1, std::to_string(failed) + " of " + std::to_string(taken) +
                                       " calls failed, the first: " + firstProblem);
        }
        if (taken == 0) return context.fail(1, "no call came");
        return unregistered ? 0 : 1;
    }
};

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int serveOnCallsLayer(RunContext& context, const Arguments& args) {
    ProbeCallsSide::Options options = callsEndpointOptions(context, "bob", args);
    options.lines = kServeLines;
    options.tcp = true;
    const std::string side = options.name;
    ProbeCallsSide bob(options);
    if (const int status = startCallsEndpoint(context, bob, args)) return status;
    const int port = bob.sipPort();
    say(side, "serving calls at " + bob.uri() + " (UDP and TCP port " + std::to_string(port) +
                  ", TLS port " + std::to_string(port + 1) + ", " + std::to_string(kServeLines) +
                  " lines) until interrupted");
    ServedCalls served;
    // Each connected call's relays (--loss, --jitter; null without), and
    // with --present its token asked for, once per call.
    std::map<ProbeLineCall*, std::unique_ptr<ProbeCallRelays>> relays;
    const bool perCall = impairmentOf(args, 1).any() || args.present;
    const auto startCalls = [&] {
        for (int line = 0; perCall && line < kServeLines; ++line) {
            const std::shared_ptr<ProbeLineCall> call = bob.core().callOnLine(line);
            if (!call || !call->connected() || call->idle() || relays.count(call.get()) > 0)
                continue;
            const UniRef<CallHandler> handler = bob.callHandler(line);
            if (!handler) continue;
            relays[call.get()] = relayCall(*handler, side, args, 2u + static_cast<unsigned>(line));
            if (args.present) handler->requestPresentationToken();
        }
    };
    const auto settle = [&](std::shared_ptr<ProbeLineCall>& call) {
        const auto relayed = relays.find(call.get());
        ProbeCallRelays* own = relayed != relays.end() ? relayed->second.get() : nullptr;
        served.settle(side, finishRelayed(*call, own, side), call->connected(), !args.plain);
        if (relayed != relays.end()) relays.erase(relayed);
        call.reset();
    };
    const auto settleFinished = [&] {
        auto finished = bob.core().takeFinishedCalls();
        for (auto& call : finished) settle(call);
        keepLogEntries(context, bob, side, true, !isQuiet());
        if (!finished.empty()) giveBackFreedMemory();
    };
    while (stopRequested == 0) {
        startCalls();
        settleFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int cut = bob.hangUpAll();
    if (cut > 0) say(side, "interrupted: hanging up " + std::to_string(cut) + " calls");
    waitUntil([&] { return bob.core().activeCalls() == 0; }, kConnectTimeoutMs);
    settleFinished();
    const bool unregistered = stopCallsEndpoint(context, bob, args);
    // The entries of the calls the end of the endpoint ended.
    keepLogEntries(context, bob, side, true, !isQuiet());
    return served.verdict(context, side, unregistered);
}

}  // namespace callprobe
