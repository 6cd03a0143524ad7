#pragma once

// What a run of the call program shares with the code it calls. RunContext
// is one object main() owns for the whole process: the reason the run
// failed, for the last line, and the configuration store, the calls log, the
// media managers and the SIP trace while each exists (their owners set and
// clear them). RunResources brings the calls log, the media managers and
// the SIP trace up for a run and ends them in order, printing their last
// reports. The rest are what every run builds from them: a side's options
// on the calls layer, its calls-log entries, the relays of --loss and
// --jitter, and the lines printed of the local device and the called
// contact.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ProbeCallStats.h"
#include "ProbeCallsLog.h"
#include "ProbeCallsSide.h"
#include "ProbeMediaSession.h"

namespace callprobe {

struct Arguments;
class ProbeSettings;
class SipLineListener;

// How long a run waits for a call to connect or end and for a line's
// calls-log entry, and for a registration's outcome.
constexpr int kConnectTimeoutMs = 15000;
constexpr int kRegisterTimeoutMs = 20000;
// What a side has sent reaches the other within this on loopback, and
// --jitter's hold on top.
constexpr int kLastPacketsMs = 100;
// How long the tone's timing waits for a loudspeaker to play what arrives:
// a file microphone's tone is heard within half a second; a sound server's
// source may take seconds to deliver its first block, and a short call then
// measures what it heard.
constexpr int kHearingMs = 1500;

class RunContext {
public:
    // Keeps the first reason given (it names the run's failure) and
    // returns status.
    int fail(int status, const std::string& reason);
    // Why the run failed, "" when no reason was given.
    const std::string& failure() const { return failure_; }

    // None owned; each set while its owner keeps it, null otherwise.
    ProbeSettings* settings = nullptr;    // --settings' store (main's)
    ProbeCallsLog* callsLog = nullptr;    // the calls log (RunResources'), null for --register
    ProbeMediaSession* media = nullptr;   // the endpoints' media managers (RunResources')
    SipLineListener* sipLines = nullptr;  // the SIP trace (traceSip's), null when not traced

private:
    std::string failure_;
};

// The data folder: --data, else the default.
std::string dataFolderOf(const Arguments& args);
// Every mode but --register alone makes calls: they go into the calls log,
// and each endpoint has its media.
bool makesCalls(const Arguments& args);
// A mode was asked for (--call, --wait, --serve, --register): the run is one
// endpoint's, not the self-call.
bool runsOneEndpoint(const Arguments& args);

// The calls log, the media managers, the SIP trace and, with --aec, the echo
// canceller's figures every 5 s, for one run: start() brings them up,
// finish() (or the end of the object) stops what started and prints the
// media's end report and the calls log's last entries.
class RunResources {
public:
    RunResources(RunContext& context, const Arguments& args);
    ~RunResources();
    RunResources(const RunResources&) = delete;
    RunResources& operator=(const RunResources&) = delete;

    // 0, or the exit status with the reason set (2: the calls log cannot be
    // opened, 1: a device cannot be used).
    int start();
    void finish();

private:
    int startMedia();
    void printEchoFigures() const;

    RunContext& context_;
    const Arguments& args_;
    // The log outlives the media: a call's entry comes at its line's end.
    ProbeCallsLog log_;
    ProbeMediaSession session_;
    std::atomic<bool> reporting_{false};
    std::thread reporter_;
    bool started_ = false;  // start() brought everything up
    bool finished_ = false;
};

// A side of the self-call or the one endpoint on the calls layer, on the
// run's media managers, SIP trace and calls log.
ProbeCallsSide::Options callsSideOptions(const RunContext& context, const char* name,
                                         const Arguments& args);
// The local side sends a camera or the screen instead of its file camera:
// what the far side receives carries no frame number.
bool sendsDevice(const Arguments& args);

// The calls-log entries a side's call handlers handed over are printed
// (show); the local user's (intoLog) also go into the probe's calls log, as
// one user's history holds only the calls of its own side.
void keepLogEntries(const RunContext& context, ProbeCallsSide& side, const std::string& name,
                    bool intoLog, bool show);

// What --loss, --jitter, --jitter-uniform and --net-trace ask of a side's
// relays (seed: the losses' pattern).
Impairment impairmentOf(const Arguments& args, unsigned seed);
// The line of a side whose call's media were put behind relays.
void sayRelayed(const std::string& side, int relayed);
// The line of what a side's relays dropped; they stop.
void stopRelays(const std::string& side, ProbeCallRelays& relays);

// What the local device captured, and how much of it the front-end took.
void printDeviceReport(const RunContext& context, const std::string& side);
// With --contacts: the contact found for the called address.
void printContact(const RunContext& context, const std::string& side, const std::string& address);

}  // namespace callprobe
