#include "ProbeSide.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ProbeCallAudio.h"
#include "ProbeMediaHost.h"
#include "ProbeRelay.h"
#include "ToneAnalysis.h"
#include "callcontrol/call/TlcCallTypes.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "calls/conference/ConferenceEndpointCore.h"
#include "capability/TlcCallNegotiableState.h"
#include "media/manager/MediaCallLine.h"
#include "media/manager/MediaManager.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpStats.h"
#include "testsupport/FreePorts.h"

namespace callprobe {

namespace {

std::mutex g_printMutex;
std::atomic<bool> g_quiet{false};

constexpr int kPortRetries = 5;      // fresh free ports tried when a chosen one is taken
constexpr int kRtpPortsPerCall = 8;  // RTP and RTCP of audio, video, presentation and data
constexpr int kMostRtpPorts = 256;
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
                  "%.1f%% never arrived; %d frames concealed",
                  p.received, p.taken(), p.dropped(), p.notDecrypted, p.replayed, p.beforeKeys,
                  p.queueFull, p.malformed, p.refused, p.delivered, p.lateDelivered, p.late,
                  p.waiting(), p.intoBuffer, report.eventPackets, undecodable, wayLoss,
                  report.concealedFrames);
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

// ---- ProbeCall -------------------------------------------------------------------------------

ProbeCall::ProbeCall(const std::string& side, TlcCall* call, double toneHz,
                     const Impairment& impairment, const VideoChoices& video, ProbeMediaHost* media,
                     int answerAfterMs, const ProbeCodec* codec)
    : side_(side),
      toneHz_(toneHz),
      impairment_(impairment),
      codec_(codec),
      host_(media),
      line_(media != nullptr ? media->takeLine() : nullptr),
      answerAfterMs_(answerAfterMs),
      call_(call),
      audio_(std::make_unique<ProbeCallAudio>(side, call,
                                              line_ != nullptr ? line_->manager() : nullptr,
                                              line_ != nullptr ? line_->line() : -1)),
      video_(video.bitRate > 0 && line_ != nullptr),
      present_(video_ && video.present) {
    if (!video_) return;
    audio_->setVideo(video, line_,
                     std::make_shared<ProbeLineVideo>(line_->manager(), media->sourceWatch()));
}

ProbeCall::~ProbeCall() {
    if (answerer_.joinable()) answerer_.join();
    relay_.reset();
    audio_->detach();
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
    audio_->start();
    if (impairment_.lossPercent > 0 || impairment_.jitterMs > 0) {
        UniRef<TlcMedium> medium = audio_->medium();
        UniRef<RtpSession> session = medium ? medium->getSession() : UniRef<RtpSession>();
        relay_ = std::make_unique<ProbeRelay>(impairment_);
        if (!session || !relay_->start(session.get())) {
            say(side_, "the audio cannot pass a relay: --loss and --jitter do not apply");
            relay_.reset();
        }
    }
    if (video_) {
        host_->attachVideo(line_);
        audio_->startVideo();
    }
    if (present_) {
        // The presentation starts with the token.
        TlcCallNegotiableState proposal(-1, -1, 1);
        proposal.presentationTokenArg = 1;
        call_->proposeNegotiableState(proposal);
        call_->negotiateProposed();
    }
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
    audio_->stopSound();
    audio_->stopVideo();
    if (line_ != nullptr) host_->onCallState(line_->line(), LINE_STATE_DISCONNECTED);
}

void ProbeCall::onPresentationTokenRequest(int) {
    if (present_) {
        call_->sendPresentationTokenReject();
    } else {
        call_->sendPresentationTokenAck();
    }
}

void ProbeCall::onPresentationTokenOwned(bool owned) {
    if (!isQuiet()) say(side_, std::string("presentation token ") + (owned ? "owned" : "released"));
    if (video_) audio_->onPresentationToken();
}

void ProbeCall::onIdle(TlcCallStateMode mode) {
    state("IDLE", mode, "", LINE_STATE_TERMINATED);
    idle_.store(true);
}

void ProbeCall::onMediumCreated(TlcMedium* medium) {
    if (medium->getMediumType() == TlcMedium::VIDEO ||
        medium->getMediumType() == TlcMedium::VIDEO_H239) {
        if (video_) audio_->attachVideo(medium);
        return;
    }
    if (medium->getMediumType() != TlcMedium::AUDIO) return;
    audio_->attach(medium, codec_);
}

bool ProbeCall::receiving() const {
    return audio_->receiving();
}

bool ProbeCall::hearing() const {
    return audio_->hearing();
}

void ProbeCall::stopSound() {
    audio_->stopSound();
}

void ProbeCall::stopSending() {
    audio_->stopSending();
}

int ProbeCall::sendDigits(const std::string& digits) {
    return audio_->sendDigits(digits);
}

bool ProbeCall::sendingDigits() const {
    return audio_->sendingDigits();
}

void ProbeCall::setTestTone(bool on) {
    audio_->setTestTone(on);
}

CallReport ProbeCall::finish() {
    return finishReport(*audio_, relay_.get(), toneHz_, video_);
}

CallReport finishReport(ProbeCallAudio& audio, ProbeRelay* relay, double toneHz, bool video) {
    audio.stopSound();
    audio.stopSending();
    audio.stopVideo();
    CallReport report;
    if (relay != nullptr) {
        relay->stop();
        report.packetsDropped = relay->dropped();
    }
    const ProbeAudioFigures figures = audio.figures();
    report.codec = figures.codec;
    report.srtpSuite = figures.srtpSuite;
    report.concealedFrames = figures.concealedFrames;
    report.eventPackets = figures.eventPackets;
    report.digits = figures.digits;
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
    if (options_.rtpMin <= 0) claimRtpPorts();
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

// The endpoint's own range (4000 to 65535 from a random start) reaches into
// the ports that tests on this machine claim and bind a moment later, so a
// probe running beside them took their RTP ports. A claimed run of ports,
// enough for every medium of each call the probe may hold, keeps out of
// their way; without one the endpoint's range stays.
void ProbeSide::claimRtpPorts() {
    const int count = std::min(kRtpPortsPerCall * std::max(1, options_.maxCalls), kMostRtpPorts);
    const int low = loopback_test::freeLoopbackPorts(count);
    if (low <= 0) return;
    options_.rtpMin = low;
    options_.rtpMax = low + count - 1;
}

int ProbeSide::start() {
    endpoint_.setSipMessageListener(options_.sipMessages);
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
    return uriOf(options_.account, options_.name, options_.bindAddress, options_.sipPort);
}

std::string ProbeSide::uriOf(const Options::Account& account, const std::string& name,
                             const std::string& address, int port) {
    // Appended piece by piece: GCC 12's -Wrestrict takes the optimised
    // "literal" + std::to_string(...) for an overlapping copy.
    std::string text;
    if (!account.user.empty()) {
        text = account.transport == "tls" ? "sips:" : "sip:";
        text += account.user;
        text += '@';
        text += account.domain;
        if (account.port != 0) {
            text += ':';
            text += std::to_string(account.port);
        }
        return text;
    }
    text = "sip:";
    text += name;
    text += '@';
    text += address;
    text += ':';
    text += std::to_string(port);
    return text;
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

VideoChoices ProbeSide::videoChoices() const {
    VideoChoices video;
    video.bitRate = options_.videoBitRate;
    video.codecType = options_.videoCodec;
    video.presentation = options_.presentation || options_.present;
    video.present = options_.present;
    video.measure = options_.measureVideo;
    video.snapshotDir = options_.snapshotDir;
    video.patternWidth = options_.patternWidth;
    video.patternHeight = options_.patternHeight;
    video.clockRate = options_.videoClockRate;
    return video;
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
        options_.name, call, options_.toneHz, options_.impairment, videoChoices(), options_.media,
        call->isIncoming() ? options_.answerAfterMs : 0, options_.codec);
    call->setListener(probe.get());
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(probe));
    return true;
}

}  // namespace callprobe
