/*
 * Brings up what a run shares, in the order calls log, media managers, SIP trace, and publishes
 * each through a pointer in RunContext. Failures travel back as an exit status, while their reason
 * stays in the context. finish() takes log and media down again, media first, and the destructor
 * calls it too, so an early return from a run still cleans up. The free functions below build a
 * side's options and its printed lines from the arguments and those pointers; they test the log
 * and the media for null, since a run that only registers has neither.
 */
#include "ProbeRunContext.h"

#include <chrono>
#include <cstdio>

#include "DeviceAudio.h"
#include "ProbeArguments.h"
#include "ProbeMediaHost.h"
#include "ProbeReport.h"
#include "ProbeSipLines.h"
#include "ProbeVideoDevice.h"
#include "datastore/callslog/LogLine.h"

namespace callprobe {

int RunContext::fail(int status, const std::string& reason) {
    // A later failure is often a consequence of the first, so it changes the status returned but
    // not the stored reason. An empty reason leaves the place free for the next one.
    if (failure_.empty()) failure_ = reason;
    return status;
}

std::string dataFolderOf(const Arguments& args) {
    return args.dataFolder.empty() ? ProbeCallsLog::defaultFolder() : args.dataFolder;
}

bool makesCalls(const Arguments& args) {
    // With no mode given, registerUri is empty and the self-call runs, so this is true; --register
    // together with --call is true through callTarget; --register alone is false.
    return args.wait || args.serve || !args.callTarget.empty() || args.registerUri.empty();
}

bool runsOneEndpoint(const Arguments& args) {
    return args.wait || args.serve || !args.callTarget.empty() || !args.registerUri.empty();
}

// Both references are kept, not copied: the context and the arguments must outlive this object,
// whose destructor still uses them.
RunResources::RunResources(RunContext& context, const Arguments& args)
    : context_(context), args_(args) {}

RunResources::~RunResources() {
    finish();
}

int RunResources::start() {
    const bool calls = makesCalls(args_);
    if (calls) {
        std::string why;
        // When the log cannot be opened, context_.callsLog stays null and finish() prints no
        // entries.
        if (!log_.open(dataFolderOf(args_), args_.contactsPath, why)) return context_.fail(2, why);
        context_.callsLog = &log_;
        // On a media failure started_ stays false but the log remains published, so finish() still
        // prints its last entries and skips the echo figures.
        if (const int status = startMedia()) return status;
    }
    started_ = true;
    // Out as they are printed (also into a pipe or a file, where stdout is
    // buffered).
    if (args_.aec) {
        // Set before the thread exists: its loop tests the flag first and would otherwise end at
        // once.
        reporting_ = true;
        reporter_ = std::thread([this] {
            for (int tick = 1; reporting_.load(); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // 50 ticks of 100 ms make the 5 s period. The short sleep keeps the join in
                // finish() from waiting much longer than one tick.
                if (tick % 50 == 0) printEchoFigures();
            }
        });
    }
    setQuiet(args_.quiet || args_.loops > 0);
    const bool oneEndpoint = runsOneEndpoint(args_);
    // --call reads a refused INVITE's answer (status and Warning) for its
    // verdict, quiet or not.
    if (!isQuiet() || args_.serve || !args_.callTarget.empty()) {
        context_.sipLines = traceSip(!oneEndpoint, !isQuiet());
    }
    return 0;
}

// Runs once: a run may call it to get the reports at the right moment, and the destructor's call
// then returns at the first line.
void RunResources::finish() {
    if (finished_) return;
    finished_ = true;
    reporting_ = false;
    // The reporter reads context_.media through printEchoFigures(), so it has to be gone before
    // that pointer is cleared and the session stopped.
    if (reporter_.joinable()) reporter_.join();
    if (started_ && args_.aec) printEchoFigures();
    // The end report is taken while the session still runs, before stop() below.
    if (context_.media != nullptr) {
        for (const auto& [side, text] : context_.media->endReport()) say(side, text);
    }
    // Cleared before stop(), so that code asking the context finds no media instead of a session
    // that is ending.
    context_.media = nullptr;
    session_.stop();
    // Printed after the media have stopped, so entries that arrive as lines end are among the ten.
    if (context_.callsLog != nullptr) context_.callsLog->printLast(10);
    context_.callsLog = nullptr;
}

void RunResources::printEchoFigures() const {
    MediaManager* local = context_.media != nullptr ? context_.media->localManager() : nullptr;
    std::printf("%s\n", DeviceAudio::statistics(local).c_str());
    std::fflush(stdout);
}

// The endpoints' media managers on their devices (ProbeMediaSession.h): 0,
// or 1 with the reason said when a device cannot be used.
int RunResources::startMedia() {
    ProbeMediaSession::Options options;
    options.folder = dataFolderOf(args_) + "/devices";
    // Media are made for calls alone, so one endpoint here is --call, --wait
    // or --serve (with or without --register).
    if (runsOneEndpoint(args_)) {
        // The endpoint is named after its account's user when it has one.
        options.localSide = !args_.account.user.empty() ? args_.account.user
                            : args_.wait || args_.serve ? "bob"
                                                        : "alice";
        // The name chosen here is also the key for context.media->host() in callsSideOptions(), so
        // the endpoint's side must be built under the same name. With account user "carol" it is
        // "carol"; without one, --wait gives "bob" and --call gives "alice".
        options.sides = {options.localSide};
    } else {
        options.localSide = "alice";
        options.sides = {"alice", "bob"};
    }
    options.soundServer = args_.devices;
    options.aec = args_.aec;
    options.cameraNode = args_.camera;
    options.screen = args_.screen;
    options.video = args_.videoKbps > 0;
    options.present = args_.present;
    options.patternWidth = args_.cameraWidth;
    options.patternHeight = args_.cameraHeight;
    options.stillPattern = args_.still;
    options.settings = context_.settings;
    std::string why;
    std::string option;
    const bool started = session_.start(options, &why, &option);
    // Said on success and on failure alike, before the outcome is looked at.
    for (const auto& [side, text] : session_.startReport()) say(side, text);
    if (!started) {
        if (!option.empty())
            std::fprintf(stderr, "callprobe %s: %s\n", option.c_str(), why.c_str());
        // A failure tied to an option is stored as "option: why", one without as the bare reason;
        // only the first kind also goes to stderr here.
        return context_.fail(1, (option.empty() ? std::string() : option + ": ") + why);
    }
    // Published only after a successful start, so a non-null pointer means a started session.
    context_.media = &session_;
    return 0;
}

// The media host, SIP trace and log host are passed as borrowed pointers, so a side built from
// these options must be done with them before finish() runs.
ProbeCallsSide::Options callsSideOptions(const RunContext& context, const char* name,
                                         const Arguments& args) {
    ProbeCallsSide::Options options;
    options.name = name;
    options.bindAddress = args.bindAddress;
    options.srtp = !args.plain;
    options.dtls = args.dtls;
    options.codec = args.codec;
    // From kbit/s to bit/s: 512 becomes 512000, and 0, which means no video, stays 0.
    options.video.bitRate = args.videoKbps * 1000;
    options.video.codecType = args.videoCodec;
    options.video.snapshotDir = args.snapshotDir;
    options.video.patternWidth = args.cameraWidth;
    options.video.patternHeight = args.cameraHeight;
    options.video.clockRate = args.videoClock;
    // Of the self-call, bob receives alice's device: counted, not measured.
    options.video.measure = !(sendsDevice(args) && std::string(name) == "bob");
    options.media = context.media != nullptr ? context.media->host(name) : nullptr;
    options.sipMessages = context.sipLines;
    options.store = context.callsLog != nullptr ? context.callsLog->host() : nullptr;
    options.farCamera = !args.fecc.empty();
    // Both sides take a presentation; alice presents.
    options.video.presentation = args.present;
    // name is a char pointer; without the std::string the comparison would be of addresses, not of
    // text.
    options.video.present = args.present && std::string(name) == "alice";
    return options;
}

bool sendsDevice(const Arguments& args) {
    return !args.camera.empty() || args.screen;
}

void keepLogEntries(const RunContext& context, ProbeCallsSide& side, const std::string& name,
                    bool intoLog, bool show) {
    if (show) {
        for (const std::string& text : side.core().logEntries())
            say(name, "calls-log entry: " + text);
    }
    // The entries taken belong to this loop: each is released once, whether or not it went into
    // the log.
    for (LogLine* entry : side.core().takeLogEntries()) {
        if (intoLog && context.callsLog != nullptr) context.callsLog->add(entry);
        entry->release();
    }
}

Impairment impairmentOf(const Arguments& args, unsigned seed) {
    Impairment impairment;
    impairment.lossPercent = args.lossPercent;
    impairment.jitterMs = args.jitterMs;
    impairment.jitterUniform = args.jitterUniform;
    impairment.lossBursts = args.lossBursts;
    impairment.trace = args.netTrace;
    impairment.seed = seed;
    return impairment;
}

void sayRelayed(const std::string& side, int relayed) {
    say(side, relayed > 0 ? std::to_string(relayed) + " media pass a lossy relay"
                          : "no medium can pass a relay: --loss and --jitter do not apply");
}

void stopRelays(const std::string& side, ProbeCallRelays& relays) {
    // The count is read before the relays are stopped.
    say(side, "the relay dropped " + std::to_string(relays.dropped()) + " packets");
    relays.stop();
}

void printDeviceReport(const RunContext& context, const std::string& side) {
    ProbeSourceWatch* watch = context.media != nullptr ? context.media->sourceWatch() : nullptr;
    // No media, or no watched source: there is nothing to report, and no line is printed.
    if (watch == nullptr) return;
    const VideoSourceReport r = watch->report();
    char line[256];
    std::snprintf(
        line, sizeof(line),
        "%d images captured at %.1f per second (%d not convertible); %d pictures taken, %d new",
        r.captured, r.capturedFps, r.refused, r.pulled, r.pulledNew);
    // The description is joined on outside the fixed buffer, so a long device name cannot push the
    // figures out of it.
    say(side, "video source " + r.description + ": " + line);
}

void printContact(const RunContext& context, const std::string& side, const std::string& address) {
    if (context.callsLog == nullptr || !context.callsLog->hasContacts()) return;
    const std::string name = context.callsLog->contactName(address);
    // An empty name stands for "not found", so the line then shows the address alone.
    say(side,
        name.empty() ? "no contact for " + address : "contact: " + name + " (" + address + ")");
}

}  // namespace callprobe
