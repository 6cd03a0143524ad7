#pragma once

// What the runs print and judge of a finished call, the same for the
// self-call and the one endpoint: a side's report lines (audio, keys, test
// tone, each video stream) and the --wav file's bar; with the waits and the process's own figures
// (threads, descriptors, memory) the runs share.

#include <functional>
#include <string>

#include "ProbeReport.h"

namespace callprobe {

class ProbeBars;

// The tone's SNR bar on a network the run does not impair.
constexpr double kGoodSnrDb = 20.0;

// A side's report of its call in lines: the audio's counts and tone, the
// path its packets took, the keys and test tone heard, and each video stream.
void printReport(const std::string& side, const CallReport& report);

// With a path (not ""): what the loudspeaker played during the call written
// there as a WAV file, and the "--wav file" bar that says whether it was.
void addWavBar(ProbeBars& bars, const std::string& side, const std::string& path,
               const CallReport& report);

// Threads, open descriptors, resident memory and its peak so far of this process.
std::string processResources();

// What a finished call's codecs and threads freed goes back to the system.
void giveBackFreedMemory();

// Polls condition every 2 ms: true once it holds, false at the time-out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
void sleepSeconds(double seconds);

}  // namespace callprobe
