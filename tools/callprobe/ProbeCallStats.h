#pragma once

// What a call of the probe's calls-layer self-call tells about itself while
// it runs, and the impaired network it may run over.
//
// Live statistics: once the call is up, each side's call handler feeds a
// statistics monitor whose listener (ProbeStatsPrinter) prints every new
// sample of the call's rings, once a second, one line per medium and
// direction that carries anything:
//   "stats video rx H264 PT=dyn 90kHz: 480 kbit/s, lost 12 (2.1 %), after
//    repair 0 (0.0 %), jitter 3 ms, rtt 1 ms, 640x360 15 fps"
// The network judgement's call events print as they come:
//   "network BAD (detected RX_PLOSS_BAD, now RX_PLOSS_BAD,...)".
// With client statistics on, the call's per-call statistics file goes to
// the side's report folder, and the name it ends under (".done") is known
// once the call has ended. Both sides of the self-call publish into the
// process's measurement repository, whose names identify no call: their
// samples meet in the same columns of both files, as two calls of one
// client's process would.
//
// Impairment: ProbeCallRelays puts the network emulator (a UdpLossRelay,
// core/testsupport) in front of every medium the call sends (audio, video,
// presentation), so that --loss, --jitter and --net-trace hit the whole
// call; the loss may end at a given time. The session sends its RTP to the
// relay instead of the far end, and the relay sends it on from one port of
// its own per medium (the far end learns one source for each stream); what
// the far end sends back to that port goes on to the session unchanged.
// RTCP, and with it the far end's NACKs, goes directly; the repairs they ask
// for pass the relay like any packet. A renegotiation of the call's media
// (the presentation token changing hands) points the session at the far
// end again: the relay follows, taking the new port as the far end's and
// pointing the session back at itself.
//
// Threads: the printer is called on the monitor's thread; the events and
// the statistics file's name come on the call's threads; the relays start
// and stop on the probe's controlling thread, and a thread of their own
// follows the sessions' far ends and ends the loss.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProbeReport.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "calls/stats/CallStatsMonitor.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/session/RtpSession.h"
#include "testbed/NetTrace.h"
#include "testbed/NetworkModel.h"

class CallHandler;
class CallStatsSlotData;
class UdpLossRelay;

namespace callprobe {

// What a side's relays do to the packets of each medium it sends.
struct Impairment {
    double lossPercent = 0;  // each packet dropped with this probability
    // --jitter: each packet held back by a normal draw of this deviation
    // about a mean of kJitterMeanDeviations deviations; with jitterUniform
    // (--jitter-uniform) by a uniform draw of 0 .. jitterMs instead.
    int jitterMs = 0;
    bool jitterUniform = false;
    // --loss-bursts: the loss comes in bursts (a two-state Gilbert-Elliott
    // chain, every packet of the bad state lost) of kMeanBurstPackets on
    // average, lossPercent of the packets in the long run.
    bool lossBursts = false;
    // --net-trace: the trace decides each packet's delay and loss instead.
    std::shared_ptr<const netem::NetTrace> trace;
    unsigned seed = 1;

    static constexpr int kJitterMeanDeviations = 3;
    static constexpr double kMeanBurstPackets = 2.5;
    // Bursts of more loss than this would never leave the bad state.
    static constexpr double kMaxBurstShare = 0.9;

    bool any() const { return lossPercent > 0 || jitterMs > 0 || trace; }
    // The emulator's settings, with or without the loss.
    netem::NetworkSettings settings(bool withLoss = true) const;
    // The longest a packet is held back, in milliseconds.
    int longestHoldMs() const;
};

// "audio", "video", "presentation", "data" for the CallStats media.
const char* statsMediumName(int medium);
// A slot that carries anything (a codec, packets or a bit rate); the slots
// of a medium the call lacks keep their initial values and do not.
bool statsSlotInUse(const CallStatsSlotData& slot);
// The line of one medium and direction (see the head comment), without the
// side's name.
std::string statsLine(int medium, int direction, const CallStatsSlotData& slot);
// The line of call event 39 or 40 with its detail (detected << 8 | current);
// "" for any other event.
std::string networkEventLine(int event, int detail);

// Prints the newest sample of each medium and direction in use, once per
// sample the call takes.
class ProbeStatsPrinter : public CallStatsMonitorListener {
public:
    using Output = std::function<void(const std::string&)>;
    explicit ProbeStatsPrinter(Output output);

    void startListening() override {}
    void onCallStats(CallStats* stats) override;
    void stopListening() override {}

protected:
    ~ProbeStatsPrinter() override = default;

private:
    const Output output_;
    mutable std::mutex mutex_;
    int lastFilled_ = 0;   // under mutex_
    int lastNewest_ = -1;  // under mutex_
};

// One side's statistics: the listener its lines' monitors feed, the report
// folder of its statistics files and what it learnt of them.
class ProbeCallStats {
public:
    struct Options {
        bool live = true;          // print the live statistics
        std::string reportFolder;  // "" for none: no statistics files
        int networkWarmUp = 0;     // evaluations before the first judgement (0: the default)
    };
    ProbeCallStats(std::string side, Options options);
    ~ProbeCallStats();
    ProbeCallStats(const ProbeCallStats&) = delete;
    ProbeCallStats& operator=(const ProbeCallStats&) = delete;

    // ---- the core's side ----
    // A new printer with a reference for the caller, or null when the live
    // statistics are off.
    CallStatsMonitorListener* makeListener();
    UniStr reportFolder() const { return UniStr(options_.reportFolder.c_str()); }
    int networkWarmUp() const { return options_.networkWarmUp; }
    // Call events: those of the network judgement are printed.
    void onCallEvent(int event, int detail);
    // The ".info" companion of a statistics file was written.
    void onStatisticsInfo(const std::string& infoPath);

    // ---- the probe's side ----
    // The statistics files started so far (without ".info").
    std::vector<std::string> statisticsFiles();
    // Where a started file lies after its call: its ".done" name, or "" when
    // the file was not moved (yet).
    static std::string doneFile(const std::string& file);

private:
    const std::string side_;
    const Options options_;
    std::mutex mutex_;
    std::vector<std::string> files_;  // under mutex_
};

// The side's report folder, "<dataFolder>/reports", made private to the
// user when missing; "" with why set when it cannot be.
std::string makeReportFolder(const std::string& dataFolder, std::string& why);
// Client statistics on (the statistics sender's category at DEBUG) or back
// to the level it had.
void setClientStatistics(bool on);
// The handler's call feeds a monitor with the side's printer; false when
// none was made.
bool startLiveStatistics(CallHandler& handler);
// Each statistics file the side started, by its ".done" name once the
// call's end has moved it there (waiting up to waitMs for that): printed as
// "statistics file <name>"; a problem ("" for none) when a file was not
// moved, or none was started though one was asked for (expected).
std::string reportStatisticsFiles(ProbeCallStats& stats, const std::string& side, bool expected,
                                  int waitMs);

// The call's audio stream as it leaves: "audio RTP from <local> to <far
// end>, SSRC 0x<ssrc>" (the session's own addresses and SSRC), so that a test
// standing on the path knows which packets are the call's; "" when the call
// handler has no audio session on sockets.
std::string audioStreamText(CallHandler& handler);

// A relay in front of every medium the call handler's call sends.
class ProbeCallRelays {
public:
    explicit ProbeCallRelays(const Impairment& impairment);
    ~ProbeCallRelays();
    ProbeCallRelays(const ProbeCallRelays&) = delete;
    ProbeCallRelays& operator=(const ProbeCallRelays&) = delete;

    // The loss ends at `end` on every relay started after this.
    void setLossUntil(std::chrono::steady_clock::time_point end);
    // A relay in front of each medium whose session knows both its
    // addresses and has none yet (audioOnly: only the audio); called again
    // as the call's media come up, so that the first packets already meet
    // the network, as on a real one (a delay that steps up once the call
    // runs is not what a network does). The media relayed so far (0 when
    // the call had none that could be).
    int start(CallHandler& handler, bool audioOnly = false);
    void stop();
    int dropped() const;
    // The audio's relay, or null: its drops are the audio report's (until stop).
    UdpLossRelay* audio() const;

private:
    struct Relayed {
        UniRef<RtpSession> session;
        DSocketAddr far;           // the far end's host (its port: the relay's peerPortB)
        DSocketAddr towardsRelay;  // where the session sends its RTP
        std::unique_ptr<UdpLossRelay> relay;
    };
    // Points the sessions that were pointed elsewhere back at their relays,
    // and ends the loss when its time has come (the follower's thread).
    void follow();

    const Impairment impairment_;
    std::chrono::steady_clock::time_point lossEnd_{};
    bool lossEnds_ = false;
    // start() may add relays while the follower follows the first ones.
    mutable std::mutex mutex_;
    bool lossEnded_ = false;         // mutex_
    unsigned nextSeed_;              // mutex_
    std::vector<Relayed> relays_;    // mutex_
    UdpLossRelay* audio_ = nullptr;  // one of relays_ (mutex_)
    std::atomic<bool> following_{false};
    std::thread follower_;
};

}  // namespace callprobe
