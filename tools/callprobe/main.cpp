// callprobe: a real call through our calls layer, and a small SIP endpoint
// to try an account or a peer with. What each option does is its row in
// callOptions() (ProbeArguments.cpp), which --help prints.
//
// Without a mode two endpoints of this process call each other (alice calls
// bob with SRTP required, a 1 kHz tone and H.264 video of a numbered test
// pattern both ways, then alice hangs up). Every run is on the calls layer
// (ProbeCallsSide.h): each endpoint is a LinesManager with its
// EndpointHandler over the probe's core (ProbeCallCore.h), which prints the
// line's call events by name, the endpoint events and the calls-log entry
// each call handler hands over. The medium handlers the call handlers own
// are the probe's counting ones (ProbeCallAudio.h, ProbeVideo.h) on each
// side's media manager (ProbeMediaSession.h), brought up from its settings
// on devices made of files by default (ProbeMediaDevices.h); the tone is
// measured on what the loudspeaker played, each picture against the pattern
// frame it was coded from. Once the call is up each call handler feeds a
// statistics monitor (ProbeCallStats.h); --loss, --jitter and --net-trace
// put the network emulator in front of every medium each side sends. The
// in-call controls go through the call handlers' CallControls
// (ProbeCallControls.h). --call, --wait and --serve run one endpoint on the
// same layers; --register alone runs the core object itself, started in the
// process and driven on its JSON channel (ProbeCoreEndpoint.h); --chat
// (ProbeChat.h) and --recordings (ProbeRecordings.h) are runs of their own.
//
// Every run prints its bars, each with its figure and floor (ProbeBars.h),
// the floors lowered under --loss as ProbeFloors states. The last line is
// "PASS" or "FAIL: " and the first bar that did not hold (or what else
// failed). Exit status 0 (PASS) when every bar held, and the account, when
// given, registered, and with --conference the conferencing checks of
// ProbeConference.h passed; 1 when a check failed, 2 for bad arguments or an
// endpoint that did not start.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceAudio.h"
#include "ProbeArguments.h"
#include "ProbeBars.h"
#include "ProbeCallAudio.h"
#include "ProbeCallControls.h"
#include "ProbeCallEnd.h"
#include "ProbeCallStats.h"
#include "ProbeCallsLog.h"
#include "ProbeCallsSide.h"
#include "ProbeChat.h"
#include "ProbeConference.h"
#include "ProbeCoreEndpoint.h"
#include "ProbeFrameTimes.h"
#include "ProbeMediaSession.h"
#include "ProbeRecordings.h"
#include "ProbeSettings.h"
#include "ProbeSignIn.h"
#include "ProbeStatsUpload.h"
#include "ProbeView.h"
#include "TlsTrust.h"
#include "base/file/WavFile.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallHandler.h"
#include "capability/Capability.h"
#include "datastore/callslog/LogLine.h"
#include "services/host/CoreResult.h"
#include "sip/api/SIPMessageListener.h"

namespace {

using callprobe::Arguments;
using callprobe::CallReport;
using callprobe::kPasswordVariable;
using callprobe::say;

constexpr double kGoodSnrDb = 20.0;
// What a side has sent reaches the other within this on loopback, and
// --jitter's hold on top.
constexpr int kLastPacketsMs = 100;
// How long the tone's timing waits for a loudspeaker to play what arrives:
// a file microphone's tone is heard within half a second; a sound server's
// source may take seconds to deliver its first block, and a short call then
// measures what it heard.
constexpr int kHearingMs = 1500;
// What a loudspeaker still has to play of the audio sent before.
constexpr int kKeysPlayOutMs = 500;
// How long a presenting caller waits for a presenting callee to take the
// token first (it asks once its own audio arrives).
constexpr int kFarPresentationMs = 3000;
constexpr double kGoodVideoPsnrDb = 30.0;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kWaitForCallMs = 120000;
constexpr int kRegisterTimeoutMs = 20000;
constexpr int kTlsCheckTimeoutMs = 5000;
constexpr int kMappedBlockBytes = 128 * 1024;
// Lines --serve holds on the calls layer. The product's two standalone
// lines would turn a load generator's overlapping calls away; 16 hold the
// calls of SIPp's 50 a second of 100 ms each twice over, and their RTP ports
// (4 a call) still form one run the probe can claim apart from the ports of
// the tests beside it (the claim hands out at most 70). A call beyond them
// is answered 486 and counted as refused.
constexpr int kServeLines = 16;
// The single-sign-on flow gives the browser five minutes.
constexpr int kSsoWaitMs = 330000;

// What --loss, --jitter, --jitter-uniform and --net-trace ask of a side's
// relays (seed: the losses' pattern).
callprobe::Impairment impairmentOf(const Arguments& args, unsigned seed) {
    callprobe::Impairment impairment;
    impairment.lossPercent = args.lossPercent;
    impairment.jitterMs = args.jitterMs;
    impairment.jitterUniform = args.jitterUniform;
    impairment.lossBursts = args.lossBursts;
    impairment.trace = args.netTrace;
    impairment.seed = seed;
    return impairment;
}

// The endpoints' media managers and their devices, while the calls run.
callprobe::ProbeMediaSession* media = nullptr;

// The configuration store of --settings, while the run lasts; null without.
callprobe::ProbeSettings* settingsStore = nullptr;

// How long the callee of the self-call lets the call ring (the ring's first
// second of tone) before it answers.
constexpr int kRingMs = 1000;

// The calls log (and the contacts of --contacts), while the calls run; none
// for --register alone and --print-settings.
callprobe::ProbeCallsLog* callsLog = nullptr;

// Why the run failed, for the last line (the first reason given wins).
std::string failure;

int fail(int status, const std::string& reason) {
    if (failure.empty()) failure = reason;
    return status;
}

bool refuse(const std::string& reason) {
    fail(2, reason);
    return false;
}

// Set by SIGINT and SIGTERM: --serve stops taking calls.
volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

// The account's password: from the environment, else asked on the terminal
// with echo off. Never an argument: the command line is public to the host.
bool readPassword(const std::string& account, std::string& password) {
    if (const char* value = std::getenv(kPasswordVariable)) {
        password = value;
        return true;
    }
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        return refuse(std::string("no password: set ") + kPasswordVariable +
                      " or run callprobe on a terminal");
    }
    termios saved{};
    const bool terminal = tcgetattr(tty, &saved) == 0;
    if (terminal) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &silent);
    }
    const std::string prompt = "Password for " + account + ": ";
    const bool prompted =
        write(tty, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
    password.clear();
    char c = 0;
    bool ended = false;
    while (prompted && read(tty, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        password += c;
    }
    if (terminal) tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    return ended || refuse("no password was entered");
}

// The value of a header field (full or compact name) in a message's text, "" when absent.
std::string headerValue(const std::string& message, const char* name, const char* compact) {
    size_t lineStart = message.find('\n');
    while (lineStart != std::string::npos && lineStart + 1 < message.size()) {
        const size_t begin = lineStart + 1;
        const size_t end = message.find('\n', begin);
        std::string line =
            message.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;  // the body starts
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string field = line.substr(0, colon);
            while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
                field.pop_back();
            if (strcasecmp(field.c_str(), name) == 0 || strcasecmp(field.c_str(), compact) == 0) {
                const size_t value = line.find_first_not_of(" \t", colon + 1);
                return value == std::string::npos ? "" : line.substr(value);
            }
        }
        lineStart = end;
    }
    return "";
}

// The tag parameter of a From or To header's value, "-" without one.
std::string tagOf(const std::string& value) {
    const size_t close = value.rfind('>');
    size_t at = value.find(";tag=", close == std::string::npos ? 0 : close);
    if (at == std::string::npos) return "-";
    at += 5;
    const size_t end = value.find_first_of("; \t", at);
    const std::string tag =
        value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return tag.empty() ? "-" : tag;
}

// The wall-clock time of a SIP line, "2026-03-05 14:03:09,045" (local time).
std::string sipLineTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof(text) - length, ",%03d", millis);
    return text;
}

// One line per SIP message our managers send or receive (none when quiet):
// time, direction, address, transport, the message's first line, Call-ID,
// CSeq and the From and To tags. With both ends in this process, each message is shown once, as
// sent. It also counts the INVITEs the endpoint refused on its own (a busy endpoint answers 486
// before the application hears of the call).
class SipLineListener : public SIPMessageListener {
public:
    SipLineListener(bool sentOnly, bool show) : sentOnly_(sentOnly), show_(show) {}
    void onSIPMessage(const SIPTracedMessage& traced) override {
        const bool sent = traced.direction == SIPTracedMessage::Direction::SENT;
        const std::string text(traced.text);
        std::string firstLine = text.substr(0, text.find('\n'));
        if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
        const std::string cseq = headerValue(text, "CSeq", "CSeq");
        const std::string callId = headerValue(text, "Call-ID", "i");
        // A final answer of 300 or above to an INVITE.
        const bool inviteFailure = firstLine.rfind("SIP/2.0 ", 0) == 0 && firstLine.size() > 9 &&
                                   firstLine[8] >= '3' && cseq.size() > 6 &&
                                   cseq.compare(cseq.size() - 6, 6, "INVITE") == 0;
        // Lines leave in the order the messages were reported.
        std::lock_guard<std::mutex> guard(mutex_);
        if (inviteFailure && sent) {
            // A retransmitted answer counts once.
            if (refused_.insert(callId).second && refused_.size() == 1) {
                firstRefusal_ = firstLine.substr(8);
            }
        }
        if (inviteFailure && !sent) {
            lastInviteFailure_ = firstLine.substr(8);
            const std::string warning = headerValue(text, "Warning", "Warning");
            if (!warning.empty()) lastInviteFailure_ += ", Warning: " + warning;
        }
        if (show_ && (sent || !sentOnly_)) {
            say("sip", sipLineTime() + (sent ? " sent to " : " received from ") +
                           traced.remote.toString().c_str() + " over " + traced.transport + ": " +
                           firstLine + " (Call-ID " + callId + ", CSeq " + cseq + ") From tag " +
                           tagOf(headerValue(text, "From", "f")) + ", To tag " +
                           tagOf(headerValue(text, "To", "t")));
        }
    }
    // The status line (and the Warning) of the last failure answer to one
    // of our INVITEs, "" for none.
    std::string lastInviteFailure() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lastInviteFailure_;
    }
    // INVITEs answered with a final response of 300 or above; the first such.
    int refused(std::string* first) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (first != nullptr) *first = firstRefusal_;
        return static_cast<int>(refused_.size());
    }

private:
    const bool sentOnly_;
    const bool show_;
    std::mutex mutex_;
    std::set<std::string> refused_;  // the Call-IDs
    std::string firstRefusal_;
    std::string lastInviteFailure_;
};

// Every side's SIP manager reports to it once traceSip made it (it lives as
// long as the process: managers may still report while the sides stop).
SipLineListener* sipLines = nullptr;

void traceSip(bool sentOnly, bool show) {
    sipLines = new SipLineListener(sentOnly, show);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string figureText(const char* format, double value) {
    return callprobe::formatted(format, value);
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// One stream's figures: what was sent at which step, what arrived and how
// it measured.
void printVideoReport(const std::string& side, const char* stream,
                      const callprobe::VideoReport& v) {
    if (!v.negotiated && v.packetsReceived == 0) return;
    char videoLine[640];
    char measured[64] = "not measured (the far end sends a device)";
    if (v.measured)
        std::snprintf(measured, sizeof(measured), "%d measured, mean PSNR %.2f dB", v.framesMatched,
                      v.meanPsnrDb);
    // Every frame taken was sent as a picture or skipped; what is neither
    // was lost in the encoder (too large to send) or taken as the call ended.
    const int unsent = v.framesTaken - v.picturesSent - v.framesSkipped;
    char beforeIntra[64] = "";
    if (v.beforeFirstIntra > 0)
        std::snprintf(beforeIntra, sizeof(beforeIntra),
                      "; %d decoded before the first intra picture", v.beforeFirstIntra);
    char rest[96] = "";
    if (unsent > 0)
        std::snprintf(rest, sizeof(rest),
                      ", %d neither (dropped by the encoder or taken at the hang-up)", unsent);
    std::snprintf(videoLine, sizeof(videoLine),
                  "%s %s pt %d %dx%d at step %d (bit rate %d, CPU %d), %d kbit/s: took %d frames: "
                  "%d sent as pictures, "
                  "%d skipped at the rate control's request%s; %d RTP packets at %.0f kbit/s (%d "
                  "send errors); received %d packets (%d whole frames, %d failed to decode, "
                  "pictures of %dx%d), %d pictures decoded, %s%s; fast updates asked %d, served %d",
                  stream, v.codec.empty() ? "-" : v.codec.c_str(), v.payloadType, v.sentWidth,
                  v.sentHeight, v.step, v.rateStep, v.cpuStep, v.bitRateKbps, v.framesTaken,
                  v.picturesSent, v.framesSkipped, rest, v.packetsSent, v.sentKbps, v.sendErrors,
                  v.packetsReceived, v.framesArrived, v.framesFailed, v.width, v.height,
                  v.framesReceived, measured, beforeIntra, v.fastUpdatesAsked, v.fastUpdatesServed);
    say(side, videoLine);
    std::snprintf(videoLine, sizeof(videoLine),
                  "%s rates: frames taken at %.1f per second, pictures sent %.1f per second, "
                  "pictures decoded %.1f per second; published %.1f ms (at most %.1f ms) after "
                  "the frame's last packet",
                  stream, v.frameRate, v.sentFps, v.receivedFps, v.meanPublishMs, v.maxPublishMs);
    say(side, videoLine);
    std::string sizes;
    for (const std::string& size : v.sizesReceived) sizes += (sizes.empty() ? "" : ", ") + size;
    if (!sizes.empty()) say(side, std::string(stream) + " sizes received: " + sizes);
    if (v.snapshots > 0)
        say(side, std::string(stream) + " snapshots written: " + std::to_string(v.snapshots));
}

void printReport(const std::string& side, const CallReport& report) {
    char line[384];
    std::snprintf(line, sizeof(line),
                  "codec %s, SRTP %s, RTP sent %d (dropped %d) + %d resent on NACKs, received "
                  "%d, SRTP decrypted %d "
                  "errors %d dropped before keys %d, concealed %d frames, tone %.2f s SNR %.1f dB",
                  report.codec.empty() ? "-" : report.codec.c_str(), report.srtpSuite.c_str(),
                  report.packetsSent, report.packetsDropped, report.packetsResent,
                  report.packetsReceived, report.srtpDecrypted, report.srtpDecryptErrors,
                  report.srtpDroppedBeforeKeys, report.concealedFrames, report.receivedSeconds,
                  report.toneSnrDb);
    say(side, line);
    if (!report.networkStats.empty()) say(side, "audio path: " + report.networkStats);
    if (report.eventPackets > 0 || !report.digits.empty()) {
        say(side, "RFC 2833 digits received \"" + report.digits + "\" (" +
                      std::to_string(report.eventPackets) + " event packets)");
    }
    if (!report.testToneBursts.empty()) {
        std::string at;
        for (double seconds : report.testToneBursts) {
            char start[32];
            std::snprintf(start, sizeof start, "%s%.2f s", at.empty() ? "" : ", ", seconds);
            at += start;
        }
        say(side, "test tone " +
                      std::to_string(static_cast<int>(callprobe::ProbeCallAudio::kTestToneHz)) +
                      " Hz: " + std::to_string(report.testToneBursts.size()) +
                      " bursts heard, at " + at);
    }
    printVideoReport(side, "video", report.video);
    printVideoReport(side, "presentation", report.presentation);
}

// The self-call on the file devices measures both media from source to
// output: the tone's onset and the numbered pattern's frames.
bool measuresAvOffset(const Arguments& args) {
    return args.callTarget.empty() && !args.wait && !args.serve && args.loops == 0 &&
           args.registerUri.empty() && !args.devices && args.videoKbps > 0 && !args.screen &&
           args.camera.empty();
}

// How far side's audio plays behind its picture of the same moment: the
// tone's onset from the far encoder's input to the end of side's loudspeaker
// queue, against the median of the far camera's frames to side's decoded
// pictures (glass to glass). Nothing in the call keeps the two in step; this
// says how far apart they are.
void printAvOffset(const std::string& side, const CallReport& ours, const CallReport& far,
                   const std::string& frameTimes) {
    std::vector<double> video;
    for (const callprobe::FrameLatency& l : callprobe::glassToGlass(frameTimes))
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

// What the local device captured, and how much of it the front-end took.
void printDeviceReport(const std::string& side) {
    callprobe::ProbeSourceWatch* watch = media != nullptr ? media->sourceWatch() : nullptr;
    if (watch == nullptr) return;
    const callprobe::VideoSourceReport r = watch->report();
    char line[256];
    std::snprintf(
        line, sizeof(line),
        "%d images captured at %.1f per second (%d not convertible); %d pictures taken, %d new",
        r.captured, r.capturedFps, r.refused, r.pulled, r.pulledNew);
    say(side, "video source " + r.description + ": " + line);
}

// What the loudspeaker played during the call as a WAV file, when asked for.
// false when it was asked for and not written.
bool writeWav(const Arguments& args, const CallReport& report) {
    if (args.wavPath.empty()) return true;
    if (report.playedRate <= 0) {
        say("probe", "no loudspeaker played the call: " + args.wavPath + " not written");
        return false;
    }
    if (wav_file::write(args.wavPath, report.played, report.playedRate)) {
        say("probe", "played audio written to " + args.wavPath);
        return true;
    }
    say("probe", "could not write " + args.wavPath + ": " + std::strerror(errno));
    return false;
}

// A far end that is not ours sends its own sound, so only our own tone is
// held to the SNR bar, and only when no packet is dropped on purpose. What
// is wrong with the call's audio, "" when nothing.
std::string reportProblem(const CallReport& report, bool srtp, bool ourTone = true) {
    char text[128];
    if (report.packetsReceived == 0) return "no audio arrived";
    if (report.srtpDecryptErrors != 0) {
        std::snprintf(text, sizeof(text), "%d SRTP packets did not decrypt",
                      report.srtpDecryptErrors);
        return text;
    }
    if (srtp && report.srtpSuite == "NONE") return "the audio was not protected by SRTP";
    if (ourTone && report.toneSnrDb < kGoodSnrDb) {
        std::snprintf(text, sizeof(text), "the tone arrived at %.1f dB SNR (the bar is %.0f dB)",
                      report.toneSnrDb, kGoodSnrDb);
        return text;
    }
    return "";
}

// Threads, open descriptors, resident memory and its peak so far of this process.
std::string resources() {
    int threads = 0;
    long rssKb = 0;
    long peakKb = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) rssKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) peakKb = std::atol(line.c_str() + 6);
    }
    int fds = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) fds += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return "threads " + std::to_string(threads) + ", fds " + std::to_string(fds - 1) + ", RSS " +
           std::to_string(rssKb) + " kB (peak " + std::to_string(peakKb) + " kB)";
}

// What a finished call's codecs and threads freed goes back to the system.
// The allocator keeps freed memory in the pool of the thread that had it,
// and a call runs some twenty threads (codec workers, media clocks, RTP
// work) that each take a pool; call after call, every pool kept what its
// last call left, and the process grew to the sum of them (140 MB over 40
// calls with video, of which 3 MB were in use between calls).
void giveBackFreedMemory() {
    malloc_trim(0);
}

// With --contacts: the contact found for the called address.
void printContact(const std::string& side, const std::string& address) {
    if (callsLog == nullptr || !callsLog->hasContacts()) return;
    const std::string name = callsLog->contactName(address);
    say(side,
        name.empty() ? "no contact for " + address : "contact: " + name + " (" + address + ")");
}

// The local side sends a camera or the screen instead of its file camera:
// what the far side receives carries no frame number.
bool sendsDevice(const Arguments& args) {
    return !args.camera.empty() || args.screen;
}

callprobe::ProbeCallsSide::Options callsSideOptions(const char* name, const Arguments& args) {
    callprobe::ProbeCallsSide::Options options;
    options.name = name;
    options.bindAddress = args.bindAddress;
    options.srtp = !args.plain;
    options.dtls = args.dtls;
    options.codec = args.codec;
    options.video.bitRate = args.videoKbps * 1000;
    options.video.codecType = args.videoCodec;
    options.video.snapshotDir = args.snapshotDir;
    options.video.patternWidth = args.cameraWidth;
    options.video.patternHeight = args.cameraHeight;
    options.video.clockRate = args.videoClock;
    // Of the self-call, bob receives alice's device: counted, not measured.
    options.video.measure = !(sendsDevice(args) && std::string(name) == "bob");
    options.media = media != nullptr ? media->host(name) : nullptr;
    options.sipMessages = sipLines;
    options.store = callsLog != nullptr ? callsLog->host() : nullptr;
    options.farCamera = !args.fecc.empty();
    // Both sides take a presentation; alice presents.
    options.video.presentation = args.present;
    options.video.present = args.present && std::string(name) == "alice";
    return options;
}

// The calls-log entries a side's call handlers handed over are printed
// (show); the local user's (intoLog) also go into the probe's calls log, as
// one user's history holds only the calls of its own side.
void keepLogEntries(callprobe::ProbeCallsSide& side, const std::string& name, bool intoLog,
                    bool show) {
    if (show) {
        for (const std::string& text : side.core().logEntries())
            say(name, "calls-log entry: " + text);
    }
    for (LogLine* entry : side.core().takeLogEntries()) {
        if (intoLog && callsLog != nullptr) callsLog->add(entry);
        entry->release();
    }
}

// One call of the self-call on the calls layer and what each side measured.
struct LayerCall {
    bool placed = false;     // the dial string was taken
    bool connected = false;  // with audio both ways
    std::string problem;     // "" for a good call
    callprobe::CallReport ours;
    callprobe::CallReport theirs;
    callprobe::ProbeBars bars;  // what the call was held to, each with its figure
};

// The floors of this run's bars: lowered by the loss it puts on its own
// packets, as ProbeFloors states.
callprobe::ProbeFloors floorsOf(const Arguments& args) {
    callprobe::ProbeFloors floors =
        callprobe::ProbeFloors::forImpairment(args.lossPercent, args.jitterMs);
    floors.toneSnrDb = std::min(floors.toneSnrDb, kGoodSnrDb);
    floors.psnrDb = kGoodVideoPsnrDb;
    return floors;
}

// The self-call's bars: each side's audio and the far tone (alice's test
// tone takes the place of her microphone; with --devices bob hears her
// microphone, not our tone), each side's pictures of the other, bob's of
// alice's presentation, and the keys bob received.
void judgeSelfCall(const Arguments& args, LayerCall& call) {
    const callprobe::ProbeFloors floors = floorsOf(args);
    callprobe::ProbeBars& bars = call.bars;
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
        const std::string heard =
            callprobe::keysHeard(call.theirs.afterTone, call.theirs.playedRate);
        if (call.theirs.playedRate <= 0) {
            bars.unmeasured("bob", "keys heard in band", "no loudspeaker played the call");
        } else {
            bars.add("bob", "keys heard in band", heard == args.dtmf, "\"" + heard + "\"",
                     "must be \"" + args.dtmf + "\"");
            const int clipped = callprobe::clippedSamples(call.theirs.afterTone);
            bars.add("bob", "clipped samples", clipped == 0, std::to_string(clipped),
                     "none at full scale");
        }
    } else if (!args.dtmf.empty()) {
        bars.add("bob", "keys received", call.theirs.digits == args.dtmf,
                 "\"" + call.theirs.digits + "\"", "must be \"" + args.dtmf + "\"");
    }
}

callprobe::ControlChoices controlChoices(const Arguments& args) {
    callprobe::ControlChoices choices;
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
std::string runControls(callprobe::ProbeCallsSide& alice, callprobe::ProbeCallsSide& bob,
                        const callprobe::ControlChoices& choices, std::string* keys) {
    const UniRef<CallHandler> caller = alice.callHandler();
    const UniRef<CallHandler> callee = bob.callHandler();
    if (!caller || !callee) return "a connected line has no call handler for the controls";
    callprobe::ProbeControlLog log("alice", "bob");
    callprobe::ProbeScriptedCamera camera("bob");
    MediaManager* manager = alice.media() != nullptr ? alice.media()->manager() : nullptr;
    const std::string problem =
        callprobe::runCallControls(choices, *caller, *callee, manager, log, camera, "alice");
    *keys = log.keysReceived();
    if (!problem.empty()) say("probe", "controls: " + problem);
    return problem;
}

std::string presentOnCall(callprobe::ProbeCallsSide& alice, callprobe::ProbeCallsSide& bob) {
    const UniRef<CallHandler> caller = alice.callHandler();
    const UniRef<CallHandler> callee = bob.callHandler();
    if (!caller || !callee) return "a connected line has no call handler to present on";
    // The token's lines are printed while it changes hands.
    callprobe::ProbeControlLog log("alice", "bob");
    const std::string problem = callprobe::presentWithToken(*caller, callee.get(), "alice");
    if (!problem.empty()) say("probe", "presentation: " + problem);
    return problem;
}

// alice's endpoint handler places the call with bob's URI as the dial
// string, bob's line rings (ringMs) and its call handler answers; the tone
// runs --seconds from the first audio each side hears, then alice's call
// handler hangs up and both lines end.
LayerCall callOnCallsLayer(callprobe::ProbeCallsSide& alice, callprobe::ProbeCallsSide& bob,
                           const Arguments& args, int ringMs) {
    LayerCall result;
    // The endpoint takes as many calls as there are lines, and it counts the
    // last call until call control has let it go, a moment after its line
    // ended: the next call waits for that.
    waitUntil([&] { return alice.endpointCalls() == 0 && bob.endpointCalls() == 0; },
              kConnectTimeoutMs);
    const int dialed = alice.dial(bob.uri());
    if (dialed != EndpointDialString::RESULT_READY) {
        say("alice", "makeCall refused (" + std::to_string(dialed) + ")");
        result.problem =
            "the dial string " + bob.uri() + " was refused (result " + std::to_string(dialed) + ")";
        return result;
    }
    result.placed = true;
    // --loss and --jitter on every medium each side sends (the loss ending
    // after --loss-seconds). The audio from the call's first packet on: it
    // gets its relay as soon as its session knows where the far end is. The
    // other media once the audio flows: video whose set-up crossed the
    // emulator was received whole but never decoded, and its receiver asked
    // for no key frame (a fault of the video receive path, left to it).
    callprobe::ProbeCallsSide* sides[2] = {&alice, &bob};
    std::unique_ptr<callprobe::ProbeCallRelays> relays[2];
    const auto lossEnd = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(args.lossSeconds * 1000));
    for (int s = 0; s < 2; ++s) {
        const callprobe::Impairment impairment = impairmentOf(args, s == 0 ? 1u : 2u);
        if (!impairment.any()) continue;
        relays[s] = std::make_unique<callprobe::ProbeCallRelays>(impairment);
        if (args.lossSeconds > 0) relays[s]->setLossUntil(lossEnd);
    }
    const auto relayWhatCameUp = [&] {
        for (int s = 0; s < 2; ++s) {
            if (!relays[s]) continue;
            if (const UniRef<CallHandler> handler = sides[s]->callHandler())
                relays[s]->start(*handler, true);
        }
    };
    callprobe::ProbeLineCall* call = nullptr;
    callprobe::ProbeLineCall* incoming = nullptr;
    bool ok = waitUntil(
        [&] {
            relayWhatCameUp();
            call = alice.latestCall();
            incoming = bob.latestCall();
            return (call != nullptr && (call->connected() || call->idle())) &&
                   incoming != nullptr && incoming->connected();
        },
        kConnectTimeoutMs + ringMs);
    ok = ok && call->connected();
    if (!ok) {
        result.problem = "the call did not connect";
        if (call != nullptr && call->endDetail() >= 0)
            result.problem += ": " + callprobe::callEventDetailName(call->endDetail()) +
                              (call->endText().empty() ? "" : " \"" + call->endText() + "\"");
    }
    // The tone is timed from the first audio each side receives (the DTLS
    // handshake may still be running before) and from when each loudspeaker
    // plays it.
    ok = ok && waitUntil(
                   [&] {
                       relayWhatCameUp();
                       return call->receiving() && incoming->receiving();
                   },
                   kConnectTimeoutMs);
    if (!ok && result.problem.empty()) result.problem = "the call connected without audio";
    // The test tone takes the microphone's place from the start.
    if (ok && args.testTone) call->setTestTone(true);
    if (ok) waitUntil([&] { return call->hearing() && incoming->hearing(); }, kHearingMs);
    // The live statistics of each side, and the relays of the other media.
    if (ok) {
        for (int s = 0; s < 2; ++s) {
            const char* name = s == 0 ? "alice" : "bob";
            const UniRef<CallHandler> handler = sides[s]->callHandler();
            if (!handler) continue;
            if (args.loops == 0 && !callprobe::startLiveStatistics(*handler))
                say(name, "no live statistics for the call");
            if (!relays[s]) continue;
            const int relayed = relays[s]->start(*handler);
            say(name, relayed > 0 ? std::to_string(relayed) + " media pass a lossy relay"
                                  : "no medium can pass a relay: --loss and --jitter do not apply");
        }
    }
    // --present: alice asks for the token, which bob grants, and presents
    // while the tone runs.
    if (ok && args.present) result.problem = presentOnCall(alice, bob);
    if (ok) {
        sleepSeconds(args.seconds);
        call->stopSound();
        incoming->stopSound();
        // Keys in band are read back from what bob's loudspeaker plays next.
        if (args.dtmfInBand) incoming->listenAfterTone();
        // The controls come once the tone has been measured: telephone
        // events take the audio packets' place while they last.
        callprobe::ControlChoices controls = controlChoices(args);
        controls.debug.clear();
        std::string keys;
        if (controls.any() && result.problem.empty())
            result.problem = runControls(alice, bob, controls, &keys);
        call->stopSending();
        incoming->stopSending();
        // The last key in band still has the far jitter buffer to pass.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(kLastPacketsMs + impairmentOf(args, 1).longestHoldMs() +
                                      (args.dtmfInBand ? kKeysPlayOutMs : 0)));
        result.ours = call->finish(relays[0] ? relays[0]->audio() : nullptr);
        result.theirs = incoming->finish(relays[1] ? relays[1]->audio() : nullptr);
        // The call handler's controls take the telephone events here.
        result.theirs.digits = keys;
        // The debug command once the pictures are measured: the AV sync
        // test, say, draws over what the composer shows.
        if (!args.debug.empty() && result.problem.empty()) {
            callprobe::ControlChoices debug;
            debug.debug = args.debug;
            std::string none;
            result.problem = runControls(alice, bob, debug, &none);
        }
    }
    for (int s = 0; s < 2; ++s) {
        if (!relays[s]) continue;
        say(s == 0 ? "alice" : "bob",
            "the relay dropped " + std::to_string(relays[s]->dropped()) + " packets");
        relays[s]->stop();
    }
    const bool ended = alice.hangUp() && waitUntil(
                                             [&] {
                                                 return (call == nullptr || call->idle()) &&
                                                        (incoming == nullptr || incoming->idle());
                                             },
                                             kConnectTimeoutMs);
    result.connected = ok;
    std::string& problem = result.problem;
    if (ok && !ended) problem = "the hang-up did not end the call";
    if (ok) judgeSelfCall(args, result);
    if (ok && problem.empty()) problem = result.bars.firstFailure();
    return result;
}

// The self-call on the calls layer, --loop N times: the media of each side
// run on its media manager through the medium handlers the call handlers
// own, where they are measured. A loop prints a line every 50
// calls (and for each failure) and checks at the end that every call
// handler and medium handler has gone.
// --conference on the calls layer: alice's endpoint registers with the
// service bob's side plays, her conferencing shakes hands, and the commands
// and the service's script run; 0, or the exit status with the reason set.
int conferenceOnCallsLayer(callprobe::ProbeCallsSide& alice,
                           callprobe::ProbeConference& conference) {
    alice.enableConferencing(conference, conference.serviceTarget(),
                             callprobe::ProbeConference::kServiceApiVersion);
    conference.startService();
    std::string why;
    if (alice.awaitRegistration(kRegisterTimeoutMs, &why) != RegistrationStatus::EVENT_REGISTERED)
        return fail(1, "alice did not register with the conferencing service" +
                           (why.empty() ? std::string() : ": " + why));
    if (alice.conferencing() == nullptr) return fail(1, "alice's endpoint has no conferencing");
    if (!conference.run(*alice.conferencing(), &why)) return fail(1, why);
    return 0;
}

int selfCallOnCallsLayer(const Arguments& args) {
    // Made first, gone last: the conferences end (reported to it) when
    // alice's endpoint does.
    std::unique_ptr<callprobe::ProbeConference> conference;
    if (args.conference) {
        conference = std::make_unique<callprobe::ProbeConference>("alice", args.quiet);
        std::string why;
        if (!conference->open(args.conferenceScript, &why)) return fail(2, why);
    }
    // What each side's calls tell of themselves; they outlive the sides.
    callprobe::ProbeCallStats::Options statsOptions;
    statsOptions.live = args.loops == 0;
    statsOptions.networkWarmUp = args.networkWarmUp;
    if (args.clientStats) {
        std::string why;
        statsOptions.reportFolder = callprobe::makeReportFolder(
            args.dataFolder.empty() ? callprobe::ProbeCallsLog::defaultFolder() : args.dataFolder,
            why);
        if (statsOptions.reportFolder.empty()) return fail(2, why);
    }
    callprobe::setClientStatistics(args.clientStats);
    callprobe::ProbeCallStats aliceStats("alice", statsOptions);
    callprobe::ProbeCallStats bobStats("bob", statsOptions);
    callprobe::ProbeCallsSide::Options aliceOptions = callsSideOptions("alice", args);
    aliceOptions.port = args.port;
    aliceOptions.stats = &aliceStats;
    aliceOptions.rateControl = true;
    if (conference) {
        // alice's registrar is the service, which takes any REGISTER: no password.
        aliceOptions.account.user = "alice";
        aliceOptions.account.domain = "127.0.0.1";
        aliceOptions.account.port = conference->port();
        aliceOptions.account.transport = "udp";
    }
    callprobe::ProbeCallsSide alice(aliceOptions);
    callprobe::ProbeCallsSide::Options bobOptions = callsSideOptions("bob", args);
    bobOptions.stats = &bobStats;
    bobOptions.rateControl = true;
    // The callee's notification device rings a while before it answers.
    const int ringMs = args.loops == 0 ? kRingMs : 0;
    bobOptions.answerAfterMs = ringMs;
    callprobe::ProbeCallsSide bob(bobOptions);
    for (callprobe::ProbeCallsSide* side : {&alice, &bob}) {
        if (side->start()) continue;
        const std::string why = "an endpoint did not start (SIP port " +
                                std::to_string(side->sipPort()) + " could not be opened)";
        say("probe", why);
        return fail(2, why);
    }
    if (conference) {
        if (const int status = conferenceOnCallsLayer(alice, *conference)) return status;
    }
    callprobe::ProbeView view(args.view, alice);
    if (std::string why; !view.start(&why)) return fail(2, why);
    const int calls = args.loops > 0 ? args.loops : 1;
    if (args.loops > 0) say("probe", "start: " + resources());
    say("probe", "bars" +
                     (args.lossPercent > 0
                          ? " (lowered for " + figureText("%g", args.lossPercent) + " % loss)"
                          : std::string()) +
                     ": " + floorsOf(args).describe() +
                     (args.videoKbps > 0 && args.seconds < 1.0
                          ? "; a call under 1 s only reports its pictures"
                          : std::string()));
    int good = 0;
    std::string firstProblem;
    for (int i = 0; i < calls; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        LayerCall call = callOnCallsLayer(alice, bob, args, ringMs);
        std::string why;
        // The callee's ringing was played on its notification device.
        if (call.connected && call.problem.empty() && args.loops == 0 && media != nullptr &&
            !media->rang("bob", &why))
            call.problem = why;
        bool ok = call.problem.empty();
        if (args.loops == 0 && call.connected) {
            printReport("alice", call.ours);
            printReport("bob", call.theirs);
            if (measuresAvOffset(args)) {
                const std::string times = callprobe::ProbeFrameTimes::kept();
                printAvOffset("alice", call.ours, call.theirs, times);
                printAvOffset("bob", call.theirs, call.ours, times);
            }
            printDeviceReport("alice");
            printContact("alice", bob.uri());
            if (!args.wavPath.empty()) {
                const bool written = writeWav(args, call.ours);
                call.bars.add("alice", "--wav file", written,
                              (written ? "written to " : "not written to ") + args.wavPath, "");
                if (call.problem.empty()) call.problem = call.bars.firstFailure();
            }
            call.bars.print();
            ok = call.problem.empty();
        } else if (args.loops > 0 && (!ok || (i + 1) % 50 == 0)) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                    .count();
            char line[160];
            std::snprintf(line, sizeof(line),
                          "call %d %s in %.0f ms, SNR %.1f / %.1f dB, tone heard %.2f / %.2f s",
                          i + 1, ok ? "ok" : "FAILED", ms, call.ours.toneSnrDb,
                          call.theirs.toneSnrDb, call.ours.receivedSeconds,
                          call.theirs.receivedSeconds);
            say("probe", std::string(line) + (ok ? ", " + resources() : " (" + call.problem + ")"));
        }
        if (!ok && firstProblem.empty()) firstProblem = call.problem;
        // The entries come at the line's end, which the hang-up waited for
        // (a call that was never placed has none).
        if (call.placed)
            waitUntil(
                [&] {
                    return !alice.core().logEntries().empty() && !bob.core().logEntries().empty();
                },
                kConnectTimeoutMs);
        keepLogEntries(alice, "alice", true, args.loops == 0);
        keepLogEntries(bob, "bob", false, args.loops == 0);
        alice.forgetCalls();
        bob.forgetCalls();
        good += ok ? 1 : 0;
        giveBackFreedMemory();
    }
    // The statistics files each call handed over at its end.
    if (args.clientStats) {
        for (auto [stats, name] : {std::pair{&aliceStats, "alice"}, std::pair{&bobStats, "bob"}}) {
            std::string problem =
                callprobe::reportStatisticsFiles(*stats, name, true, kConnectTimeoutMs);
            if (problem.empty())
                problem = callprobe::uploadStatisticsFiles(*stats, name, args.signedInStore);
            if (!problem.empty() && firstProblem.empty()) {
                firstProblem = std::string("at ") + name + ": " + problem;
                good = std::min(good, calls - 1);
            }
        }
    }
    // The windows close with the calls; a screenshot that could not be saved fails the run.
    view.stop();
    if (!view.problem().empty() && firstProblem.empty()) {
        firstProblem = view.problem();
        good = std::min(good, calls - 1);
    }
    int result = 0;
    if (good != calls) {
        result =
            fail(1, calls == 1 ? firstProblem
                               : std::to_string(calls - good) + " of " + std::to_string(calls) +
                                     " calls failed, the first: " + firstProblem);
    }
    // alice's endpoint ends, taking her binding back: the conferences end.
    if (conference) {
        alice.stop();
        if (!alice.unregistered())
            result = fail(1, "the conferencing service did not confirm the unregistration");
    }
    if (args.loops > 0) {
        // Every call handler goes at its call's end, and its medium handlers
        // with it.
        const bool released = waitUntil(
            [] { return CallHandler::liveCount() == 0 && CallHandler::liveMediumHandlers() == 0; },
            kConnectTimeoutMs);
        say("probe", "end: " + resources() + "; " + std::to_string(CallHandler::liveCount()) +
                         " call handlers and " + std::to_string(CallHandler::liveMediumHandlers()) +
                         " medium handlers left");
        say("probe", std::to_string(good) + " of " + std::to_string(calls) + " calls good");
        if (!released)
            result = fail(1, "call handlers or medium handlers were left after the calls");
    }
    return result;
}

// The one endpoint of --call, --wait and --register on the calls layer: on
// --port and the bind address, with the TLS listener, TCP for a target that
// asks for it, and the account (whose user names the endpoint).
callprobe::ProbeCallsSide::Options callsEndpointOptions(const char* name, const Arguments& args) {
    callprobe::ProbeCallsSide::Options options = callsSideOptions(name, args);
    // The one endpoint is the local side: what it receives comes from the far agent.
    options.video.measure = true;
    if (!args.account.user.empty()) options.name = args.account.user;
    options.media = media != nullptr ? media->host(options.name) : nullptr;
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

// --loss and --jitter on the one endpoint's call: a relay in front of every
// medium it sends (seed: the losses' pattern, alice's 1 and bob's 2 as in
// the self-call); null without either option.
std::unique_ptr<callprobe::ProbeCallRelays> relayCall(CallHandler& handler, const std::string& side,
                                                      const Arguments& args, unsigned seed) {
    const callprobe::Impairment impairment = impairmentOf(args, seed);
    if (!impairment.any()) return nullptr;
    auto relays = std::make_unique<callprobe::ProbeCallRelays>(impairment);
    const int relayed = relays->start(handler);
    say(side, relayed > 0 ? std::to_string(relayed) + " media pass a lossy relay"
                          : "no medium can pass a relay: --loss and --jitter do not apply");
    return relays;
}

// The call's report, its audio's drops those of its relay (relays: null
// for none), which then stop.
callprobe::CallReport finishRelayed(callprobe::ProbeLineCall& call,
                                    callprobe::ProbeCallRelays* relays, const std::string& side) {
    const callprobe::CallReport report = call.finish(relays != nullptr ? relays->audio() : nullptr);
    if (relays != nullptr) {
        say(side, "the relay dropped " + std::to_string(relays->dropped()) + " packets");
        relays->stop();
    }
    return report;
}

// --present on the one endpoint's connected call: its call handler asks for
// the token and presents once the far end grants it; "" when it did.
std::string presentOneEndpoint(const UniRef<CallHandler>& handler, const std::string& side) {
    if (!handler) return "the connected line has no call handler to present on";
    const std::string problem = callprobe::presentWithToken(*handler, nullptr, side);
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
                callprobe::tlsTrustProblem(args.account.domain, port, kTlsCheckTimeoutMs);
            why += problem.empty() ? " (is the registrar's certificate from a CA given with --ca?)"
                                   : ": " + problem;
        }
    }
    // Credentials sent and refused: the registrar's verdict, before its words.
    if (!refused.empty()) why = why.empty() ? refused : refused + " " + why;
    return "the registration failed" + (why.empty() ? std::string() : ": " + why);
}

// Starts the endpoint handler and, with an account, waits for the outcome of
// the registration it started: 0, or the exit status with the reason set
// (2: no endpoint, 1: no registration).
int startCallsEndpoint(callprobe::ProbeCallsSide& side, const Arguments& args) {
    if (!side.start())
        return fail(2, "the endpoint did not start (are ports " + std::to_string(side.sipPort()) +
                           " and " + std::to_string(side.sipPort() + 1) + " free?)");
    if (args.account.user.empty()) return 0;
    std::string why;
    const int event = side.awaitRegistration(kRegisterTimeoutMs, &why);
    if (event == RegistrationStatus::EVENT_REGISTERED) return 0;
    const std::string reason = registrationFailure(event != RegistrationStatus::EVENT_NONE, why,
                                                   side.core().refusedCredentials(), args);
    side.stop();
    return fail(1, reason);
}

// Ends the endpoint, which takes the account's binding back: false (reason
// set) when the registrar did not confirm it.
bool stopCallsEndpoint(callprobe::ProbeCallsSide& side, const Arguments& args) {
    side.stop();
    if (args.account.user.empty() || side.unregistered()) return true;
    fail(1, "the registrar did not confirm the unregistration");
    return false;
}

// What our offer was, for a refused call.
std::string offerText(const Arguments& args) {
    // H.264 first unless --video-codec named another alone.
    const std::string video = args.videoCodec == Capability::TYPE_H263   ? "H.263"
                              : args.videoCodec == Capability::TYPE_H261 ? "H.261"
                                                                         : "H.264";
    return "we offered " +
           (args.codec != nullptr ? std::string(args.codec->name) : callprobe::probeCodecNames()) +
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

// --call on the calls layer: the endpoint handler places the call from the
// dial string (a SIP URI, or any dial string it takes), the line's call
// handler carries it and hangs up after --seconds; a call that does not
// connect says why from the line's disconnection detail and the peer's
// answer.
int callOutOnCallsLayer(const Arguments& args) {
    const callprobe::ProbeCallsSide::Options options = callsEndpointOptions("alice", args);
    const std::string side = options.name;
    callprobe::ProbeCallsSide alice(options);
    if (const int status = startCallsEndpoint(alice, args)) return status;
    printContact(side, args.callTarget);
    const int dialed = alice.dial(args.callTarget);
    if (dialed != EndpointDialString::RESULT_READY) {
        say(side, "makeCall refused (" + std::to_string(dialed) + ")");
        stopCallsEndpoint(alice, args);
        return fail(
            1, "the call to " + args.callTarget + " could not be made: " + dialRefusal(dialed));
    }
    callprobe::ProbeLineCall* call = nullptr;
    waitUntil(
        [&] {
            call = alice.latestCall();
            return call != nullptr && (call->connected() || call->idle());
        },
        kConnectTimeoutMs);
    if (call == nullptr || !call->connected()) {
        callprobe::CallEndFacts facts;
        facts.detail = call != nullptr ? call->endDetail() : -1;
        facts.text = call != nullptr ? call->endText() : "";
        facts.answer = sipLines != nullptr ? sipLines->lastInviteFailure() : "";
        facts.offer = offerText(args);
        facts.target = args.callTarget;
        facts.plain = args.plain;
        facts.video = args.videoKbps > 0;
        facts.connectTimeoutS = kConnectTimeoutMs / 1000;
        facts.tlsProblem = [](const std::string& host, int port) {
            return callprobe::tlsTrustProblem(host, port, kTlsCheckTimeoutMs);
        };
        const std::string reason = callprobe::whyCallEnded(facts);
        say(side, "the call did not connect: " + reason);
        // A call still ringing is cancelled.
        if (call != nullptr && !call->idle() && alice.hangUp())
            waitUntil([&] { return call->idle(); }, kConnectTimeoutMs);
        keepLogEntries(alice, side, true, true);
        stopCallsEndpoint(alice, args);
        return fail(1, "the call to " + args.callTarget + " did not connect: " + reason);
    }
    waitUntil([&] { return call->receiving(); }, kConnectTimeoutMs);
    if (args.testTone) call->setTestTone(true);
    waitUntil([&] { return call->hearing(); }, kHearingMs);
    // The relays of --loss and --jitter, --present before the tone and the
    // keys of --dtmf once it has been measured, through the line's call
    // handler; the controls' lines print while they run.
    const UniRef<CallHandler> handler = alice.callHandler();
    // Where the call's audio goes, before a relay stands in front of it.
    const std::string stream = handler ? callprobe::audioStreamText(*handler) : "";
    if (!args.quiet && !stream.empty()) say(side, stream);
    std::unique_ptr<callprobe::ProbeCallRelays> relays =
        handler ? relayCall(*handler, side, args, 1u) : nullptr;
    std::unique_ptr<callprobe::ProbeControlLog> controls;
    if (args.present || !args.dtmf.empty())
        controls = std::make_unique<callprobe::ProbeControlLog>(side, side);
    std::string problem;
    if (args.present) {
        // A callee run with --present takes the token itself once its audio
        // arrives; a request of ours made before it did would be taken back
        // by its own, so its presentation is awaited first (bounded: a
        // callee that does not present is asked after the wait).
        if (handler)
            waitUntil([&] { return callprobe::farEndPresenting(*handler); }, kFarPresentationMs);
        problem = presentOneEndpoint(handler, side);
    }
    sleepSeconds(args.seconds);
    call->stopSound();
    if (problem.empty() && !args.dtmf.empty()) {
        callprobe::ControlChoices keys;
        keys.dtmf = args.dtmf;
        problem = handler ? callprobe::sendKeys(keys, *handler, *controls, side)
                          : "the connected line has no call handler for the keys";
        if (!problem.empty()) say(side, "controls: " + problem);
    }
    controls.reset();
    call->stopSending();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(kLastPacketsMs + impairmentOf(args, 1).longestHoldMs()));
    const CallReport report = finishRelayed(*call, relays.get(), side);
    const bool ended = alice.hangUp() && waitUntil([&] { return call->idle(); }, kConnectTimeoutMs);
    printReport(side, report);
    printDeviceReport(side);
    const bool wavWritten = writeWav(args, report);
    waitUntil([&] { return !alice.core().logEntries().empty(); }, kConnectTimeoutMs);
    keepLogEntries(alice, side, true, true);
    alice.forgetCalls();
    // A far end that is not ours sends its own sound: its audio is held to
    // arriving and decrypting, not to our tone.
    callprobe::ProbeBars bars;
    bars.addAudio(side, report, !args.plain);
    if (!args.wavPath.empty())
        bars.add(side, "--wav file", wavWritten,
                 (wavWritten ? "written to " : "not written to ") + args.wavPath, "");
    bars.print();
    if (problem.empty()) problem = bars.firstFailure();
    const bool unregistered = stopCallsEndpoint(alice, args);
    if (!problem.empty()) return fail(1, problem);
    if (!ended) return fail(1, "the hang-up did not end the call");
    return unregistered ? 0 : 1;
}

// --register alone on the core object: the core started in this process,
// in a scratch home of the run's own, registers the account (the statuses
// print as they come), then the end of its endpoint takes the binding back.
int registerOnCore(const Arguments& args) {
    const std::string data =
        args.dataFolder.empty() ? callprobe::ProbeCallsLog::defaultFolder() : args.dataFolder;
    std::string home = data + "/core-XXXXXX";
    std::error_code ignored;
    std::filesystem::create_directories(data, ignored);
    if (mkdtemp(home.data()) == nullptr)
        return fail(2,
                    "cannot make a folder for the core in " + data + ": " + std::strerror(errno));
    int result = 0;
    {
        callprobe::ProbeCoreEndpoint::Options options;
        options.name = args.account.user;
        options.bindAddress = args.bindAddress;
        options.port = args.port;
        options.account = args.account;
        options.folder = home;
        options.sipMessages = sipLines;
        callprobe::ProbeCoreEndpoint endpoint(options);
        std::string why;
        bool answered = false;
        if (!endpoint.start(&why)) {
            result = fail(2, "the endpoint did not start: " + why);
        } else if (!endpoint.awaitRegistration(kRegisterTimeoutMs, &why, &answered)) {
            const std::string reason =
                registrationFailure(answered, why, endpoint.refusedCredentials(), args);
            endpoint.stop();
            result = fail(1, reason);
        } else {
            endpoint.stop();
            if (!endpoint.unregistered())
                result = fail(1, "the registrar did not confirm the unregistration");
        }
    }
    std::filesystem::remove_all(home, ignored);
    return result;
}

// --wait on the calls layer: bob's endpoint listens on --port (UDP and TCP,
// TLS on the port above), its line answers the first call at once, and the call is
// reported when it ends; the far end's sound is reported, not held to the
// tone's bar.
int waitOnCallsLayer(const Arguments& args) {
    callprobe::ProbeCallsSide::Options options = callsEndpointOptions("bob", args);
    // The caller may come over TCP as over UDP.
    options.tcp = true;
    const std::string side = options.name;
    callprobe::ProbeCallsSide bob(options);
    if (const int status = startCallsEndpoint(bob, args)) return status;
    say(side, "waiting for a call at " + bob.uri());
    if (!waitUntil([&] { return bob.latestCall() != nullptr; }, kWaitForCallMs)) {
        stopCallsEndpoint(bob, args);
        return fail(1, "no call came within " + std::to_string(kWaitForCallMs / 1000) + " s");
    }
    callprobe::ProbeLineCall* call = bob.latestCall();
    // The keys the call receives reach its call handler as user input, told
    // in its lines.
    callprobe::ProbeControlLog controls(side, side);
    // Once the audio flows: the relays of --loss and --jitter, and --present.
    std::unique_ptr<callprobe::ProbeCallRelays> relays;
    std::string problem;
    waitUntil([&] { return call->receiving() || call->idle(); }, kConnectTimeoutMs);
    if (call->receiving()) {
        const UniRef<CallHandler> handler = bob.callHandler();
        if (handler) relays = relayCall(*handler, side, args, 2u);
        if (args.present) problem = presentOneEndpoint(handler, side);
    }
    waitUntil([&] { return call->idle(); }, 3600 * 1000);
    callprobe::CallReport report = finishRelayed(*call, relays.get(), side);
    if (report.digits.empty()) report.digits = controls.keysReceived();
    printReport(side, report);
    printDeviceReport(side);
    const bool wavWritten = writeWav(args, report);
    waitUntil([&] { return !bob.core().logEntries().empty(); }, kConnectTimeoutMs);
    keepLogEntries(bob, side, true, true);
    bob.forgetCalls();
    const bool unregistered = stopCallsEndpoint(bob, args);
    callprobe::ProbeBars bars;
    bars.addAudio(side, report, !args.plain);
    if (!args.wavPath.empty())
        bars.add(side, "--wav file", wavWritten,
                 (wavWritten ? "written to " : "not written to ") + args.wavPath, "");
    bars.print();
    if (problem.empty()) problem = bars.firstFailure();
    if (!problem.empty()) return fail(1, problem);
    return unregistered ? 0 : 1;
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
                problem = reportProblem(report, srtpRequired, false);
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
    int verdict(const std::string& side, bool unregistered) const {
        std::string firstRefusal;
        const int refused = sipLines != nullptr ? sipLines->refused(&firstRefusal) : 0;
        say(side, "served " + std::to_string(taken) + " calls: " + std::to_string(connected) +
                      " connected, " + std::to_string(withAudio) + " with audio, " +
                      std::to_string(failed) + " failed; " + std::to_string(refused) +
                      " INVITEs refused");
        if (refused > 0) {
            return fail(1, std::to_string(refused) + " INVITEs were refused, the first with " +
                               firstRefusal);
        }
        if (failed > 0) {
            return fail(1, std::to_string(failed) + " of " + std::to_string(taken) +
                               " calls failed, the first: " + firstProblem);
        }
        if (taken == 0) return fail(1, "no call came");
        return unregistered ? 0 : 1;
    }
};

// --serve on the calls layer: the endpoint handler puts each call on the
// lowest free of kServeLines lines and the line's call handler answers it at
// once; each call is reported when its line has let it go, and its call
// handler's calls-log entry goes into the log. SIGINT or SIGTERM hangs up
// the calls still up, and the summary follows. A call passes when it connected, with SRTP unless
// --plain, and its audio, if any came, decrypted; an INVITE the endpoint
// refused on its own (486 with every line busy) fails the run.
int serveOnCallsLayer(const Arguments& args) {
    callprobe::ProbeCallsSide::Options options = callsEndpointOptions("bob", args);
    options.lines = kServeLines;
    options.tcp = true;
    const std::string side = options.name;
    callprobe::ProbeCallsSide bob(options);
    if (const int status = startCallsEndpoint(bob, args)) return status;
    const int port = bob.sipPort();
    say(side, "serving calls at " + bob.uri() + " (UDP and TCP port " + std::to_string(port) +
                  ", TLS port " + std::to_string(port + 1) + ", " + std::to_string(kServeLines) +
                  " lines) until interrupted");
    ServedCalls served;
    // Each connected call's relays (--loss, --jitter; null without), and
    // with --present its token asked for, once per call.
    std::map<callprobe::ProbeLineCall*, std::unique_ptr<callprobe::ProbeCallRelays>> relays;
    const bool perCall = impairmentOf(args, 1).any() || args.present;
    const auto startCalls = [&] {
        for (int line = 0; perCall && line < kServeLines; ++line) {
            const std::shared_ptr<callprobe::ProbeLineCall> call = bob.core().callOnLine(line);
            if (!call || !call->connected() || call->idle() || relays.count(call.get()) > 0)
                continue;
            const UniRef<CallHandler> handler = bob.callHandler(line);
            if (!handler) continue;
            relays[call.get()] = relayCall(*handler, side, args, 2u + static_cast<unsigned>(line));
            if (args.present) handler->requestPresentationToken();
        }
    };
    const auto settle = [&](std::shared_ptr<callprobe::ProbeLineCall>& call) {
        const auto relayed = relays.find(call.get());
        callprobe::ProbeCallRelays* own = relayed != relays.end() ? relayed->second.get() : nullptr;
        served.settle(side, finishRelayed(*call, own, side), call->connected(), !args.plain);
        if (relayed != relays.end()) relays.erase(relayed);
        call.reset();
    };
    const auto settleFinished = [&] {
        auto finished = bob.core().takeFinishedCalls();
        for (auto& call : finished) settle(call);
        keepLogEntries(bob, side, true, !callprobe::isQuiet());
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
    const bool unregistered = stopCallsEndpoint(bob, args);
    // The entries of the calls the end of the endpoint ended.
    keepLogEntries(bob, side, true, !callprobe::isQuiet());
    return served.verdict(side, unregistered);
}

// The endpoints' media managers on their devices (ProbeMediaSession.h): 0,
// or 1 with the reason said when a device cannot be used.
int startMedia(callprobe::ProbeMediaSession& session, const Arguments& args) {
    callprobe::ProbeMediaSession::Options options;
    const std::string data =
        args.dataFolder.empty() ? callprobe::ProbeCallsLog::defaultFolder() : args.dataFolder;
    options.folder = data + "/devices";
    const bool oneEndpoint = args.wait || args.serve || !args.callTarget.empty();
    if (oneEndpoint) {
        // The endpoint is named after its account's user when it has one.
        options.localSide = !args.account.user.empty() ? args.account.user
                            : args.wait || args.serve  ? "bob"
                                                       : "alice";
        options.sides = {options.localSide};
    } else {
        options.localSide = "alice";
        options.sides = {"alice", "bob"};
    }
    options.soundServer = args.devices;
    options.aec = args.aec;
    options.cameraNode = args.camera;
    options.screen = args.screen;
    options.video = args.videoKbps > 0;
    options.present = args.present;
    options.patternWidth = args.cameraWidth;
    options.patternHeight = args.cameraHeight;
    options.stillPattern = args.still;
    options.settings = settingsStore;
    std::string why;
    std::string option;
    const bool started = session.start(options, &why, &option);
    for (const auto& [side, text] : session.startReport()) say(side, text);
    if (!started) {
        if (!option.empty())
            std::fprintf(stderr, "callprobe %s: %s\n", option.c_str(), why.c_str());
        return fail(1, (option.empty() ? std::string() : option + ": ") + why);
    }
    media = &session;
    return 0;
}

// The run itself; main prints the verdict after everything it started has stopped.
int runCalls(Arguments& args);

int run(Arguments& args) {
    // Every mode but --register alone makes calls: they go into the calls log.
    callprobe::ProbeCallsLog log;
    if (args.serve || args.wait || !args.callTarget.empty() || args.registerUri.empty()) {
        std::string why;
        const std::string folder =
            args.dataFolder.empty() ? callprobe::ProbeCallsLog::defaultFolder() : args.dataFolder;
        if (!log.open(folder, args.contactsPath, why)) return fail(2, why);
        callsLog = &log;
    }
    const int result = runCalls(args);
    if (callsLog != nullptr) callsLog->printLast(10);
    callsLog = nullptr;
    return result;
}

int runCalls(Arguments& args) {
    // Every mode but --register alone has calls, each endpoint its media.
    callprobe::ProbeMediaSession session;
    const bool calls =
        args.wait || args.serve || !args.callTarget.empty() || args.registerUri.empty();
    if (calls) {
        if (const int status = startMedia(session, args)) return status;
    }
    // The echo canceller's figures every 5 s while the calls run, out as they
    // are printed (also into a pipe or a file, where stdout is buffered).
    MediaManager* local = media != nullptr ? media->localManager() : nullptr;
    const auto printEchoFigures = [local] {
        std::printf("%s\n", callprobe::DeviceAudio::statistics(local).c_str());
        std::fflush(stdout);
    };
    std::atomic<bool> reporting{args.aec};
    std::thread reporter;
    if (args.aec) {
        reporter = std::thread([&reporting, &printEchoFigures] {
            for (int tick = 1; reporting.load(); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (tick % 50 == 0) printEchoFigures();
            }
        });
    }
    callprobe::setQuiet(args.quiet || args.loops > 0);
    const bool oneEndpoint =
        args.wait || args.serve || !args.callTarget.empty() || !args.registerUri.empty();
    // --call reads a refused INVITE's answer (status and Warning) for its
    // verdict, quiet or not.
    if (!callprobe::isQuiet() || args.serve || !args.callTarget.empty()) {
        traceSip(!oneEndpoint, !callprobe::isQuiet());
    }
    const int result = args.serve                  ? serveOnCallsLayer(args)
                       : args.wait                 ? waitOnCallsLayer(args)
                       : !args.callTarget.empty()  ? callOutOnCallsLayer(args)
                       : !args.registerUri.empty() ? registerOnCore(args)
                                                   : selfCallOnCallsLayer(args);
    reporting = false;
    if (reporter.joinable()) reporter.join();
    if (args.aec) printEchoFigures();
    if (media != nullptr) {
        for (const auto& [side, text] : media->endReport()) say(side, text);
    }
    media = nullptr;
    session.stop();
    return result;
}

// --provision: the sign-in, then with --register the account it received.
int signIn(Arguments& args) {
    std::string password;
    if (args.ssoLogin.empty() && !readPassword(args.user, password)) return 2;
    callprobe::ProbeSignIn signIn(args.provisionServers, args.caFile, args.settingsPath);
    std::string why;
    if (!signIn.open(&why)) return fail(2, why);
    const uint64_t result = args.ssoLogin.empty()
                                ? signIn.provision(args.user, password)
                                : signIn.signInWithBrowser(args.ssoLogin, kSsoWaitMs);
    std::fill(password.begin(), password.end(), '\0');
    if (result != 0) {
        return fail(1, "the sign-in failed: " + std::string(CoreResult::describe(result).c_str()));
    }
    if (args.clientStats) {
        // The self-call's statistics go to the collector this sign-in named.
        args.signedInStore = signIn.store();
        return run(args);
    }
    if (!args.registerProvisioned) return 0;
    callprobe::ProbeSignIn::SipAccount received;
    if (!signIn.account(received)) return fail(1, "the carrier gave no SIP account to register");
    args.account.user = received.user;
    args.account.domain = received.registrar;
    args.account.port = received.port;
    args.account.transport = received.tls ? "tls" : "udp";
    args.account.password = received.password;
    std::fill(received.password.begin(), received.password.end(), '\0');
    args.registerUri =
        std::string(received.tls ? "sips:" : "sip:") + received.user + "@" + received.registrar;
    return run(args);
}

// --settings: opens the configuration store on the file and applies its
// values, with the account of --register as the registrar's settings; the
// endpoint then binds to the address the store chose for the registrar unless
// --bind names one. 0, or 2 when the file cannot be read.
int applySettings(callprobe::ProbeSettings& settings, Arguments& args) {
    std::string why;
    if (!settings.open(&why)) return fail(2, why);
    // Printing reads only: the file is not applied, so not written back.
    if (args.printSettings) {
        settings.print();
        return 0;
    }
    callprobe::ProbeSettings::Account account;
    const bool registering = !args.registerUri.empty();
    if (registering) {
        account.user = args.account.user;
        account.domain = args.account.domain;
        account.port = args.account.port;
        account.transport = args.account.transport;
        account.password = args.account.password;
    }
    std::string chosen;
    const bool saved = settings.apply(registering ? &account : nullptr, &chosen, &why);
    std::fill(account.password.begin(), account.password.end(), '\0');
    if (!saved) return fail(1, why);
    if (!args.bindGiven && !chosen.empty() && chosen != "0.0.0.0") args.bindAddress = chosen;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks of 128 KiB and more (codec state, picture and packet buffers)
    // are mapped from the system and given back when freed. Left alone, the
    // allocator raises this limit to the largest block freed so far, and
    // from the first call's end on every codec buffer of every later call
    // is carved from the per-thread pools instead, where what a call frees
    // stays until the process trims it: 40 calls with video peaked at 80 MB
    // with the trim after each call, 63 MB with this as well.
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    // --chat is a run of its own: the XMPP manager's login and logout.
    if (callprobe::isChatRun(argc, argv)) return callprobe::runChat(argc, argv);
    // --recordings is one too: a scan of a recordings folder.
    if (callprobe::isRecordingsRun(argc, argv)) return callprobe::runRecordings(argc, argv);
    Arguments args;
    const std::string refused = callprobe::parseArguments(argc, argv, args);
    if (args.help) {
        std::fputs(
            (callprobe::callHelp() + callprobe::chatHelp() + callprobe::recordingsHelp()).c_str(),
            stdout);
        return 0;
    }
    int result = 2;
    if (!refused.empty()) {
        std::fputs(callprobe::callUsage().c_str(), stderr);
        fail(2, refused);
    } else if (!args.registerUri.empty() &&
               !readPassword(args.registerUri, args.account.password)) {
        result = 2;
    } else {
        // The TLS client reads OpenSSL's default trust store once, at its
        // first context: the file given takes the place of the default CA
        // file, the system's certificate folder is still read.
        // A sign-in's --ca is the carrier's certificate, which its requests
        // trust alone; the login service stays checked against the system's.
        if (!args.caFile.empty() && args.provisionServers.empty()) {
            setenv("SSL_CERT_FILE", args.caFile.c_str(), 1);
        }
        if (args.serve) {
            struct sigaction action {};
            action.sa_handler = onStopSignal;
            sigemptyset(&action.sa_mask);
            sigaction(SIGINT, &action, nullptr);
            sigaction(SIGTERM, &action, nullptr);
        }
        // The store lives while the run does: its values are the probe's.
        std::unique_ptr<callprobe::ProbeSettings> settings;
        result = 0;
        // A sign-in keeps its own store on the file: one store per file.
        if (!args.settingsPath.empty() && args.provisionServers.empty()) {
            settings = std::make_unique<callprobe::ProbeSettings>(args.settingsPath);
            settingsStore = settings.get();
            result = applySettings(*settings, args);
        }
        if (result == 0 && !args.provisionServers.empty()) {
            result = signIn(args);
        } else if (result == 0 && !args.printSettings) {
            std::string why;
            if (!args.frameTimes.empty() &&
                !callprobe::ProbeFrameTimes::open(args.frameTimes, &why)) {
                result = fail(2, "--frame-times: " + why);
            } else {
                if (args.frameTimes.empty() && measuresAvOffset(args))
                    callprobe::ProbeFrameTimes::keep();
                result = run(args);
            }
            callprobe::ProbeFrameTimes::close();
        }
        std::fill(args.account.password.begin(), args.account.password.end(), '\0');
        settingsStore = nullptr;
    }
    if (result == 0) {
        std::printf("PASS\n");
    } else {
        std::printf("FAIL: %s\n", failure.empty() ? "a check failed" : failure.c_str());
    }
    std::fflush(stdout);
    return result;
}
