#include "ProbeOneEndpoint.h"

#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ProbeArguments.h"
#include "ProbeBars.h"
#include "ProbeCallAudio.h"
#include "ProbeCallControls.h"
#include "ProbeCallEnd.h"
#include "ProbeCoreEndpoint.h"
#include "ProbeRunContext.h"
#include "ProbeRunReport.h"
#include "ProbeSipLines.h"
#include "TlsTrust.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallHandler.h"
#include "capability/Capability.h"

namespace callprobe {

namespace {

constexpr int kWaitForCallMs = 120000;
constexpr int kTlsCheckTimeoutMs = 5000;
// How long a presenting caller waits for a presenting callee to take the
// token first (it asks once its own audio arrives).
constexpr int kFarPresentationMs = 3000;

// --present on the one endpoint's connected call: its call handler asks for
// the token and presents once the far end grants it; "" when it did.
std::string presentOneEndpoint(const UniRef<CallHandler>& handler, const std::string& side) {
    if (!handler) return "the connected line has no call handler to present on";
    const std::string problem = presentWithToken(*handler, nullptr, side);
    if (!problem.empty()) say(side, "presentation: " + problem);
    return problem;
}

// Why a registration failed, in words: the registrar's (why), or that none
// answered (answered false); refused: the endpoint's report of refused
// credentials, or "".
std::string registrationFailure(bool answered, std::string why, const std::string& refused,
                                const Arguments& args) {
    if (!answered) why = "no answer from the registrar";
    const size_t first = why.find_first_not_of(' ');
    why = first == std::string::npos ? "" : why.substr(first);
    // A negative code: the REGISTER never left (no connection, or a TLS
    // server this process does not trust).
    if (why.rfind("[Code: -", 0) == 0 || (!answered && args.account.transport == "tls")) {
        if (why.rfind("[Code: -", 0) == 0) why = "the REGISTER could not be sent " + why;
        if (args.account.transport == "tls") {
            const int port = args.account.port != 0 ? args.account.port : 5061;
            const std::string problem =
                tlsTrustProblem(args.account.domain, port, kTlsCheckTimeoutMs);
            why += problem.empty() ? " (is the registrar's certificate from a CA given with --ca?)"
                                   : ": " + problem;
        }
    }
    // Credentials sent and refused: the registrar's verdict, before its words.
    if (!refused.empty()) why = why.empty() ? refused : refused + " " + why;
    return "the registration failed" + (why.empty() ? std::string() : ": " + why);
}

// What our offer was, for a refused call.
std::string offerText(const Arguments& args) {
    // H.264 first unless --video-codec named another alone.
    const std::string video = args.videoCodec == Capability::TYPE_H263   ? "H.263"
                              : args.videoCodec == Capability::TYPE_H261 ? "H.261"
                                                                         : "H.264";
    return "we offered " +
           (args.codec != nullptr ? std::string(args.codec->name) : probeCodecNames()) +
           (args.videoKbps > 0 ? " and " + video + " video" : "") +
           (args.plain  ? " over RTP"
            : args.dtls ? " with DTLS-SRTP required"
                        : " with SRTP required");
}

// The endpoint handler's refusal of a dial string, in words.
std::string dialRefusal(int result) {
    switch (result) {
        case EndpointDialString::RESULT_EMPTY_DIAL_STRING:
            return "the dial string is empty";
        case EndpointDialString::RESULT_NO_ENDPOINT:
            return "the endpoint is not running";
        case EndpointDialString::RESULT_IPV4_REFUSED:
            return "calls to a bare IPv4 address are not allowed";
        default:
            return "the endpoint could not make the call (is it a SIP address?)";
    }
}

// Why the call of --call did not connect (call: its line, null when none
// came up), from the line's disconnection detail, the peer's answer and
// what we offered.
std::string whyNotConnected(const RunContext& context, ProbeLineCall* call, const Arguments& args) {
    CallEndFacts facts;
    facts.detail = call != nullptr ? call->endDetail() : -1;
    facts.text = call != nullptr ? call->endText() : "";
    facts.answer = context.sipLines != nullptr ? context.sipLines->lastInviteFailure() : "";
    facts.offer = offerText(args);
    facts.target = args.callTarget;
    facts.plain = args.plain;
    facts.video = args.videoKbps > 0;
    facts.connectTimeoutS = kConnectTimeoutMs / 1000;
    facts.tlsProblem = [](const std::string& host, int port) {
        return tlsTrustProblem(host, port, kTlsCheckTimeoutMs);
    };
    return whyCallEnded(facts);
}

// The end of the one endpoint's call (--call, --wait) once its report is
// read: the report's lines and the local device's, the --wav file, the
// calls-log entry its line hands over at its end (kept in the calls log),
// and the bars the call is held to, for the caller to print. A far end that
// is not ours sends its own sound: its audio is held to arriving and
// decrypting, not to our tone.
ProbeBars endOneCall(RunContext& context, ProbeCallsSide& endpoint, const std::string& side,
                     const CallReport& report, const Arguments& args) {
    printReport(side, report);
    printDeviceReport(context, side);
    ProbeBars bars;
    bars.addAudio(side, report, !args.plain);
    addWavBar(bars, side, args.wavPath, report);
    waitUntil([&] { return !endpoint.core().logEntries().empty(); }, kConnectTimeoutMs);
    keepLogEntries(context, endpoint, side, true, true);
    endpoint.forgetCalls();
    return bars;
}

// The exit status of the one endpoint's call: the first problem, else the
// first bar that did not hold, else a hang-up that did not end the call
// (ended false) fails it; an account whose binding the registrar did not
// confirm taken back (stopCallsEndpoint gave the reason) fails it too.
int oneCallVerdict(RunContext& context, std::string problem, const ProbeBars& bars, bool ended,
                   bool unregistered) {
    if (problem.empty()) problem = bars.firstFailure();
    if (!problem.empty()) return context.fail(1, problem);
    if (!ended) return context.fail(1, "the hang-up did not end the call");
    return unregistered ? 0 : 1;
}

}  // namespace

ProbeCallsSide::Options callsEndpointOptions(const RunContext& context, const char* name,
                                             const Arguments& args) {
    ProbeCallsSide::Options options = callsSideOptions(context, name, args);
    // The one endpoint is the local side: what it receives comes from the far agent.
    options.video.measure = true;
    if (!args.account.user.empty()) options.name = args.account.user;
    options.media = context.media != nullptr ? context.media->host(options.name) : nullptr;
    options.port = args.port;
    options.tls = true;
    std::string target = args.callTarget;
    for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    options.tcp = target.find(";transport=tcp") != std::string::npos;
    options.account = args.account;
    // The one endpoint is the local side: with --present it presents.
    options.video.present = args.present;
    return options;
}

std::unique_ptr<ProbeCallRelays> relayCall(CallHandler& handler, const std::string& side,
                                           const Arguments& args, unsigned seed) {
    const Impairment impairment = impairmentOf(args, seed);
    if (!impairment.any()) return nullptr;
    auto relays = std::make_unique<ProbeCallRelays>(impairment);
    sayRelayed(side, relays->start(handler));
    return relays;
}

CallReport finishRelayed(ProbeLineCall& call, ProbeCallRelays* relays, const std::string& side) {
    const CallReport report = call.finish(relays != nullptr ? relays->audio() : nullptr);
    if (relays != nullptr) stopRelays(side, *relays);
    return report;
}

int startCallsEndpoint(RunContext& context, ProbeCallsSide& side, const Arguments& args) {
    if (!side.start())
        return context.fail(2, "the endpoint did not start (are ports " +
                                   std::to_string(side.sipPort()) + " and " +
                                   std::to_string(side.sipPort() + 1) + " free?)");
    if (args.account.user.empty()) return 0;
    std::string why;
    const int event = side.awaitRegistration(kRegisterTimeoutMs, &why);
    if (event == RegistrationStatus::EVENT_REGISTERED) return 0;
    const std::string reason = registrationFailure(event != RegistrationStatus::EVENT_NONE, why,
                                                   side.core().refusedCredentials(), args);
    side.stop();
    return context.fail(1, reason);
}

bool stopCallsEndpoint(RunContext& context, ProbeCallsSide& side, const Arguments& args) {
    side.stop();
    if (args.account.user.empty() || side.unregistered()) return true;
    context.fail(1, "the registrar did not confirm the unregistration");
    return false;
}

int callOutOnCallsLayer(RunContext& context, const Arguments& args) {
    const ProbeCallsSide::Options options = callsEndpointOptions(context, "alice", args);
    const std::string side = options.name;
    ProbeCallsSide alice(options);
    if (const int status = startCallsEndpoint(context, alice, args)) return status;
    printContact(context, side, args.callTarget);
    const int dialed = alice.dial(args.callTarget);
    if (dialed != EndpointDialString::RESULT_READY) {
        say(side, "makeCall refused (" + std::to_string(dialed) + ")");
        stopCallsEndpoint(context, alice, args);
        return context.fail(
            1, "the call to " + args.callTarget + " could not be made: " + dialRefusal(dialed));
    }
    ProbeLineCall* call = nullptr;
    waitUntil(
        [&] {
            call = alice.latestCall();
            return call != nullptr && (call->connected() || call->idle());
        },
        kConnectTimeoutMs);
    if (call == nullptr || !call->connected()) {
        const std::string reason = whyNotConnected(context, call, args);
        say(side, "the call did not connect: " + reason);
        // A call still ringing is cancelled.
        if (call != nullptr && !call->idle() && alice.hangUp())
            waitUntil([&] { return call->idle(); }, kConnectTimeoutMs);
        keepLogEntries(context, alice, side, true, true);
        stopCallsEndpoint(context, alice, args);
        return context.fail(1, "the call to " + args.callTarget + " did not connect: " + reason);
    }
    waitUntil([&] { return call->receiving(); }, kConnectTimeoutMs);
    if (args.testTone) call->setTestTone(true);
    waitUntil([&] { return call->hearing(); }, kHearingMs);
    // The relays of --loss and --jitter, --present before the tone and the
    // keys of --dtmf once it has been measured, through the line's call
    // handler; the controls' lines print while they run.
    const UniRef<CallHandler> handler = alice.callHandler();
    // Where the call's audio goes, before a relay stands in front of it.
    const std::string stream = handler ? audioStreamText(*handler) : "";
    if (!args.quiet && !stream.empty()) say(side, stream);
    std::unique_ptr<ProbeCallRelays> relays =
        handler ? relayCall(*handler, side, args, 1u) : nullptr;
    std::unique_ptr<ProbeControlLog> controls;
    if (args.present || !args.dtmf.empty())
        controls = std::make_unique<ProbeControlLog>(side, side);
    std::string problem;
    if (args.present) {
        // A callee run with --present takes the token itself once its audio
        // arrives; a request of ours made before it did would be taken back
        // by its own, so its presentation is awaited first (bounded: a
        // callee that does not present is asked after the wait).
        if (handler) waitUntil([&] { return farEndPresenting(*handler); }, kFarPresentationMs);
        problem = presentOneEndpoint(handler, side);
    }
    sleepSeconds(args.seconds);
    call->stopSound();
    if (problem.empty() && !args.dtmf.empty()) {
        ControlChoices keys;
        keys.dtmf = args.dtmf;
        problem = handler ? sendKeys(keys, *handler, *controls, side)
                          : "the connected line has no call handler for the keys";
        if (!problem.empty()) say(side, "controls: " + problem);
    }
    controls.reset();
    call->stopSending();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(kLastPacketsMs + impairmentOf(args, 1).longestHoldMs()));
    const CallReport report = finishRelayed(*call, relays.get(), side);
    const bool ended = alice.hangUp() && waitUntil([&] { return call->idle(); }, kConnectTimeoutMs);
    const ProbeBars bars = endOneCall(context, alice, side, report, args);
    bars.print();
    const bool unregistered = stopCallsEndpoint(context, alice, args);
    return oneCallVerdict(context, problem, bars, ended, unregistered);
}

int registerOnCore(RunContext& context, const Arguments& args) {
    const std::string data = dataFolderOf(args);
    std::string home = data + "/core-XXXXXX";
    std::error_code ignored;
    std::filesystem::create_directories(data, ignored);
    if (mkdtemp(home.data()) == nullptr)
        return context.fail(
            2, "cannot make a folder for the core in " + data + ": " + std::strerror(errno));
    int result = 0;
    {
        ProbeCoreEndpoint::Options options;
        options.name = args.account.user;
        options.bindAddress = args.bindAddress;
        options.port = args.port;
        options.account = args.account;
        options.folder = home;
        options.sipMessages = context.sipLines;
        ProbeCoreEndpoint endpoint(options);
        std::string why;
        bool answered = false;
        if (!endpoint.start(&why)) {
            result = context.fail(2, "the endpoint did not start: " + why);
        } else if (!endpoint.awaitRegistration(kRegisterTimeoutMs, &why, &answered)) {
            const std::string reason =
                registrationFailure(answered, why, endpoint.refusedCredentials(), args);
            endpoint.stop();
            result = context.fail(1, reason);
        } else {
            endpoint.stop();
            if (!endpoint.unregistered())
                result = context.fail(1, "the registrar did not confirm the unregistration");
        }
    }
    std::filesystem::remove_all(home, ignored);
    return result;
}

int waitOnCallsLayer(RunContext& context, const Arguments& args) {
    ProbeCallsSide::Options options = callsEndpointOptions(context, "bob", args);
    // The caller may come over TCP as over UDP.
    options.tcp = true;
    const std::string side = options.name;
    ProbeCallsSide bob(options);
    if (const int status = startCallsEndpoint(context, bob, args)) return status;
    say(side, "waiting for a call at " + bob.uri());
    if (!waitUntil([&] { return bob.latestCall() != nullptr; }, kWaitForCallMs)) {
        stopCallsEndpoint(context, bob, args);
        return context.fail(1,
                            "no call came within " + std::to_string(kWaitForCallMs / 1000) + " s");
    }
    ProbeLineCall* call = bob.latestCall();
    // The keys the call receives reach its call handler as user input, told
    // in its lines.
    ProbeControlLog controls(side, side);
    // Once the audio flows: the relays of --loss and --jitter, and --present.
    std::unique_ptr<ProbeCallRelays> relays;
    std::string problem;
    waitUntil([&] { return call->receiving() || call->idle(); }, kConnectTimeoutMs);
    if (call->receiving()) {
        const UniRef<CallHandler> handler = bob.callHandler();
        if (handler) relays = relayCall(*handler, side, args, 2u);
        if (args.present) problem = presentOneEndpoint(handler, side);
    }
    waitUntil([&] { return call->idle(); }, 3600 * 1000);
    CallReport report = finishRelayed(*call, relays.get(), side);
    if (report.digits.empty()) report.digits = controls.keysReceived();
    const ProbeBars bars = endOneCall(context, bob, side, report, args);
    const bool unregistered = stopCallsEndpoint(context, bob, args);
    bars.print();
    return oneCallVerdict(context, problem, bars, true, unregistered);
}

}  // namespace callprobe
