#pragma once

// The audio of one call the probe drives through call control, carried by the
// core's audio medium handler (MediumHandlerA) as the application's call
// handler carries it: this is the call handler's side the medium handler asks
// for (MediumHandlerOwner), and the listener of the call's RFC 2833 handler.
//
// On the endpoint's media manager call line n, received RTP is decoded by the
// handler into engine line n + 1, whose jitter buffer the engine mixes into
// line 0, the loudspeaker; the engine's mix of line 0 (the microphone) is
// pulled by the handler's line renderer, encoded and paced onto the call's RTP
// session. What the loudspeaker plays while the call runs is kept (a tap on
// line 0's renderer, after the engine filled the block) and measured: the
// tone's SNR, the bursts of the handler's audio test tone. A call without the
// call line (another call holds it) still runs a handler, without an engine:
// it sends silence and its packets are counted, not heard.
//
// Threads: the handler's reports arrive on the call thread and the RTP
// receive thread, the loudspeaker's blocks on its device thread, telephone
// events on the RTP receive path; the probe's controlling thread starts,
// stops and reads the figures.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "media/handler/MediumHandlerOwner.h"
#include "settings/CfgParams.h"

class CapSet;
class MediaManager;
class RFC2833Handler;
class RendererAudio;
class TlcCall;
class TlcMedium;

namespace callprobe {

class ProbeAudioHandler;
class ProbeSpeakerTap;

// The codecs the probe offers: every one the handler both encodes and decodes.
struct ProbeCodec {
    const char* name;  // as printed and as --codec takes it
    int type;          // Capability::TYPE_*
    int bitRate;       // G.722.1 and Annex C: bit/s; 0 otherwise
};
const std::vector<ProbeCodec>& probeCodecs();
// The codec of that name (case-insensitive), or null.
const ProbeCodec* findProbeCodec(const std::string& name);
// The names, comma-separated, for the help and the refusals.
std::string probeCodecNames();

// What the call's audio carried, read once the sound has stopped.
struct ProbeAudioFigures {
    std::string codec;            // "" before an output capability was chosen
    std::string srtpSuite;        // the send suite, "NONE" for plain RTP
    int packetsDecoded = 0;       // audio packets decoded into the engine line
    int concealedFrames = 0;      // frames the decoders concealed for small gaps
    int eventPackets = 0;         // telephone-event packets received
    int undecodable = 0;          // packets dropped: no decoder, decode errors, too early
    std::string digits;           // the RFC 2833 digits received, in order
    int speakerRate = 0;          // the rate of played, 0 without a loudspeaker
    std::vector<int16_t> played;  // what the loudspeaker played during the call
};

// A sample of a tenth of full scale: sound, not the decoder's start.
constexpr int kLoudSample = 3277;

class ProbeCallAudio : public MediumHandlerOwner, public RFC2833Listener {
public:
    // The bursts of the handler's audio test tone.
    static constexpr double kTestToneHz = 400.0;

    // manager: the endpoint's media manager whose call line `line` the call
    // holds, or null with line -1 (no engine).
    ProbeCallAudio(std::string side, TlcCall* call, MediaManager* manager, int line);
    ~ProbeCallAudio() override;
    ProbeCallAudio(const ProbeCallAudio&) = delete;
    ProbeCallAudio& operator=(const ProbeCallAudio&) = delete;

    // The offer of the audio medium: every codec (or the one of onlyCodec,
    // when not null) and telephone events.
    static UniRef<CapSet> offer(const ProbeCodec* onlyCodec);

    // The audio medium was created: its handler takes it (call thread).
    void attach(TlcMedium* medium, const ProbeCodec* onlyCodec);
    // The call connected: the line's audio joins the mix and the loudspeaker
    // is heard from now on.
    void start();
    // Stops keeping what the loudspeaker plays (the figures stay).
    void stopSound();
    // The handler sends no more packets (the call counts as over for it), so
    // that what each side sent stays put while the far end counts it.
    void stopSending();
    // Lets the handler go (before the manager does); the figures stay.
    void detach();

    // Audio packets have been decoded into the line.
    bool receiving() const;
    // The loudspeaker has played a tenth of full scale (true without one).
    bool hearing() const;
    // The digits queued on the call's RFC 2833 handler: how many it took.
    int sendDigits(const std::string& digits);
    // A digit queued or its event still being sent.
    bool sendingDigits() const;
    // The handler's audio test tone instead of the microphone.
    void setTestTone(bool on);
    ProbeAudioFigures figures();
    // The medium the handler serves, or empty before attach and after detach.
    UniRef<TlcMedium> medium();

    // ---- MediumHandlerOwner ----
    int getLineIndex() const override { return line_; }
    bool isCallConnected() const override { return connected_.load(); }
    bool isOnHold() const override { return false; }
    bool isPresentationTokenOwned() const override { return false; }
    bool isPrimaryCall() const override { return true; }
    int getInputMediaTypes() const override { return -1; }
    int getOutputMediaTypes() const override { return -1; }
    int64_t getCallDurationMs() const override;
    UniStr getRemoteProductId() const override;
    UniStr getRemoteVersionId() const override { return UniStr(); }
    // The probe's video does not go through medium handlers (ProbeVideo
    // carries it): no video handler asks these of this call, and it offers
    // no presentation.
    int getPresentationInputTypes() const override { return 0; }
    int getPresentationOutputTypes() const override { return 0; }
    int getPeopleVideoFormats() const override { return 0; }
    int getPresentationVideoFormats() const override { return 0; }
    bool isVrfoEnabled() const override { return false; }
    bool isHighEndVideoEnabled() const override { return false; }
    int getCpuAdaptationDelayMs() const override { return 5000; }
    bool isExclusiveEncoderControl() const override { return false; }
    CfgParams getCfgParams() const override { return CfgParams(); }
    PacketQRVWriterV3* getVideoInputRecorder(bool) override { return nullptr; }
    PacketQRVWriterV3* getVideoOutputRecorder(bool) override { return nullptr; }
    void distributeOutputBitrate() override {}
    CapSet* getCapSetForUnrecognisedInput(int mediumType) override;
    void endPresentationAsFailed() override {}
    void setPresentationSwitch() override {}
    // The handler proposed its output capability: the call negotiates it.
    void setCapabilitiesPending() override;
    MediumHandler* getMediumHandlerA() override;
    MediumHandler* getMediumHandlerV() override { return nullptr; }
    MediumHandler* getMediumHandlerH239() override { return nullptr; }
    PacketQRVWriterV3* getInputRecorder() override { return nullptr; }
    PacketQRVWriterV3* getOutputRecorder() override { return nullptr; }
    void postCallEvent(int lineIndex, int event, int detail) override;
    void notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                               int detail) override;
    void notifyRemoteVideoSize(int, bool, int, int) override {}
    void notifyConferenceMetadata(int, bool, const UniStr&) override {}

    // ---- RFC2833Listener ----
    void onUserInput(const char* text, int mode) override;

private:
    const std::string side_;
    TlcCall* const call_;  // the call outlives its audio
    MediaManager* const manager_;
    const int line_;
    std::atomic<bool> connected_{false};
    std::atomic<int64_t> startedMs_{0};
    UniRef<RFC2833Handler> rfc2833_;
    mutable std::mutex mutex_;
    UniRef<ProbeAudioHandler> handler_;  // under mutex_
    UniRef<CapSet> offer_;               // under mutex_
    UniRef<ProbeSpeakerTap> tap_;
    UniRef<RendererAudio> speaker_;  // the renderer tapped, while it is
    std::string suite_;              // under mutex_
    std::string digits_;             // under mutex_
    bool lineConnected_ = false;
};

// The bursts of the test tone in what a loudspeaker played: runs of 10 ms
// blocks where the tone stands 10 dB above the rest at a tenth of full scale
// or more, a second apart at least; their starts in seconds.
std::vector<double> testToneBursts(const std::vector<int16_t>& played, int rate);

}  // namespace callprobe
