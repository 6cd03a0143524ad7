#pragma once

// The core object as the calls layer sees it, for one endpoint of the probe:
// what the lines, the call handlers and the endpoint handler report is
// printed by name ("call event STATE_CONNECTED line 0",
// "registration REGISTERED (NONE, protocol 1)", "calls log: OUTGOING ..."),
// the endpoint's registration statuses are kept for the probe, the line's
// call states reach the endpoint's media manager (it rings for an incoming
// call and plays the remote ringing for an outgoing one), and each call's
// media run on that manager through the medium handlers the probe makes for
// the call handler (ProbeCallAudio.h), where the tone and the pictures are
// measured. An incoming call is answered through
// its call handler after the ringing time.
//
// Threads: the reports come on the calls' and the endpoint's threads; the
// probe's controlling thread reads the calls. One lock guards the calls and
// the log entries; it is never held while calling into the calls layer.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProbeReport.h"
#include "ProbeVideo.h"
#include "base/time/UniDate.h"
#include "calls/host/CallCore.h"
#include "calls/host/CallStatisticsSender.h"
#include "calls/host/CallsLog.h"
#include "calls/host/EndpointCore.h"
#include "settings/CfgParams.h"

class ConferenceEndpointCore;
class LinesManager;
class LogLine;
class MediaCallLine;
class UdpLossRelay;

namespace callprobe {

class ProbeCallAudio;
struct ProbeCodec;
class ProbeCallStats;
class ProbeMediaHost;

// The names the core gives call events and their details (without the
// "CALL_EVENT_" and "CALL_EVENT_DETAIL_" prefixes); the number for others.
std::string callEventName(int event);
std::string callEventDetailName(int detail);
// The names of the endpoint's registration events and details
// (RegistrationStatus::EVENT_*, DETAIL_*); the number for others.
std::string registrationEventName(int event);
std::string registrationDetailName(int detail);

// The media of one call on the endpoint's line 0 and what the probe learnt
// of it.
class ProbeLineCall {
public:
    ProbeLineCall(const std::string& side, ProbeMediaHost* host, const VideoChoices& video,
                  double toneHz);
    ~ProbeLineCall();
    ProbeLineCall(const ProbeLineCall&) = delete;
    ProbeLineCall& operator=(const ProbeLineCall&) = delete;

    // ---- the core's side (calls' threads) ----
    UniRef<MediumHandlerA> makeAudioHandler(TlcMedium* medium, MediumHandlerOwner* owner,
                                            RFC2833Handler* events);
    UniRef<MediumHandlerV> makeVideoHandler(TlcMedium* medium, MediumHandlerOwner* owner);
    void onCallEvent(int event, int detail, const std::string& text);
    void onTerminated();
    void onMediaEncryption(int mediumType, int directions, int suite, int detail);

    // ---- the probe's side ----
    bool connected() const { return connected_.load(); }
    // The line has let the call go.
    bool idle() const { return idle_.load(); }
    // The detail and text of the call's disconnection (-1 and "" before).
    int endDetail() const { return endDetail_.load(); }
    std::string endText();
    bool receiving() const;
    bool hearing() const;
    void setTestTone(bool on);
    void stopSound();
    // What the loudspeaker plays next is kept apart (ProbeCallAudio).
    void listenAfterTone();
    void stopSending();
    // audioRelay: the relay in front of the call's audio, or null; it is
    // stopped, and what it dropped is the report's.
    CallReport finish(UdpLossRelay* audioRelay = nullptr);

private:
    const std::string side_;
    ProbeMediaHost* const host_;
    const double toneHz_;
    MediaCallLine* const line_;  // the host's line 0, for the pictures the main composer shows
    const bool video_;
    std::unique_ptr<ProbeCallAudio> audio_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> idle_{false};
    std::atomic<int> endDetail_{-1};
    std::mutex mutex_;
    std::string endText_;  // under mutex_
};

class ProbeCallCore : public CallCore,
                      public EndpointCore,
                      public CallsLog,
                      public CallStatisticsSender {
public:
    // cfg: the endpoint's configuration (the calls layer reads it); host: its
    // media manager (not owned, outlives the core), or null; answerAfterMs:
    // an incoming call rings that long before it is answered; lines: the
    // calls the endpoint holds at once, one line each (line 0's call alone
    // runs on the media manager's call line, the others' handlers run
    // without the engine).
    ProbeCallCore(std::string side, CfgParams cfg, ProbeMediaHost* host, VideoChoices video,
                  double toneHz, int answerAfterMs, int lines = 1);
    ~ProbeCallCore() override;
    ProbeCallCore(const ProbeCallCore&) = delete;
    ProbeCallCore& operator=(const ProbeCallCore&) = delete;

    // The lines whose incoming calls are answered (outlive the core's use).
    void setLines(LinesManager* lines) { lines_ = lines; }
    // One registration status the endpoint handler reported.
    struct Registration {
        int event = 0;   // RegistrationStatus::EVENT_*
        int detail = 0;  // RegistrationStatus::DETAIL_*
        std::string verbose;
    };
    // Every status reported since the core was made, oldest first.
    std::vector<Registration> registrations();
    // "the registrar refused the credentials given for realm ..." once the
    // endpoint reported credentials it sent as refused, else "".
    std::string refusedCredentials();
    // The host the calls-log entries are made with (outlives the calls), or null.
    void setDataStoreHost(DataStoreHost* host) { store_ = host; }
    // What the calls tell of themselves (ProbeCallStats.h; outlives the
    // calls), or null: no live statistics, no statistics files.
    void setStatistics(ProbeCallStats* stats) { stats_ = stats; }
    // The core's conferencing on the endpoint, or null: the account's
    // registration starts it and its unregistration ends it (a registration
    // already reported starts it at once), and the service's publications of
    // its package go to it. Shared with whoever reports while it is let go.
    void setConferencing(std::shared_ptr<ConferenceEndpointCore> conferencing);
    // What the calls offer beyond the configuration's masks (before the
    // endpoint starts): codec, the one audio codec at its rate, or null for
    // every one the masks give; dtlsOnly: DTLS-SRTP keys alone (no RFC 4568
    // keys even over TLS).
    void setOffer(const ProbeCodec* codec, bool dtlsOnly) {
        codec_ = codec;
        dtlsOnly_ = dtlsOnly;
    }
    // The newest call, or null; finished calls stay until forgetCalls or
    // takeFinishedCalls.
    ProbeLineCall* latestCall();
    // The call the line carries now (it may have ended), or null.
    std::shared_ptr<ProbeLineCall> callOnLine(int lineIndex) { return lineCall(lineIndex, false); }
    void forgetCalls();
    // The calls whose lines have let them go, oldest first; they are the
    // caller's alone now (no report of the calls layer uses them any more).
    std::vector<std::shared_ptr<ProbeLineCall>> takeFinishedCalls();
    // Calls still on a line.
    int activeCalls();
    // The calls-log entries the handlers handed over, printed one a line:
    // "<type> <remote party>, <duration>, call id <id>".
    std::vector<std::string> logEntries();
    // The entries handed over so far, with a reference each for the caller
    // (who may add them to the probe's calls log); they and their texts are
    // dropped here.
    std::vector<LogLine*> takeLogEntries();

    // ---- CallCore ----
    void notifyCallEvent(int lineIndex, TlcCall* call, int event, int detail,
                         const UniStr& text) override;
    void onCallEvent(int lineIndex, int event, int detail) override;
    void onCallHoldChanged(int lineIndex, bool onHold) override;
    // Nobody here transfers: the request is printed and declined.
    void onCallTransferRequest(int lineIndex, TlcCall* call, const UniStr& requester,
                               const UniStr& target) override;
    void onCallRedirectRequest(int lineIndex, const UniStr& requester,
                               const TlcAliasList& destinations) override;
    void setLineAudioConnected(int lineIndex, bool connected) override;
    MediumAudioLines* getMediumAudioLines() override;
    MediumVideoLines* getMediumVideoLines() override { return nullptr; }
    MediumHandlerA* createAudioHandler(int lineIndex, TlcMedium* medium, MediumHandlerOwner* owner,
                                       RFC2833Handler* events) override;
    MediumHandlerV* createVideoHandler(int lineIndex, TlcMedium* medium,
                                       MediumHandlerOwner* owner) override;
    bool isHighEndVideoEnabled() const override { return true; }
    void prepareCall(int lineIndex, TlcCall* call) override;
    bool offersCapability(int lineIndex, int mediumType,
                          const Capability& capability) const override;
    void notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                               int detail) override;
    void notifyRemoteVideoSize(int lineIndex, bool presentation, int width, int height) override;
    CfgParams getCfgParams() const override { return cfg_; }
    bool isPellamorMode() const override { return false; }
    DataStoreHost* getDataStoreHost() override { return store_; }
    CallsLog* getCallsLog() override { return this; }
    CallStatisticsSender* getStatisticsSender() override { return this; }
    UniStr getReportFolder() const override;
    CallStatsMonitorListener* getStatisticsListener(int lineIndex) override;
    int getNetworkWarmUp() const override;
    MillisecondClock* getClock() override;
    UniDate getLocalTime() override { return UniDate(true, UniDate::LAYOUT_DIGITS); }
    // Counted over the process: the endpoints' handlers share the numbering.
    int nextCallHandlerNumber() override { return ++handlers_; }

    // ---- EndpointCore ----
    void onChangeRegStatus(int event, int detail, int protocolCode,
                           const DSocketAddr* serverAddress, const UniStr& verbose) override;
    void postCoreEvent(int kind, const UniStr& parameter) override;
    // The conferencing's publications to it, the others taken.
    bool onPublishReceived(const UniStr& eventType, const UniStr& contentType, const UniBody& body,
                           TlcCall* call) override;
    // The probe has no account to offer here: answered without credentials.
    void requestCredentials(CredentialsRequester* handler, const UniStr& realm,
                            const UniStr& userHint, const UniStr& passwordHint) override;
    bool isCarrierServerMode() const override { return false; }
    int getNumLines() const override { return lineCount_; }
    UniStr getVersion() const override;

    // ---- CallsLog ----
    void addLogLine(LogLine* entry) override;

    // ---- CallStatisticsSender (no statistics files are written here) ----
    void writeCallInfo(const UniStr& infoPath, int lineIndex) override;
    void appendCallEnd(const UniStr& infoPath, int lineIndex,
                       const UniStr& serverCallLegId) override;

private:
    // The call the line carries now, or null; with fresh (a call begins) a
    // new one when the line has none or its last one ended. Null for a line
    // out of range.
    // A report holds the call while it uses it.
    std::shared_ptr<ProbeLineCall> lineCall(int lineIndex, bool fresh);
    // The calls taken out of calls_, once no report holds them.
    static std::vector<std::shared_ptr<ProbeLineCall>> whenUnused(
        std::vector<std::shared_ptr<ProbeLineCall>> calls);
    void answerLater(int lineIndex);

    const std::string side_;
    const CfgParams cfg_;
    ProbeMediaHost* const host_;
    const VideoChoices video_;
    const double toneHz_;
    const int answerAfterMs_;
    const int lineCount_;
    LinesManager* lines_ = nullptr;
    DataStoreHost* store_ = nullptr;
    ProbeCallStats* stats_ = nullptr;
    const ProbeCodec* codec_ = nullptr;
    bool dtlsOnly_ = false;
    static inline std::atomic<int> handlers_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<ProbeLineCall>> calls_;      // under mutex_, oldest first
    std::vector<std::shared_ptr<ProbeLineCall>> lineCalls_;  // each line's or null, under mutex_
    std::vector<LogLine*> entries_;                          // counted, under mutex_
    std::vector<std::string> entryTexts_;                    // under mutex_
    std::vector<Registration> registrations_;                // under mutex_
    std::string refusedCredentials_;                         // under mutex_
    std::shared_ptr<ConferenceEndpointCore> conferencing_;   // under mutex_
    std::mutex answerMutex_;
    std::vector<std::thread> answerers_;  // one a line, under answerMutex_
    std::atomic<bool> stopping_{false};
};

}  // namespace callprobe
