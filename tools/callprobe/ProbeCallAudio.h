#pragma once

// The audio of one call of the probe, carried by the core's audio medium
// handler (MediumHandlerA): the call handler owns the medium handlers the
// probe makes for it, which count what passes them.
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
// The call's video and presentation go through the core's video handlers
// (ProbeVideo.h) on the same media manager, which is their MediumVideoLines:
// the line output (the file camera, a camera or the shared screen) is
// encoded at the encoding step the bit rate allows, and the decoder thread
// publishes the received pictures as the line's remote source. While the
// call runs a line of figures per stream is printed every 5 seconds.
//
// Threads: the handler's reports arrive on the call thread and the RTP
// receive thread, the loudspeaker's blocks on its device thread, telephone
// events on the RTP receive path; the probe's controlling thread starts,
// stops and reads the figures.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProbeVideo.h"
#include "audio/engine/EngineAudioLine.h"

#include "base/object/UniRef.h"
#include "media/handler/MediumAudioOnset.h"
#include "media/handler/MediumHandlerOwner.h"
#include "settings/CfgParams.h"

class CapSet;
class Capability;
class MediaCallLine;
class MediaManager;
class MediumHandlerA;
class RFC2833Handler;
class RendererAudio;
class TlcMedium;

namespace callprobe {

class ProbeDspFeed;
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
// Whether an audio capability is that codec at its rate (G.722.1 and
// Annex C: every rate the capability allows is the codec's).
bool isProbeCodec(const Capability& capability, const ProbeCodec& codec);

// What the call's audio carried, read once the sound has stopped.
struct ProbeAudioFigures {
    std::string codec;               // "" before an output capability was chosen
    std::string srtpSuite;           // the send suite, "NONE" for plain RTP
    int packetsDecoded = 0;          // audio packets decoded into the engine line
    int concealedFrames = 0;         // frames the decoders concealed for small gaps
    int eventPackets = 0;            // telephone-event packets received
    int undecodable = 0;             // packets dropped: no decoder, decode errors, too early
    std::string digits;              // the RFC 2833 digits received, in order
    int speakerRate = 0;             // the rate of played, 0 without a loudspeaker
    std::vector<int16_t> played;     // what the loudspeaker played during the call
    std::vector<int16_t> afterTone;  // what it played after the tone (listenAfterTone)
    // The tone's onset, in microseconds of the steady clock (-1: none): the
    // first loud block sent to the encoder, the first loud block handed to
    // the loudspeaker's renderer, and that renderer's queue in front of it.
    // What the loudspeaker's engine line played of network audio, and its
    // rate (0: no line).
    EngineAudioLine::NetworkPlayout playout;
    int playoutRate = 0;
    long long sentOnsetUs = -1;
    long long heardOnsetUs = -1;
    int outputDelayMs = 0;
};

// A sample of a tenth of full scale: sound, not the decoder's start.
constexpr int kLoudSample = MediumAudioOnset::kLoudSample;

class ProbeCallAudio {
public:
    // The bursts of the handler's audio test tone.
    static constexpr double kTestToneHz = 400.0;

    // manager: the endpoint's media manager whose call line `line` the call
    // holds, or null with line -1 (no engine).
    ProbeCallAudio(std::string side, MediaManager* manager, int line);
    ~ProbeCallAudio();
    ProbeCallAudio(const ProbeCallAudio&) = delete;
    ProbeCallAudio& operator=(const ProbeCallAudio&) = delete;

    // The offer of the audio medium: every codec (or the one of onlyCodec,
    // when not null) and telephone events.
    static UniRef<CapSet> offer(const ProbeCodec* onlyCodec);

    // ---- a call the calls layer carries ----
    // The call handler is the handlers' owner and proposes their input sets;
    // the probe makes the handlers (call thread) on its engine lines, with
    // the DSP feed's tap, and keeps a reference to read the counts the
    // handler keeps. The line's audio is connected by the calls layer's
    // core, not by start.
    UniRef<MediumHandlerA> makeAudioHandler(TlcMedium* medium, MediumHandlerOwner* owner,
                                            RFC2833Handler* events);
    // Null when the call carries no video or no such medium.
    UniRef<MediumHandlerV> makeVideoHandler(TlcMedium* medium, MediumHandlerOwner* owner);
    // The call connected: the line's audio joins the mix and the loudspeaker
    // is heard from now on.
    void start();
    // Stops keeping what the loudspeaker plays (the figures stay).
    // The loudspeaker is listened to again after stopSound, kept apart from
    // the tone (the keys in band that follow it).
    void listenAfterTone();
    void stopSound();
    // The handler sends no more packets while the call stays connected, so
    // that what each side sent stays put while the far end counts it.
    void stopSending();
    // Lets the handler go (before the manager does); the figures stay.
    void detach();

    // ---- video ----
    // The call's video (before the media are created): line is the manager's
    // call line whose main composer shows the received pictures (not owned;
    // it outlives the call), lines the manager's services to the handlers,
    // shared with each handler for as long as it lives.
    void setVideo(const VideoChoices& choices, MediaCallLine* line,
                  std::shared_ptr<MediumVideoLines> lines);
    // The received audio's analysed blocks go to feed (before the media are
    // created; it outlives the call), or nowhere with null.
    void setDspFeed(ProbeDspFeed* feed) { dspFeed_ = feed; }
    // The call connected: the encoders may run, the figures are printed
    // every 5 seconds until stopVideo.
    void startVideo();
    // The encoders stop and the printing ends; the figures stay.
    void stopVideo();
    // The stream's figures with what its handler answers now (codec, step,
    // frame and bit rate); presentation false: the people video.
    VideoReport videoReport(bool presentation);

    // Audio packets have been decoded into the line.
    bool receiving() const;
    // The loudspeaker has played a tenth of full scale (true without one).
    bool hearing() const;
    // The handler's audio test tone instead of the microphone.
    void setTestTone(bool on);
    ProbeAudioFigures figures();
    // The medium the handler serves, or empty before attach and after detach.
    UniRef<TlcMedium> medium();

    // The call's SRTP as the call handler reports it: the send suite is
    // the report's.
    void notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                               int detail);

private:
    // What a video handler of the stream shares with this call.
    ProbeVideoHandlerParts videoParts(bool presentation) const;
    UniRef<MediumHandlerV> videoHandler(bool presentation) const;
    void printVideoEvery5s();
    void printVideo(bool presentation);

    const std::string side_;
    MediaManager* const manager_;
    const int line_;
    mutable std::mutex mutex_;
    UniRef<MediumHandlerA> handler_;  // under mutex_
    UniRef<ProbeSpeakerTap> tap_;
    UniRef<RendererAudio> speaker_;  // the renderer tapped, while it is
    std::string suite_;              // under mutex_
    bool lineConnected_ = false;
    // The calls layer's core connects the line's audio (makeAudioHandler).
    std::atomic<bool> lineByCore_{false};

    // ---- video ----
    VideoChoices video_;  // set before the media are created
    MediaCallLine* videoLine_ = nullptr;
    ProbeDspFeed* dspFeed_ = nullptr;
    // Shared with the video handlers, which may outlive this call.
    std::shared_ptr<MediumVideoLines> videoLines_;
    std::shared_ptr<ProbeScaledClock> videoClock_;
    std::shared_ptr<ProbeVideoFigures> peopleFigures_;
    std::shared_ptr<ProbeVideoFigures> presentationFigures_;
    // The calls layer's handlers: each stream at the probe's rate.
    std::shared_ptr<ProbeVideoRate> videoRate_;
    UniRef<MediumHandlerV> people_;        // under mutex_
    UniRef<MediumHandlerV> presentation_;  // under mutex_
    VideoReport lastPeople_;               // the handlers' answers at stopVideo, under mutex_
    VideoReport lastPresentation_;
    std::mutex printMutex_;
    std::condition_variable printWake_;
    bool printing_ = false;  // under printMutex_
    bool printed_ = false;   // under printMutex_: the printer was started
    std::thread printer_;
};

// The bursts of the test tone in what a loudspeaker played: runs of 10 ms
// blocks where the tone stands 10 dB above the rest at a tenth of full scale
// or more, a second apart at least; their starts in seconds.
std::vector<double> testToneBursts(const std::vector<int16_t>& played, int rate);

}  // namespace callprobe
