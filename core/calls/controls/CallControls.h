#pragma once

#include <atomic>
#include <memory>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/mediacontrol/H224Listener.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/mediacontrol/ZIVOListener.h"
#include "calls/controls/FeccControl.h"

class CallCameraSource;
class CallHandler;
class RFC2833Handler;
class TlcCall;
class UniLogger;
class ZIVOHandler;

// Where the far end's clickable zones go: the core's three entries, which
// hand them to the interface. Calls come from the call's signalling path.
class CallZoneSink {
public:
    virtual ~CallZoneSink() = default;
    virtual void onZoneLink(int lineIndex, const UniStr& url) = 0;
    // The zone's flag, its corner and its size (fractions of the picture).
    virtual void onZoneChanged(int lineIndex, int zoneId, bool on, double x, double y, double width,
                               double height) = 0;
    virtual void onZoneDeleted(int lineIndex, int zoneId) = 0;
};

// The in-call controls of one call handler: key presses sent as DTMF (tones
// in the audio, or telephone events), the far end's telephone events and
// clickable zones, and far-end camera control in both roles (FeccControl).
// The handler owns it and hands its listener sides to the call's telephone
// event and H.224 handlers and to the call's zone handler.
//
// Threads: the commands run on the caller's thread; the listener operations
// on the call-control paths that deliver them. The call is taken with a
// reference for each operation and used outside the handler's lock.
class CallControls : public RFC2833Listener, public H224Listener, public ZIVOListener {
public:
    // DTMF ways of sendDtmf.
    static constexpr int DTMF_AUTO = 0;
    static constexpr int DTMF_IN_BAND = 1;
    static constexpr int DTMF_OUT_OF_BAND = 2;
    // The length of every key sent as a telephone event, ms.
    static constexpr int DTMF_DURATION_MS = 160;

    // timers: null for the process's timer thread.
    explicit CallControls(CallHandler& handler, TlcRetryTimerFactory* timers = nullptr);
    ~CallControls() override;

    CallControls(const CallControls&) = delete;
    CallControls& operator=(const CallControls&) = delete;

    // Takes the call's zone handler and listens to it (the handler's
    // construction); the listener is cleared again at destruction.
    void attachZones(TlcCall* call);

    // ---- DTMF ----
    // text: DTMF characters; mode: DTMF_AUTO (telephone events on a SIP call
    // whose audio negotiated them, else tones), DTMF_IN_BAND or
    // DTMF_OUT_OF_BAND. False for an empty text, without a call, for any
    // other mode or when nothing could be sent.
    bool sendDtmf(const char* text, int mode);
    // The key of the enabled zone under the point, sent as sendDtmf does.
    bool sendDtmfForZoneAt(int mode, double x, double y);
    // True, and text set to its tooltip, when a zone lies under the point.
    bool getZoneTooltipAt(UniStr& text, double x, double y);
    // Not owned; may be null (the zone events are then only logged).
    void setZoneSink(CallZoneSink* sink);
    // The call's telephone-event handler with a reference for the caller
    // (the audio medium handler takes it), or null.
    RFC2833Handler* getRFC2833Handler() const;

    // ---- far-end camera ----
    bool sendFeccAction(int index, bool active) { return fecc_->sendAction(index, active); }
    // Not owned; may be null.
    void setCameraSource(CallCameraSource* source) { fecc_->setCameraSource(source); }
    FeccControl& fecc() { return *fecc_; }

    // ---- RFC2833Listener ----
    void onUserInput(const char* text, int mode) override;
    // ---- H224Listener ----
    void onH281Message(H281Message* message) override;
    void onClientList(int count) override;
    void onClientListCommand() override;
    // ---- ZIVOListener ----
    void onOpenLink(const UniStrAbstract& link) override;
    void onZoneChanged(int id) override;
    void onZoneDeleted(int id) override;

private:
    bool sendDtmfInband(const char* text);
    bool sendDtmfOutOfBand(const char* text);
    // The audio handler's telephone-event payload type, -1 without one.
    int rfc2833PayloadType();
    bool isSipCall() const;
    UniStr tag() const;

    CallHandler& handler_;
    UniLogger* logger_;
    std::atomic<CallZoneSink*> zoneSink_{nullptr};
    UniRef<ZIVOHandler> zones_;  // fixed by attachZones
    std::unique_ptr<FeccControl> fecc_;
};
