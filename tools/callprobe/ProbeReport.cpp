#include "ProbeReport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ProbeCallAudio.h"
#include "ToneAnalysis.h"
#include "callcontrol/medium/TlcMedium.h"
#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"
#include "testbed/UdpLossRelay.h"

namespace callprobe {

namespace {

std::mutex g_printMutex;
std::atomic<bool> g_quiet{false};

// The tone is fitted afresh every 100 ms of played audio: the jitter buffer's
// stretching, compression and concealment shift its phase.
constexpr int kToneWindowsPerSecond = 10;
// A window whose own fit explains the tone this well holds the steady tone
// (the codecs give 37 dB and more on an idle machine).
constexpr double kSteadyToneDb = 25.0;

void readPath(const RtpStats& stats, AudioPathCounts* path) {
    path->received = stats.rxUdpPacketsCount.get();
    path->decrypted = stats.rxSrtpDecryptedCount.get();
    path->notDecrypted = stats.rxSrtpDecryptErrors.get();
    path->replayed = stats.rxSrtpDuplicateCount.get();
    path->beforeKeys = stats.rxSrtpDroppedUnsecureCount.get();
    path->queueFull = stats.rxRtpDroppedQueueFullCount.get();
    path->malformed = stats.rxRtpCorruptedCount.get();
    path->refused = stats.rxRtpRefusedSourceCount.get();
    path->late = stats.rxRtpOooPacketsCountRejected.get();
    path->lateDelivered = stats.rxRtpLateDeliveredCount.get();
    path->delivered = stats.rxRtpPacketsCountAfterNack.get();
    path->lostOnTheWay = stats.rxRtpPacketsLostCountAfterNack.get();
}

// The path's counts and the handler's in one line.
std::string describePath(const CallReport& report, int undecodable) {
    const AudioPathCounts& p = report.path;
    const int expected = p.delivered + p.lostOnTheWay;
    const double wayLoss = expected > 0 ? 100.0 * p.lostOnTheWay / expected : 0.0;
    char line[512];
    std::snprintf(line, sizeof line,
                  "RTP received %d = %d taken + %d dropped (%d failed SRTP, %d replayed, %d before "
                  "keys, %d queue full, %d malformed) + %d refused (other sources); taken: %d "
                  "delivered (%d after later ones), %d too late or twice, %d waiting; delivered: "
                  "%d decoded into the engine line, %d telephone events, %d not decoded; "
                  "%.1f%% never arrived; %d frames concealed; the loudspeaker's line played "
                  "%.2f s of it: %.1f %% concealed, %.0f ms of silence for want of samples",
                  p.received, p.taken(), p.dropped(), p.notDecrypted, p.replayed, p.beforeKeys,
                  p.queueFull, p.malformed, p.refused, p.delivered, p.lateDelivered, p.late,
                  p.waiting(), p.intoBuffer, report.eventPackets, undecodable, wayLoss,
                  report.concealedFrames, report.playoutSeconds, report.concealedShare * 100.0,
                  report.playoutSilentMs);
    return line;
}

}  // namespace

void say(const std::string& side, const std::string& text) {
    std::lock_guard<std::mutex> guard(g_printMutex);
    std::printf("%-6s %s\n", side.c_str(), text.c_str());
    std::fflush(stdout);
}
void setQuiet(bool quiet) {
    g_quiet.store(quiet);
}
bool isQuiet() {
    return g_quiet.load();
}

CallReport finishReport(ProbeCallAudio& audio, UdpLossRelay* relay, double toneHz, bool video) {
    audio.stopSound();
    audio.stopSending();
    audio.stopVideo();
    CallReport report;
    if (relay != nullptr) {
        relay->stop();
        report.packetsDropped = static_cast<int>(relay->getDropped() + relay->getOverflowed());
    }
    const ProbeAudioFigures figures = audio.figures();
    report.codec = figures.codec;
    report.srtpSuite = figures.srtpSuite;
    report.concealedFrames = figures.concealedFrames;
    report.eventPackets = figures.eventPackets;
    report.digits = figures.digits;
    report.toneSentUs = figures.sentOnsetUs;
    if (figures.playoutRate > 0 && figures.playout.played > 0) {
        report.playoutSeconds = double(figures.playout.played) / figures.playoutRate;
        report.concealedShare = double(figures.playout.concealed) / figures.playout.played;
        report.playoutSilentMs = 1000.0 * double(figures.playout.silent) / figures.playoutRate;
    }
    report.toneHeardUs = figures.heardOnsetUs;
    report.outputDelayMs = figures.outputDelayMs;
    report.path.intoBuffer = figures.packetsDecoded;
    if (UniRef<TlcMedium> medium = audio.medium()) {
        if (UniRef<RtpSession> session = medium->getSession()) {
            const RtpStats stats = session->getCurrentStats();
            readPath(stats, &report.path);
            report.packetsResent = stats.txNackResentCount.get();
            // Every datagram the session wrote on its RTP socket, as the far
            // end's session counts what reaches it (keep-alives among them):
            // its repairs are counted apart, the ones the relay dropped never
            // left.
            report.packetsSent = std::max(
                0, stats.txUdpPacketsCount.get() - report.packetsResent - report.packetsDropped);
            report.networkStats = describePath(report, figures.undecodable);
        }
    }
    report.packetsReceived = report.path.received;
    report.srtpDecryptErrors = report.path.notDecrypted;  // replays are no fault of the keys
    report.srtpDecrypted = report.path.decrypted;
    report.srtpDroppedBeforeKeys = report.path.beforeKeys;
    // The tone is measured from where it is steady after the loudspeaker
    // first played a tenth of full scale: before, the line plays the
    // decoder's start (near silence); what came first may be the caller's
    // ringing fading out as the far tone starts, and the window the sound
    // starts in is part silence. A tone that never becomes steady is
    // measured from half a second on.
    report.playedRate = figures.speakerRate;
    report.played = figures.played;
    report.afterTone = figures.afterTone;
    const size_t window = static_cast<size_t>(report.playedRate / kToneWindowsPerSecond);
    size_t first = 0;
    while (first < report.played.size() && std::abs(report.played[first]) < kLoudSample) ++first;
    if (first < report.played.size()) {
        first += steadyToneStart(report.played.data() + first, report.played.size() - first, toneHz,
                                 report.playedRate, window, kSteadyToneDb,
                                 static_cast<size_t>(report.playedRate / 2));
    }
    const std::vector<int16_t> sound(report.played.begin() + static_cast<long>(first),
                                     report.played.end());
    if (report.playedRate > 0) {
        report.receivedSeconds = static_cast<double>(sound.size()) / report.playedRate;
        report.toneSnrDb = toneSnrDbWindowed(sound, toneHz, report.playedRate, window);
        report.testToneBursts = testToneBursts(report.played, report.playedRate);
    }
    if (video) {
        report.video = audio.videoReport(false);
        report.presentation = audio.videoReport(true);
    }
    return report;
}

}  // namespace callprobe
