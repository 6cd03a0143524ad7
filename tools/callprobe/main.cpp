// callprobe: a real call through our SIP call control on 127.0.0.1.
//
//   callprobe                 two of our endpoints: alice calls bob with SRTP
//                             required, a 1 kHz tone both ways and H.264
//                             video of a moving test pattern (640 x 360, 15
//                             frames a second) both ways, then alice hangs
//                             up; prints call states, the SIP exchange,
//                             codec, SRTP suite, packet counts, the received
//                             tone's SNR, and the video frames sent and
//                             received, bit rate and mean PSNR
//   callprobe --call URI      alice calls a SIP URI (another agent)
//   callprobe --wait          bob waits on --port for one call and answers
//   callprobe --loop N        N calls in a row between alice and bob, a line
//                             every 50 (and for each failure), threads,
//                             descriptors and RSS at start and end
// --devices: the default source is the microphone and the received audio
// plays on the default sink, through the audio engine (line 0 and the call's
// line); without a reachable sound server the probe says so and fails.
// --camera /dev/videoN: the local side (alice; bob with --wait) sends that
// V4L2 camera instead of the test pattern; --screen: it sends the X screen of
// $DISPLAY. Either is converted to I420 and fitted into 640 x 360 (aspect
// kept, black bars). Without the camera or the display the probe says so and
// fails before any call. The far side's pictures of a device carry no frame
// number, so they are held to "arrived and decoded" instead of the PSNR bar;
// the device's capture count and rate, and each side's sent and decoded
// picture rates, are printed.
// --aec (with --devices): line 0 runs the echo canceller on the microphone
// and its figures (ERL, ERLE, reference delay) print every 5 seconds.
// Options: --dtls (no RFC 4568 keys: DTLS-SRTP only; two of our endpoints
// agree on DTLS-SRTP either way, since our offer carries it as a potential
// configuration), --plain (no SRTP), --seconds S (tone length, timed from the
// first audio received), --port P (our SIP port), --quiet (no states, no SIP
// lines), --loss P (each side drops P % of the packets it sends, at random),
// --jitter MS (each sent packet is held back 0..MS ms, so packets also
// arrive out of order; both apply to the audio only), --video-kbps K (the
// video's bit rate; 0: audio only), --wav FILE (the audio the calling side played out of
// its jitter buffer, 16-bit mono 8000 Hz; in --wait mode bob's). SIP lines
// carry the time they were logged.
// The received audio is played through the adaptive jitter-buffer engine,
// pulled in 10 ms blocks as the audio line's renderer pulls; the tone is
// measured on what it plays, and the engine's network statistics close each
// side's report.
// The received video is decoded by DecoderAVH264; each picture is measured
// against the pattern frame it was coded from (the frame number is drawn
// into the picture).
// Exit status 0 when every call connected and its tone came through (the
// SNR bar applies without --loss; with loss the SNR is reported only), and,
// between two of our endpoints in calls of a second or more, video came
// through both ways at the PSNR bar.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "DeviceAudio.h"
#include "ProbeSide.h"
#include "ProbeVideoDevice.h"
#include "testsupport/WavFile.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"

namespace {

using callprobe::CallReport;
using callprobe::ProbeCall;
using callprobe::ProbeSide;
using callprobe::say;

constexpr double kGoodSnrDb = 20.0;
constexpr double kGoodVideoPsnrDb = 30.0;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kWaitForCallMs = 120000;

struct Arguments {
    std::string callTarget;
    bool wait = false;
    int loops = 0;
    bool dtls = false;
    bool plain = false;
    bool quiet = false;
    double seconds = 3.0;
    int port = 0;
    double lossPercent = 0;
    int jitterMs = 0;
    std::string wavPath;
    bool devices = false;  // the default source and sink through the audio engine
    bool aec = false;      // the echo canceller on line 0 (with devices)
    int videoKbps = 500;
    std::string camera;  // a V4L2 node to send instead of the test pattern
    bool screen = false;  // the X screen instead of the test pattern
};

// The camera or screen the local side sends, while the calls run.
callprobe::ProbeVideoDevice* videoDevice = nullptr;

void usage() {
    std::fprintf(stderr,
                 "usage: callprobe [--call URI | --wait | --loop N] [--dtls | --plain] "
                 "[--seconds S] [--port P] [--quiet] [--loss P] [--jitter MS] [--wav FILE] [--devices [--aec]] "
                 "[--video-kbps K] [--camera /dev/videoN | --screen]\n");
}

bool parse(int argc, char** argv, Arguments& args) {
    bool secondsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--call" && hasValue) {
            args.callTarget = argv[++i];
        } else if (arg == "--wait") {
            args.wait = true;
        } else if (arg == "--loop" && hasValue) {
            args.loops = std::atoi(argv[++i]);
            if (args.loops <= 0) return false;
        } else if (arg == "--dtls") {
            args.dtls = true;
        } else if (arg == "--plain") {
            args.plain = true;
        } else if (arg == "--devices") {
            args.devices = true;
        } else if (arg == "--aec") {
            args.aec = true;
        } else if (arg == "--quiet") {
            args.quiet = true;
        } else if (arg == "--seconds" && hasValue) {
            args.seconds = std::atof(argv[++i]);
            secondsGiven = true;
            if (args.seconds <= 0 || args.seconds > 3600) return false;
        } else if (arg == "--loss" && hasValue) {
            args.lossPercent = std::atof(argv[++i]);
            if (!(args.lossPercent >= 0 && args.lossPercent <= 100)) return false;
        } else if (arg == "--jitter" && hasValue) {
            args.jitterMs = std::atoi(argv[++i]);
            if (args.jitterMs < 0 || args.jitterMs > 2000) return false;
        } else if (arg == "--video-kbps" && hasValue) {
            args.videoKbps = std::atoi(argv[++i]);
            if (args.videoKbps < 0 || args.videoKbps > 20000) return false;
        } else if (arg == "--camera" && hasValue) {
            args.camera = argv[++i];
            if (args.camera.empty()) return false;
        } else if (arg == "--screen") {
            args.screen = true;
        } else if (arg == "--wav" && hasValue) {
            args.wavPath = argv[++i];
            if (args.wavPath.empty()) return false;
        } else if (arg == "--port" && hasValue) {
            args.port = std::atoi(argv[++i]);
            if (args.port <= 0 || args.port > 65535) return false;
        } else {
            return false;
        }
    }
    if (args.loops > 0 && !secondsGiven) args.seconds = 0.3;
    // One video source, and video to send it on.
    if ((args.screen && !args.camera.empty()) || ((args.screen || !args.camera.empty()) && args.videoKbps == 0)) {
        return false;
    }
    return true;
}

// One line per SIP message our managers send or receive (their INFO summary).
// With both ends in this process, each message is shown once, as sent.
class SipLineAppender : public UniAppender {
public:
    explicit SipLineAppender(bool sentOnly) : UniAppender("%d{ISO8601} %m"), sentOnly_(sentOnly) {}
    void write(const UniLoggingEvent&, const char* line) override {
        const std::string text = line;
        const bool sent = text.find(" TX") != std::string::npos;
        if (!sent && (sentOnly_ || text.find("[received]") == std::string::npos)) return;
        say("sip", text.substr(0, text.find_last_not_of("\r\n ") + 1));
    }

private:
    const bool sentOnly_;
};

void traceSip(bool sentOnly) {
    static SipLineAppender* appender = new SipLineAppender(sentOnly);
    UniLogger* logger = UniLogger::getLogger("libquenbitsip.SIPManager");
    logger->setLevel(UniLogger::LEVEL_INFO);
    logger->addAppender(appender);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

void printReport(const std::string& side, const CallReport& report) {
    char line[384];
    std::snprintf(line, sizeof(line),
                  "codec %s, SRTP %s, RTP sent %d (dropped %d) received %d, SRTP decrypted %d "
                  "errors %d dropped before keys %d, tone %.2f s SNR %.1f dB",
                  report.codec.empty() ? "-" : report.codec.c_str(), report.srtpSuite.c_str(),
                  report.packetsSent, report.packetsDropped, report.packetsReceived,
                  report.srtpDecrypted, report.srtpDecryptErrors, report.srtpDroppedBeforeKeys,
                  report.receivedSeconds,
                  report.toneSnrDb);
    say(side, line);
    if (!report.networkStats.empty()) say(side, report.jitterName + ": " + report.networkStats);
    const callprobe::VideoReport& v = report.video;
    if (!v.negotiated && v.packetsReceived == 0) return;
    char measured[64] = "not measured (the far end sends a device)";
    if (v.measured) std::snprintf(measured, sizeof(measured), "%d measured, mean PSNR %.2f dB", v.framesMatched, v.meanPsnrDb);
    std::snprintf(line, sizeof(line),
                  "video H264 pt %d %dx%d: took %d frames, sent %d pictures (%d IDR) in %d RTP packets "
                  "at %.0f kbit/s (%d send errors); received %d packets (%d gaps), %d pictures decoded, "
                  "%s; fast updates asked %d, served %d",
                  v.payloadType, v.width, v.height, v.framesTaken, v.picturesSent, v.idrSent, v.packetsSent, v.sentKbps,
                  v.sendErrors, v.packetsReceived, v.sequenceGaps, v.framesReceived, measured,
                  v.fastUpdatesAsked, v.fastUpdatesServed);
    say(side, line);
    std::snprintf(line, sizeof(line), "video rates: sent %.1f pictures/s, decoded %.1f pictures/s", v.sentFps,
                  v.receivedFps);
    say(side, line);
}

// What the local device captured, and how much of it the front-end took.
void printDeviceReport(const std::string& side) {
    if (videoDevice == nullptr) return;
    const callprobe::VideoSourceReport r = videoDevice->report();
    char line[256];
    std::snprintf(line, sizeof(line), "%d images captured at %.1f per second (%d not convertible); %d pictures taken, %d new",
                  r.captured, r.capturedFps, r.refused, r.pulled, r.pulledNew);
    say(side, "video source " + r.description + ": " + line);
}

// Video between two of our endpoints: pictures came through, measured at the
// bar; pictures of a camera or the screen carry no frame number, so for them
// it is enough that they arrived and were decoded.
bool goodVideo(const CallReport& report, bool fromDevice = false) {
    if (fromDevice) return report.video.negotiated && report.video.framesReceived > 0;
    return report.video.negotiated && report.video.framesMatched > 0 &&
           report.video.meanPsnrDb >= kGoodVideoPsnrDb;
}

// The played audio as a WAV file, when asked for.
void writeWav(const Arguments& args, const CallReport& report) {
    if (args.wavPath.empty()) return;
    if (wav_file::write(args.wavPath, report.played, 8000)) {
        say("probe", "played audio written to " + args.wavPath);
    } else {
        say("probe", "could not write " + args.wavPath);
    }
}

// A far end that is not ours sends its own sound, so only our own tone is
// held to the SNR bar, and only when no packet is dropped on purpose.
bool goodReport(const CallReport& report, bool srtp, bool ourTone = true) {
    return report.packetsReceived > 0 && report.srtpDecryptErrors == 0 &&
           (!ourTone || report.toneSnrDb >= kGoodSnrDb) && (!srtp || report.srtpSuite != "NONE");
}

// Threads, open descriptors and resident memory of this process.
std::string resources() {
    int threads = 0;
    long rssKb = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) rssKb = std::atol(line.c_str() + 6);
    }
    int fds = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) fds += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return "threads " + std::to_string(threads) + ", fds " + std::to_string(fds - 1) + ", RSS " +
           std::to_string(rssKb) + " kB";
}

ProbeSide::Options sideOptions(const char* name, const Arguments& args, int port) {
    ProbeSide::Options options;
    options.name = name;
    options.sipPort = port;
    options.srtp = !args.plain;
    options.dtls = args.dtls;
    options.impairment.lossPercent = args.lossPercent;
    options.impairment.jitterMs = args.jitterMs;
    options.impairment.seed = name[0] == 'a' ? 1u : 2u;
    options.videoBitRate = args.videoKbps * 1000;
    return options;
}

// The side that sends the local camera or screen.
ProbeSide::Options localSideOptions(const char* name, const Arguments& args, int port) {
    ProbeSide::Options options = sideOptions(name, args, port);
    options.videoSource = videoDevice;
    return options;
}

// alice calls target; the call's two reports (ours, and the far one's when
// it is also ours) are printed by the caller.
ProbeCall* connectCall(ProbeSide& alice, const std::string& target) {
    ProbeCall* call = alice.dial(target);
    if (call == nullptr) {
        say("alice", "makeCall refused");
        return nullptr;
    }
    if (!waitUntil([&] { return call->connected() || call->idle(); }, kConnectTimeoutMs) ||
        !call->connected()) {
        say("alice", "the call did not connect");
        return nullptr;
    }
    return call;
}

bool hangUp(ProbeCall* call) {
    call->call()->drop(TlcDropReason::UNDEFINED_REASON);
    return waitUntil([&] { return call->idle(); }, kConnectTimeoutMs);
}

int selfCalls(const Arguments& args) {
    ProbeSide alice(localSideOptions("alice", args, args.port));
    ProbeSide::Options bobOptions = sideOptions("bob", args, 0);
    bobOptions.measureVideo = videoDevice == nullptr;
    ProbeSide bob(bobOptions);
    if (alice.start() != 0 || bob.start() != 0) {
        say("probe", "an endpoint did not start");
        return 2;
    }
    const int calls = args.loops > 0 ? args.loops : 1;
    if (args.loops > 0) say("probe", "start: " + resources());
    // --devices: alice is the local user with the microphone and the
    // loudspeaker; bob then hears a microphone, not our tone, so the tone bar
    // is not his.
    const bool devices = callprobe::DeviceAudio::claim("alice") != nullptr;
    if (devices) say("device", "used by alice");
    int good = 0;
    for (int i = 0; i < calls; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        ProbeCall* call = connectCall(alice, bob.uri());
        ProbeCall* incoming = bob.latestCall();
        bool ok = call != nullptr && incoming != nullptr &&
                  waitUntil([&] { return incoming->connected(); }, kConnectTimeoutMs);
        // The tone is timed from the first audio each side receives: before
        // that the DTLS handshake may still be running.
        ok = ok && waitUntil([&] { return call->receiving() && incoming->receiving(); },
                             kConnectTimeoutMs);
        if (ok) {
            sleepSeconds(args.seconds);
            const CallReport ours = call->finish();
            const CallReport theirs = incoming->finish();
            ok = hangUp(call) && waitUntil([&] { return incoming->idle(); }, kConnectTimeoutMs);
            const bool toneBar = args.lossPercent == 0;
            ok = ok && goodReport(ours, !args.plain, toneBar) &&
                 goodReport(theirs, !args.plain, toneBar && !devices);
            // The first picture needs a moment: short calls only report video.
            // alice's device reaches bob; bob's test pattern reaches alice.
            if (args.videoKbps > 0 && args.seconds >= 1.0) {
                ok = ok && goodVideo(ours) && goodVideo(theirs, videoDevice != nullptr);
            }
            if (args.loops == 0) {
                printReport("alice", ours);
                printReport("bob", theirs);
                printDeviceReport("alice");
                writeWav(args, ours);
            } else if (!ok || (i + 1) % 50 == 0) {
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - begin)
                                      .count();
                char line[160];
                std::snprintf(line, sizeof(line), "call %d %s in %.0f ms, SNR %.1f / %.1f dB",
                              i + 1, ok ? "ok" : "FAILED", ms, ours.toneSnrDb, theirs.toneSnrDb);
                say("probe", std::string(line) + (ok ? ", " + resources() : ""));
                if (!ok) {
                    printReport("alice", ours);
                    printReport("bob", theirs);
                }
            }
        } else {
            say("probe", "call " + std::to_string(i + 1) + " FAILED: not connected with audio");
            if (call != nullptr) hangUp(call);
        }
        good += ok ? 1 : 0;
        alice.forgetCalls();
        bob.forgetCalls();
    }
    if (args.loops > 0) {
        say("probe", "end: " + resources());
        say("probe", std::to_string(good) + " of " + std::to_string(calls) + " calls good");
    }
    return good == calls ? 0 : 1;
}

int callOut(const Arguments& args) {
    ProbeSide alice(localSideOptions("alice", args, args.port));
    if (alice.start() != 0) return 2;
    ProbeCall* call = connectCall(alice, args.callTarget);
    if (call == nullptr) return 1;
    waitUntil([&] { return call->receiving(); }, kConnectTimeoutMs);
    sleepSeconds(args.seconds);
    const CallReport report = call->finish();
    hangUp(call);
    printReport("alice", report);
    printDeviceReport("alice");
    writeWav(args, report);
    return goodReport(report, !args.plain, false) ? 0 : 1;
}

int waitForCall(const Arguments& args) {
    ProbeSide bob(localSideOptions("bob", args, args.port));
    if (bob.start() != 0) return 2;
    say("bob", "waiting for a call at " + bob.uri());
    if (!waitUntil([&] { return bob.latestCall() != nullptr; }, kWaitForCallMs)) return 1;
    ProbeCall* call = bob.latestCall();
    waitUntil([&] { return call->idle(); }, 3600 * 1000);
    const CallReport report = call->finish();
    printReport("bob", report);
    printDeviceReport("bob");
    writeWav(args, report);
    return goodReport(report, !args.plain, false) ? 0 : 1;
}

// Opens --camera or --screen; false (the reason printed) when it cannot be used.
bool openVideoDevice(const Arguments& args) {
    if (args.camera.empty() && !args.screen) return true;
    std::string why;
    videoDevice = args.screen ? callprobe::ProbeVideoDevice::openScreen(callprobe::kSendVideoWidth,
                                                                        callprobe::kSendVideoHeight,
                                                                        callprobe::kSendVideoFps, &why)
                              : callprobe::ProbeVideoDevice::openCamera(args.camera, callprobe::kSendVideoWidth,
                                                                        callprobe::kSendVideoHeight,
                                                                        callprobe::kSendVideoFps, &why);
    if (videoDevice == nullptr) {
        std::fprintf(stderr, "callprobe %s: %s\n", args.screen ? "--screen" : "--camera", why.c_str());
        return false;
    }
    say("device", "video source: " + videoDevice->report().description);
    return true;
}

void closeVideoDevice() {
    if (videoDevice == nullptr) return;
    videoDevice->close();
    videoDevice->release();
    videoDevice = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, args) || (args.wait && !args.callTarget.empty())) {
        usage();
        return 2;
    }
    if (args.aec && !args.devices) {
        usage();
        return 2;
    }
    if (!openVideoDevice(args)) return 1;
    if (args.devices) {
        std::string why;
        if (!callprobe::DeviceAudio::enable(&why, args.aec)) {
            std::fprintf(stderr, "callprobe --devices: %s\n", why.c_str());
            closeVideoDevice();
            return 1;
        }
        for (const std::string& line : callprobe::DeviceAudio::describe()) say("device", line);
    }
    // The echo canceller's figures every 5 s while the calls run.
    std::atomic<bool> reporting{args.aec};
    std::thread reporter;
    if (args.aec) {
        reporter = std::thread([&reporting] {
            for (int tick = 1; reporting.load(); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (tick % 50 == 0) std::printf("%s\n", callprobe::DeviceAudio::statistics().c_str());
            }
        });
    }
    callprobe::setQuiet(args.quiet || args.loops > 0);
    if (!callprobe::isQuiet()) traceSip(!args.wait && args.callTarget.empty());
    const int result = args.wait ? waitForCall(args) : !args.callTarget.empty() ? callOut(args) : selfCalls(args);
    reporting = false;
    if (reporter.joinable()) reporter.join();
    if (args.aec) std::printf("%s\n", callprobe::DeviceAudio::statistics().c_str());
    callprobe::DeviceAudio::disable();
    closeVideoDevice();
    return result;
}
