/*
 * Turns a finished call's CallReport into printed lines and, on request, a WAV file with its pass
 * or fail bar. printReport() writes the audio lines first and then hands each video stream to the
 * same helper, which stays silent for a stream that never existed. Optional parts of a line are
 * built in small buffers that start empty, so a part that does not apply adds nothing. The rest
 * serves the runs around a call: process figures read from Linux's /proc, the return of freed
 * memory to the system, and polling and sleeping on the caller's own thread.
 */
#include "ProbeRunReport.h"

#include <dirent.h>
#include <malloc.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "ProbeBars.h"
#include "ProbeCallAudio.h"
#include "base/file/WavFile.h"

namespace callprobe {

namespace {

// One stream's figures: what was sent at which step, what arrived and how
// it measured.
void printVideoReport(const std::string& side, const char* stream, const VideoReport& v) {
    // Packets that arrived without a negotiated stream are still reported; only a stream with
    // neither is left out.
    if (!v.negotiated && v.packetsReceived == 0) return;
    char videoLine[640];
    char measured[64] = "not measured (the far end sends a device)";
    // The text set above stands unless the stream was measured, so a PSNR is not printed for a
    // picture that could not be compared.
    if (v.measured)
        std::snprintf(measured, sizeof(measured), "%d measured, mean PSNR %.2f dB", v.framesMatched,
                      v.meanPsnrDb);
    // Every frame taken was sent as a picture or skipped; what is neither
    // was lost in the encoder (too large to send) or taken as the call ended.
    const int unsent = v.framesTaken - v.picturesSent - v.framesSkipped;
    // Left empty when no picture came before the first intra one; the %s in the long line then
    // prints nothing.
    char beforeIntra[64] = "";
    if (v.beforeFirstIntra > 0)
        std::snprintf(beforeIntra, sizeof(beforeIntra),
                      "; %d decoded before the first intra picture", v.beforeFirstIntra);
    char rest[96] = "";
    // For example, 300 taken, 290 sent and 8 skipped leave 2, printed as ", 2 neither ...". At 0
    // or below the part is omitted.
    if (unsent > 0)
        std::snprintf(rest, sizeof(rest),
                      ", %d neither (dropped by the encoder or taken at the hang-up)", unsent);
    // The arguments follow the format strictly by position, with rest, measured and beforeIntra
    // filling its %s places; a figure added to one must be added at the same place in the other.
    // Text beyond the buffer is cut, not overrun.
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
    // The buffer can be used again because say() was given a std::string made from it, not the
    // buffer itself.
    std::snprintf(videoLine, sizeof(videoLine),
                  "%s rates: frames taken at %.1f per second, pictures sent %.1f per second, "
                  "pictures decoded %.1f per second; published %.1f ms (at most %.1f ms) after "
                  "the frame's last packet",
                  stream, v.frameRate, v.sentFps, v.receivedFps, v.meanPublishMs, v.maxPublishMs);
    say(side, videoLine);
    std::string sizes;
    // The separator depends on the text so far: "320x240" comes first without one, then ",
    // 640x480" is appended.
    for (const std::string& size : v.sizesReceived) sizes += (sizes.empty() ? "" : ", ") + size;
    if (!sizes.empty()) say(side, std::string(stream) + " sizes received: " + sizes);
    if (v.snapshots > 0)
        say(side, std::string(stream) + " snapshots written: " + std::to_string(v.snapshots));
}

// What the loudspeaker played during the call, as a WAV file at path; false
// when it could not be written.
bool writeWav(const std::string& path, const CallReport& report) {
    // A rate of 0 marks a call without a loudspeaker; returning here leaves any file already at
    // the path untouched.
    if (report.playedRate <= 0) {
        say("probe", "no loudspeaker played the call: " + path + " not written");
        return false;
    }
    if (wav_file::write(path, report.played, report.playedRate)) {
        say("probe", "played audio written to " + path);
        return true;
    }
    say("probe", "could not write " + path + ": " + std::strerror(errno));
    return false;
}

}  // namespace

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
    // Either sign is enough: event packets that yielded no digit still print, with an empty pair
    // of quotes and their count.
    if (report.eventPackets > 0 || !report.digits.empty()) {
        say(side, "RFC 2833 digits received \"" + report.digits + "\" (" +
                      std::to_string(report.eventPackets) + " event packets)");
    }
    if (!report.testToneBursts.empty()) {
        std::string at;
        for (double seconds : report.testToneBursts) {
            char start[32];
            // at is empty only for the first burst, so bursts at 1 and 3.5 seconds read "1.00 s,
            // 3.50 s".
            std::snprintf(start, sizeof start, "%s%.2f s", at.empty() ? "" : ", ", seconds);
            at += start;
        }
        say(side, "test tone " + std::to_string(static_cast<int>(ProbeCallAudio::kTestToneHz)) +
                      " Hz: " + std::to_string(report.testToneBursts.size()) +
                      " bursts heard, at " + at);
    }
    printVideoReport(side, "video", report.video);
    printVideoReport(side, "presentation", report.presentation);
}

void addWavBar(ProbeBars& bars, const std::string& side, const std::string& path,
               const CallReport& report) {
    // No path means the file was not asked for, so no bar is added either; once asked for, a file
    // that cannot be written gives a failed bar.
    if (path.empty()) return;
    const bool written = writeWav(path, report);
    bars.add(side, "--wav file", written, (written ? "written to " : "not written to ") + path, "");
}

// A value whose line is not found, or whose file cannot be opened, stays 0 for the threads and
// memory figures.
std::string processResources() {
    int threads = 0;
    long rssKb = 0;
    long peakKb = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind() with position 0 matches only at the start of the line. The offsets 8 and 6 are
        // the lengths of the labels; atoi() and atol() then skip the blanks and stop at the unit,
        // so "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("Threads:", 0) == 0) threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) rssKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) peakKb = std::atol(line.c_str() + 6);
    }
    int fds = 0;
    // Names starting with a dot are the folder's own entries "." and "..", not descriptors.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) fds += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    // The open folder stream has a descriptor of its own in the listing, which the - 1 takes off.
    return "threads " + std::to_string(threads) + ", fds " + std::to_string(fds - 1) + ", RSS " +
           std::to_string(rssKb) + " kB (peak " + std::to_string(peakKb) + " kB)";
}

// The allocator keeps freed memory in the pool of the thread that had it,
// and a call runs some twenty threads (codec workers, media clocks, RTP
// work) that each take a pool; call after call, every pool kept what its
// last call left, and the process grew to the sum of them (140 MB over 40
// calls with video, of which 3 MB were in use between calls).
void giveBackFreedMemory() {
    // A glibc call; 0 asks it to keep no spare room at the top of the heap. It only returns free
    // pages, so it is of use after the call's objects are gone.
    malloc_trim(0);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds gives true even with a
    // time-out of 0, and one that comes true during the last sleep still counts. The wait can
    // overrun by a sleep and by the condition's own running time: with 5 ms, the tests fall at
    // about 0, 2, 4 and 6 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void sleepSeconds(double seconds) {
    // Cut to whole milliseconds: 2.5 sleeps 2500 ms, while anything under 0.001 becomes 0 and does
    // not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

}  // namespace callprobe
