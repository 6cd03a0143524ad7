#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/mediacontrol/H224Listener.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/mediacontrol/ZIVOListener.h"
#include "calls/controls/FeccControl.h"

class CallCameraSource;
class CallControlsHost;
class MediaManager;
class MediumHandler;
class TlcMedium;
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
    explicit CallControls(CallControlsHost& handler, TlcRetryTimerFactory* timers = nullptr);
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

    // ---- presentation token and output bit rate ----
    // The far end asks for the token: answered with TlcCall::TOKEN_ACK, after
    // ending the local presentation when it carries no symmetry breaking, or
    // TOKEN_REJECT while the debug switch is on and it carries one.
    void onPresentationTokenRequest(int symmetryBreaking);
    // The answer to our own request: the presentation starts on the best
    // output capability, or the token goes back and the failure is reported.
    void onPresentationTokenResponse(bool granted);
    // Stops the local presentation and, with release, gives the token back.
    void endPresentation(bool release);
    // The presentation's share of the video output, clamped to 10 .. 90; the
    // value stored.
    int setH239VideoPercentage(int percent);
    // Splits the call's output bit rate between people video and presentation.
    void adaptOutputBitrate();
    // Asks the far end for a format on the people or presentation stream;
    // false without that stream's handler or when the request failed.
    bool requestVideoFormat(int width, int height, bool presentation, double fps);
    // The frame rate as the request carries it: fps x 1000 (truncated) over
    // 1000, 0 over 1000 for 0, -1 over -1 (none) for a negative rate.
    static void frameRateFraction(double fps, int* numerator, int* denominator);
    // The debug switch of "K": remote token requests with symmetry breaking
    // are refused while we own the token.
    bool isRejectingTokenRequests() const { return rejectTokenRequests_.load(); }

    // ---- debug commands ----
    // One diagnostic command (the whole text): false for an unknown one, true
    // for every known one, also when what it acts on is missing.
    bool processDebugString(const UniStrAbstract& text);
    // "+" and "-": the input bit rate 10 % up or down, in unsigned 32-bit
    // arithmetic.
    static uint32_t scaledInputBitrate(uint32_t current, bool up);
    // The media manager of the "T" and "L" commands (not owned; may be null).
    void setMediaManager(MediaManager* manager) { mediaManager_.store(manager); }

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
    // The medium handler of a type with its medium, both with a reference.
    UniRef<MediumHandler> handlerOf(int type) const;
    void debugToggleTransmit(int type);
    void debugChangeInputBitrate(bool up);
    void debugToggleVideoBitrate();
    void debugForcedRenegotiation();
    void debugToggleXRay();

    CallControlsHost& handler_;
    UniLogger* logger_;
    std::atomic<CallZoneSink*> zoneSink_{nullptr};
    UniRef<ZIVOHandler> zones_;  // fixed by attachZones
    std::unique_ptr<FeccControl> fecc_;
    std::atomic<bool> rejectTokenRequests_{false};
    std::atomic<MediaManager*> mediaManager_{nullptr};
    // The x-ray mode "D" last gave the people and the presentation decoder.
    std::atomic<int> xRayModes_[2] = {};
};
