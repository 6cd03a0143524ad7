#include "ProbeCallStats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsFiles.h"
#include "calls/stats/NetworkEvaluator.h"
#include "media/handler/CallEvents.h"
#include "media/handler/CallStatsSlotData.h"
#include "media/handler/MediumHandler.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "testbed/UdpLossRelay.h"

namespace callprobe {

const char* statsMediumName(int medium) {
    static const char* const kNames[CallStats::MEDIUM_COUNT] = {"audio", "video", "presentation",
                                                                "data"};
    return medium >= 0 && medium < CallStats::MEDIUM_COUNT ? kNames[medium] : "?";
}

bool statsSlotInUse(const CallStatsSlotData& slot) {
    return slot.getCapability() != nullptr || slot.rtpNumPackets > 0 || slot.curBitrate > 0;
}

std::string statsLine(int medium, int direction, const CallStatsSlotData& slot) {
    // The capability's maximum is what the call allows; the line names the
    // rate our encoder runs at (sending) or the most we take (receiving).
    const UniStr codec = CallStats::describeCapability(slot.getCapability(), true, false);
    std::string rate;
    if (direction == CallStats::DIR_TX && slot.encoderBitrate == 0) {
        rate = ", encoder paused";
    } else if (direction == CallStats::DIR_TX && slot.encoderBitrate > 0) {
        rate = ", encoder at " + std::to_string((slot.encoderBitrate + 500) / 1000) + " kbit/s";
    } else if (direction == CallStats::DIR_RX && slot.maxBitrate > 0) {
        rate = ", at most " + std::to_string((slot.maxBitrate + 500) / 1000) + " kbit/s";
    }
    char text[320];
    // What we send is counted lost once the far end reports it: "-" before.
    char lost[64] = "-";
    if (slot.rtpNumPacketsLost >= 0) {
        std::snprintf(lost, sizeof lost, "%d (%.1f %%)", slot.rtpNumPacketsLost,
                      slot.rtpLostPercentage);
    }
    int n = std::snprintf(text, sizeof text, "stats %s %s %s%s: %d kbit/s, lost %s",
                          statsMediumName(medium), direction == CallStats::DIR_RX ? "rx" : "tx",
                          codec.c_str(), rate.c_str(), (slot.curBitrate + 500) / 1000, lost);
    // Only the receiver knows what its repairs left, and the jitter.
    if (direction == CallStats::DIR_RX && n > 0 && n < static_cast<int>(sizeof text)) {
        n += std::snprintf(
            text + n, sizeof text - static_cast<size_t>(n),
            ", after repair %d (%.1f %%), jitter %s", slot.rtpNumPacketsLostNACK,
            slot.rtpLostPercentageNACK,
            slot.rtpJitterMs < 0 ? "-" : (std::to_string(slot.rtpJitterMs) + " ms").c_str());
    }
    if (n > 0 && n < static_cast<int>(sizeof text)) {
        n += std::snprintf(
            text + n, sizeof text - static_cast<size_t>(n), ", rtt %s",
            slot.rtpRoundtripMs < 0 ? "-" : (std::to_string(slot.rtpRoundtripMs) + " ms").c_str());
    }
    if ((medium == CallStats::MEDIUM_VIDEO || medium == CallStats::MEDIUM_PRESENTATION) && n > 0 &&
        n < static_cast<int>(sizeof text)) {
        if (slot.videoWidth > 0 && slot.videoHeight > 0) {
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %dx%d %.0f fps",
                          slot.videoWidth, slot.videoHeight, slot.videoFps);
        } else {
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f fps",
                          slot.videoFps);
        }
    }
    return text;
}

std::string networkEventLine(int event, int detail) {
    const bool bad = event == call_event::BAD_NETWORK_DETECTED;
    if (!bad && event != call_event::GOOD_NETWORK_DETECTED) return "";
    const int detected = (detail >> 8) & 0xff;
    const int current = detail & 0xff;
    return std::string("network ") + (bad ? "BAD" : "GOOD") + " (detected " +
           NetworkEvaluator::assessmentText(detected).c_str() + ", now " +
           NetworkEvaluator::assessmentText(current).c_str() + ")";
}

// ---- ProbeStatsPrinter ----

ProbeStatsPrinter::ProbeStatsPrinter(Output output) : output_(std::move(output)) {}

void ProbeStatsPrinter::onCallStats(CallStats* stats) {
    // Called about every 33 ms with the statistics locked; a sample comes
    // once a second, recognised by the newest slot or the count moving.
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stats->getFilled() == 0 ||
            (stats->getFilled() == lastFilled_ && stats->getNewest() == lastNewest_))
            return;
        lastFilled_ = stats->getFilled();
        lastNewest_ = stats->getNewest();
    }
    for (int medium = 0; medium < CallStats::MEDIUM_COUNT; ++medium) {
        for (int direction = 0; direction < CallStats::DIRECTION_COUNT; ++direction) {
            const CallStatsSlotData* slot = stats->getSlotData(medium, direction, 0);
            if (slot != nullptr && statsSlotInUse(*slot))
                output_(statsLine(medium, direction, *slot));
        }
    }
}

// ---- ProbeCallStats ----

ProbeCallStats::ProbeCallStats(std::string side, Options options)
    : side_(std::move(side)), options_(std::move(options)) {}

ProbeCallStats::~ProbeCallStats() = default;

CallStatsMonitorListener* ProbeCallStats::makeListener() {
    if (!options_.live) return nullptr;
    const std::string side = side_;
    auto* printer = new ProbeStatsPrinter([side](const std::string& line) { say(side, line); });
    // The new object's one reference goes to the caller.
    return printer;
}

void ProbeCallStats::onCallEvent(int event, int detail) {
    const std::string line = networkEventLine(event, detail);
    if (!line.empty()) say(side_, line);
}

void ProbeCallStats::onStatisticsInfo(const std::string& infoPath) {
    static const std::string kInfo = ".info";
    if (infoPath.size() <= kInfo.size() ||
        infoPath.compare(infoPath.size() - kInfo.size(), kInfo.size(), kInfo) != 0)
        return;
    std::lock_guard<std::mutex> guard(mutex_);
    files_.push_back(infoPath.substr(0, infoPath.size() - kInfo.size()));
}

std::vector<std::string> ProbeCallStats::statisticsFiles() {
    std::lock_guard<std::mutex> guard(mutex_);
    return files_;
}

std::string ProbeCallStats::doneFile(const std::string& file) {
    // The move never overwrites: a taken ".done" name makes it pick
    // "<file>.<k>.done" instead. The names are drawn so that neither the
    // file nor its ".done" exists at the start, so the first free one is
    // the newest present.
    if (UniFile(file.c_str()).exists()) return "";
    std::string found;
    const std::string first = file + ".done";
    if (UniFile(first.c_str()).exists()) found = first;
    for (int k = 1; !found.empty() && k <= 1000; ++k) {
        const std::string next = file + "." + std::to_string(k) + ".done";
        if (!UniFile(next.c_str()).exists()) break;
        found = next;
    }
    return found;
}

std::string makeReportFolder(const std::string& dataFolder, std::string& why) {
    const std::string folder = dataFolder + "/reports";
    // The files tell who called whom and when: the user's alone.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "no report folder " + folder + ": " + std::strerror(errno);
        return "";
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "no report folder " + folder;
        return "";
    }
    if ((info.st_mode & 077) != 0) chmod(folder.c_str(), 0700);
    return folder;
}

void setClientStatistics(bool on) {
    static int before = UniLogger::LEVEL_OFF;
    static bool set = false;
    UniLogger* logger = UniLogger::getLogger(call_stats_files::kStatisticsSenderLogger);
    if (on && !set) {
        before = logger->getLevel();
        set = true;
        logger->setLevel(UniLogger::LEVEL_DEBUG);
    } else if (!on && set) {
        set = false;
        logger->setLevel(before);
    }
}

bool startLiveStatistics(CallHandler& handler) {
    handler.startListenerStatistics(true);
    return bool(handler.getListenerStatsMonitor());
}

std::string reportStatisticsFiles(ProbeCallStats& stats, const std::string& side, bool expected,
                                  int waitMs) {
    const std::vector<std::string> files = stats.statisticsFiles();
    if (files.empty()) return expected ? "no statistics file was started" : "";
    std::string problem;
    for (const std::string& file : files) {
        // The move comes as the line lets the call go.
        std::string done = ProbeCallStats::doneFile(file);
        for (int waited = 0; done.empty() && waited < waitMs; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = ProbeCallStats::doneFile(file);
        }
        if (done.empty()) {
            say(side, "statistics file " + file + " was not moved to \".done\"");
            if (problem.empty()) problem = "the statistics file " + file + " was not handed over";
        } else {
            say(side, "statistics file " + done);
        }
    }
    return problem;
}

// ---- Impairment ----

netem::NetworkSettings Impairment::settings(bool withLoss) const {
    if (trace) return netem::NetworkSettings::replay(trace);
    netem::NetworkSettings network;
    if (jitterMs > 0) {
        network = jitterUniform
                      ? netem::NetworkSettings::uniformJitter(0, jitterMs)
                      : netem::NetworkSettings::normalJitter(
                            jitterMs, static_cast<double>(jitterMs) * kJitterMeanDeviations);
    }
    if (withLoss && lossPercent > 0) {
        const double share = std::min(lossPercent / 100.0, kMaxBurstShare);
        if (lossBursts) {
            // The bad state lasts 1 / r packets; p / (p + r) of the time is bad.
            network.lossShape = netem::LossShape::GILBERT_ELLIOTT;
            network.bursts.r = 1.0 / kMeanBurstPackets;
            network.bursts.p = network.bursts.r * share / (1.0 - share);
        } else {
            network.lossShape = netem::LossShape::RANDOM;
            network.lossRate = lossPercent / 100.0;
        }
    }
    return network;
}

int Impairment::longestHoldMs() const {
    return static_cast<int>((settings().longestHoldUs() + 999) / 1000);
}

// ---- ProbeCallRelays ----

namespace {

// How often the follower looks whether the sessions still send to their
// relays.
constexpr int kFollowMs = 50;

bool rtpAddress(RtpSessionDSocket& sockets, int site, int direction, DSocketAddr& address) {
    return sockets.getAddress(site, direction, RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING,
                              address);
}

void pointRtpAt(RtpSessionDSocket& sockets, const DSocketAddr& address) {
    sockets.setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                       RtpSession::CTX_SIGNALING, address);
}

// The numeric host of an address ("127.0.0.1", "::1").
std::string hostOf(const DSocketAddr& address) {
    std::string host = address.getHostString().c_str();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

bool unspecified(const DSocketAddr& address) {
    const std::string host = hostOf(address);
    return host == "0.0.0.0" || host == "::";
}

}  // namespace

ProbeCallRelays::ProbeCallRelays(const Impairment& impairment)
    : impairment_(impairment), nextSeed_(impairment.seed) {}

ProbeCallRelays::~ProbeCallRelays() {
    stop();
}

void ProbeCallRelays::setLossUntil(std::chrono::steady_clock::time_point end) {
    lossEnd_ = end;
    lossEnds_ = true;
}

std::string audioStreamText(CallHandler& handler) {
    const UniRef<MediumHandler> medium = UniRef<MediumHandler>::adopt(handler.getMediumHandlerA());
    TlcMedium* tlc = medium ? medium->getMedium() : nullptr;
    const UniRef<RtpSession> session = tlc != nullptr ? tlc->getSession() : UniRef<RtpSession>();
    const auto* sockets = dynamic_cast<const RtpSessionDSocket*>(session.get());
    DSocketAddr local;
    DSocketAddr remote;
    if (sockets == nullptr ||
        !sockets->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTP,
                             RtpSession::CTX_CURRENT, local) ||
        !sockets->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                             RtpSession::CTX_SIGNALING, remote)) {
        return "";
    }
    char ssrc[16];
    std::snprintf(ssrc, sizeof(ssrc), "0x%08x", static_cast<unsigned>(session->getLocalSsrc()));
    return std::string("audio RTP from ") + local.toString().c_str() + " to " +
           remote.toString().c_str() + ", SSRC " + ssrc;
}

int ProbeCallRelays::start(CallHandler& handler, bool audioOnly) {
    MediumHandler* const media[] = {handler.getMediumHandlerA(),
                                    audioOnly ? nullptr : handler.getMediumHandlerV(),
                                    audioOnly ? nullptr : handler.getMediumHandlerH239()};
    std::lock_guard<std::mutex> guard(mutex_);
    const bool lossy = !lossEnds_ || std::chrono::steady_clock::now() < lossEnd_;
    for (MediumHandler* raw : media) {
        const UniRef<MediumHandler> medium = UniRef<MediumHandler>::adopt(raw);
        TlcMedium* tlc = medium ? medium->getMedium() : nullptr;
        const UniRef<RtpSession> session =
            tlc != nullptr ? tlc->getSession() : UniRef<RtpSession>();
        auto* sockets = dynamic_cast<RtpSessionDSocket*>(session.get());
        if (sockets == nullptr) continue;
        const bool relayed = std::any_of(relays_.begin(), relays_.end(), [&](const Relayed& r) {
            return r.session.get() == session.get();
        });
        if (relayed) continue;
        DSocketAddr far;
        DSocketAddr near;
        // The far end's address comes with its description: until then
        // there is nothing to relay to.
        if (!rtpAddress(*sockets, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, far) ||
            !rtpAddress(*sockets, RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, near) ||
            far.getFamily() != near.getFamily() || far.getPort() <= 0 || unspecified(far))
            continue;
        // Each medium its own pattern of losses.
        const uint32_t mediumSeed = nextSeed_++ * 7919u;
        // The relay faces the session on the session's host (the far end's
        // when the session listens on every address).
        DSocketAddr towardsRelay = unspecified(near) ? far : near;
        towardsRelay.setPort(near.getPort());
        auto relay = std::make_unique<UdpLossRelay>(
            UdpLossRelay::Endpoint{hostOf(towardsRelay), near.getPort()},
            UdpLossRelay::Endpoint{hostOf(far), far.getPort()}, mediumSeed);
        if (!relay->isReady()) continue;
        // Only what this side sends meets the network; what the far end
        // sends back through the relay passes as it came.
        relay->setNetwork(impairment_.settings(lossy), UdpLossRelay::Direction::A_TO_B);
        towardsRelay.setPort(relay->portForA());
        pointRtpAt(*sockets, towardsRelay);
        if (raw == media[0]) audio_ = relay.get();
        relays_.push_back(Relayed{session, far, towardsRelay, std::move(relay)});
    }
    lossEnded_ = !lossy;
    if (!relays_.empty() && !following_.exchange(true)) {
        follower_ = std::thread([this] {
            while (following_.load()) {
                follow();
                std::this_thread::sleep_for(std::chrono::milliseconds(kFollowMs));
            }
        });
    }
    return static_cast<int>(relays_.size());
}

UdpLossRelay* ProbeCallRelays::audio() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return audio_;
}

void ProbeCallRelays::follow() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lossEnds_ && !lossEnded_ && std::chrono::steady_clock::now() >= lossEnd_) {
        lossEnded_ = true;
        for (Relayed& relayed : relays_)
            relayed.relay->setNetwork(impairment_.settings(false), UdpLossRelay::Direction::A_TO_B);
    }
    for (Relayed& relayed : relays_) {
        auto* sockets = dynamic_cast<RtpSessionDSocket*>(relayed.session.get());
        DSocketAddr now;
        if (sockets == nullptr ||
            !rtpAddress(*sockets, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, now) ||
            now.equals(relayed.towardsRelay))
            continue;
        // The far end moved: on the same host the relay follows it; another
        // host the relay's socket does not face, and the session keeps it.
        if (!now.equalsHost(relayed.far)) continue;
        relayed.relay->setPeerPortB(now.getPort());
        pointRtpAt(*sockets, relayed.towardsRelay);
    }
}

void ProbeCallRelays::stop() {
    if (following_.exchange(false) && follower_.joinable()) follower_.join();
    std::lock_guard<std::mutex> guard(mutex_);
    for (Relayed& relayed : relays_) {
        relayed.relay->stop();
        // The session sends to the far end again.
        if (auto* sockets = dynamic_cast<RtpSessionDSocket*>(relayed.session.get())) {
            DSocketAddr far = relayed.far;
            far.setPort(relayed.relay->peerPortB());
            pointRtpAt(*sockets, far);
        }
    }
    audio_ = nullptr;
    relays_.clear();
}

int ProbeCallRelays::dropped() const {
    std::lock_guard<std::mutex> guard(mutex_);
    int total = 0;
    for (const Relayed& relayed : relays_)
        total += static_cast<int>(relayed.relay->getDropped() + relayed.relay->getOverflowed());
    return total;
}

}  // namespace callprobe
