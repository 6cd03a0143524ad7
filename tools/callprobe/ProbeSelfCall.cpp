#include "ProbeSelfCall.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ProbeArguments.h"
#include "ProbeBars.h"
#include "ProbeCallControls.h"
#include "ProbeCallStats.h"
#include "ProbeConference.h"
#include "ProbeFrameTimes.h"
#include "ProbeRunContext.h"
#include "ProbeRunReport.h"
#include "ProbeStatsUpload.h"
#include "ProbeView.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallHandler.h"

namespace callprobe {

namespace {

// What a loudspeaker still has to play of the audio sent before.
constexpr int kKeysPlayOutMs = 500;
constexpr double kGoodVideoPsnrDb = 30.0;
// How long the callee of the self-call lets the call ring (the ring's first
// second of tone) before it answers.
constexpr int kRingMs = 1000;

// How far side's audio plays behind its picture of the same moment: the
// tone's onset from the far encoder's input to the end of side's loudspeaker
// queue, against the median of the far camera's frames to side's decoded
// pictures (glass to glass). Nothing in the call keeps the two in step; this
// says how far apart they are.
void printAvOffset(const std::string& side, const CallReport& ours, const CallReport& far,
                   const std::string& frameTimes) {
    std::vector<double> video;
    for (const FrameLatency& l : glassToGlass(frameTimes))
        if (l.side == side) video.push_back(l.ms);
    if (ours.toneHeardUs < 0 || far.toneSentUs < 0 || video.empty()) {
        say(side, "audio-video offset: not measured (" +
                      std::string(video.empty() ? "no picture of the far camera read back"
                                                : "the tone's onset was not heard") +
                      ")");
        return;
    }
    std::nth_element(video.begin(), video.begin() + static_cast<long>(video.size() / 2),
                     video.end());
    const double videoMs = video[video.size() / 2];
    const double audioMs =
        static_cast<double>(ours.toneHeardUs - far.toneSentUs) / 1000.0 + ours.outputDelayMs;
    char line[320];
    std::snprintf(line, sizeof line,
                  "audio-video offset %+.0f ms (audio behind its picture): audio %.0f ms from the "
                  "far encoder's input to the loudspeaker (its %d ms queue included), video %.0f "
                  "ms glass to glass (median of %zu pictures)",
                  audioMs - videoMs, audioMs, ours.outputDelayMs, videoMs, video.size());
    say(side, line);
}

// One call of the self-call on the calls layer and what each side measured.
struct LayerCall {
    bool placed = false;     // the dial string was taken
    bool connected = false;  // with audio both ways
    std::string problem;     // "" for a good call
    CallReport ours;
    CallReport theirs;
    ProbeBars bars;  // what the call was held to, each with its figure
};

// The floors of this run's bars: lowered by the loss it puts on its own
// packets, as ProbeFloors states.
ProbeFloors floorsOf(const Arguments& args) {
    ProbeFloors floors = ProbeFloors::forImpairment(args.lossPercent, args.jitterMs);
    floors.toneSnrDb = std::min(floors.toneSnrDb, kGoodSnrDb);
    floors.psnrDb = kGoodVideoPsnrDb;
    return floors;
}

// The self-call's bars: each side's audio and the far tone (alice's test
// tone takes the place of her microphone; with --devices bob hears her
// microphone, not our tone), each side's pictures of the other, bob's of
// alice's presentation, and the keys bob received.
void judgeSelfCall(const Arguments& args, LayerCall& call) {
    const ProbeFloors floors = floorsOf(args);
    ProbeBars& bars = call.bars;
    bars.addAudio("alice", call.ours, !args.plain);
    bars.addTone("alice", call.ours, floors, args.seconds);
    bars.addAudio("bob", call.theirs, !args.plain);
    if (args.testTone) {
        bars.add("bob", "test tone", !call.theirs.testToneBursts.empty(),
                 std::to_string(call.theirs.testToneBursts.size()) + " bursts heard", "at least 1");
    } else if (!args.devices) {
        bars.addTone("bob", call.theirs, floors, args.seconds);
    }
    // The first picture needs a moment: calls under a second only report
    // their pictures. alice's device reaches bob; bob's test pattern reaches
    // alice.
    if (args.videoKbps > 0 && args.seconds >= 1.0) {
        bars.addVideo("alice", "video", call.ours.video, call.theirs.video, floors, true);
        bars.addVideo("bob", "video", call.theirs.video, call.ours.video, floors,
                      !sendsDevice(args));
    }
    if (args.present) {
        bars.addVideo("bob", "presentation", call.theirs.presentation, call.ours.presentation,
                      floors, false);
    }
    if (!args.dtmf.empty() && args.dtmfInBand) {
        // The keys as tones in the audio: read back from what bob's
        // loudspeaker played, which they must not clip.
        const std::string heard = keysHeard(call.theirs.afterTone, call.theirs.playedRate);
        if (call.theirs.playedRate <= 0) {
            bars.unmeasured("bob", "keys heard in band", "no loudspeaker played the call");
        } else {
            bars.add("bob", "keys heard in band", heard == args.dtmf, "\"" + heard + "\"",
                     "must be \"" + args.dtmf + "\"");
            const int clipped = clippedSamples(call.theirs.afterTone);
            bars.add("bob", "clipped samples", clipped == 0, std::to_string(clipped),
                     "none at full scale");
        }
    } else if (!args.dtmf.empty()) {
        bars.add("bob", "keys received", call.theirs.digits == args.dtmf,
                 "\"" + call.theirs.digits + "\"", "must be \"" + args.dtmf + "\"");
    }
}

ControlChoices controlChoices(const Arguments& args) {
    ControlChoices choices;
    choices.dtmf = args.dtmf;
    choices.dtmfInBand = args.dtmfInBand;
    choices.fecc = args.fecc;
    choices.debug = args.debug;
    return choices;
}

// The in-call controls on the connected call, alice's call handler giving
// them and bob's receiving (ProbeCallControls.h); "" when they all did what
// they should.
// keys: what bob's call received as user input.
std::string runControls(ProbeCallsSide& alice, ProbeCallsSide& bob, const ControlChoices& choices,
                        std::string* keys) {
    const UniRef<CallHandler> caller = alice.callHandler();
    const UniRef<CallHandler> callee = bob.callHandler();
    if (!caller || !callee) return "a connected line has no call handler for the controls";
    ProbeControlLog log("alice", "bob");
    ProbeScriptedCamera camera("bob");
    MediaManager* manager = alice.media() != nullptr ? alice.media()->manager() : nullptr;
    const std::string problem =
        runCallControls(choices, *caller, *callee, manager, log, camera, "alice");
    *keys = log.keysReceived();
    if (!problem.empty()) say("probe", "controls: " + problem);
    return problem;
}

std::string presentOnCall(ProbeCallsSide& alice, ProbeCallsSide& bob) {
    const UniRef<CallHandler> caller = alice.callHandler();
    const UniRef<CallHandler> callee = bob.callHandler();
    if (!caller || !callee) return "a connected line has no call handler to present on";
    // The token's lines are printed while it changes hands.
    ProbeControlLog log("alice", "bob");
    const std::string problem = presentWithToken(*caller, callee.get(), "alice");
    if (!problem.empty()) say("probe", "presentation: " + problem);
    return problem;
}

// One call of the self-call in its steps, each taking the call up where the
// one before left it: alice's endpoint handler places the call with bob's
// URI as the dial string, bob's line rings (ringMs) and its call handler
// answers; the tone runs --seconds from the first audio each side hears,
// then alice's call handler hangs up and both lines end.
class SelfCallSteps {
public:
    SelfCallSteps(ProbeCallsSide& alice, ProbeCallsSide& bob, const Arguments& args)
        : args_(args), sides_{&alice, &bob} {}

    // false, with the problem set, when alice's endpoint refused the dial string.
    bool placeCall();
    void impairEachSide();
    // Each false with the problem set.
    bool connectCall(int ringMs);
    bool awaitAudio();
    void startMeasuredStretch();
    void startStatisticsAndRelays();
    void presentIfAsked();
    void runMeasuredStretch();
    // What bob's call received as user input.
    std::string runControlsOnCall();
    void stopMediaAndReadReports(const std::string& keys);
    void runDebugCommand();
    // Whether the hang-up ended both lines.
    bool endCall();
    void judge(bool connected, bool ended);
    LayerCall takeResult() { return std::move(result_); }

private:
    ProbeCallsSide& alice() { return *sides_[0]; }
    ProbeCallsSide& bob() { return *sides_[1]; }
    static const char* nameOf(int s) { return s == 0 ? "alice" : "bob"; }
    void relayWhatCameUp();

    const Arguments& args_;
    ProbeCallsSide* sides_[2];                    // alice, bob
    std::unique_ptr<ProbeCallRelays> relays_[2];  // of what each side sends; none unimpaired
    ProbeLineCall* outgoing_ = nullptr;           // alice's line's call
    ProbeLineCall* incoming_ = nullptr;           // bob's
    LayerCall result_;
};

bool SelfCallSteps::placeCall() {
    // The endpoint takes as many calls as there are lines, and it counts the
    // last call until call control has let it go, a moment after its line
    // ended: the next call waits for that.
    waitUntil([&] { return alice().endpointCalls() == 0 && bob().endpointCalls() == 0; },
              kConnectTimeoutMs);
    const int dialed = alice().dial(bob().uri());
    if (dialed != EndpointDialString::RESULT_READY) {
        say("alice", "makeCall refused (" + std::to_string(dialed) + ")");
        result_.problem = "the dial string " + bob().uri() + " was refused (result " +
                          std::to_string(dialed) + ")";
        return false;
    }
    result_.placed = true;
    return true;
}

// --loss and --jitter on every medium each side sends (the loss ending after
// --loss-seconds). The audio from the call's first packet on: it gets its
// relay as soon as its session knows where the far end is. The other media
// once the audio flows: video whose set-up crossed the emulator was received
// whole but never decoded, and its receiver asked for no key frame (a fault
// of the video receive path, left to it).
void SelfCallSteps::impairEachSide() {
    const auto lossEnd = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(args_.lossSeconds * 1000));
    for (int s = 0; s < 2; ++s) {
        const Impairment impairment = impairmentOf(args_, s == 0 ? 1u : 2u);
        if (!impairment.any()) continue;
        relays_[s] = std::make_unique<ProbeCallRelays>(impairment);
        if (args_.lossSeconds > 0) relays_[s]->setLossUntil(lossEnd);
    }
}

void SelfCallSteps::relayWhatCameUp() {
    for (int s = 0; s < 2; ++s) {
        if (!relays_[s]) continue;
        if (const UniRef<CallHandler> handler = sides_[s]->callHandler())
            relays_[s]->start(*handler, true);
    }
}

bool SelfCallSteps::connectCall(int ringMs) {
    // alice's call may end instead of connecting, and then says why.
    const bool settled = waitUntil(
        [&] {
            relayWhatCameUp();
            outgoing_ = alice().latestCall();
            incoming_ = bob().latestCall();
            return (outgoing_ != nullptr && (outgoing_->connected() || outgoing_->idle())) &&
                   incoming_ != nullptr && incoming_->connected();
        },
        kConnectTimeoutMs + ringMs);
    const bool connected = settled && outgoing_->connected();
    if (!connected) {
        result_.problem = "the call did not connect";
        if (outgoing_ != nullptr && outgoing_->endDetail() >= 0)
            result_.problem +=
                ": " + callEventDetailName(outgoing_->endDetail()) +
                (outgoing_->endText().empty() ? "" : " \"" + outgoing_->endText() + "\"");
    }
    return connected;
}

// The tone is timed from the first audio each side receives (the DTLS
// handshake may still be running before) and from when each loudspeaker
// plays it.
bool SelfCallSteps::awaitAudio() {
    const bool receiving = waitUntil(
        [&] {
            relayWhatCameUp();
            return outgoing_->receiving() && incoming_->receiving();
        },
        kConnectTimeoutMs);
    if (!receiving) result_.problem = "the call connected without audio";
    return receiving;
}

void SelfCallSteps::startMeasuredStretch() {
    // The test tone takes the microphone's place from the start.
    if (args_.testTone) outgoing_->setTestTone(true);
    waitUntil([&] { return outgoing_->hearing() && incoming_->hearing(); }, kHearingMs);
}

// The live statistics of each side, and the relays of the other media.
void SelfCallSteps::startStatisticsAndRelays() {
    for (int s = 0; s < 2; ++s) {
        const UniRef<CallHandler> handler = sides_[s]->callHandler();
        if (!handler) continue;
        if (args_.loops == 0 && !startLiveStatistics(*handler))
            say(nameOf(s), "no live statistics for the call");
        if (!relays_[s]) continue;
        sayRelayed(nameOf(s), relays_[s]->start(*handler));
    }
}

// --present: alice asks for the token, which bob grants, and presents while
// the tone runs.
void SelfCallSteps::presentIfAsked() {
    if (args_.present) result_.problem = presentOnCall(alice(), bob());
}

void SelfCallSteps::runMeasuredStretch() {
    sleepSeconds(args_.seconds);
    outgoing_->stopSound();
    incoming_->stopSound();
    // Keys in band are read back from what bob's loudspeaker plays next.
    if (args_.dtmfInBand) incoming_->listenAfterTone();
}

// The controls come once the tone has been measured: telephone events take
// the audio packets' place while they last. The debug command comes later,
// once the pictures are measured.
std::string SelfCallSteps::runControlsOnCall() {
    ControlChoices controls = controlChoices(args_);
    controls.debug.clear();
    std::string keys;
    if (controls.any() && result_.problem.empty())
        result_.problem = runControls(alice(), bob(), controls, &keys);
    return keys;
}

void SelfCallSteps::stopMediaAndReadReports(const std::string& keys) {
    outgoing_->stopSending();
    incoming_->stopSending();
    // The last key in band still has the far jitter buffer to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLastPacketsMs +
                                                          impairmentOf(args_, 1).longestHoldMs() +
                                                          (args_.dtmfInBand ? kKeysPlayOutMs : 0)));
    result_.ours = outgoing_->finish(relays_[0] ? relays_[0]->audio() : nullptr);
    result_.theirs = incoming_->finish(relays_[1] ? relays_[1]->audio() : nullptr);
    // The call handler's controls take the telephone events here.
    result_.theirs.digits = keys;
}

// The debug command once the pictures are measured: the AV sync test, say,
// draws over what the composer shows.
void SelfCallSteps::runDebugCommand() {
    if (args_.debug.empty() || !result_.problem.empty()) return;
    ControlChoices debug;
    debug.debug = args_.debug;
    std::string none;
    result_.problem = runControls(alice(), bob(), debug, &none);
}

bool SelfCallSteps::endCall() {
    for (int s = 0; s < 2; ++s) {
        if (relays_[s]) stopRelays(nameOf(s), *relays_[s]);
    }
    const auto bothIdle = [&] {
        return (outgoing_ == nullptr || outgoing_->idle()) &&
               (incoming_ == nullptr || incoming_->idle());
    };
    return alice().hangUp() && waitUntil(bothIdle, kConnectTimeoutMs);
}

// A call that connected is held to its bars; a failed hang-up outweighs
// what went wrong before it.
void SelfCallSteps::judge(bool connected, bool ended) {
    result_.connected = connected;
    if (!connected) return;
    if (!ended) result_.problem = "the hang-up did not end the call";
    judgeSelfCall(args_, result_);
    if (result_.problem.empty()) result_.problem = result_.bars.firstFailure();
}

LayerCall callOnCallsLayer(ProbeCallsSide& alice, ProbeCallsSide& bob, const Arguments& args,
                           int ringMs) {
    SelfCallSteps steps(alice, bob, args);
    if (!steps.placeCall()) return steps.takeResult();
    steps.impairEachSide();
    const bool connected = steps.connectCall(ringMs) && steps.awaitAudio();
    if (connected) {
        steps.startMeasuredStretch();
        steps.startStatisticsAndRelays();
        steps.presentIfAsked();
        steps.runMeasuredStretch();
        const std::string keys = steps.runControlsOnCall();
        steps.stopMediaAndReadReports(keys);
        steps.runDebugCommand();
    }
    const bool ended = steps.endCall();
    steps.judge(connected, ended);
    return steps.takeResult();
}

// The one call of a run without --loop in full: each side's report, the
// audio-video offsets, the local device and the called contact, the --wav
// file, then the bars (which the --wav file joins).
void printCall(const RunContext& context, const Arguments& args, const std::string& bobUri,
               LayerCall& call) {
    printReport("alice", call.ours);
    printReport("bob", call.theirs);
    if (measuresAvOffset(args)) {
        const std::string times = ProbeFrameTimes::kept();
        printAvOffset("alice", call.ours, call.theirs, times);
        printAvOffset("bob", call.theirs, call.ours, times);
    }
    printDeviceReport(context, "alice");
    printContact(context, "alice", bobUri);
    addWavBar(call.bars, "alice", args.wavPath, call.ours);
    if (call.problem.empty()) call.problem = call.bars.firstFailure();
    call.bars.print();
}

// A call of --loop in one line (number: from 1, begin: when it was placed).
void printLoopCall(int number, std::chrono::steady_clock::time_point begin, const LayerCall& call) {
    const bool ok = call.problem.empty();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    char line[160];
    std::snprintf(line, sizeof(line),
                  "call %d %s in %.0f ms, SNR %.1f / %.1f dB, tone heard %.2f / %.2f s", number,
                  ok ? "ok" : "FAILED", ms, call.ours.toneSnrDb, call.theirs.toneSnrDb,
                  call.ours.receivedSeconds, call.theirs.receivedSeconds);
    say("probe", std::string(line) + (ok ? ", " + processResources() : " (" + call.problem + ")"));
}

// Both sides let the ended call go: its calls-log entries, printed when
// show, alice's into the calls log. They come at the line's end, which the
// hang-up waited for (a call that was never placed has none).
void forgetCall(const RunContext& context, ProbeCallsSide& alice, ProbeCallsSide& bob,
                const LayerCall& call, bool show) {
    if (call.placed)
        waitUntil(
            [&] { return !alice.core().logEntries().empty() && !bob.core().logEntries().empty(); },
            kConnectTimeoutMs);
    keepLogEntries(context, alice, "alice", true, show);
    keepLogEntries(context, bob, "bob", false, show);
    alice.forgetCalls();
    bob.forgetCalls();
}

// --conference on the calls layer: alice's endpoint registers with the
// service bob's side plays, her conferencing shakes hands, and the commands
// and the service's script run; 0, or the exit status with the reason set.
int conferenceOnCallsLayer(RunContext& context, ProbeCallsSide& alice,
                           ProbeConference& conference) {
    alice.enableConferencing(conference, conference.serviceTarget(),
                             ProbeConference::kServiceApiVersion);
    conference.startService();
    std::string why;
    if (alice.awaitRegistration(kRegisterTimeoutMs, &why) != RegistrationStatus::EVENT_REGISTERED)
        return context.fail(1, "alice did not register with the conferencing service" +
                                   (why.empty() ? std::string() : ": " + why));
    if (alice.conferencing() == nullptr)
        return context.fail(1, "alice's endpoint has no conferencing");
    if (!conference.run(*alice.conferencing(), &why)) return context.fail(1, why);
    return 0;
}

// What the calls of a run came to: how many held every bar, and the first
// problem of one that did not.
struct CallTally {
    int calls = 0;
    int good = 0;
    std::string firstProblem;

    void add(const std::string& problem) {
        if (problem.empty()) {
            ++good;
        } else if (firstProblem.empty()) {
            firstProblem = problem;
        }
    }
    // A problem found after the calls: it fails the run as one failed call would.
    void failAfter(const std::string& problem) {
        if (problem.empty() || !firstProblem.empty()) return;
        firstProblem = problem;
        good = std::min(good, calls - 1);
    }
};

// What each side's calls tell of themselves: live lines unless looping, and
// with --client-stats the statistics files in the data folder's reports;
// false (why set) when that folder cannot be made.
bool selfCallStatsOptions(const Arguments& args, ProbeCallStats::Options& options,
                          std::string& why) {
    options.live = args.loops == 0;
    options.networkWarmUp = args.networkWarmUp;
    if (!args.clientStats) return true;
    options.reportFolder = makeReportFolder(dataFolderOf(args), why);
    return !options.reportFolder.empty();
}

ProbeCallsSide::Options aliceOptionsOf(const RunContext& context, const Arguments& args,
                                       ProbeCallStats& stats, const ProbeConference* conference) {
    ProbeCallsSide::Options options = callsSideOptions(context, "alice", args);
    options.port = args.port;
    options.stats = &stats;
    options.rateControl = true;
    if (conference != nullptr) {
        // alice's registrar is the service, which takes any REGISTER: no password.
        options.account.user = "alice";
        options.account.domain = "127.0.0.1";
        options.account.port = conference->port();
        options.account.transport = "udp";
    }
    return options;
}

ProbeCallsSide::Options bobOptionsOf(const RunContext& context, const Arguments& args,
                                     ProbeCallStats& stats, int ringMs) {
    ProbeCallsSide::Options options = callsSideOptions(context, "bob", args);
    options.stats = &stats;
    options.rateControl = true;
    // The callee's notification device rings a while before it answers.
    options.answerAfterMs = ringMs;
    return options;
}

// 0, or the exit status with the reason set when an endpoint did not start.
int startSides(RunContext& context, ProbeCallsSide& alice, ProbeCallsSide& bob) {
    for (ProbeCallsSide* side : {&alice, &bob}) {
        if (side->start()) continue;
        const std::string why = "an endpoint did not start (SIP port " +
                                std::to_string(side->sipPort()) + " could not be opened)";
        say("probe", why);
        return context.fail(2, why);
    }
    return 0;
}

void sayBars(const Arguments& args) {
    say("probe", "bars" +
                     (args.lossPercent > 0
                          ? " (lowered for " + formatted("%g", args.lossPercent) + " % loss)"
                          : std::string()) +
                     ": " + floorsOf(args).describe() +
                     (args.videoKbps > 0 && args.seconds < 1.0
                          ? "; a call under 1 s only reports its pictures"
                          : std::string()));
}

// The run's calls one after the other, each reported and let go.
void runCalls(RunContext& context, const Arguments& args, ProbeCallsSide& alice,
              ProbeCallsSide& bob, int ringMs, CallTally& tally) {
    for (int i = 0; i < tally.calls; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        LayerCall call = callOnCallsLayer(alice, bob, args, ringMs);
        std::string why;
        // The callee's ringing was played on its notification device.
        if (call.connected && call.problem.empty() && args.loops == 0 && context.media != nullptr &&
            !context.media->rang("bob", &why))
            call.problem = why;
        if (args.loops == 0 && call.connected) {
            printCall(context, args, bob.uri(), call);
        } else if (args.loops > 0 && (!call.problem.empty() || (i + 1) % 50 == 0)) {
            printLoopCall(i + 1, begin, call);
        }
        tally.add(call.problem);
        forgetCall(context, alice, bob, call, args.loops == 0);
        giveBackFreedMemory();
    }
}

// The statistics files each call handed over at its end, reported and
// offered to the collector.
void checkStatisticsFiles(const Arguments& args, ProbeCallStats& aliceStats,
                          ProbeCallStats& bobStats, CallTally& tally) {
    for (auto [stats, name] : {std::pair{&aliceStats, "alice"}, std::pair{&bobStats, "bob"}}) {
        std::string problem = reportStatisticsFiles(*stats, name, true, kConnectTimeoutMs);
        if (problem.empty()) problem = uploadStatisticsFiles(*stats, name, args.signedInStore);
        if (!problem.empty()) tally.failAfter(std::string("at ") + name + ": " + problem);
    }
}

int verdictOf(RunContext& context, const CallTally& tally) {
    if (tally.good == tally.calls) return 0;
    return context.fail(1, tally.calls == 1
                               ? tally.firstProblem
                               : std::to_string(tally.calls - tally.good) + " of " +
                                     std::to_string(tally.calls) +
                                     " calls failed, the first: " + tally.firstProblem);
}

// After --loop: every call handler goes at its call's end, and its medium
// handlers with it; the process's resources and the calls' count are told.
int endLoops(RunContext& context, const CallTally& tally, int result) {
    const bool released = waitUntil(
        [] { return CallHandler::liveCount() == 0 && CallHandler::liveMediumHandlers() == 0; },
        kConnectTimeoutMs);
    say("probe", "end: " + processResources() + "; " + std::to_string(CallHandler::liveCount()) +
                     " call handlers and " + std::to_string(CallHandler::liveMediumHandlers()) +
                     " medium handlers left");
    say("probe", std::to_string(tally.good) + " of " + std::to_string(tally.calls) + " calls good");
    if (!released)
        return context.fail(1, "call handlers or medium handlers were left after the calls");
    return result;
}

}  // namespace

bool measuresAvOffset(const Arguments& args) {
    return !runsOneEndpoint(args) && args.loops == 0 && !args.devices && args.videoKbps > 0 &&
           !sendsDevice(args);
}

int selfCallOnCallsLayer(RunContext& context, const Arguments& args) {
    // Made first, gone last: the conferences end (reported to it) when
    // alice's endpoint does.
    std::unique_ptr<ProbeConference> conference;
    if (args.conference) {
        conference = std::make_unique<ProbeConference>("alice", args.quiet);
        std::string why;
        if (!conference->open(args.conferenceScript, &why)) return context.fail(2, why);
    }
    // What each side's calls tell of themselves; they outlive the sides.
    ProbeCallStats::Options statsOptions;
    if (std::string why; !selfCallStatsOptions(args, statsOptions, why))
        return context.fail(2, why);
    setClientStatistics(args.clientStats);
    ProbeCallStats aliceStats("alice", statsOptions);
    ProbeCallStats bobStats("bob", statsOptions);
    const int ringMs = args.loops == 0 ? kRingMs : 0;
    ProbeCallsSide alice(aliceOptionsOf(context, args, aliceStats, conference.get()));
    ProbeCallsSide bob(bobOptionsOf(context, args, bobStats, ringMs));
    if (const int status = startSides(context, alice, bob)) return status;
    if (conference) {
        if (const int status = conferenceOnCallsLayer(context, alice, *conference)) return status;
    }
    ProbeView view(args.view, alice);
    if (std::string why; !view.start(&why)) return context.fail(2, why);
    CallTally tally;
    tally.calls = args.loops > 0 ? args.loops : 1;
    if (args.loops > 0) say("probe", "start: " + processResources());
    sayBars(args);
    runCalls(context, args, alice, bob, ringMs, tally);
    if (args.clientStats) checkStatisticsFiles(args, aliceStats, bobStats, tally);
    // The windows close with the calls; a screenshot that could not be saved fails the run.
    view.stop();
    tally.failAfter(view.problem());
    int result = verdictOf(context, tally);
    // alice's endpoint ends, taking her binding back: the conferences end.
    if (conference) {
        alice.stop();
        if (!alice.unregistered())
            result = context.fail(1, "the conferencing service did not confirm the unregistration");
    }
    return args.loops > 0 ? endLoops(context, tally, result) : result;
}

}  // namespace callprobe
