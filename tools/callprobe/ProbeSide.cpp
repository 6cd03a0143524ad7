#include "ProbeSide.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "ProbeMediaHost.h"
#include "ToneAnalysis.h"
#include "audiocodec/audio/CodecG711.h"
#include "audiocodec/jitter/AudioJitterNetEQ.h"
#include "base/object/Runnable.h"
#include "base/thread/UniThread.h"
#include "callcontrol/call/TlcCallTypes.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "calls/conference/ConferenceEndpointCore.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityUserInput.h"
#include "media/manager/MediaCallLine.h"
#include "media/manager/MediaManager.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpStats.h"
#include "rtp/srtp/SrtpCryptoSuites.h"
#include "testsupport/FreePorts.h"

namespace callprobe {

namespace {

std::mutex g_printMutex;
std::atomic<bool> g_quiet{false};

constexpr int kPortRetries = 5;  // fresh free ports tried when a chosen one is taken
constexpr int kPacketMs = 20;
constexpr int kRate = CodecG711::kSampleRate;
constexpr int kSamples = kRate * kPacketMs / 1000;
constexpr int kHeader = 12;
constexpr int kPtPcmu = 0;
constexpr int kPtPcma = 8;
constexpr double kToneAmplitude = 0.5;  // -6 dBFS
constexpr int kPullMs = 10;
constexpr int kPullSamples = kRate * kPullMs / 1000;
// The tone is fitted afresh every 100 ms of played audio.
constexpr size_t kToneWindow = kRate / 10;
// The audio line's default jitter delay and the room above it it allows.
constexpr int kJitterMinDelayMs = 140;
constexpr int kJitterExtraMaxMs = 400;
// Played audio kept for the report (and the WAV): ten minutes at most.
constexpr size_t kMaxPlayedSamples = static_cast<size_t>(kRate) * 600;
// The jitter buffer's figures are read once a second of playing and when the
// stream stops arriving (the buffer then still holds its last 100 ms or
// so): what follows, the buffer running dry after the far end hung up, is no
// figure of the call. The buffer level settles from the second second on.
constexpr int kFigurePulls = 1000 / kPullMs;
constexpr int kStreamGoneMs = 100;
constexpr int kSettleSeconds = 2;
constexpr double kQ14 = 16384.0;

// The sender and the player stand in for the microphone's and the
// loudspeaker's clocks, so they run as the audio devices' threads do: at
// the real-time level of the capture driver's thread. At the default
// level they queued behind the video's encoder and decoder threads (and
// anything else busy on the machine), and every late turn was a gap the
// far end's jitter buffer had to conceal. Where the system refuses the
// level, UniThread starts them with the default scheduling and says so.
class AudioClockThread : public Runnable {
public:
    static constexpr int kPriorityLevel = 6;

    AudioClockThread(const char* name, std::function<void()> body)
        : body_(std::move(body)),
          thread_(UniRef<UniThread>::adopt(new UniThread(this, kPriorityLevel))) {
        thread_->setName(name);
    }
    ~AudioClockThread() override { stop(); }
    AudioClockThread(const AudioClockThread&) = delete;
    AudioClockThread& operator=(const AudioClockThread&) = delete;

    void start() {
        if (!started_.exchange(true)) thread_->start();
    }
    // The body ends on its own flag; this waits for it.
    void stop() {
        if (started_.exchange(false)) thread_->stop(true);
    }
    void run() override { body_(); }

private:
    const std::function<void()> body_;
    UniRef<UniThread> thread_;
    std::atomic<bool> started_{false};
};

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

// The audio medium's handler: the codec the negotiation chose for sending,
// a 20 ms tone packet every 20 ms while running (each dropped or held back
// as the impairment says), the received packets decoded by payload type
// into the jitter buffer, and a player thread that pulls 10 ms from it
// every 10 ms from the first received packet on. G.711 streams are played
// through the adaptive engine, as the audio line plays every non-Opus
// network stream. On the media manager's call line, what is sent is what the
// line's engine mixes (the microphone) instead of the tone, and what arrives
// is also fed into the line (played on the loudspeaker).
class ProbeMedia : public TlcMediumListener {
public:
    ProbeMedia(std::string side, double toneHz, const Impairment& impairment, MediaCallLine* line)
        : side_(std::move(side)),
          toneHz_(toneHz),
          impairment_(impairment),
          line_(line),
          random_(impairment.seed),
          jitter_(makeJitter(side_)) {}
    ~ProbeMedia() override { stop(); }

    void attach(TlcMedium* medium) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            medium_ = UniRef<TlcMedium>(medium);
        }
        // A buffer that orders packets itself takes them as they arrive: the
        // session's gap wait would turn every packet later than that into loss.
        if (UniRef<RtpSession> session = medium->getSession()) {
            session->setReceiveOrder(jitter_->ordersPackets() ? RtpSession::ReceiveOrder::ARRIVAL
                                                              : RtpSession::ReceiveOrder::SEQUENCE);
        }
        medium->setListener(this);
    }
    void start() {
        if (running_.exchange(true)) return;
        if (line_ != nullptr) line_->attachAudio();
        sender_.start();
        player_.start();
    }
    void stop() {
        running_.store(false);
        sender_.stop();
        player_.stop();
        if (line_ != nullptr) line_->detachAudio();
    }
    void detach() {
        stop();
        UniRef<TlcMedium> medium;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            medium = medium_;
            medium_ = UniRef<TlcMedium>();
        }
        if (medium) medium->setListener(nullptr);
    }

    int receivedCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }

    // Once the media have stopped.
    CallReport report() {
        CallReport report;
        // The last interval, up to the player's stop, unless the stream had
        // stopped before and was read then.
        std::chrono::steady_clock::time_point stopped;
        bool endRead;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopped = stoppedAt_;
            endRead = endRead_;
        }
        if (!endRead && !reported_.exchange(true)) sampleBuffer(stopped);
        report.buffer = figures();
        std::lock_guard<std::mutex> guard(mutex_);
        report.codec = outputPt_ == kPtPcma ? "PCMA" : outputPt_ == kPtPcmu ? "PCMU" : "";
        report.srtpSuite = suite_.empty() ? "NONE" : suite_;
        report.packetsSent = sent_;
        report.packetsDropped = dropped_;
        report.path.intoBuffer = received_;
        if (medium_) {
            UniRef<RtpSession> session = medium_->getSession();
            if (session) {
                const RtpStats stats = session->getCurrentStats();
                readPath(stats, &report.path);
                report.packetsResent = stats.txNackResentCount.get();
            }
        }
        report.packetsReceived = report.path.received;
        report.srtpDecryptErrors = report.path.notDecrypted;  // replays are no fault of the keys
        report.srtpDecrypted = report.path.decrypted;
        report.srtpDroppedBeforeKeys = report.path.beforeKeys;
        // The tone is measured from the first sound the buffer played.
        size_t first = 0;
        while (first < played_.size() && played_[first] == 0) ++first;
        const std::vector<int16_t> sound(played_.begin() + static_cast<long>(first), played_.end());
        report.receivedSeconds = static_cast<double>(sound.size()) / kRate;
        report.toneSnrDb = toneSnrDbWindowed(sound, toneHz_, kRate, kToneWindow);
        report.played = played_;
        report.jitterName = jitter_->getName().c_str();
        if (dynamic_cast<AudioJitterNetEQ*>(jitter_.get()) != nullptr)
            report.networkStats = describe(report);
        return report;
    }

    // TlcMediumListener
    void onOutputCapSetChanged(const CapSet* set) override {
        if (set == nullptr) return;
        for (int i = 0; i < set->getCount(); ++i) {
            const int type = set->peekAt(i)->getType();
            if (type == Capability::TYPE_G711U || type == Capability::TYPE_G711A) {
                std::lock_guard<std::mutex> guard(mutex_);
                outputPt_ = type == Capability::TYPE_G711A ? kPtPcma : kPtPcmu;
                if (isQuiet()) return;
                say(side_, std::string("audio codec ") + (outputPt_ == kPtPcma ? "PCMA" : "PCMU") +
                               "/8000");
                return;
            }
        }
    }
    void onCryptoSuiteChanged(int suite, int kind, int direction) override {
        if (suite == SrtpCryptoSuites::CRYPTO_SUITE_UNKNOWN) return;
        const char* name = SrtpCryptoSuites::cryptoSuiteName(suite);
        const char* keying = kind == 0x22                     ? "DTLS-SRTP"
                             : (kind == 0x81 || kind == 0x82) ? "SDES"
                                                              : "none";
        if (!isQuiet()) {
            say(side_, std::string("SRTP ") +
                           (direction == 1   ? "rx"
                            : direction == 2 ? "tx"
                                             : "rx+tx") +
                           " suite " + name + " (" + keying + ")");
        }
        if ((direction & 2) != 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            suite_ = name;
        }
    }
    void onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) override {
        const int pt = packet.getPayloadType();
        if (pt != kPtPcmu && pt != kPtPcma) return;
        const int length = packet.getPayloadLength();
        if (length <= 0 || length > kRate) return;
        int16_t pcm[kRate];
        const uint8_t* payload = packet.getPayload();
        if (pt == kPtPcmu) {
            CodecG711::uLawToLinear(payload, pcm, length);
        } else {
            CodecG711::aLawToLinear(payload, pcm, length);
        }
        RtpInfo rtp;
        rtp.marker = packet.getMarker() ? 1 : 0;
        rtp.sequenceNumber = packet.getSequenceNumber();
        rtp.timestamp = packet.getTimestamp();
        rtp.ssrc = packet.getSsrc();
        rtp.clockRate = kRate;
        rtp.arrivalMs = 0;  // the jitter buffer's own clock: now
        jitter_->addSamples(pcm, length, &rtp);
        if (line_ != nullptr) line_->feedReceived(pcm, length, rtp);
        std::lock_guard<std::mutex> guard(mutex_);
        ++received_;
        lastArrival_ = std::chrono::steady_clock::now();
    }

private:
    static std::unique_ptr<AudioJitterAbstract> makeJitter(const std::string& side) {
        return std::make_unique<AudioJitterNetEQ>(kRate, kJitterMinDelayMs,
                                                  kJitterMinDelayMs + kJitterExtraMaxMs,
                                                  UniStr(side.c_str()), nullptr);
    }

    static void readPath(const RtpStats& stats, AudioPathCounts* path) {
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

    // Reads and adds up the engine's figures of the interval since the last
    // read. Player thread, or the report once the player has stopped.
    void sampleBuffer(std::chrono::steady_clock::time_point at) {
        auto* engine = dynamic_cast<AudioJitterNetEQ*>(jitter_.get());
        NetworkStatsRecord stats{};
        if (engine == nullptr || !engine->readNetworkStatistics(&stats)) return;
        int32_t skew = 0;
        const bool skewKnown = engine->readClockSkew(&skew);
        std::lock_guard<std::mutex> guard(mutex_);
        const double seconds = std::chrono::duration<double>(at - lastSample_).count();
        lastSample_ = at;
        if (received_ == 0) return;
        const auto add = [&](double* sum, uint16_t q14) { *sum += seconds * q14 / kQ14; };
        add(&sums_.loss, stats.lossRateQ14);
        add(&sums_.discard, stats.discardRateQ14);
        add(&sums_.expand, stats.expandRateQ14);
        add(&sums_.stretch, stats.stretchRateQ14);
        add(&sums_.compress, stats.compressRateQ14);
        sums_.seconds += seconds;
        ++sums_.samples;
        if (sums_.samples >= kSettleSeconds) levels_.push_back(stats.bufferMs);
        sums_.last = stats;
        sums_.skewKnown = skewKnown;
        sums_.skewPpm = skew;
    }

    BufferFigures figures() {
        std::lock_guard<std::mutex> guard(mutex_);
        BufferFigures f;
        const double percent = sums_.seconds > 0 ? 100.0 / sums_.seconds : 0.0;
        f.lossPercent = sums_.loss * percent;
        f.discardPercent = sums_.discard * percent;
        f.expandPercent = sums_.expand * percent;
        f.stretchPercent = sums_.stretch * percent;
        f.compressPercent = sums_.compress * percent;
        if (!levels_.empty()) {
            std::vector<int> sorted = levels_;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                             sorted.end());
            f.settledMs = sorted[sorted.size() / 2];
        }
        f.targetMs = sums_.last.targetBufferMs;
        f.lastMs = sums_.last.bufferMs;
        f.peakMode = sums_.last.peakMode != 0;
        f.skewKnown = sums_.skewKnown;
        f.skewPpm = sums_.skewPpm;
        f.samples = sums_.samples;
        return f;
    }

    // The path's counts and the buffer's figures in one line.
    static std::string describe(const CallReport& report) {
        const AudioPathCounts& p = report.path;
        const BufferFigures& b = report.buffer;
        const int expected = p.delivered + p.lostOnTheWay;
        const double wayLoss = expected > 0 ? 100.0 * p.lostOnTheWay / expected : 0.0;
        char settled[32] = "not settled";
        if (b.settledMs >= 0) std::snprintf(settled, sizeof settled, "%d ms", b.settledMs);
        char skew[48] = "not known yet (too short for the jitter)";
        if (b.skewKnown) std::snprintf(skew, sizeof skew, "%+d ppm", b.skewPpm);
        char line[640];
        std::snprintf(
            line, sizeof line,
            "RTP received %d = %d taken + %d dropped (%d failed SRTP, %d replayed, %d before "
            "keys, %d queue full, %d malformed) + %d refused (other sources); taken: %d delivered "
            "(%d after later ones), %d too late or twice, %d waiting; %d into the buffer; "
            "%.1f%% never arrived | buffer settled at %s (target %d ms%s), loss %.1f%%, "
            "discarded %.1f%%, concealed %.1f%%, stretched %.1f%%, compressed %.1f%%, "
            "skew %s",
            p.received, p.taken(), p.dropped(), p.notDecrypted, p.replayed, p.beforeKeys,
            p.queueFull, p.malformed, p.refused, p.delivered, p.lateDelivered, p.late, p.waiting(),
            p.intoBuffer, wayLoss, settled, b.targetMs, b.peakMode ? ", peak mode" : "",
            b.lossPercent, b.discardPercent, b.expandPercent, b.stretchPercent, b.compressPercent,
            skew);
        return line;
    }

    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<unsigned char> bytes;
    };

    // Sends every held-back packet whose time has come, earliest first.
    void sendDue(std::vector<Pending>& pending, const UniRef<TlcMedium>& medium) {
        const auto now = std::chrono::steady_clock::now();
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
        size_t done = 0;
        for (; done < pending.size() && pending[done].due <= now; ++done) {
            PacketRtp packet(pending[done].bytes.data(),
                             static_cast<int>(pending[done].bytes.size()));
            if (medium && packet.decode() > 0 && medium->sendRtp(packet) == 0) {
                std::lock_guard<std::mutex> guard(mutex_);
                ++sent_;
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(done));
    }

    void send() {
        uint16_t sequence = 1;
        uint32_t timestamp = 0;
        double phase = 0;
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<Pending> pending;
        UniRef<TlcMedium> medium;
        auto next = std::chrono::steady_clock::now();
        while (running_.load()) {
            if (std::chrono::steady_clock::now() >= next) {
                int16_t tone[kSamples];
                if (line_ != nullptr) {
                    line_->pullSend(tone, kSamples);  // the microphone instead of the tone
                } else {
                    makeTone(tone, kSamples, toneHz_, kRate, kToneAmplitude, &phase);
                }
                int pt;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    medium = medium_;
                    pt = outputPt_;
                }
                if (pt >= 0 && medium) {
                    std::vector<unsigned char> bytes(kHeader + kSamples, 0);
                    bytes[0] = 0x80;
                    bytes[1] = static_cast<unsigned char>(pt);
                    bytes[2] = static_cast<unsigned char>(sequence >> 8);
                    bytes[3] = static_cast<unsigned char>(sequence);
                    for (int i = 0; i < 4; ++i) {
                        bytes[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
                    }
                    if (pt == kPtPcmu) {
                        CodecG711::linearToULaw(tone, bytes.data() + kHeader, kSamples,
                                                CodecG711::kClip, CodecG711::kULawBias);
                    } else {
                        CodecG711::linearToALaw(tone, bytes.data() + kHeader, kSamples,
                                                CodecG711::kClip);
                    }
                    if (uniform(random_) * 100.0 < impairment_.lossPercent) {
                        std::lock_guard<std::mutex> guard(mutex_);
                        ++dropped_;
                    } else {
                        const int delayMs =
                            impairment_.jitterMs > 0
                                ? static_cast<int>(uniform(random_) * (impairment_.jitterMs + 1))
                                : 0;
                        pending.push_back(
                            Pending{next + std::chrono::milliseconds(delayMs), std::move(bytes)});
                    }
                    ++sequence;
                }
                timestamp += kSamples;
                next += std::chrono::milliseconds(kPacketMs);
            }
            sendDue(pending, medium);
            auto wake = next;
            for (const Pending& p : pending) wake = std::min(wake, p.due);
            std::this_thread::sleep_until(wake);
        }
    }

    // The renderer's side: 10 ms every 10 ms once the first packet is in;
    // the buffer's figures once a second.
    void play() {
        auto next = std::chrono::steady_clock::now();
        {
            // The first interval of the buffer's figures starts with the
            // playing, also when audio came before the player did.
            std::lock_guard<std::mutex> guard(mutex_);
            lastSample_ = next;
        }
        int16_t block[kPullSamples];
        int pulls = 0;
        while (running_.load()) {
            next += std::chrono::milliseconds(kPullMs);
            std::this_thread::sleep_until(next);
            if (receivedCount() == 0) {
                std::lock_guard<std::mutex> guard(mutex_);
                lastSample_ = std::chrono::steady_clock::now();
                continue;
            }
            const int n = jitter_->readSamples(block, kPullSamples);
            if (n < kPullSamples) jitter_->onStarving();
            const auto now = std::chrono::steady_clock::now();
            bool gone;
            bool endRead;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                gone = now - lastArrival_ > std::chrono::milliseconds(kStreamGoneMs);
                endRead = endRead_;
                endRead_ = gone;
            }
            if (gone ? !endRead : ++pulls % kFigurePulls == 0) sampleBuffer(now);
            std::lock_guard<std::mutex> guard(mutex_);
            stoppedAt_ = std::chrono::steady_clock::now();
            if (played_.size() + kPullSamples > kMaxPlayedSamples) continue;
            played_.insert(played_.end(), block, block + std::max(0, std::min(n, kPullSamples)));
        }
    }

    const std::string side_;
    const double toneHz_;
    const Impairment impairment_;
    MediaCallLine* const line_;
    std::mt19937 random_;
    std::unique_ptr<AudioJitterAbstract> jitter_;
    std::mutex mutex_;
    UniRef<TlcMedium> medium_;
    int outputPt_ = -1;
    std::string suite_;
    int sent_ = 0;
    int dropped_ = 0;
    int received_ = 0;
    std::vector<int16_t> played_;
    // The buffer's figures (under mutex_).
    struct Sums {
        double loss = 0, discard = 0, expand = 0, stretch = 0, compress = 0;
        double seconds = 0;
        int samples = 0;
        NetworkStatsRecord last{};
        bool skewKnown = false;
        int32_t skewPpm = 0;
    } sums_;
    std::vector<int> levels_;
    std::chrono::steady_clock::time_point lastArrival_{};
    std::chrono::steady_clock::time_point lastSample_{};
    std::chrono::steady_clock::time_point stoppedAt_{};
    bool endRead_ = false;  // the stream has stopped arriving and was read then
    std::atomic<bool> reported_{false};
    std::atomic<bool> running_{false};
    AudioClockThread sender_{"ProbeToneSender", [this] { send(); }};
    AudioClockThread player_{"ProbePlayer", [this] { play(); }};
};

// ---- ProbeCall -------------------------------------------------------------------------------

ProbeCall::ProbeCall(const std::string& side, TlcCall* call, double toneHz,
                     const Impairment& impairment, int videoBitRate, FrameProducer* videoSource,
                     bool measureVideo, const std::string& snapshotDir, ProbeMediaHost* media,
                     int answerAfterMs)
    : side_(side),
      host_(media),
      line_(media != nullptr ? media->takeLine() : nullptr),
      answerAfterMs_(answerAfterMs),
      call_(call),
      media_(std::make_unique<ProbeMedia>(side, toneHz, impairment, line_)) {
    if (videoBitRate > 0) {
        if (line_ != nullptr) {
            lineVideo_ = std::make_unique<ProbeLineVideo>(line_, media->sourceWatch());
            video_ =
                std::make_unique<ProbeVideo>(side, videoBitRate, nullptr, measureVideo, snapshotDir,
                                             lineVideo_.get(), media->sourceText());
        } else {
            video_ = std::make_unique<ProbeVideo>(side, videoBitRate, videoSource, measureVideo,
                                                  snapshotDir);
        }
    }
}

ProbeCall::~ProbeCall() {
    if (answerer_.joinable()) answerer_.join();
    media_->detach();
    if (video_) video_->detach();
    call_->setListener(nullptr);
    // The media threads are done with the line: it goes back to the endpoint.
    if (host_ != nullptr) host_->giveBack(line_);
}

void ProbeCall::state(const char* name, TlcCallStateMode mode, const std::string& text,
                      int lineState) {
    if (line_ != nullptr && lineState >= 0) host_->onCallState(line_->line(), lineState);
    if (isQuiet()) return;
    std::string line = std::string("call state ") + name;
    if (mode != TlcCallStateMode::NONE) {
        // The mode's name without the prefix every mode shares.
        std::string modeName = callStateModeName(mode);
        const std::string prefix = "CALLSTATEMODE_";
        if (modeName.rfind(prefix, 0) == 0) modeName = modeName.substr(prefix.size());
        line += " (" + modeName + ")";
    }
    if (!text.empty()) line += " \"" + text + "\"";
    say(side_, line);
}

void ProbeCall::onRingback(TlcCallStateMode mode) {
    state("RINGBACK", mode, "", LINE_STATE_REMOTE_RINGING);
}

// An incoming call rings on the endpoint's notification devices (its media
// manager hears the state) until it is answered.
void ProbeCall::onOffering(TlcCallStateMode mode) {
    state("OFFERING", mode, "", LINE_STATE_INCOMING);
    if (answerAfterMs_ <= 0) {
        call_->answer();
        return;
    }
    // The caller hears that the call rings (180 Ringing), then the answer.
    call_->ring();
    answerer_ = std::thread([this] {
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(answerAfterMs_);
        while (std::chrono::steady_clock::now() < due && !idle_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!idle_.load()) call_->answer();
    });
}

void ProbeCall::onConnected(TlcCallStateMode mode) {
    state("CONNECTED", mode, "", LINE_STATE_CONNECTED);
    connected_.store(true);
    media_->start();
    if (lineVideo_) host_->attachVideo(line_);
    if (video_) video_->start();
}

std::string ProbeCall::endText() {
    std::lock_guard<std::mutex> guard(endMutex_);
    return endText_;
}

void ProbeCall::onDisconnected(TlcCallStateMode mode, const UniStr& text) {
    {
        std::lock_guard<std::mutex> guard(endMutex_);
        endText_ = text.c_str();
    }
    endMode_.store(mode);
    state("DISCONNECTED", mode, text.c_str());
    media_->stop();
    if (video_) video_->stop();
    if (line_ != nullptr) host_->onCallState(line_->line(), LINE_STATE_DISCONNECTED);
}

void ProbeCall::onIdle(TlcCallStateMode mode) {
    state("IDLE", mode, "", LINE_STATE_TERMINATED);
    idle_.store(true);
}

void ProbeCall::onMediumCreated(TlcMedium* medium) {
    if (medium->getMediumType() == TlcMedium::VIDEO && video_) {
        ProbeVideo::offerCapabilities(medium);
        medium->setDirection(TlcMedium::DIR_RXTX);
        video_->attach(medium);
        return;
    }
    if (medium->getMediumType() != TlcMedium::AUDIO) return;
    auto set = UniRef<CapSet>::adopt(new CapSet());
    for (Capability* cap : {static_cast<Capability*>(new CapabilityAudioG711U()),
                            static_cast<Capability*>(new CapabilityAudioG711A()),
                            static_cast<Capability*>(new CapabilityUserInputRFC2833())}) {
        set->add(cap);
        cap->release();
    }
    medium->setInputCapSet(set.get());
    medium->setDirection(TlcMedium::DIR_RXTX);
    media_->attach(medium);
}

bool ProbeCall::receiving() const {
    return media_->receivedCount() > 0;
}

void ProbeCall::stopSound() {
    media_->stop();
}

CallReport ProbeCall::finish() {
    media_->stop();
    if (video_) video_->stop();
    CallReport report = media_->report();
    if (video_) report.video = video_->report();
    return report;
}

// ---- ProbeSide -------------------------------------------------------------------------------

ProbeSide::ProbeSide(Options options) : options_(std::move(options)) {
    portChosenHere_ = options_.sipPort == 0;
    if (portChosenHere_) options_.sipPort = loopback_test::freeSignalingPort();
    config_.bindAddress.setFromIPString(options_.bindAddress.c_str());
    config_.sipLocalPort = options_.sipPort;
    config_.useRegistrar = false;
    // TLS serves sips: targets and the TLS listener.
    config_.useUDP = true;
    config_.useTCP = options_.tcp;
    config_.useTLS = options_.tls;
    config_.udpServerSocket = true;
    config_.tlsServerSocket = options_.tls;
    if (options_.rtpMin > 0) {
        config_.rtpPortMin = options_.rtpMin;
        config_.rtpPortMax = options_.rtpMax;
    }
    config_.maxCalls = options_.maxCalls;
    config_.setSipAlias(options_.name.c_str());
    const Options::Account& account = options_.account;
    if (!account.user.empty()) {
        config_.useRegistrar = true;
        config_.setRegistrarHost(account.domain.c_str());
        config_.registrarPort = account.port;
        config_.useTCP = config_.useTCP || account.transport == "tcp";
        config_.useTLS = config_.useTLS || account.transport == "tls";
        config_.registrarUseTLS = account.transport == "tls";
        config_.setSipAlias(account.user.c_str());
        config_.setAuthUsername(account.user.c_str());
        config_.setAuthPassword(account.password.c_str());
    }
    config_.setProductName("Korvanta callprobe");
    config_.setProductVersion("1.0");
    endpoint_.setListener(this);
}

ProbeSide::~ProbeSide() {
    stop();
    // The endpoint's copy of the configuration holds the password too; ours goes.
    config_.setAuthPassword(nullptr);
}

int ProbeSide::start() {
    int result = endpoint_.init(nullptr, config_, nullptr);
    // A port chosen here was free when chosen, not when bound: another
    // process may have taken it since. Another free port is as good.
    for (int retry = 0; result != 0 && portChosenHere_ && retry < kPortRetries; ++retry) {
        endpoint_.uninit();
        options_.sipPort = loopback_test::freeSignalingPort();
        config_.sipLocalPort = options_.sipPort;
        result = endpoint_.init(nullptr, config_, nullptr);
    }
    started_ = result == 0;
    if (!started_) endpoint_.uninit();
    return result;
}

void ProbeSide::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& call : calls_) call->finish();
    }
    // The conferences end while the endpoint still sends; the endpoint
    // reports nothing more once it is down.
    if (conferencing_) conferencing_->stop();
    if (started_) endpoint_.uninit();
    started_ = false;
    conferencing_.reset();
    registration_ = UniRef<TlcRegClientLocalSIP>();
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

std::string ProbeSide::uri() const {
    if (!options_.account.user.empty()) {
        const Options::Account& account = options_.account;
        return std::string(account.transport == "tls" ? "sips:" : "sip:") + account.user + "@" +
               account.domain +
               (account.port != 0 ? ":" + std::to_string(account.port) : std::string());
    }
    return "sip:" + options_.name + "@" + options_.bindAddress + ":" +
           std::to_string(options_.sipPort);
}

ProbeCall* ProbeSide::dial(const std::string& target) {
    TlcCall* call = endpoint_.makeCall(target.c_str(), options_.name.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    if (call == nullptr) return nullptr;
    // onNewCall (on an endpoint thread) made the listener and took its own
    // reference; ours goes.
    UniRef<TlcCall> held = UniRef<TlcCall>::adopt(call);
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (auto& probe : calls_) {
                if (probe->call() == call) return probe.get();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

ProbeCall* ProbeSide::latestCall() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_.empty() ? nullptr : calls_.back().get();
}

void ProbeSide::forgetCalls() {
    // The listeners go outside the lock, when the vector does.
    takeFinishedCalls();
}

int ProbeSide::dropCalls() {
    std::vector<ProbeCall*> up;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& call : calls_) {
            if (!call->idle()) up.push_back(call.get());
        }
    }
    // Outside the lock: a drop may report back through onNewCall's listener.
    // The calls stay in calls_ until the caller takes them.
    for (ProbeCall* call : up) call->call()->drop(TlcDropReason::UNDEFINED_REASON);
    return static_cast<int>(up.size());
}

int ProbeSide::activeCallCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                          [](const auto& call) { return !call->idle(); }));
}

std::vector<std::unique_ptr<ProbeCall>> ProbeSide::takeFinishedCalls() {
    std::vector<std::unique_ptr<ProbeCall>> finished;
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = calls_.begin(); it != calls_.end();) {
        if ((*it)->idle()) {
            finished.push_back(std::move(*it));
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

namespace {

bool waitForReports(const std::atomic<int>& reports, int seen, const std::atomic<int>& state,
                    std::initializer_list<int> ends, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (reports.load() > seen) {
            for (int end : ends) {
                if (state.load() == end) return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

int ProbeSide::registerAccount(int timeoutMs, std::string* why) {
    if (!started_ || options_.account.user.empty()) return TlcRegClient::UNREGISTERED;
    registration_ = UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(&endpoint_));
    registration_->setDomain(UniStr(options_.account.domain.c_str()));
    registration_->setAccount(UniStr(options_.account.user.c_str()));
    const int seen = registrationReports_.load();
    endpoint_.gkRegister(registration_.get());
    if (!waitForReports(registrationReports_, seen, registrationState_,
                        {TlcRegClient::REGISTERED, TlcRegClient::UNREGISTERED}, timeoutMs)) {
        if (why != nullptr) *why = "no answer from the registrar";
        return registrationState_.load();
    }
    if (why != nullptr) {
        std::lock_guard<std::mutex> guard(mutex_);
        *why = registrationText_;
    }
    return registrationState_.load();
}

int ProbeSide::unregisterAccount(int timeoutMs) {
    if (!registration_ || registrationState_.load() != TlcRegClient::REGISTERED)
        return registrationState_.load();
    const int seen = registrationReports_.load();
    endpoint_.gkUnregister(registration_.get());
    waitForReports(registrationReports_, seen, registrationState_, {TlcRegClient::UNREGISTERED},
                   timeoutMs);
    return registrationState_.load();
}

void ProbeSide::enableConferencing(ConferenceReportListener& reports,
                                   const std::string& serviceTarget, int serviceApiVersion) {
    conferencing_ = std::make_unique<ConferenceEndpointCore>(endpoint_, reports, serviceApiVersion,
                                                             UniStr(serviceTarget.c_str()));
}

bool ProbeSide::onServerMessage(const UniStr& eventType, const UniStr&, const UniBody& body,
                                TlcCall*) {
    if (conferencing_) conferencing_->onServerMessage(eventType, body);
    return true;
}

int ProbeSide::onChangeRegStatus(TlcRegClient* client, int state, const DSocketAddr* server,
                                 const UniStr& text) {
    std::string line = std::string("registration ") + TlcRegClient::stateName(state);
    if (state == TlcRegClient::REGISTERED && client->getExpirySeconds() > 0) {
        line += " for " + std::to_string(client->getExpirySeconds()) + " s";
    }
    const char* reason = TlcRegClient::reasonName(client->getUnregistrationReason());
    if (state == TlcRegClient::UNREGISTERED &&
        std::strcmp(reason, "UNREGISTRATION_REASON_UNKNOWN") != 0) {
        line += std::string(" (") + reason + ")";
    }
    if (server != nullptr && !server->isNull())
        line += std::string(" at ") + server->toString().c_str();
    if (!text.isEmpty()) line += std::string(": ") + text.c_str();
    say(options_.name, line);
    // Before the state is seen: whoever waits for the unregistration then
    // finds the conferences ended.
    if (conferencing_) conferencing_->onRegistrationChanged(state);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        registrationText_ = text.c_str();
    }
    registrationState_.store(state);
    registrationReports_.fetch_add(1);
    return 0;
}

bool ProbeSide::onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) {
    if (!isQuiet()) {
        say(options_.name,
            std::string("new ") + (call->isIncoming() ? "incoming" : "outgoing") + " call");
    }
    if (options_.srtp) {
        if (auto* sdp = dynamic_cast<TlcCallSDP*>(call)) {
            sdp->setKeyingMask(options_.dtls
                                   ? TlcCallSDP::KEYING_FIXED_DTLS_ROLE
                                   : TlcCallSDP::KEYING_SDES | TlcCallSDP::KEYING_SAVP_WITH_SDES);
        }
        if (!call->setMediaEncryptionPolicy(TlcMediaEncryptionPolicy::REQUIRED)) {
            say(options_.name, "media encryption policy REQUIRED refused");
        }
    }
    auto probe = std::make_unique<ProbeCall>(
        options_.name, call, options_.toneHz, options_.impairment, options_.videoBitRate,
        options_.videoSource, options_.measureVideo, options_.snapshotDir, options_.media,
        call->isIncoming() ? options_.answerAfterMs : 0);
    call->setListener(probe.get());
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(probe));
    return true;
}

}  // namespace callprobe
