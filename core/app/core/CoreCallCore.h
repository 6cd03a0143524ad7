#pragma once

#include <atomic>

#include "app/core/CoreContext.h"
#include "calls/handler/CallRecordingHost.h"
#include "calls/host/CallCore.h"
#include "calls/host/CallsLog.h"

// The core object as its lines and call handlers see it. The read side is
// the core's: the configuration in force (the defaults before the store
// exists), the Pellamor mode, the data-store host and the calls log (the
// core's calls logger), the media manager's line wiring, the report folder,
// the interface's statistics listeners, the time and the handler numbering.
// The call events and hold changes go to the core object's reactions
// (TaveshCoreReactions.cpp), which hand them on to the application.
class CoreCallCore : public CallCore, public CallsLog, public CallRecordingHost {
public:
    explicit CoreCallCore(CoreContext& context) : context_(context) {}

    // ---- reports ----
    void notifyCallEvent(int lineIndex, TlcCall* call, int event, int detail,
                         const UniStr& text) override;
    void onCallEvent(int lineIndex, int event, int detail) override;
    void onCallHoldChanged(int lineIndex, bool onHold) override;
    void onCallTransferRequest(int lineIndex, TlcCall* call, const UniStr& requester,
                               const UniStr& target) override;
    void onCallRedirectRequest(int lineIndex, const UniStr& requester,
                               const TlcAliasList& destinations) override;
    void setLineAudioConnected(int lineIndex, bool connected) override;
    void notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                               int detail) override;
    void notifyConferenceMetadata(int lineIndex, bool presentation, const UniStr& text) override;

    // ---- read side ----
    MediumAudioLines* getMediumAudioLines() override;
    MediumVideoLines* getMediumVideoLines() override;
    CfgParams getCfgParams() const override;
    bool isPellamorMode() const override;
    DataStoreHost* getDataStoreHost() override { return &context_.storeHost; }
    CallsLog* getCallsLog() override { return this; }
    UniStr getReportFolder() const override;
    CallStatsMonitorListener* getStatisticsListener(int lineIndex) override;
    MillisecondClock* getClock() override { return nullptr; }
    UniDate getLocalTime() override;
    int nextCallHandlerNumber() override { return ++handlers_; }

    // ---- CallsLog ----
    void addLogLine(LogLine* entry) override;

    // ---- CallRecordingHost (CoreCallRecordingHost.cpp) ----
    // The core's recordings list (null before the stores exist); a line's
    // recording started or stopped goes to the application, none once the
    // core is shutting down.
    RecordedCallList* getRecordedCallList() override;
    void onRecordingCallNotification(int lineIndex, int status) override;

private:
    CoreContext& context_;
    // Counted over the process: every core's handlers share one numbering.
    static inline std::atomic<int> handlers_{0};
};
