#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/dsp/AudioDSPListener.h"
#include "base/container/FifoBufferMT.h"
#include "base/container/FifoPacketsQ.h"
#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "media/handler/MediumAudioOnset.h"
#include "media/handler/MediumAudioPacer.h"
#include "media/handler/MediumAudioReorder.h"
#include "media/handler/MediumAudioTransit.h"
#include "media/handler/MediumHandler.h"

class AudioDSP;
class AudioProducerDTMF;
class EncoderG711A;
class EncoderG711U;
class EncoderG722;
class EncoderG7221;
class EncoderG7221C;
class EncoderOpus;
class MediumHandlerARenderer;
class UniThread;
class UniTimer;
class UniWav;
class CapturerEngineAudioLine;
class DecoderAudio;
class DecoderG711A;
class DecoderG711U;
class DecoderG722;
class DecoderG7221;
class DecoderG7221C;
class DecoderOpus;
class MediumAudioDspOverlay;
class MediumAudioLines;
class RFC2833Handler;

// What the receive path made of the last RTP packet, for the call's
// diagnostics and the tests.
struct MediumAudioRxReport {
    int sequence = -1;
    int delta = 0;             // sequence step from the packet before (1 for the first)
    bool newStream = false;    // first packet, or a new SSRC
    bool streamReset = false;  // marker, new stream, a jump above 200 or a payload-type switch
    bool concealAllowed = false;
    uint32_t gapMs = 0;        // the lost packets' time (delta 2 to 6 only)
    int concealFrames = 0;     // frames the gap asked to conceal
    int concealedSamples = 0;  // what the decoder concealed of them
    int samples = 0;           // samples pushed into the engine line
    int outputRate = 0;        // their rate
};

// The audio medium of one call: received RTP is decoded into the call's
// engine line (call line n is engine line n + 1) through a line capturer
// made for the decoder's rate, with the lost packets of small gaps concealed
// by the decoders that can; telephone events go to the call's RFC 2833
// handler; the G.722.1 Annex C byte order starts from the far end's product
// and follows what the decoders detect.
//
// Codecs: G.711 A-law and mu-law, G.722, G.722.1 (24 and 32 kbit/s), G.722.1
// Annex C and Opus are decoded. G.723.1, G.728, G.729 and AMR keep their rows
// in the preference classes, but this client has no codec for them: their
// packets are dropped and counted (logged the first time and every 100th).
//
// Every payload is decoded into one block of 9600 samples (200 ms at 48 kHz);
// what a payload holds beyond it is dropped, counted and logged, never written
// past the block.
//
// Sending: the engine line's renderer (MediumHandlerARenderer) pulls 10 ms of
// the mix for the far end on its own thread; the block becomes an in-band
// DTMF tone, the test tone or the hold sound where those play, passes the AV
// sync test, and is encoded frame by frame into a queue; the send thread
// ("MediumHandlerA") paces packets of the negotiated frames per packet onto
// the medium, replacing audio packets by telephone-event packets while the
// call's RFC 2833 handler sends an event. G.711 and G.722 packets carry at
// most 20 ms; Opus always one 20 ms frame. A far end that allows less than
// one frame per packet gets nothing (one warning per call). Packets leave
// while the owner's call is connected and until stopSending; the moment the
// first block of sound went to the encoder is kept (a tone's onset as sent).
//
// Threads: packets and the input capability arrive on the RTP receive thread
// (with the medium's mutex held); it and the ordering stage's release timer
// (the timers' thread) touch the decoders and the receive state, one at a
// time under rxMutex_; the capturer is made and released under capturerMutex_, and
// each push into it holds rendererMutex_, so that a state change on the call
// thread cannot release the capturer under a push.
class MediumHandlerA : public MediumHandler, public AudioDSPListener, public Runnable {
public:
    static constexpr const char* kLoggerName = "MediumHandlerA";
    static constexpr int kBlockSamples = 9600;
    static constexpr int kMaxSequenceJump = 200;
    static constexpr int kMaxConcealDelta = 6;
    static constexpr uint32_t kMaxConcealMs = 80;
    // Of an Opus gap, the frames rebuilt: the last, from the next packet's
    // redundancy (decodeOpus says why no more).
    static constexpr int kMaxOpusRebuiltFrames = 1;
    // The ordering stage gives its gaps up once the line holds less than
    // this: one packet's worth, so the concealed gap arrives before the
    // silence would.
    static constexpr int kPlayoutMarginMs = 20;
    // While the line decides, the release timer gives the gaps up once the
    // line has played what it holds and this long more (one read of the
    // engine's): the silence ends there, not at the next arrival, however
    // long the network holds the stream back. It does not come sooner: a
    // line that ran dry rebuilds its depth as it plays again (stretching),
    // which is how it learns a longer delay, and the missing packet has had
    // every chance to come first.
    static constexpr int kReleaseAfterDryMs = 10;
    static constexpr int kDspSampleRate = 32000;
    static constexpr int kPcmFifoBytes = 8000;
    static constexpr int kFrameQueuePackets = 300;
    static constexpr int kFrameQueueBytes = 24000;
    static constexpr int kFrameBufferBytes = 16384;
    // The Opus encoder may write up to its packet maximum (23040 bytes).
    static constexpr int kEncodedBufferBytes = 23040;
    static constexpr int kSendBufferBytes = 4096;
    static constexpr const char* kHoldSound = "wav/onhold.wav";

    // lines: the media manager's wiring (not counted; it outlives the
    // handler). rfc2833: the call's telephone-event handler (counted), or null.
    MediumHandlerA(TlcMedium* medium, MediumHandlerOwner* owner, MediumAudioLines* lines,
                   RFC2833Handler* rfc2833, const char* loggerName = kLoggerName,
                   MillisecondClock* clock = nullptr);

    // ---- the medium's reports --------------------------------------------------------
    void onStateChanged(int state) override;
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onInputCapabilityChanged(const Capability* capability) override;
    void onOutputCapSetChanged(const CapSet* set) override;
    void onOutputCapabilityChanged(const Capability* capability) override;
    // Only the codecs this client can encode.
    bool acceptsOutputCapability(const Capability* capability,
                                 bool requireEncryption) const override;

    PacketQRVWriterV3* getInputRecorder() override;
    PacketQRVWriterV3* getOutputRecorder() override;
    int getCapabilityClassCount() const override { return 8; }
    int getCapabilityClass(int index) const override;

    // ---- the spectrum tap (created disabled) ---------------------------------------------
    int onDspBlock(AudioDSP* dsp, const int16_t* samples, int sampleCount, const int32_t* spectrum,
                   int spectrumCount) override;
    // The tap runs while an overlay is set: the handler listens to its
    // analyser and hands each analysed block on; null stops it. Any thread
    // (the receive path's lock). Not counted: the overlay outlives its
    // attachment.
    void setDspOverlay(MediumAudioDspOverlay* overlay);
    AudioDSP* getDsp() const { return dsp_.get(); }

    // ---- the engine line --------------------------------------------------------------
    bool createLineCapturer(int sampleRate);
    void releaseLineCapturer();
    // The capturer feeding the engine line, shared, or null.
    UniRef<CapturerEngineAudioLine> getLineCapturer();

    // G.722.1 Annex C byte order of the received stream: what the decoder has
    // detected, else the far end's product's.
    void chooseDecoderByteOrder();
    bool isG7221CSwapped() const;
    bool isG7221Swapped() const;
    int getG7221CBitrate() const;
    int getG7221Bitrate() const;

    // ---- the send path -------------------------------------------------------------------
    // The encoder, frame size, frames per packet, payload type and line
    // renderer of the output capability (null: nothing is sent).
    bool setupEncoder(const Capability* capability);
    // A 10 ms block of the mix for the far end (the renderer's thread).
    void onRenderedAudio(int16_t* pcm, int bytes);
    // The send thread.
    void run() override;
    // In-band DTMF tones: the characters accepted.
    int sendInBandDtmf(const char* digits);
    void setAudioTestMode(bool on);
    bool isAudioTestMode() const { return audioTestMode_.load(); }
    UniStr getDescription() const override;

    int getOutputCodec() const { return outputCodec_.load(); }
    // The codec's rate (Opus: the ceiling of its variable rate).
    int getEncoderBitrate() const override { return encoderBitrate_.load(); }
    int getFramesPerPacket() const { return framesPerPacket_.load(); }
    int getSamplesPerFrame() const { return samplesPerFrameOut_.load(); }
    int getSendSampleRate() const { return sampleRate_.load(); }
    int getRtpClockRate() const { return rtpClockRate_.load(); }
    int getPayloadType() const { return payloadType_.load(); }
    int getRfc2833PayloadType() const { return rfc2833PayloadType_.load(); }
    int getPacketsSent() const { return packetsSent_.load(); }
    // From now on no packet leaves (nor a telephone event), as though the
    // call had ended, while the call stays connected: what this side sent
    // stays put while the far end counts it, at the end of a measured call.
    // It does not start again.
    void stopSending() { sendingStopped_.store(true); }
    bool isSendingStopped() const { return sendingStopped_.load(); }
    // When the first block of sound (MediumAudioOnset) went to the encoder,
    // in microseconds of the steady clock, or -1: a tone's onset as sent.
    int64_t getSendOnsetUs() const { return sendOnset_.atUs(); }
    int getResyncCount() const { return resyncCount_.load(); }
    bool hasHoldSound();
    // The renderer of the engine line, shared, or null.
    UniRef<MediumHandlerARenderer> getLineRenderer();
    void releaseLineRenderer();

    // ---- receive counters (RTP receive thread; read them when it is quiet) -------------
    int getInputCodec() const { return arrivalCodec_.type; }
    MediumAudioRxReport getLastRxReport() const { return lastRx_; }
    int getUndecodableCount() const { return undecodableCount_; }
    int getDroppedCount() const { return droppedCount_; }
    int getNoDecoderCount() const { return noDecoderCount_; }
    int getOversizeCount() const { return oversizeCount_; }
    int getRfc2833ErrorCount() const { return rfc2833Errors_; }
    // Telephone-event packets the call's RFC 2833 handler took (an event's
    // repeats too) as they left the ordering stage, over the call; any
    // thread.
    int getTelephoneEventPacketCount() const { return eventPackets_.load(); }
    // The ordering stage in front of the decoders (arrival order from the
    // session): packets dropped as too late or twice, packets put back in
    // place, numbers given up as lost, and its current wait.
    int getReorderLateCount() const { return reorder_.lateCount(); }
    int getReorderedCount() const { return reorder_.reorderedCount(); }
    int getReorderGivenUpCount() const { return reorder_.givenUpCount(); }
    int getReorderWaitMs() const { return reorder_.waitMs(); }
    // The ordering stage's timer (on the timers' thread, or a test's): while
    // the line says how long it plays on, once it has played what it holds
    // (kReleaseAfterDryMs by the handler's clock), the gap is given up and
    // the packets held behind it go to the line now, not when the next
    // packet arrives (which under jitter may come 100 ms later): the line's
    // silence ends there. Schedules itself again while packets stay held. A
    // line that says nothing (the adaptive buffer, which conceals and
    // stretches by itself) leaves the gaps to the stage's wait at each
    // arrival.
    void releaseHeldAudio();
    // Packets decoded into the engine line, packets that gave no audio, and
    // the frames the decoders concealed (or rebuilt) in gaps, over the call.
    int getDecodedPacketCount() const { return decodedPackets_.load(); }
    int getUndecodedPacketCount() const { return undecodedPackets_.load(); }
    int getConcealedFrameCount() const { return concealedFrames_.load(); }

protected:
    ~MediumHandlerA() override;

private:
    // A packet in sequence order, out of the ordering stage.
    void onOrderedPacket(PacketRtp& packet, uint32_t arrivalMs);
    // The engine line holds no more than marginMs to play (negative: it has
    // played dry for that long).
    bool playoutRunsDry(int marginMs);
    // Milliseconds from nowMs until the line has played dry with packets
    // held (kReleaseAfterDryMs); -1 while none are held or the line says
    // nothing (rxMutex_).
    int heldDueInMs(uint32_t nowMs);
    // Sets the release timer to fire in ms (never under rxMutex_: a firing
    // in progress takes it).
    void scheduleRelease(int ms);
    // Stream detection and the gap to conceal; then the decode and the push.
    void decodeRtpPacket(PacketRtp& packet, uint32_t arrivalMs);
    // Decodes concealed frames, then the payload, into block_: the samples,
    // and the decoder used and its rate in the out-parameters (null, 0 for a
    // codec without a decoder).
    int decodeIntoBlock(PacketRtp& packet, int concealFrames, DecoderAudio** decoder,
                        int* outputRate, int* concealedSamples);
    int decodeFramed(DecoderAudio& decoder, const uint8_t* payload, int length, int concealFrames,
                     int* concealedSamples, bool g7221Frames, const char* codecName, int sequence);
    int decodeOpus(const uint8_t* payload, int length, int concealFrames, int* concealedSamples);
    // The Opus decoder, made at the first need (RTP receive thread).
    DecoderOpus& opusDecoder();
    void noteOversize(int payloadBytes, int decodedBytes);
    void noteNoDecoder(int codec);

    // The encoder state of the output capability (encoderMutex_).
    void configureEncoder(const Capability* capability);
    bool createLineRenderer(int sampleRate);
    void setFramesPerPacket(int remoteMax, int localMax);
    bool loadOnHoldSound(int sampleRate);
    void startSendThread();
    void stopSendThread();
    // The block replaced by the test tone or the hold sound where they play.
    void applyTestTone(int16_t* pcm, int samples);
    void applyHoldSound(int16_t* pcm, int samples);
    // Encodes what the PCM FIFO holds into the frame queue (encoderMutex_).
    void encodeQueuedFrames();
    int encodeFrame(const int16_t* pcm, uint8_t* out);
    // One packet of the queued frames, at its time.
    void sendNextPacket();

    MediumAudioLines* lines_;
    UniRef<RFC2833Handler> rfc2833_;

    std::recursive_mutex capturerMutex_;  // creation and release of capturer_
    std::recursive_mutex rendererMutex_;  // each push into capturer_
    UniRef<CapturerEngineAudioLine> capturer_;
    int capturerRate_ = 0;  // capturerMutex_

    UniRef<AudioDSP> dsp_;
    MediumAudioDspOverlay* dspOverlay_ = nullptr;  // rxMutex_

    // The receive state (RTP receive thread).
    int rxLastSeq_ = -1;
    int64_t rxLastSsrc_ = -1;
    int rxLastPayloadType_ = -1;
    uint32_t rxLastTimestamp_ = 0;
    // What a payload type's packets are decoded as: its input capability's
    // codec, RTP clock, frames a second and top rate. The capability is
    // applied as the stream switches type on arrival, but the ordering stage
    // may hand a packet on after a later one switched it again (an event
    // between audio packets, a second codec): each packet is classified and
    // decoded by its own type's, noted when it arrived.
    struct RxCodec {
        int type = 0;
        int clockRate = 8000;
        int framesPerSecond = 0;
        int maxBitRate = -1;
    };
    static constexpr int kPayloadTypes = 128;  // RTP's 7 bits
    // Applies the codec noted for the packet's type to the decode state.
    void useCodecOf(const PacketRtp& packet);
    RxCodec arrivalCodec_;  // as the last capability applied set it
    std::array<RxCodec, kPayloadTypes> codecOfPayloadType_{};
    RxCodec rxCodec_;  // of the packet handed on now
    int rxCodecPayloadType_ = -1;
    int undecodableCount_ = 0;
    int droppedCount_ = 0;
    int noDecoderCount_ = 0;
    int oversizeCount_ = 0;
    int rfc2833Errors_ = 0;
    std::atomic<int> eventPackets_{0};
    MediumAudioRxReport lastRx_;
    MediumAudioReorder reorder_;
    // Every arrival's transit, for the depth the line should hold; and the
    // time the packets handed on now are delivered at (the arrival's, or
    // the release timer's).
    MediumAudioTransit transit_;
    uint32_t deliveryMs_ = 0;
    // The receive state and the ordering stage are touched by the RTP
    // receive thread and by the release timer's firing: one at a time (the
    // receive thread takes it again for the input capability).
    std::recursive_mutex rxMutex_;
    class ReleaseListener;
    std::unique_ptr<ReleaseListener> releaseListener_;
    std::unique_ptr<UniTimer> releaseTimer_;
    // What the engine line's buffers held when the last block went in, and
    // when (the handler's clock): while the ordering stage waits for a gap,
    // the line plays what it holds; once that runs out it would play silence
    // with the packets behind the gap held here.
    int playoutAheadMs_ = -1;
    uint32_t playoutAtMs_ = 0;
    std::atomic<int> decodedPackets_{0};
    std::atomic<int> undecodedPackets_{0};
    std::atomic<int> concealedFrames_{0};

    UniRef<DecoderG7221C> decG7221C_;
    UniRef<DecoderG711A> decG711A_;
    UniRef<DecoderG711U> decG711U_;
    UniRef<DecoderG722> decG722_;
    UniRef<DecoderG7221> decG7221_;
    // Made by the receive thread, the only one that touches it, at the first
    // Opus packet: its state (48 kHz, two channels) is the largest of the
    // decoders', and most calls never receive Opus, so the call's answer does
    // not wait for it.
    UniRef<DecoderOpus> decOpus_;
    // The byte order each G.722.1 decoder has learnt (-1 nothing yet, 0
    // standard, 1 swapped), as the receive thread left it after each packet:
    // the encoders on the renderer and call threads follow this, never the
    // decoder's own state, which the receive thread changes while it tries
    // the other order on a frame.
    std::atomic<int> g7221OrderLearnt_{-1};
    std::atomic<int> g7221cOrderLearnt_{-1};

    int16_t block_[kBlockSamples] = {};

    // ---- the send side ----
    UniRef<MediumHandlerARenderer> renderer_;  // rendererMutex_
    std::recursive_mutex encoderMutex_;        // encoders, the queues' refills, each packet sent
    std::atomic<int> rtpClockRate_{8000};
    std::atomic<int> sampleRate_{8000};
    std::atomic<int> frameDurationUs_{20000};
    std::atomic<int> samplesPerFrameOut_{160};
    std::atomic<int> framesPerPacket_{1};
    std::atomic<int> outputCodec_{0};
    std::atomic<int> encoderBitrate_{-1};
    std::atomic<bool> capabilityKnown_{false};
    std::atomic<bool> sendingStopped_{false};
    MediumAudioOnset sendOnset_;  // noted on the renderer's thread
    std::atomic<int> payloadType_{-1};
    std::atomic<int> rfc2833PayloadType_{-1};
    bool warnedNoFrames_ = false;  // encoderMutex_

    UniRef<EncoderG711A> encG711A_;
    UniRef<EncoderG711U> encG711U_;
    UniRef<EncoderG722> encG722_;
    UniRef<EncoderG7221> encG7221_;
    UniRef<EncoderG7221C> encG7221C_;
    UniRef<EncoderOpus> encOpus_;

    UniRef<AudioProducerDTMF> dtmf_;
    std::atomic<bool> audioTestMode_{false};
    std::atomic<bool> testToneStarted_{false};
    int64_t testTonePos_ = 0;  // renderer thread
    std::mutex holdMutex_;     // onHoldSound_ against its reload
    UniRef<UniWav> onHoldSound_;
    int onHoldPos_ = 0;           // renderer thread
    bool onHoldPlaying_ = false;  // renderer thread

    FifoBufferMT pcmFifo_{kPcmFifoBytes};
    FifoPacketsQ frameQueue_{kFrameQueuePackets, kFrameQueueBytes, true};
    uint8_t frameBuffer_[kFrameBufferBytes] = {};
    uint8_t encodedBuffer_[kEncodedBufferBytes] = {};

    std::unique_ptr<UniThread> sendThread_;
    std::mutex sendThreadMutex_;
    // The send thread's schedule (its own).
    bool markerPending_ = true;
    MediumAudioPacer pacer_;
    int32_t timestampOffset_ = 0;
    std::atomic<int> packetsSent_{0};
    std::atomic<int> resyncCount_{0};
    uint8_t sendBuffer_[kSendBufferBytes] = {};
};
