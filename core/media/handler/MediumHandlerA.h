#pragma once

#include <cstdint>
#include <mutex>

#include "audio/dsp/AudioDSPListener.h"
#include "base/object/UniRef.h"
#include "media/handler/MediumHandler.h"

class AudioDSP;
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
// Threads: packets and the input capability arrive on the RTP receive thread
// (with the medium's mutex held), which alone touches the decoders and the
// receive state; the capturer is made and released under capturerMutex_, and
// each push into it holds rendererMutex_, so that a state change on the call
// thread cannot release the capturer under a push.
class MediumHandlerA : public MediumHandler, public AudioDSPListener {
public:
    static constexpr const char* kLoggerName = "MediumHandlerA";
    static constexpr int kBlockSamples = 9600;
    static constexpr int kMaxSequenceJump = 200;
    static constexpr int kMaxConcealDelta = 6;
    static constexpr uint32_t kMaxConcealMs = 80;
    static constexpr int kDspSampleRate = 32000;

    // lines: the media manager's wiring (not counted; it outlives the
    // handler). rfc2833: the call's telephone-event handler (counted), or null.
    MediumHandlerA(TlcMedium* medium, MediumHandlerOwner* owner, MediumAudioLines* lines,
                   RFC2833Handler* rfc2833, const char* loggerName = kLoggerName,
                   MillisecondClock* clock = nullptr);

    // ---- the medium's reports --------------------------------------------------------
    void onStateChanged(int state) override;
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onInputCapabilityChanged(const Capability* capability) override;

    PacketQRVWriterV3* getInputRecorder() override;
    PacketQRVWriterV3* getOutputRecorder() override;
    int getCapabilityClassCount() const override { return 8; }
    int getCapabilityClass(int index) const override;

    // ---- the spectrum tap (created disabled; nothing here enables it) -----------------
    int onDspBlock(AudioDSP* dsp, const int16_t* samples, int sampleCount, const int32_t* spectrum,
                   int spectrumCount) override;
    // Not counted: the overlay outlives its attachment.
    void setDspOverlay(MediumAudioDspOverlay* overlay);
    AudioDSP* getDsp() const { return dsp_.get(); }

    // ---- the engine line --------------------------------------------------------------
    bool createLineCapturer(int sampleRate);
    void releaseLineCapturer();
    // The capturer feeding the engine line, with a reference, or null.
    CapturerEngineAudioLine* getLineCapturer();

    // G.722.1 Annex C byte order of the received stream: what the decoder has
    // detected, else the far end's product's.
    void chooseDecoderByteOrder();
    bool isG7221CSwapped() const;
    bool isG7221Swapped() const;
    int getG7221CBitrate() const;
    int getG7221Bitrate() const;

    // ---- receive counters (RTP receive thread; read them when it is quiet) -------------
    int getInputCodec() const { return inputCodec_; }
    MediumAudioRxReport getLastRxReport() const { return lastRx_; }
    int getUndecodableCount() const { return undecodableCount_; }
    int getDroppedCount() const { return droppedCount_; }
    int getNoDecoderCount() const { return noDecoderCount_; }
    int getOversizeCount() const { return oversizeCount_; }
    int getRfc2833ErrorCount() const { return rfc2833Errors_; }

protected:
    ~MediumHandlerA() override;

private:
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
    void noteOversize(int payloadBytes, int decodedBytes);
    void noteNoDecoder(int codec);

    MediumAudioLines* lines_;
    UniRef<RFC2833Handler> rfc2833_;

    std::recursive_mutex capturerMutex_;  // creation and release of capturer_
    std::recursive_mutex rendererMutex_;  // each push into capturer_
    UniRef<CapturerEngineAudioLine> capturer_;
    int capturerRate_ = 0;  // capturerMutex_

    UniRef<AudioDSP> dsp_;
    MediumAudioDspOverlay* dspOverlay_ = nullptr;

    // The receive state (RTP receive thread).
    int rxLastSeq_ = -1;
    int64_t rxLastSsrc_ = -1;
    int rxLastPayloadType_ = -1;
    uint32_t rxLastTimestamp_ = 0;
    int rxClockRate_ = 8000;
    int rxFramesPerSecond_ = 0;
    int inputCodec_ = 0;
    int undecodableCount_ = 0;
    int droppedCount_ = 0;
    int noDecoderCount_ = 0;
    int oversizeCount_ = 0;
    int rfc2833Errors_ = 0;
    MediumAudioRxReport lastRx_;

    UniRef<DecoderG7221C> decG7221C_;
    UniRef<DecoderG711A> decG711A_;
    UniRef<DecoderG711U> decG711U_;
    UniRef<DecoderG722> decG722_;
    UniRef<DecoderG7221> decG7221_;
    UniRef<DecoderOpus> decOpus_;

    int16_t block_[kBlockSamples] = {};
};
