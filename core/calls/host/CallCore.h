#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "base/time/UniDate.h"
#include "calls/stats/CallStatsMonitorListener.h"
#include "settings/CfgParams.h"

class CallStatisticsSender;
class CallsLog;
class Capability;
class DataStoreHost;
class MediumAudioLines;
class MediumHandlerA;
class MediumHandlerOwner;
class MediumHandlerV;
class MeasureRepo;
class MediumVideoLines;
class MillisecondClock;
class RFC2833Handler;
class TlcAliasList;
class TlcCall;
class TlcMedium;

// What the calls layer asks of the core object: where call events, hold
// changes and transfer and redirect requests go, the configuration and mode
// in force, the calls log, and the time and numbering the call handlers use.
// The core object implements it; tests use a fake that records what it is
// told, the tools one that prints it.
//
// Threads: the reports come from the calls' threads and from the JSON
// workers that give calls their commands; an implementation queues or locks
// as it needs and never calls back into the reporting handler's call while
// it holds a lock of its own.
class CallCore {
public:
    virtual ~CallCore() = default;

    // ---- reports of a line's calls ----
    // A call event of the line with its detail and an optional text.
    virtual void notifyCallEvent(int lineIndex, TlcCall* call, int event, int detail,
                                 const UniStr& text) = 0;
    // The same without the media manager's per-line step.
    virtual void onCallEvent(int lineIndex, int event, int detail) = 0;
    virtual void onCallHoldChanged(int lineIndex, bool onHold) = 0;
    // The far end asks this side to call target; the answer comes back
    // through CallHandler::setTransferAnswer.
    virtual void onCallTransferRequest(int lineIndex, TlcCall* call, const UniStr& requester,
                                       const UniStr& target) = 0;
    virtual void onCallRedirectRequest(int lineIndex, const UniStr& requester,
                                       const TlcAliasList& destinations) = 0;

    // The media manager connects the line's audio with the other lines and
    // the local devices (a new call took the line); nothing without one.
    virtual void setLineAudioConnected(int lineIndex, bool connected) = 0;

    // ---- the media of the calls ----
    // The media manager's wiring that the calls' medium handlers use (not
    // counted; it outlives every call), or null: a handler then runs without
    // devices (it sends silence and shows nothing).
    virtual MediumAudioLines* getMediumAudioLines() { return nullptr; }
    virtual MediumVideoLines* getMediumVideoLines() { return nullptr; }
    // A medium handler of the core's own making for a new medium of the
    // line's call (a new reference), or null: the call handler makes the
    // media manager's. A tool wraps the manager's handlers this way to count
    // what passes them. The video one serves VIDEO and VIDEO_H239; for the
    // presentation it must be a MediumHandlerH239, else the call handler
    // lets it go and makes its own.
    virtual MediumHandlerA* createAudioHandler(int /*lineIndex*/, TlcMedium* /*medium*/,
                                               MediumHandlerOwner* /*owner*/,
                                               RFC2833Handler* /*events*/) {
        return nullptr;
    }
    virtual MediumHandlerV* createVideoHandler(int /*lineIndex*/, TlcMedium* /*medium*/,
                                               MediumHandlerOwner* /*owner*/) {
        return nullptr;
    }
    // The application's high-end video setting (60 fps, larger formats).
    virtual bool isHighEndVideoEnabled() const { return false; }
    // ---- a core's own narrowing of what a call offers ----
    // A new call the line's call handler takes, before call control makes
    // its media: a core may set call control's own choices on it (the SRTP
    // keying it accepts, say). Nothing by default.
    virtual void prepareCall(int /*lineIndex*/, TlcCall* /*call*/) {}
    // Whether the input set proposed for a medium of the line's call keeps
    // the capability: the configuration's masks tell codec types apart, not
    // the rates of one type, so a core that offers one rate alone refuses
    // the others here. Every one by default.
    virtual bool offersCapability(int /*lineIndex*/, int /*mediumType*/,
                                  const Capability& /*capability*/) const {
        return true;
    }
    // What the medium handlers tell the application through the core: a
    // medium's encryption changed, the far end's video is decoded at a new
    // size, conference metadata arrived in a video stream.
    virtual void notifyMediaEncryption(int /*lineIndex*/, int /*mediumType*/, int /*directions*/,
                                       int /*suite*/, int /*detail*/) {}
    virtual void notifyRemoteVideoSize(int /*lineIndex*/, bool /*presentation*/, int /*width*/,
                                       int /*height*/) {}
    virtual void notifyConferenceMetadata(int /*lineIndex*/, bool /*presentation*/,
                                          const UniStr& /*text*/) {}

    // ---- what the handlers read ----
    virtual CfgParams getCfgParams() const = 0;
    virtual bool isPellamorMode() const = 0;
    // The host given to calls-log entries (may be null).
    virtual DataStoreHost* getDataStoreHost() = 0;
    // Null when the core keeps no calls log.
    virtual CallsLog* getCallsLog() = 0;

    // ---- statistics ----
    // The core's report folder (private to the user), where the per-call
    // statistics and the audio analysis files go; empty: no such files.
    virtual UniStr getReportFolder() const { return UniStr(); }
    // The measurement repository of those files (null: the process's).
    virtual MeasureRepo* getMeasureRepo() { return nullptr; }
    // The writer of the statistics files' ".info" companions (null: none;
    // not counted, it outlives the calls).
    virtual CallStatisticsSender* getStatisticsSender() { return nullptr; }
    // The interface's statistics listener registered for the line, with a
    // reference for the caller, or null.
    virtual CallStatsMonitorListener* getStatisticsListener(int /*lineIndex*/) { return nullptr; }
    // How many evaluations of a new call's network judgement pass before it
    // reports (below 1: the judgement's own default). A diagnostic host
    // shortens it to see the judgement within a short call.
    virtual int getNetworkWarmUp() const { return 0; }

    // ---- time and numbering ----
    // The monotonic clock of call durations (null: the process's).
    virtual MillisecondClock* getClock() = 0;
    // The local date and time now.
    virtual UniDate getLocalTime() = 0;
    // The next number of the process-wide count of call handlers (1 first).
    virtual int nextCallHandlerNumber() = 0;
};
