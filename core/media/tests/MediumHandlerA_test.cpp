/*
 * Runs the audio handler in both directions through hand-built rigs and checks what comes out at
 * either end. On the receive side a test builds an RTP packet byte by byte and hands it to the
 * medium; the handler decodes it and feeds a capturer on the engine line, where RecordingLines
 * collects the samples and the handler's report and counters are read back. On the send side the
 * rig's tone takes the place of the engine's mix, the handler encodes it, and a far end on
 * loopback reads the datagrams. The ordering tests add a session that hands packets on in arrival
 * order, under a clock the test moves by hand. Each rig attaches the handler before the medium
 * turns VALID, and sets the medium IDLE before letting the handler go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/dsp/AudioDSP.h"
#include "audio/dsp/AudioDSPListener.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/mediacontrol/RFC2833Payload.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioG7221.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/CodecG722.h"
#include "codec/audio/CodecOpus.h"
#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/CodecG7221C.h"
#include "codec/jitter/AudioJitterAbstract.h"
#include "codec/wav/UniWav.h"
#include "devicemodel/DeviceListeners.h"
#include "log/config/UniConfig.h"
#include "media/handler/MediumAudioDspOverlay.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumAudioOnset.h"
#include "media/handler/MediumAudioPacer.h"
#include "media/handler/MediumAudioReorder.h"
#include "media/handler/MediumCodecTag.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerARenderer.h"
#include "media/handler/MediumOpusSettings.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "support/HandlerFakes.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::MediumRig;
using handler_fakes::setOf;
using Bytes = std::vector<uint8_t>;

// Numbers below 96 are the fixed RTP assignments of their codecs, those from 96 on are dynamic and
// mean only what a call agrees on. AudioRig's input capability set binds each of them to its
// codec, so a new number here needs a capability there too.
constexpr int kPtPcmu = 0;
constexpr int kPtPcma = 8;
constexpr int kPtG722 = 9;
constexpr int kPtG7231 = 4;
constexpr int kPtG728 = 15;
constexpr int kPtG729 = 18;
constexpr int kPtAmr = 97;
constexpr int kPtOpus = 98;
constexpr int kPtG7221 = 99;
constexpr int kPtG7221C = 100;
constexpr int kPtEvents = 101;

// What reaches the engine line: the capturers installed per call line, and
// every sample their listeners were handed.
class RecordingLines : public MediumAudioLines {
public:
    // Keeps every block in the order fed, so a test can compare sample counts as well as sound.
    // The lock is needed because feeds need not come from the test's thread: the release timer
    // hands packets on by itself while the test polls.
    class Collector : public ListenerCapturer {
    public:
        void onCaptured(Capturer*, void* data, int byteCount) override {
            std::lock_guard<std::mutex> guard(mutex);
            const auto* samples = static_cast<const int16_t*>(data);
            // byteCount is in bytes and the samples are 16 bits wide: a mu-law packet of 160 bytes
            // decodes to 160 samples, arrives as 320 bytes and adds 160 entries.
            received.insert(received.end(), samples, samples + byteCount / 2);
        }
        std::mutex mutex;
        std::vector<int16_t> received;
    };

    // Plays the engine's mix for the far end: a tone at the renderer's rate.
    class ToneMix : public ListenerRenderer {
    public:
        // Overwrites the whole block with the next stretch of the tone. The rate is taken from the
        // renderer at each call, so the same mix serves whichever codec the handler was set up
        // for.
        bool onRenderedSamples(Renderer* renderer, void* samples, int byteLength, int) override {
            const int rate = static_cast<RendererAudio*>(renderer)->getAudioFormat().sampleRate;
            auto* pcm = static_cast<int16_t*>(samples);
            for (int i = 0; i < byteLength / 2; ++i, ++position) {
                // position runs on across blocks, so the phase never jumps where one block meets
                // the next; the stalled-thread test relies on that to recognise a lost frame. At
                // 8000 samples a second and 1000 Hz a cycle is 8 samples, and position 2 gives the
                // peak of 8000. With hz at 0 every sample is 0, which is how tests ask for a
                // silent mix.
                pcm[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(position) / rate));
            }
            return true;
        }
        // Read by the rendering side without a lock, so the tests that change it do so before they
        // hand the handler its output capability.
        double hz = 1000;
        int64_t position = 0;
    };

    bool setLineRenderer(int line, RendererAudio* renderer) override {
        std::lock_guard<std::mutex> guard(rendererMutex);
        lastLine = line;
        // A null renderer is the handler leaving the line. It empties renderer_ but leaves the
        // install count and the last rate and name as they were, so a test can still read them
        // afterwards.
        if (renderer) {
            ++rendererInstalls;
            renderer->addListener(mix.get());
            lastRendererRate = renderer->getAudioFormat().sampleRate;
            lastRendererName = renderer->getDeviceName().c_str();
        }
        renderer_ = UniRef<RendererAudio>(renderer);
        return true;
    }
    bool hasRenderer() {
        std::lock_guard<std::mutex> guard(rendererMutex);
        return static_cast<bool>(renderer_);
    }
    // Only the codec class is kept; the line number is ignored, as the rigs use a single line.
    bool setLineEncoder(int, int codecClass) override {
        lastEncoderClass = codecClass;
        return true;
    }
    UniWav* loadSound(const UniStr& name, ArcHandler*) override {
        soundsAsked.push_back(name.c_str());
        // The caller gets a raw pointer with a reference of its own to release, while holdSound
        // keeps the one it has. Without the extra reference the handler's release would free the
        // sound under this member. A test that sets no sound hands out null.
        if (holdSound) holdSound->addRef();
        return holdSound.get();
    }

    // Counts only real installs: a null capturer takes the line's capturer away without touching
    // installs, lastName or lastRate. So an install count of 1 after many packets proves that the
    // handler kept one capturer for the whole stream.
    bool setLineCapturer(int line, CapturerAudio* capturer) override {
        lastLine = line;
        if (capturer) {
            ++installs;
            capturer->addListener(collector.get());
            lastName = capturer->getDeviceName().c_str();
            lastRate = capturer->getAudioFormat().sampleRate;
        }
        current = UniRef<CapturerAudio>(capturer);
        return true;
    }
    std::vector<int16_t> samples() {
        // Returns a copy made under the collector's lock, so a test works on a fixed snapshot even
        // if another feed comes in meanwhile.
        std::lock_guard<std::mutex> guard(collector->mutex);
        return collector->received;
    }

    UniRef<Collector> collector = UniRef<Collector>::adopt(new Collector());
    UniRef<CapturerAudio> current;
    UniRef<ToneMix> mix = UniRef<ToneMix>::adopt(new ToneMix());
    std::mutex rendererMutex;
    UniRef<RendererAudio> renderer_;
    int rendererInstalls = 0;
    int lastRendererRate = 0;
    std::string lastRendererName;
    // -1 until the handler has named an encoder for the line.
    std::atomic<int> lastEncoderClass{-1};
    std::vector<std::string> soundsAsked;
    UniRef<UniWav> holdSound;
    int installs = 0;
    int lastLine = -1;
    int lastRate = 0;
    std::string lastName;
};

// Joins all reported keys into one string, so a key reported twice shows up as a doubled character
// and a wrong order shows as well.
class DigitListener : public RFC2833Listener {
public:
    void onUserInput(const char* text, int) override {
        std::lock_guard<std::mutex> guard(mutex);
        digits += text;
    }
    std::string taken() {
        std::lock_guard<std::mutex> guard(mutex);
        return digits;
    }
    std::mutex mutex;
    std::string digits;
};

// The cast is unchecked: it relies on capabilityOf building a CapabilityAudioG7221 for this type.
// The rate decides how long a frame is: 32000 bit/s over 20 ms is 640 bits, or 80 bytes.
UniRef<Capability> g7221Capability(int payloadType, int bps) {
    UniRef<Capability> capability = capabilityOf(Capability::TYPE_G7221, payloadType);
    static_cast<CapabilityAudioG7221*>(capability.get())->setMaxBitRateBps(bps);
    return capability;
}

// modes is a bit mask of the Annex C rates the far end supports; 0 stands for a capability that
// names none, which the send test uses as an edge case.
UniRef<Capability> g7221cCapability(int payloadType, int modes) {
    UniRef<Capability> capability = capabilityOf(Capability::TYPE_G7221C, payloadType);
    static_cast<CapabilityAudioG7221C*>(capability.get())->setSupportedExtendedModes(modes);
    return capability;
}

// An audio medium receiving every codec's payload type, with the audio
// handler on call line 2 (engine line 3).
struct AudioRig {
    // Without an endpoint the rig is for receiving alone: packets are handed straight to the
    // medium. The clock, when given, goes to the handler and must outlive the rig, as only its
    // pointer is passed on.
    explicit AudioRig(const char* product = "", const char* version = "",
                      RtpEndpoint* endpoint = nullptr, MillisecondClock* clock = nullptr)
        : rig(TlcMedium::AUDIO, endpoint) {
        // The far end's identity is filled in before the handler is created, because the byte
        // order of the Annex C decoder is chosen from it while the rig is being built.
        rig.owner.remoteProduct = product;
        rig.owner.remoteVersion = version;
        rig.medium->setInputCapSet(
            setOf({capabilityOf(Capability::TYPE_G711U, kPtPcmu),
                   capabilityOf(Capability::TYPE_G711A, kPtPcma),
                   capabilityOf(Capability::TYPE_G722, kPtG722),
                   capabilityOf(Capability::TYPE_G7231, kPtG7231),
                   capabilityOf(Capability::TYPE_G728, kPtG728),
                   capabilityOf(Capability::TYPE_G729, kPtG729),
                   capabilityOf(Capability::TYPE_AMR, kPtAmr),
                   capabilityOf(Capability::TYPE_OPUS, kPtOpus), g7221Capability(kPtG7221, 32000),
                   g7221cCapability(kPtG7221C, CapabilityAudioG7221C::MODE_24K),
                   capabilityOf(Capability::TYPE_UI_RFC2833, kPtEvents)})
                .get());
        rfc2833 = UniRef<RFC2833Handler>::adopt(new RFC2833Handler(&digits));
        handler = UniRef<MediumHandlerA>::adopt(
            new MediumHandlerA(rig.medium.get(), &rig.owner, &lines, rfc2833.get(),
                               MediumHandlerA::kLoggerName, clock));
        // The handler has to be attached before the medium changes direction and state, so that it
        // sees both changes; the capability set is already in place by then.
        handler->attach();
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.medium->setState(TlcMedium::VALID);
    }
    ~AudioRig() {
        // Going idle first lets the handler take its capturer and renderer off the lines while the
        // medium, the lines and the event handler it was given pointers to still exist. The
        // handler is then released ahead of all other members.
        rig.medium->setState(TlcMedium::IDLE);
        handler = UniRef<MediumHandlerA>();
    }

    // For tests in which arrival time plays no part: no session, and a fixed receive time of 5000,
    // which the tone test later finds again in the header kept by the line capturer.
    void deliver(int payloadType, uint16_t sequence, uint32_t timestamp, const Bytes& payload,
                 uint32_t ssrc = 0x1234, bool marker = false) {
        arrive(nullptr, 5000, payloadType, sequence, timestamp, payload, ssrc, marker);
    }
    // As a session hands the packet on (null: in sequence order).
    void arrive(RtpSession* session, uint32_t arrivalMs, int payloadType, uint16_t sequence,
                uint32_t timestamp, const Bytes& payload, uint32_t ssrc = 0x1234,
                bool marker = false) {
        // A plain RTP header of 12 bytes: version 2 with no padding, extension or contributing
        // sources (0x80), then marker and payload type, and the sequence number, timestamp and
        // SSRC with the highest byte first. SSRC 0x1234 is written as 00 00 12 34.
        Bytes bytes(12 + payload.size());
        bytes[0] = 0x80;
        // The marker is the top bit of the second byte and the payload type the seven below it:
        // PCMA with the marker set is 0x88.
        bytes[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType);
        bytes[2] = static_cast<uint8_t>(sequence >> 8);
        bytes[3] = static_cast<uint8_t>(sequence);
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
            bytes[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        }
        // An empty payload is skipped because bytes then holds just the header, and element 12
        // would lie past its end.
        if (!payload.empty()) std::memcpy(&bytes[12], payload.data(), payload.size());
        PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
        // A failed ASSERT leaves this method only, not the test calling it, so the test goes on
        // and its own checks fail too. The packet must be decoded before the medium gets it, since
        // its header fields are filled in here.
        ASSERT_GE(packet.decode(), 0);
        rig.medium->onRtpPacket(session, packet, arrivalMs);
    }

    MediumRig rig;
    RecordingLines lines;
    DigitListener digits;
    UniRef<RFC2833Handler> rfc2833;
    UniRef<MediumHandlerA> handler;
};

// Encodes one frame with a new encoder, so each call with the same rate gives the same bytes. The
// buffer fits exactly the 80 bytes of 32000 bit/s; a higher rate would need more room.
Bytes g7221Frame(int bitrate) {
    UniRef<EncoderG7221> encoder = UniRef<EncoderG7221>::adopt(new EncoderG7221(bitrate, false));
    std::vector<int16_t> pcm(CodecG7221::kFrameSamples);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(6000 * std::sin(0.3 * double(i)));
    Bytes frame(80);
    frame.resize(size_t(encoder->encode(pcm.data(), frame.data())));
    return frame;
}

// Starts at phase 0 and is the same on every call, so the input can serve as the reference for the
// decoded signal. An amplitude above 32767 would not fit the 16-bit samples.
std::vector<int16_t> tone(int rate, double hz, int samples, double amplitude = 8000) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        pcm[size_t(i)] = int16_t(amplitude * std::sin(2 * M_PI * hz * i / rate));
    }
    return pcm;
}

// ---- stream detection ------------------------------------------------------------------

TEST(MediumHandlerAReceive, StreamDetectionFollowsMarkerSsrcJumpsAndPayloadTypes) {
    // Timestamps are not listed: the loop derives them as 160 per sequence number, so a jump in
    // sequence is also the matching jump in media time.
    struct Step {
        int payloadType;
        uint16_t sequence;
        uint32_t ssrc;
        bool marker;
    };
    // delta is the signed distance between sequence numbers in 16 bits: 65535 to 0 is 1, and 400
    // to 199 is -201. newStream and reset are separate results: a jump of more than 200 or another
    // payload type resets the decoding without counting as a new stream.
    struct Row {
        const char* name;
        std::vector<Step> steps;  // the report of the last one is checked
        int delta;
        bool newStream;
        bool reset;
        bool concealAllowed;
        const char* logged;  // a line of the last step, or ""
    };
    // The pair 200 and 201 pins the limit: 200 is still the same stream, with its gap merely too
    // wide to conceal, while 201 resets. A new SSRC keeps a delta of 1 and still starts over, so
    // sequence numbers that happen to fit do not join two streams. The marker alone resets but
    // leaves concealment allowed.
    const Row rows[] = {
        {"first packet",
         {{kPtPcmu, 7, 1, false}},
         1,
         true,
         true,
         false,
         "New audio stream detected in #7."},
        {"next packet",
         {{kPtPcmu, 7, 1, false}, {kPtPcmu, 8, 1, false}},
         1,
         false,
         false,
         true,
         ""},
        {"wrap to 0",
         {{kPtPcmu, 65535, 1, false}, {kPtPcmu, 0, 1, false}},
         1,
         false,
         false,
         true,
         ""},
        {"jump of 201",
         {{kPtPcmu, 100, 1, false}, {kPtPcmu, 301, 1, false}},
         201,
         false,
         true,
         false,
         "RTP gap (100..301)=201 is too big (max_abs=200). Assuming new audio stream."},
        {"jump of 200",
         {{kPtPcmu, 100, 1, false}, {kPtPcmu, 300, 1, false}},
         200,
         false,
         false,
         true,
         "Not performing packet conceal due to delta (200 packets (1-6] ) and concealFrames true."},
        {"backwards 201",
         {{kPtPcmu, 400, 1, false}, {kPtPcmu, 199, 1, false}},
         -201,
         false,
         true,
         false,
         "is too big"},
        {"new SSRC",
         {{kPtPcmu, 7, 1, false}, {kPtPcmu, 8, 2, false}},
         1,
         true,
         true,
         false,
         "New audio stream detected in #8."},
        {"marker alone",
         {{kPtPcmu, 7, 1, false}, {kPtPcmu, 8, 1, true}},
         1,
         false,
         true,
         true,
         "Audio stream marker is set in #8."},
        {"payload type switch",
         {{kPtPcmu, 7, 1, false}, {kPtPcma, 8, 1, false}},
         1,
         false,
         true,
         false,
         "RTP switched payload type from 0 to 8 in #8."},
    };
    for (const Row& row : rows) {
        AudioRig audio;
        // Created after the rig, so that lines logged while the handler was being set up are not
        // counted, and anew for each row, so that no row sees another's lines.
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
        // 0xFF is mu-law for a zero sample; the stream tests need packets of the right length, not
        // sound.
        const Bytes payload(160, 0xFF);
        for (const Step& step : row.steps) {
            audio.deliver(step.payloadType, step.sequence, 160u * step.sequence, payload, step.ssrc,
                          step.marker);
        }
        const MediumAudioRxReport report = audio.handler->getLastRxReport();
        EXPECT_EQ(row.delta, report.delta) << row.name;
        EXPECT_EQ(row.newStream, report.newStream) << row.name;
        EXPECT_EQ(row.reset, report.streamReset) << row.name;
        EXPECT_EQ(row.concealAllowed, report.concealAllowed) << row.name;
        EXPECT_EQ(160, report.samples) << row.name;
        // The count covers all steps of the row, not just the last: the text must appear exactly
        // once over the whole stream.
        if (*row.logged) {
            EXPECT_EQ(1, log.count(row.logged)) << row.name;
        }
    }
}

TEST(MediumHandlerAReceive, NothingIsDecodedOrCountedWhileOnHold) {
    AudioRig audio;
    audio.rig.owner.onHold = true;
    audio.deliver(kPtPcmu, 1, 0, Bytes(160, 0xFF));
    // -1 shows that the held packet did not even enter the sequence tracking. Packet 2 is
    // therefore the first the handler knows of once the hold ends, and only its 160 samples reach
    // the line.
    EXPECT_EQ(-1, audio.handler->getLastRxReport().sequence);
    EXPECT_FALSE(audio.handler->isReceivingPackets());
    EXPECT_TRUE(audio.lines.samples().empty());
    audio.rig.owner.onHold = false;
    audio.deliver(kPtPcmu, 2, 160, Bytes(160, 0xFF));
    EXPECT_EQ(2, audio.handler->getLastRxReport().sequence);
    EXPECT_EQ(160u, audio.lines.samples().size());
}

// ---- concealment -----------------------------------------------------------------------------

TEST(MediumHandlerAReceive, SmallGapsAreConcealedUpToEightyMilliseconds) {
    const Bytes g7221 = g7221Frame(32000);
    ASSERT_EQ(80u, g7221.size());
    UniRef<EncoderOpus> encoder = UniRef<EncoderOpus>::adopt(new EncoderOpus(0, 64000, 48000));
    // Opus puts redundant data for the preceding frame into a packet only with in-band FEC on and
    // some loss expected. The Opus rows rely on both settings, as their one rebuilt frame comes
    // from that data.
    encoder->setInbandFEC(true);
    encoder->setPacketLossPerc(20);
    const std::vector<int16_t> pcm = tone(48000, 440, 960);
    Bytes opus(1500);
    opus.resize(size_t(encoder->encode(pcm.data(), opus.data(), 20)));
    ASSERT_FALSE(opus.empty());
    // concealFrames counts the codec's own frames, so its unit differs between rows: a G.722.1
    // frame is 20 ms, while G.711 and G.722 count in 1 ms, which is why 80 ms is 4 in one row and
    // 80 in another.
    struct Row {
        const char* name;
        int payloadType;
        Bytes payload;
        int delta;
        uint32_t timestampStep;  // from the packet before
        bool newSsrc;
        // Each row with a measured gap fits the timestamp step in milliseconds times (delta - 1) /
        // delta, the share of the packets that did not come. G.711 with delta 3 and step 1200: 150
        // ms at 8000 Hz, two thirds of it 100 ms. G.722.1 with delta 2 and step 640: 40 ms at
        // 16000 Hz, half of it 20 ms.
        uint32_t gapMs;
        int concealFrames;
        int concealedSamples;
    };
    // Two limits apply one after the other. A delta above 6 or a new SSRC leaves the gap
    // unmeasured at 0; within that range the gap is reported, but beyond 80 ms no frames are
    // concealed. Delta 6 with 100 ms therefore reports its gap and conceals nothing.
    const Row rows[] = {
        // G.722.1: RTP clock 16000, 20 ms frames, the decoder conceals.
        {"G.722.1 one lost", kPtG7221, g7221, 2, 640, false, 20, 1, 320},
        {"G.722.1 two lost", kPtG7221, g7221, 3, 960, false, 40, 2, 640},
        {"G.722.1 80 ms", kPtG7221, g7221, 5, 1600, false, 80, 4, 1280},
        {"G.722.1 100 ms", kPtG7221, g7221, 6, 1920, false, 100, 0, 0},
        {"G.722.1 delta 7", kPtG7221, g7221, 7, 2240, false, 0, 0, 0},
        {"G.722.1 new SSRC", kPtG7221, g7221, 3, 960, true, 0, 0, 0},
        // Opus: RTP clock 48000; the packet's redundant data rebuilds the
        // frame before it, the one before that is left out.
        {"Opus two lost", kPtOpus, opus, 3, 2880, false, 40, 2, 960},
        {"Opus 100 ms", kPtOpus, opus, 6, 5760, false, 100, 0, 0},
        // G.711 at 8000: the gap is measured, nothing is concealed.
        {"G.711 100 ms", kPtPcmu, Bytes(160, 0xFF), 3, 1200, false, 100, 0, 0},
        {"G.711 80 ms", kPtPcmu, Bytes(160, 0xFF), 3, 960, false, 80, 80, 0},
        // G.722 runs its RTP clock at 8000 for 16000 samples a second.
        {"G.722 20 ms", kPtG722, Bytes(160, 0x55), 2, 320, false, 20, 20, 0},
    };
    for (const Row& row : rows) {
        AudioRig audio;
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
        audio.deliver(row.payloadType, 10, 1000, row.payload);
        // What the first packet alone decoded to. The second carries the same payload, so
        // everything it adds beyond this number must be concealment.
        const size_t before = audio.lines.samples().size();
        audio.deliver(row.payloadType, uint16_t(10 + row.delta), 1000 + row.timestampStep,
                      row.payload, row.newSsrc ? 0x9999 : 0x1234);
        const MediumAudioRxReport report = audio.handler->getLastRxReport();
        EXPECT_EQ(row.gapMs, report.gapMs) << row.name;
        EXPECT_EQ(row.concealFrames, report.concealFrames) << row.name;
        EXPECT_EQ(row.concealedSamples, report.concealedSamples) << row.name;
        EXPECT_EQ(before + size_t(report.samples), audio.lines.samples().size()) << row.name;
        // Concealed samples are part of the packet's own block: two lost G.722.1 frames give 640
        // concealed and 320 decoded samples, reported and fed to the line as 960.
        EXPECT_EQ(report.concealedSamples + int(before), report.samples) << row.name;
        if (row.delta == 7) {
            EXPECT_EQ(1, log.count("Not performing packet conceal due to delta (7 "
                                   "packets (1-6] ) and concealFrames true."));
        }
    }
}

// ---- the G.722.1 decoders ----------------------------------------------------------------------

TEST(MediumHandlerAReceive, AnnexCByteOrderStartsFromTheFarEndsProductAndRateFromItsModes) {
    struct Row {
        const char* product;
        const char* version;
        bool swapped;
        const char* logged;
    };
    // With neither product nor version known the decoder keeps the standard order and the log
    // gives that as the reason; an unlisted product gets the same order but the ordinary line. Two
    // products that begin alike expect different orders, so the start of the name is not enough to
    // decide.
    const Row rows[] = {
        {"", "", false,
         "Remote endpoint info unavailable. Setting G.722.1/C decoder byte order to STANDARD."},
        {"LG Executive", "1.0", true, "Setting G.722.1/C decoder byte order to SWAPPED."},
        {"Korvanta MX", "3.1", true, "SWAPPED"},
        {"Korvanta Softphone", "3.1", false, "STANDARD"},
        {"Other Phone", "9", false, "Setting G.722.1/C decoder byte order to STANDARD."},
    };
    for (const Row& row : rows) {
        // Must come before the rig, since the byte order is chosen and logged during the rig's
        // construction.
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
        AudioRig audio(row.product, row.version);
        EXPECT_EQ(row.swapped, audio.handler->isG7221CSwapped()) << row.product;
        EXPECT_EQ(1, log.count(row.logged)) << row.product;
    }

    // The received capability sets the bit rates: Annex C at its one mode
    // (24 kbit/s), G.722.1 at its 24000 bit/s.
    AudioRig audio;
    // The rate before any Annex C packet has come. The capability's single mode takes effect with
    // the first packet of that payload type, which is why the same getter gives 24000 after the
    // delivery below.
    EXPECT_EQ(48000, audio.handler->getG7221CBitrate());
    UniRef<EncoderG7221C> encoder = UniRef<EncoderG7221C>::adopt(new EncoderG7221C(24000, false));
    std::vector<int16_t> pcm = tone(32000, 1000, CodecG7221C::kFrameSamples);
    Bytes frame(120);
    frame.resize(size_t(encoder->encode(pcm.data(), frame.data())));
    // 24000 bit/s over a 20 ms frame is 480 bits, or 60 bytes. A decoder left at 48000 would be
    // looking for 120, so the 640 samples checked below also show that the rate was switched
    // before this packet was decoded.
    ASSERT_EQ(60u, frame.size());
    audio.deliver(kPtG7221C, 1, 0, frame);
    EXPECT_EQ(24000, audio.handler->getG7221CBitrate());
    EXPECT_EQ(640, audio.handler->getLastRxReport().samples);
    EXPECT_EQ(32000, audio.lines.lastRate);
}

// ---- bounds and missing codecs
// -------------------------------------------------------------------

TEST(MediumHandlerAReceive, OversizePayloadsDecodeOnlyWhatTheBlockTakes) {
    struct Row {
        const char* name;
        int payloadType;
        int payloadBytes;
        int samples;
    };
    // G.711 gives one sample a byte, so 9601 bytes is the first length that no longer fits, next
    // to the 9600 at the end of this test that still does. G.722 gives two samples a byte: 6000
    // bytes would be 12000 samples, and only the first 4800 bytes are decoded, to 9600.
    const Row rows[] = {
        {"G.711 20000 bytes", kPtPcmu, 20000, MediumHandlerA::kBlockSamples},
        {"G.711 A-law 9601 bytes", kPtPcma, 9601, MediumHandlerA::kBlockSamples},
        {"G.722 6000 bytes", kPtG722, 6000, 9600},  // 600 blocks of 16
    };
    for (const Row& row : rows) {
        AudioRig audio;
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
        const Bytes payload(size_t(row.payloadBytes), 0x55);
        for (uint16_t seq = 1; seq <= 3; ++seq)
            audio.deliver(row.payloadType, seq, seq * 160u, payload);
        EXPECT_EQ(row.samples, audio.handler->getLastRxReport().samples) << row.name;
        EXPECT_EQ(size_t(3 * row.samples), audio.lines.samples().size()) << row.name;
        // Each oversize packet is counted, but the log line appears once for the three of them, so
        // a stream made of such packets does not flood the log.
        EXPECT_EQ(3, audio.handler->getOversizeCount()) << row.name;
        EXPECT_EQ(1, log.count("exceeds the decode block")) << row.name;
    }
    // Within the block nothing is counted.
    AudioRig audio;
    audio.deliver(kPtPcmu, 1, 0, Bytes(9600, 0x55));
    EXPECT_EQ(9600, audio.handler->getLastRxReport().samples);
    EXPECT_EQ(0, audio.handler->getOversizeCount());
}

TEST(MediumHandlerAReceive, CodecsWithoutADecoderAreDroppedAndCounted) {
    struct Row {
        const char* name;
        int payloadType;
        const char* logged;
    };
    // These codecs are in the input capability set, so their payload types are known and the
    // packets get as far as choosing a decoder; there they end in the no-decoder count and not in
    // the undecodable one.
    const Row rows[] = {
        {"G.723.1", kPtG7231, "No G.723.1 decoder in this client"},
        {"G.728", kPtG728, "No G.728 decoder in this client"},
        {"G.729", kPtG729, "No G.729 decoder in this client"},
        {"AMR", kPtAmr, "No AMR decoder in this client"},
    };
    for (const Row& row : rows) {
        AudioRig audio;
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
        for (uint16_t seq = 1; seq <= 101; ++seq)
            audio.deliver(row.payloadType, seq, seq * 160u, Bytes(20, 0x11));
        EXPECT_EQ(101, audio.handler->getNoDecoderCount()) << row.name;
        // 101 packets give two lines: the message is repeated only after a long run of packets,
        // while the counter above takes every one.
        EXPECT_EQ(2, log.count(row.logged)) << row.name;
        EXPECT_EQ(0, audio.handler->getUndecodableCount()) << row.name;
        EXPECT_EQ(0, audio.lines.installs) << row.name;
        // The packets still count as received audio.
        EXPECT_TRUE(audio.handler->isReceivingPackets()) << row.name;
    }
}

// ---- telephone events
// ------------------------------------------------------------------------------

TEST(MediumHandlerAReceive, TelephoneEventsGoToTheCallsHandler) {
    AudioRig audio;
    LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
    RFC2833Payload event;
    // Event codes 0 to 9 are the digits, 10 is the star and 11 the hash, so the two events below
    // read as "5#". A payload is four bytes: the code, the end bit with the volume, and the
    // duration in two bytes.
    event.event = 5;
    event.volume = 10;
    event.duration = 400;
    Bytes payload(4);
    event.encode(payload.data());
    audio.deliver(kPtEvents, 1, 8000, payload);
    // The timestamp identifies a key press. This packet repeats 8000 and adds no digit although
    // its sequence number is new; the packet with 9600 is another press.
    audio.deliver(kPtEvents, 2, 8000, payload);  // the same event again
    event.event = 11;
    event.encode(payload.data());
    audio.deliver(kPtEvents, 3, 9600, payload);
    EXPECT_EQ("5#", audio.digits.taken());
    EXPECT_EQ(0, audio.handler->getRfc2833ErrorCount());
    // Every packet the events' handler took is counted, the repeat too.
    EXPECT_EQ(3, audio.handler->getTelephoneEventPacketCount());
    // A payload too short for an event is refused and logged, not counted.
    audio.deliver(kPtEvents, 4, 11200, Bytes(2, 0));
    EXPECT_EQ(1, audio.handler->getRfc2833ErrorCount());
    EXPECT_EQ(1, log.count("[RFC2833] Failed to decode packet (err=-1)."));
    EXPECT_EQ(3, audio.handler->getTelephoneEventPacketCount());
    // Events never reach the engine line.
    EXPECT_EQ(0, audio.lines.installs);
    // Audio packets are no events.
    audio.deliver(kPtPcmu, 5, 12800, Bytes(160, 0xFF));
    EXPECT_EQ(1, audio.handler->getDecodedPacketCount());
    EXPECT_EQ(3, audio.handler->getTelephoneEventPacketCount());
}

// ---- real packets to the engine line
// -------------------------------------------------------------

struct ToneRow {
    // The two limits measure different things: minSnrDb compares the waveform with the input,
    // minSpectralDb the tone's band with the rest of the spectrum. A codec that shapes its own
    // waveform, like Opus, can only be held to a strict limit on the second.
    const char* name;
    int payloadType;
    int rate;
    double minSnrDb;
    double minSpectralDb;
};

std::vector<Bytes> encodeTone(const ToneRow& row, const std::vector<int16_t>& pcm) {
    // 20 ms of samples: 160, 320 or 960 at the three rates. Input at the end that does not fill a
    // frame is left out, so a caller that compares lengths has to pass whole frames.
    const int frame = row.rate / 50;
    std::vector<Bytes> packets;
    // One encoder serves the whole tone, because both codecs carry state from frame to frame; a
    // new one for each packet would put a start-up at every packet boundary.
    UniRef<EncoderG722> g722 = UniRef<EncoderG722>::adopt(new EncoderG722(1));
    UniRef<EncoderOpus> opus = UniRef<EncoderOpus>::adopt(new EncoderOpus(0, 64000, 48000));
    for (size_t start = 0; start + size_t(frame) <= pcm.size(); start += size_t(frame)) {
        Bytes out(4000);
        int n = 0;
        if (row.payloadType == kPtPcmu) {
            n = CodecG711::linearToULaw(&pcm[start], out.data(), frame, CodecG711::kClip,
                                        CodecG711::kULawBias);
        } else if (row.payloadType == kPtG722) {
            // This encoder takes 16 samples, 1 ms, at a time, so a packet is 20 calls whose output
            // is joined by advancing n.
            for (int i = 0; i < frame; i += 16)
                n += g722->encode(&pcm[start + size_t(i)], &out[size_t(n)]);
        } else {
            n = opus->encode(&pcm[start], out.data(), 20);
        }
        // A failed encode returns a negative number, which as a size would be enormous. It becomes
        // an empty packet instead, and the list keeps one entry per 20 ms.
        out.resize(size_t(n > 0 ? n : 0));
        packets.push_back(out);
    }
    return packets;
}

class CountingDspListener : public AudioDSPListener {
public:
    int onDspBlock(AudioDSP*, const int16_t*, int, const int32_t*, int) override {
        ++blocks;
        return 0;
    }
    int blocks = 0;
};

TEST(MediumHandlerAReceive, CodedToneReachesTheEngineLineClean) {
    const ToneRow rows[] = {
        {"PCMU", kPtPcmu, 8000, 38.0, 60.0},
        {"G.722", kPtG722, 16000, 40.0, 55.0},
        // Opus keeps the tone's spectrum rather than its waveform.
        {"Opus", kPtOpus, 48000, 12.0, 70.0},
    };
    for (const ToneRow& row : rows) {
        AudioRig audio;
        CountingDspListener dspListener;
        const std::vector<int16_t> pcm = tone(row.rate, 1000, row.rate);  // one second
        const std::vector<Bytes> packets = encodeTone(row, pcm);
        // G.722's RTP clock runs at 8000 although it carries 16000 samples a second, so 20 ms is
        // 160 units and not 320. For the other two codecs clock and sample rate are the same.
        const uint32_t step = row.payloadType == kPtG722 ? 160 : uint32_t(row.rate / 50);
        for (size_t i = 0; i < packets.size(); ++i) {
            if (i == packets.size() / 2) {
                // Half-way the spectrum tap is switched on: it sees the rest.
                audio.handler->getDsp()->setListener(&dspListener);
                audio.handler->getDsp()->setEnabled(true);
            }
            audio.deliver(row.payloadType, uint16_t(100 + i), uint32_t(i) * step, packets[i]);
            if (i == 0) {
                // While the tap is off, decoded samples must not pile up in it; otherwise audio
                // from before it was switched on would turn up in its first block.
                EXPECT_EQ(0, audio.handler->getDsp()->getBufferedSamples()) << row.name;
            }
        }
        const std::vector<int16_t> received = audio.lines.samples();
        // Every packet has to give its full 20 ms with nothing concealed or dropped; the
        // comparison further down needs equally long signals.
        ASSERT_EQ(pcm.size(), received.size()) << row.name;
        EXPECT_EQ(2, audio.lines.lastLine) << row.name;  // call line 2: engine line 3
        EXPECT_EQ("MediumHandlerACapturer_Line3", audio.lines.lastName) << row.name;
        EXPECT_EQ(row.rate, audio.lines.lastRate) << row.name;
        EXPECT_EQ(1, audio.lines.installs) << row.name;
        // The line capturer hands the engine line the last packet's header as
        // the session decoded it, in the codec's RTP clock (G.722: 8000 Hz),
        // with the packet's receive time.
        auto* line = dynamic_cast<CapturerEngineAudioLine*>(audio.lines.current.get());
        ASSERT_NE(line, nullptr) << row.name;
        const RtpInfo last = line->getLastHeader();
        EXPECT_EQ(uint16_t(100 + packets.size() - 1), last.sequenceNumber) << row.name;
        EXPECT_EQ(uint32_t(packets.size() - 1) * step, last.timestamp) << row.name;
        EXPECT_EQ(0x1234u, last.ssrc) << row.name;
        EXPECT_EQ(row.payloadType, last.payloadType) << row.name;
        EXPECT_EQ(row.payloadType == kPtG722 ? 8000u : uint32_t(row.rate), last.clockRate)
            << row.name;
        EXPECT_EQ(5000u, last.arrivalMs) << row.name;
        // The second half's blocks of 1024 samples reached the analyser.
        EXPECT_GE(dspListener.blocks, int(pcm.size() / 2 / 1024) - 1) << row.name;
        EXPECT_EQ(row.rate, audio.handler->getDsp()->getSampleRate()) << row.name;

        // Skip the codec's start-up and compare at its delay.
        const size_t settle = size_t(row.rate / 10);
        // The reference loses 100 ms at both ends, the decoded signal only at the start. It is
        // thus 100 ms longer, which leaves room to shift the reference along it by the codec's
        // delay without running off the end.
        const std::vector<int16_t> reference(pcm.begin() + long(settle), pcm.end() - long(settle));
        const std::vector<int16_t> decoded(received.begin() + long(settle), received.end());
        const double snr = snrDb(reference, decoded, row.rate / 50);
        EXPECT_GT(snr, row.minSnrDb) << row.name;
        // And against everything away from the tone, per bin.
        const double toneDb = bandLevelDb(decoded, row.rate, 950, 1050);
        // Starts well above the tone and stops 200 Hz short of half the sample rate: for PCMU that
        // is 1500 to 3800 Hz.
        const double restDb = bandLevelDb(decoded, row.rate, 1500, row.rate / 2.0 - 200);
        EXPECT_GT(toneDb - restDb, row.minSpectralDb) << row.name;
        std::printf("%s: tone SNR %.1f dB, tone over the rest %.1f dB\n", row.name, snr,
                    toneDb - restDb);

        // The medium going idle takes the capturer off the engine line.
        audio.rig.medium->setState(TlcMedium::IDLE);
        EXPECT_FALSE(audio.lines.current) << row.name;
    }
}

// What an overlay of the analysed audio is handed.
class RecordingDspOverlay : public MediumAudioDspOverlay {
public:
    // spectrum may be null, and lastBins is then left alone, so it tells the size of the last
    // spectrum that really came. maxPeak keeps the loudest block, because the first one can still
    // hold the codec's start-up.
    void onAudioBlock(uint32_t, const int16_t*, int count, int sampleRate, int peak,
                      const int32_t* spectrum, int bins) override {
        ++blocks;
        lastCount = count;
        lastRate = sampleRate;
        maxPeak = std::max(maxPeak, peak);
        if (spectrum != nullptr) lastBins = bins;
    }
    int blocks = 0;
    int lastCount = 0;
    int lastRate = 0;
    int maxPeak = 0;
    int lastBins = 0;
};

TEST(MediumHandlerAReceive, AnOverlayRunsTheSpectrumTapAtTheDecodersRate) {
    AudioRig audio;
    RecordingDspOverlay overlay;
    const ToneRow g722{"G.722", kPtG722, 16000, 0, 0};
    const std::vector<Bytes> packets = encodeTone(g722, tone(16000, 1000, 3 * 16000));
    // Three seconds in 20 ms packets are 150, so each part is 50 packets or one second: before the
    // overlay, with it, and after it.
    const size_t third = packets.size() / 3;
    uint16_t sequence = 100;
    // Both the sequence number and the timestamp run on from part to part. The stream stays
    // unbroken, so any change in the tap comes from the overlay and not from a stream reset.
    const auto deliverThird = [&](size_t part) {
        for (size_t i = part * third; i < (part + 1) * third; ++i, ++sequence)
            audio.deliver(kPtG722, sequence, uint32_t(i) * 160, packets[i]);
    };
    // No overlay: the tap stays off.
    deliverThird(0);
    EXPECT_FALSE(audio.handler->getDsp()->isEnabled());
    EXPECT_EQ(0, overlay.blocks);
    // With one, every block of 1024 decoded samples reaches it with the
    // decoder's rate, its peak and its spectrum.
    audio.handler->setDspOverlay(&overlay);
    EXPECT_TRUE(audio.handler->getDsp()->isEnabled());
    deliverThird(1);
    EXPECT_GE(overlay.blocks, 16000 / 1024 - 1);
    EXPECT_EQ(AudioDSP::kBlockSamples, overlay.lastCount);
    EXPECT_EQ(16000, overlay.lastRate);
    EXPECT_EQ(AudioDSP::kSpectrumValues, overlay.lastBins);
    // The tone's amplitude is 8000; the window of 6000 to 10000 allows for what the codec changes
    // but would catch a peak taken at the wrong scale.
    EXPECT_GT(overlay.maxPeak, 6000);
    EXPECT_LT(overlay.maxPeak, 10000);
    // Taken away, the tap stops.
    const int blocks = overlay.blocks;
    audio.handler->setDspOverlay(nullptr);
    EXPECT_FALSE(audio.handler->getDsp()->isEnabled());
    deliverThird(2);
    EXPECT_EQ(blocks, overlay.blocks);
}

// ---- the send path
// ---------------------------------------------------------------------------------

UniRef<Capability> framedCapability(int type, int payloadType, int frames) {
    // frames is applied to G.711 and G.722 only. A capability of any other type comes back as
    // capabilityOf made it, with the number ignored.
    UniRef<Capability> capability = capabilityOf(type, payloadType);
    if (auto* g711 = dynamic_cast<CapabilityAudioG711*>(capability.get())) {
        g711->setFramesPerPacket(frames);
    } else if (auto* g722 = dynamic_cast<CapabilityAudioG722*>(capability.get())) {
        g722->setFramesPerPacket(frames);
    }
    return capability;
}

TEST(MediumHandlerASend, TheOutputCapabilitySetsTheEncoderFramesAndTag) {
    // rtpClock is the unit of the packets' timestamps, rate the one the engine renders at; they
    // differ for G.722 alone, 8000 against 16000. A packet holds samplesPerFrame times
    // framesPerPacket samples: for G.711 that is 8 times 20, or 160.
    struct Row {
        const char* name;
        UniRef<Capability> capability;
        int rtpClock;
        int rate;
        int samplesPerFrame;
        int framesPerPacket;
        uint32_t tag;
        int codecClass;
        const char* logged;
    };
    // The first row offers 30 frames and must end at 20, the cap on what is sent whatever the far
    // end allows; the 10 of G.722 is below it and kept. The Annex C rows show that the tag follows
    // the mode chosen, and that a capability with no mode still sets up the encoder but leaves the
    // tag at NONE.
    const Row rows[] = {
        {"G.711 30 ms", framedCapability(Capability::TYPE_G711U, 0, 30), 8000, 8000, 8, 20,
         MediumCodecTag::make('G', '7', '1', 'U'), Codec::CLASS_G711U,
         "Limiting encoder frames per packet to 20 (max value supported by remote is 30)."},
        {"G.711 A-law 20 ms", framedCapability(Capability::TYPE_G711A, 8, 20), 8000, 8000, 8, 20,
         MediumCodecTag::make('G', '7', '1', 'A'), Codec::CLASS_G711A, ""},
        {"G.722 10 ms", framedCapability(Capability::TYPE_G722, 9, 10), 8000, 16000, 16, 10,
         MediumCodecTag::make('G', '7', '2', '2'), Codec::CLASS_G722, ""},
        {"G.722.1 24k", g7221Capability(99, 24000), 16000, 16000, 320, 1,
         MediumCodecTag::make('S', '7', '3', '2'), Codec::CLASS_G7221, ""},
        {"G.722.1 32k", g7221Capability(99, 32000), 16000, 16000, 320, 1,
         MediumCodecTag::make('S', '7', '2', '4'), Codec::CLASS_G7221, ""},
        {"Annex C 24k", g7221cCapability(100, CapabilityAudioG7221C::ALL_MODES), 32000, 32000, 640,
         1, MediumCodecTag::make('S', '1', '4', '1'), Codec::CLASS_G7221C, ""},
        {"Annex C 48k", g7221cCapability(100, CapabilityAudioG7221C::MODE_48K), 32000, 32000, 640,
         1, MediumCodecTag::make('S', '1', '4', '3'), Codec::CLASS_G7221C, ""},
        {"Annex C no mode", g7221cCapability(100, 0), 32000, 32000, 640, 1, MediumCodecTag::NONE,
         Codec::CLASS_G7221C, ""},
        {"Opus", capabilityOf(Capability::TYPE_OPUS, 98), 48000, 48000, 960, 1,
         MediumCodecTag::make('O', 'P', 'U', 'S'), Codec::CLASS_OPUS, ""},
    };
    for (const Row& row : rows) {
        AudioRig audio;
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
        ASSERT_TRUE(audio.handler->setupEncoder(row.capability.get())) << row.name;
        EXPECT_EQ(row.capability->getType(), audio.handler->getOutputCodec()) << row.name;
        EXPECT_EQ(row.rtpClock, audio.handler->getRtpClockRate()) << row.name;
        EXPECT_EQ(row.rate, audio.handler->getSendSampleRate()) << row.name;
        EXPECT_EQ(row.samplesPerFrame, audio.handler->getSamplesPerFrame()) << row.name;
        EXPECT_EQ(row.framesPerPacket, audio.handler->getFramesPerPacket()) << row.name;
        EXPECT_EQ(row.tag, audio.handler->getOutputCodecTag()) << row.name;
        EXPECT_EQ(row.capability->getPayloadType(), audio.handler->getPayloadType()) << row.name;
        EXPECT_EQ(row.codecClass, audio.lines.lastEncoderClass.load()) << row.name;
        // The renderer is installed at the codec's sample rate, not at its RTP clock; with the
        // clock, G.722 would be mixed at half its bandwidth.
        EXPECT_EQ(row.rate, audio.lines.lastRendererRate) << row.name;
        EXPECT_EQ("MediumHandlerARenderer_Line3", audio.lines.lastRendererName) << row.name;
        if (*row.logged) {
            EXPECT_EQ(1, log.count(row.logged)) << row.name;
        }
    }

    // The codecs this client cannot encode are never chosen, and the
    // handler's preference classes keep their rows.
    AudioRig audio;
    // All four are given payload type 18, although only one codec owns it: the refusal has to come
    // from the capability's type.
    for (int type : {Capability::TYPE_G7231, Capability::TYPE_G728, Capability::TYPE_G729,
                     Capability::TYPE_AMR}) {
        EXPECT_FALSE(audio.handler->acceptsOutputCapability(capabilityOf(type, 18).get(), false))
            << type;
    }
    EXPECT_TRUE(audio.handler->acceptsOutputCapability(
        capabilityOf(Capability::TYPE_G711U, 0).get(), false));
    // The position in this table is the index asked for, so the order matters as much as the
    // values. An index below the table gives 0, the same as its last row.
    const int classes[] = {128, 2048, 1024, 256, 49, 512, 2, 4, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(classes[i], audio.handler->getCapabilityClass(i)) << i;
    EXPECT_EQ(0, audio.handler->getCapabilityClass(-1));
}

TEST(MediumHandlerASend, OpusSettingsComeFromTheAudioIniKeys) {
    struct Row {
        const char* name;
        const char* text;
        bool overridden;
        int complexity;
        int packetLoss;
        bool dtx;
        int signal;
        const char* logged;
    };
    // overridden tells that some text was read, not that a value changed: the row with an unknown
    // key has it set with every setting at its default. A value out of range is dropped by itself,
    // and the other key in the same text still applies.
    const Row rows[] = {
        {"empty", "", false, 10, 20, false, -1000, ""},
        {"overrides", "opus.complexity=5\nopus.enableDTX=true\nopus.signal=3001\n", true, 5, 20,
         true, 3001, "Reading override audio.ini"},
        {"out of range", "opus.complexity=11\nopus.packetLossPerc=30\n", true, 10, 30, false, -1000,
         "opus.complexity=11 is out of range; ignored."},
        {"unknown key", "opus.colour=blue\nvideo.fixedDelay=40\n", true, 10, 20, false, -1000,
         "unknown key \"opus.colour\" ignored."},
    };
    for (const Row& row : rows) {
        LogCapture log("MediumOpusSettingsTest", UniLogger::LEVEL_DEBUG);
        UniConfig config(log.logger(), true, 0);
        config.parse(UniStr(row.text));
        const MediumOpusSettings settings = MediumOpusSettings::from(config, log.logger());
        EXPECT_EQ(row.overridden, settings.overridden) << row.name;
        EXPECT_EQ(row.complexity, settings.complexity) << row.name;
        EXPECT_EQ(row.packetLoss, settings.packetLossPercent) << row.name;
        EXPECT_EQ(row.dtx, settings.dtx) << row.name;
        EXPECT_EQ(row.signal, settings.signal) << row.name;
        if (*row.logged) {
            EXPECT_EQ(1, log.count(row.logged)) << row.name;
        }
        if (std::string(row.name) == "unknown key") {
            // Only unknown keys under opus are reported. The video key in the same text belongs to
            // other settings and must not cause a warning here.
            EXPECT_EQ(0, log.count("video.fixedDelay")) << row.name;
        }
    }
}

// One RTP packet as the far end received it.
struct SentPacket {
    // Stays -1 when the datagram could not be decoded as RTP, which is no valid payload type, so
    // such a packet fails a test's comparison.
    int payloadType = -1;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    Bytes payload;
};

// Takes the datagram by value because PacketRtp works on the caller's buffer and wants it
// writable. The payload is copied out before that buffer goes, so the result stands on its own.
SentPacket parseSent(Bytes datagram) {
    SentPacket sent;
    PacketRtp packet(datagram.data(), static_cast<int>(datagram.size()));
    if (packet.decode() < 0) return sent;
    sent.payloadType = packet.getPayloadType();
    sent.marker = packet.getMarker();
    sent.sequence = packet.getSequenceNumber();
    sent.timestamp = packet.getTimestamp();
    sent.payload.assign(packet.getPayload(), packet.getPayload() + packet.getPayloadLength());
    return sent;
}

// The audio handler sending over loopback to a far end.
struct SendRig {
    // clock: the send thread's (the renderer keeps the steady clock).
    explicit SendRig(MillisecondClock* clock = nullptr)
        : endpoint(UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint())),
          audio("", "", endpoint.get(), clock) {
        // There may be no session if the loopback endpoint could not be set up. The far end is
        // then left unconnected and ready() is false, which is why each test asserts ready()
        // before anything else.
        if (audio.rig.medium->getSession()) far.takeFrom(*audio.rig.medium);
    }
    bool ready() const { return audio.rig.medium->getSession() && far.port() > 0; }
    // The next packets, up to count.
    std::vector<SentPacket> receive(size_t count) {
        std::vector<SentPacket> all;
        while (all.size() < count) {
            // Waits up to two seconds for each packet and gives up at the first silence, so the
            // list may be shorter than asked for. Callers check its size before they index into
            // it.
            Bytes datagram = far.receive(2000);
            if (datagram.empty()) break;
            all.push_back(parseSent(datagram));
        }
        return all;
    }
    // The call sends G.711 mu-law in 20 ms frames and offers telephone events.
    void sendMuLawWithEvents() {
        // The codec handed to the handler names the audio alone; the telephone events are offered
        // through the medium's output set, which is therefore filled before the handler is told to
        // start.
        audio.rig.medium->setOutputCapSet(
            setOf({framedCapability(Capability::TYPE_G711U, 0, 20),
                   capabilityOf(Capability::TYPE_UI_RFC2833, kPtEvents)})
                .get());
        audio.handler->onOutputCapabilityChanged(
            framedCapability(Capability::TYPE_G711U, 0, 20).get());
    }
    // Joins the packets one sample a byte, without looking at sequence numbers or payload types.
    // Callers pass stretches of plain audio, since an event packet would slip in four stray
    // samples.
    static std::vector<int16_t> decodeMuLaw(const std::vector<SentPacket>& packets) {
        std::vector<int16_t> pcm;
        for (const SentPacket& packet : packets) {
            std::vector<int16_t> block(packet.payload.size());
            CodecG711::uLawToLinear(packet.payload.data(), block.data(), int(block.size()));
            pcm.insert(pcm.end(), block.begin(), block.end());
        }
        return pcm;
    }

    // Declared before audio because its pointer goes into audio's constructor; it is then also
    // destroyed after the handler that sends through it.
    UniRef<RtpEndpointDSocket> endpoint;
    handler_fakes::FarEnd far;
    AudioRig audio;
};

TEST(MediumHandlerASend, TheMixGoesOutPacedWithEventsAndTheHoldSound) {
    SendRig send;
    ASSERT_TRUE(send.ready());
    // The hold sound: a 48 kHz resource of 500 Hz, resampled for the codec.
    const std::vector<int16_t> hold = tone(48000, 500, 48000);
    // Has to be in place before the output capability is set, as the handler asks for the sound
    // while it sets up the encoder.
    send.audio.lines.holdSound = UniRef<UniWav>::adopt(new UniWav(48000, 48000, 1, 16));
    std::memcpy(send.audio.lines.holdSound->getData(), hold.data(), hold.size() * 2);
    send.sendMuLawWithEvents();
    EXPECT_EQ(kPtEvents, send.audio.handler->getRfc2833PayloadType());
    EXPECT_TRUE(send.audio.handler->hasHoldSound());
    EXPECT_EQ(std::vector<std::string>{"wav/onhold.wav"}, send.audio.lines.soundsAsked);

    // One second of the 1 kHz mix, 20 ms a packet, 160 timestamp units apart.
    const std::vector<SentPacket> packets = send.receive(50);
    ASSERT_EQ(50u, packets.size());
    EXPECT_TRUE(packets[0].marker);
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(0, packets[i].payloadType) << i;
        EXPECT_FALSE(packets[i].marker) << i;
        // The cast brings the sum back to 16 bits; without it the step from 65535 to 0 would
        // compare 65536 with 0 and fail, depending on where the sequence starts.
        EXPECT_EQ(uint16_t(packets[i - 1].sequence + 1), packets[i].sequence) << i;
        EXPECT_EQ(packets[i - 1].timestamp + 160, packets[i].timestamp) << i;
        EXPECT_EQ(160u, packets[i].payload.size()) << i;
    }
    const std::vector<int16_t> pcm = SendRig::decodeMuLaw(packets);
    const double toneDb = bandLevelDb(pcm, 8000, 950, 1050);
    EXPECT_GT(toneDb - bandLevelDb(pcm, 8000, 1500, 3800), 40.0);

    // A telephone event replaces the audio packets on their schedule.
    ASSERT_EQ(0, send.audio.rfc2833->sendTone('7', 100));
    std::vector<SentPacket> events;
    // 25 packets are half a second at 20 ms each, enough for the 100 ms key and the packets that
    // repeat its end; audio before and after is filtered out.
    for (const SentPacket& packet : send.receive(25)) {
        if (packet.payloadType == kPtEvents) events.push_back(packet);
    }
    // A key of 100 ms covers five slots of 20 ms, so at least five packets must carry it.
    ASSERT_GE(events.size(), 5u);
    EXPECT_TRUE(events[0].marker);
    ASSERT_EQ(4u, events[0].payload.size());
    EXPECT_EQ(7, events[0].payload[0]);
    EXPECT_NE(0, events.back().payload[1] & RFC2833Payload::END_BIT);
    for (size_t i = 1; i < events.size(); ++i) {
        // All packets of a key carry the time it began, and only the duration grows. A receiver
        // tells presses apart by that timestamp, so one that moved on would be heard as several
        // keys.
        EXPECT_EQ(events[0].timestamp, events[i].timestamp) << i;
    }

    // On hold the far end hears the hold sound.
    send.audio.rig.owner.onHold = true;
    send.receive(5);  // what was queued before
    const std::vector<int16_t> held = SendRig::decodeMuLaw(send.receive(25));
    // 25 packets are 4000 samples; the lower bound tolerates a few that did not arrive but keeps
    // the band levels meaningful.
    ASSERT_GT(held.size(), 3000u);
    EXPECT_GT(bandLevelDb(held, 8000, 450, 550) - bandLevelDb(held, 8000, 950, 1050), 30.0);
    send.audio.rig.owner.onHold = false;

    // In-band DTMF overwrites the mix: a "1" is 697 and 1209 Hz.
    EXPECT_EQ(1, send.audio.handler->sendInBandDtmf("1"));
    const std::vector<int16_t> dtmf = SendRig::decodeMuLaw(send.receive(5));
    ASSERT_GT(dtmf.size(), 400u);
    // Compares the lower DTMF tone with the band of the 1 kHz mix. If the key were only added to
    // the mix, the 1 kHz tone would still be there at its full level.
    EXPECT_GT(bandLevelDb(dtmf, 8000, 650, 750), bandLevelDb(dtmf, 8000, 950, 1050));
    // The test has asked for 50, 25, 5, 25 and 5 packets by now, 110 in all, so the counter must
    // be past 100.
    EXPECT_GT(send.audio.handler->getPacketsSent(), 100);

    // Idle: the renderer leaves the engine line and nothing more is sent.
    send.audio.rig.medium->setState(TlcMedium::IDLE);
    EXPECT_FALSE(send.audio.lines.hasRenderer());
}

TEST(MediumHandlerASend, AFarEndAllowingNoFrameGetsNothing) {
    SendRig send;
    ASSERT_TRUE(send.ready());
    LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
    // Given twice on purpose: the refusal is logged once, not again for each renewed capability.
    // Zero frames would mean packets without audio, so nothing goes out at all, and the receive
    // below waits its two seconds in vain.
    send.audio.handler->onOutputCapabilityChanged(
        framedCapability(Capability::TYPE_G711U, 0, 0).get());
    send.audio.handler->onOutputCapabilityChanged(
        framedCapability(Capability::TYPE_G711U, 0, 0).get());
    EXPECT_TRUE(send.receive(1).empty());
    EXPECT_EQ(0, send.audio.handler->getPacketsSent());
    EXPECT_EQ(1, log.count("allows 0 frames per packet; no audio is sent"));
}

TEST(MediumHandlerASend, TestModeSendsABurstOf400HzEveryFiveSeconds) {
    SendRig send;
    ASSERT_TRUE(send.ready());
    send.audio.lines.mix->hz = 0;  // a silent mix
    // Set before the codec is known, which is why the description first reads TEST INIT; it turns
    // to TEST MODE once packets flow.
    send.audio.handler->setAudioTestMode(true);
    EXPECT_EQ(std::string("[TEST INIT]Line[2] MediumHandler_AUDIO"),
              send.audio.handler->getDescription().c_str());
    send.audio.handler->onOutputCapabilityChanged(
        framedCapability(Capability::TYPE_G711U, 0, 20).get());
    // Ten packets are 200 ms, far less than the five seconds between bursts, so exactly one burst
    // can lie in them.
    const std::vector<int16_t> pcm = SendRig::decodeMuLaw(send.receive(10));
    ASSERT_EQ(1600u, pcm.size());
    EXPECT_EQ(std::string("[TEST MODE] Line[2] MediumHandler_AUDIO"),
              send.audio.handler->getDescription().c_str());
    // The first block passes; then 20 ms of 400 Hz at full scale, then silence.
    const std::vector<int16_t> burst(pcm.begin() + 80, pcm.begin() + 240);
    // The RMS of a full-scale sine lies 3 dB below full scale, so -4 leaves 1 dB for mu-law and
    // would catch a burst at a lower level.
    EXPECT_GT(rmsLevelDb(burst), -4.0);
    EXPECT_GT(bandLevelDb(burst, 8000, 350, 450), bandLevelDb(burst, 8000, 750, 850) + 20);
    EXPECT_LT(rmsLevelDb(std::vector<int16_t>(pcm.begin() + 240, pcm.end())), -60.0);
    send.audio.handler->setAudioTestMode(false);
    EXPECT_EQ(std::string("Line[2] MediumHandler_AUDIO"),
              send.audio.handler->getDescription().c_str());
}

// Reads what arrives until the far end has heard nothing for quietMs (the
// packets that were on their way before), at most limit: the count read.
size_t drainUntilQuiet(SendRig& send, int quietMs, size_t limit) {
    // quietMs has to be well above the 20 ms between packets, or the pause between two of them
    // would already count as quiet. The limit is tested first, so a sender that never stops ends
    // the loop without another wait.
    size_t read = 0;
    while (read < limit && !send.far.receive(quietMs).empty()) ++read;
    return read;
}

TEST(MediumHandlerASend, StoppedSendingSendsNothingMoreWhileTheCallStaysConnected) {
    SendRig send;
    ASSERT_TRUE(send.ready());
    send.sendMuLawWithEvents();
    ASSERT_EQ(10u, send.receive(10).size());
    EXPECT_FALSE(send.audio.handler->isSendingStopped());

    send.audio.handler->stopSending();
    EXPECT_TRUE(send.audio.handler->isSendingStopped());
    // At most what was already leaving (a packet every 20 ms).
    EXPECT_LE(drainUntilQuiet(send, 100, 20), 2u);
    // Neither audio nor a telephone event goes out, for as long as the call
    // lasts; the schedule runs on.
    ASSERT_EQ(0, send.audio.rfc2833->sendTone('3', 100));
    // This counter follows the schedule and not the wire: it goes on while sending is stopped. The
    // 400 ms of silence below hold about 20 slots, of which more than 10 must have been counted.
    const int slots = send.audio.handler->getPacketsSent();
    EXPECT_TRUE(send.far.receive(400).empty());
    EXPECT_TRUE(send.audio.rig.owner.isCallConnected());
    EXPECT_EQ(TlcMedium::DIR_RXTX, send.audio.handler->getDirection());
    EXPECT_GT(send.audio.handler->getPacketsSent(), slots + 10);
}

TEST(MediumHandlerASend, TheFirstLoudBlockToTheEncoderIsTheSendOnset) {
    SendRig send;
    ASSERT_TRUE(send.ready());
    send.audio.lines.mix->hz = 0;  // a silent mix
    send.audio.handler->onOutputCapabilityChanged(
        framedCapability(Capability::TYPE_G711U, 0, 20).get());
    ASSERT_EQ(10u, send.receive(10).size());
    EXPECT_EQ(-1, send.audio.handler->getSendOnsetUs()) << "silence is no onset";

    // A key in band: its two tones reach 0.4 of full scale.
    const int64_t before = MediumAudioOnset::steadyNowUs();
    EXPECT_EQ(1, send.audio.handler->sendInBandDtmf("1"));
    const std::vector<int16_t> sent = SendRig::decodeMuLaw(send.receive(10));
    const int64_t after = MediumAudioOnset::steadyNowUs();
    ASSERT_TRUE(MediumAudioOnset::isLoud(sent.data(), int(sent.size())));
    const int64_t onset = send.audio.handler->getSendOnsetUs();
    EXPECT_GE(onset, before);
    EXPECT_LE(onset, after);
    // Later sound leaves it where it is.
    EXPECT_EQ(1, send.audio.handler->sendInBandDtmf("5"));
    send.receive(10);
    EXPECT_EQ(onset, send.audio.handler->getSendOnsetUs());
}

TEST(MediumHandlerASend, AStalledSendThreadLosesNoAudioToAFullFrameQueue) {
    // The send thread's clock stands still after the first packet, so it
    // waits while the renderer goes on mixing: 200 ms of the tone pile up,
    // beyond the frame queue's 60 ms but within the PCM queue's 500 ms.
    ManualClock clock;
    // The clock is declared before the rig because the send thread keeps using its pointer until
    // the rig is gone.
    SendRig send(&clock);
    ASSERT_TRUE(send.ready());
    // 733 Hz: no whole number of cycles in a frame, so a lost frame shows.
    send.audio.lines.mix->hz = 733;
    LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
    send.audio.handler->onOutputCapabilityChanged(
        framedCapability(Capability::TYPE_G711U, 0, 20).get());
    // The first packet is due at whatever the clock reads, so it leaves at once; the second is due
    // 20 ms later and waits, as nothing moves the clock until advance below.
    std::vector<SentPacket> packets = send.receive(1);
    ASSERT_EQ(1u, packets.size());
    UniThread::sleepMs(200);
    // Makes the next 50 slots due in one go. The 26 packets read here stay below the 33rd, where
    // the schedule next looks at the clock, so no resync comes in between.
    clock.advance(1000);
    for (const SentPacket& packet : send.receive(25)) packets.push_back(packet);
    const std::vector<int16_t> pcm = SendRig::decodeMuLaw(packets);
    ASSERT_EQ(26u * 160, pcm.size());

    // The tone goes on without a jump: each sample follows from the two
    // before it (x[n] = 2 cos(w) x[n-1] - x[n-2]) up to mu-law's steps.
    const double k = 2 * std::cos(2 * M_PI * 733 / 8000);
    double worst = 0;
    for (size_t n = 2; n < pcm.size(); ++n)
        worst = std::max(worst, std::fabs(pcm[n] - k * pcm[n - 1] + pcm[n - 2]));
    EXPECT_LT(worst, 800.0);
    EXPECT_EQ(0, log.count("saturated"));
}

// A manual clock that counts its readings.
class CountingClock : public ManualClock {
public:
    // Counting needs a mutable member because reading the clock is const. The test's own readings
    // count too, so the checks on readings come before it asks the clock itself.
    uint32_t nowMs() const override {
        ++readings;
        return ManualClock::nowMs();
    }
    mutable int readings = 0;
};

TEST(MediumHandlerASend, PacketsFollowTheScheduleAndResyncBeyond200MsLate) {
    struct Row {
        const char* name;
        uint32_t lateMs;  // how far the clock runs past the 33rd packet's slot
        bool resynced;
    };
    const Row rows[] = {
        {"on time", 0, false},
        {"200 ms late", 200, false},
        {"201 ms late", 201, true},
    };
    for (const Row& row : rows) {
        CountingClock clock;
        MediumAudioPacer pacer;
        // For each packet the pacer is first asked for its slot and then told how many
        // milliseconds were sent; only the second call moves the schedule on, so both are needed
        // and in this order.
        MediumAudioPacer::Slot slot = pacer.next(0, clock);
        EXPECT_TRUE(slot.first && slot.marker) << row.name;
        EXPECT_EQ(100000u, slot.sendMs) << row.name;
        pacer.sent(slot, 20);
        // Packets 2 to 32 follow the schedule without asking the clock,
        // however late it runs.
        clock.advance(5000);
        for (int sent = 1; sent < 32; ++sent) {
            slot = pacer.next(sent, clock);
            EXPECT_FALSE(slot.marker) << row.name << " " << sent;
            EXPECT_EQ(100000u + 20u * uint32_t(sent), slot.sendMs) << row.name;
            EXPECT_EQ(20u * uint32_t(sent), slot.offsetMs) << row.name;
            pacer.sent(slot, 20);
        }
        EXPECT_EQ(1, clock.readings) << row.name;
        // The 33rd asks it.
        clock.set(100000 + 32 * 20 + row.lateMs);
        slot = pacer.next(32, clock);
        EXPECT_EQ(2, clock.readings) << row.name;
        EXPECT_EQ(row.resynced, slot.resynced) << row.name;
        EXPECT_EQ(row.resynced, slot.marker) << row.name;
        const uint32_t expected = row.resynced ? clock.nowMs() : 100000u + 32 * 20;
        EXPECT_EQ(expected, slot.sendMs) << row.name;
        // On a resync the offset jumps with the send time, here to 841 in place of 640, and the
        // marker is set, so the break shows in media time too and is not taken for continuous
        // sound.
        EXPECT_EQ(expected - 100000u, slot.offsetMs) << row.name;
    }
}

}  // namespace

// ---- the ordering stage's release timer --------------------------------------------------

namespace {

// An RTP session whose wire goes nowhere, handing packets on in arrival
// order, as the audio handler asks of a real one.
class ArrivalOrderSession : public RtpSession {
public:
    explicit ArrivalOrderSession(MillisecondClock* clock)
        : RtpSession(nullptr, "AUDIO", KIND_SOCKET, clock) {
        // Without this the session would sort packets itself, and the handler's ordering stage,
        // which these tests are about, would have nothing to do.
        setReceiveOrder(ReceiveOrder::ARRIVAL);
    }
    // Reports the full length as sent, so a caller sees no send error although nothing leaves.
    int sendRtp(const unsigned char*, int length) override { return length; }
    int sendRtcp(const unsigned char*, int length, int) override { return length; }

protected:
    ~ArrivalOrderSession() override = default;
    void onClose() override {}
};

// Says, from within each feed, how long the line plays on (as the engine's
// jitter buffers do).
class PlayoutAheadNote : public ListenerCapturer {
public:
    explicit PlayoutAheadNote(int ms) : ms_(ms) {}
    void onCaptured(Capturer* capturer, void*, int) override {
        // The cast relies on the handler putting a CapturerEngineAudioLine on the line. The note
        // is made inside the feed, so each packet fed renews how long the line will go on playing.
        static_cast<CapturerEngineAudioLine*>(capturer)->notePlayoutAheadMs(ms_);
    }

private:
    int ms_;
};

struct ReleaseRig {
    // Session and handler share one clock; arrival times and waiting times would otherwise be
    // measured on different scales.
    explicit ReleaseRig(MillisecondClock* clock) : audio("", "", nullptr, clock) {
        session = UniRef<RtpSession>::adopt(new ArrivalOrderSession(clock));
    }
    ~ReleaseRig() { session->close(); }

    // The timestamp follows the sequence number, 20 ms a packet, whatever atMs says. Lateness is
    // therefore expressed through atMs alone.
    void arrive(uint16_t sequence, uint32_t atMs) {
        Bytes bytes(12 + 160, 0xFF);
        bytes[0] = 0x80;
        bytes[1] = kPtPcmu;
        bytes[2] = static_cast<uint8_t>(sequence >> 8);
        bytes[3] = static_cast<uint8_t>(sequence);
        const uint32_t timestamp = 160u * sequence;
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
            bytes[8 + i] = static_cast<uint8_t>(0x1234u >> (24 - 8 * i));
        }
        PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_GE(packet.decode(), 0);
        audio.rig.medium->onRtpPacket(session.get(), packet, atMs);
    }
    // Dividing by 160 is exact here because G.711 gaps are never filled with concealed samples:
    // whatever is on the line came from packets.
    size_t packetsOnTheLine() { return audio.lines.samples().size() / 160; }

    AudioRig audio;
    UniRef<RtpSession> session;
};

// Packet 3 of 1 to 4 never comes: the stage holds 4 behind the gap. While
// the line says how long it plays on, the release timer hands 4 on one
// engine read after the line ran dry (40 or 200 ms from packet 2), with no
// packet arriving after, and never sooner, although the stage's own wait (40
// ms) ran out long before the longer line ran dry. A line that says nothing
// leaves the gap to the arrivals: the first judged by an arrival after the
// wait ran out.
TEST(MediumHandlerAReceive, HeldPacketsReachTheLineOnceItRanDry) {
    struct Row {
        const char* name;
        int lineAheadMs;  // what the line says it plays on; -1: nothing
        int dueMs;        // after packet 2, when 4 must be on the line; -1: not before 5 arrives
    };
    const Row rows[] = {
        {"a short line", 40, 40 + MediumHandlerA::kReleaseAfterDryMs},
        {"a long line", 200, 200 + MediumHandlerA::kReleaseAfterDryMs},
        {"a line that says nothing", -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock clock;
        ReleaseRig rig(&clock);
        UniRef<PlayoutAheadNote> note =
            UniRef<PlayoutAheadNote>::adopt(new PlayoutAheadNote(row.lineAheadMs));
        const uint32_t start = clock.nowMs();
        rig.arrive(1, start);
        ASSERT_EQ(1u, rig.packetsOnTheLine());
        // The capturer exists only once the first packet has installed it, so the listener misses
        // packet 1. Packet 2 is the first feed that says how long the line plays, and the due
        // times count from it.
        rig.audio.lines.current->addListener(note.get());
        rig.arrive(2, start);
        ASSERT_EQ(2u, rig.packetsOnTheLine());
        clock.set(start + 5);
        rig.arrive(4, start + 5);  // 3 missing
        EXPECT_EQ(2u, rig.packetsOnTheLine());
        // For the line that says nothing a whole second is used, far beyond the stage's own 40 ms,
        // to show that the timer gives up no gap there.
        const uint32_t due = start + static_cast<uint32_t>(row.dueMs < 0 ? 1000 : row.dueMs);
        clock.set(due - 1);
        // Called by hand, since a manual clock makes no timer fire. One millisecond before the due
        // time it must do nothing, and at the due time it must hand packet 4 on.
        rig.audio.handler->releaseHeldAudio();
        EXPECT_EQ(2u, rig.packetsOnTheLine()) << "given up while the line still played";
        clock.set(due);
        rig.audio.handler->releaseHeldAudio();
        if (row.dueMs < 0) {
            // The stage's wait, judged by the arrival before each (5 by 4's).
            EXPECT_EQ(2u, rig.packetsOnTheLine());
            rig.arrive(5, due);
            EXPECT_EQ(2u, rig.packetsOnTheLine());
            // This arrival finds the wait long over: packet 5 came 995 ms after packet 4. The gap
            // is given up and 4, 5 and 6 go on together, which takes the line from 2 packets to 5.
            rig.arrive(6, due + 20);
            EXPECT_EQ(5u, rig.packetsOnTheLine());
        } else {
            EXPECT_EQ(3u, rig.packetsOnTheLine());
        }
        // The single lost packet counts once in every row, whether the timer or an arrival gave it
        // up.
        EXPECT_EQ(1, rig.audio.handler->getReorderGivenUpCount());
        // note is declared after rig and so let go first; it must be off the capturer by then.
        rig.audio.lines.current->removeListener(note.get());
    }
}

// On the process's clock the timer fires by itself: the packet held behind a
// gap reaches the line although nothing arrives after it.
TEST(MediumHandlerAReceive, TheReleaseTimerFiresWithoutAnotherArrival) {
    ReleaseRig rig(nullptr);
    UniRef<PlayoutAheadNote> note = UniRef<PlayoutAheadNote>::adopt(new PlayoutAheadNote(30));
    // The arrival times have to come from the clock the handler uses when it is given none, or the
    // wait would be reckoned against an unrelated time.
    rig.arrive(1, MillisecondClock::monotonicNowMs());
    ASSERT_EQ(1u, rig.packetsOnTheLine());
    rig.audio.lines.current->addListener(note.get());
    rig.arrive(2, MillisecondClock::monotonicNowMs());
    rig.arrive(4, MillisecondClock::monotonicNowMs());
    // Five seconds is only an upper limit for a busy machine; the wait ends as soon as packet 4 is
    // on the line.
    EXPECT_TRUE(test_wait::waitFor([&] { return rig.packetsOnTheLine() == 3; }, 5000));
    EXPECT_EQ(1, rig.audio.handler->getReorderGivenUpCount());
    rig.audio.lines.current->removeListener(note.get());
}

// Packets the ordering stage puts back in place, or holds behind a gap, where
// the stream switches between audio and telephone events or between two
// codecs: each goes where its own payload type says and is decoded with its
// own codec's parameters, whichever type arrived last. U is G.711 mu-law (160
// samples), E an event, W G.722.1 (320 samples at 16 kHz, RTP clock 16000),
// N G.729 (no decoder here).
TEST(MediumHandlerAReceive, EachOrderedPacketIsTakenAsItsOwnPayloadType) {
    struct Arrival {
        char kind;
        uint16_t sequence;
        uint32_t atMs;
    };
    struct Row {
        const char* name;
        std::vector<Arrival> arrivals;
        // Counts event packets, not keys: the default branch below sends one key held on, and four
        // packets of it count as four.
        int events;
        int rfc2833Errors;
        int decoded;
        int undecoded;
        int concealedFrames;
        size_t samples;  // on the engine line
    };
    // In the second row audio 3 waits for event 2, which fills the gap in the numbering without
    // giving samples, so three audio packets make 480. In the last row packet 4 is given up to
    // when 7 arrives, judged by 6 at 400 ms: packets 1, 2 and 4 and one concealed frame give 4 *
    // 320, and the mu-law packets 3 * 160.
    const Row rows[] = {
        {"in order", {{'U', 1, 0}, {'E', 2, 20}, {'U', 3, 40}}, 1, 0, 2, 0, 0, 320},
        {"audio held behind an event",
         {{'U', 1, 0}, {'U', 3, 20}, {'E', 2, 25}, {'U', 4, 40}},
         1,
         0,
         3,
         0,
         0,
         480},
        {"an event held behind audio",
         {{'U', 1, 0}, {'E', 3, 20}, {'U', 2, 25}, {'U', 4, 40}},
         1,
         0,
         3,
         0,
         0,
         480},
        {"events only, reordered",
         {{'E', 1, 0}, {'E', 3, 20}, {'E', 2, 25}, {'E', 4, 40}},
         4,
         0,
         0,
         0,
         0,
         0},
        {"one codec to another with the first's packet late",
         {{'U', 1, 0}, {'U', 2, 20}, {'N', 4, 60}, {'U', 3, 65}, {'N', 5, 80}},
         0,
         0,
         3,
         2,
         0,
         480},
        // 3 is lost: 4, held behind it, is given up to after the stream
        // switched to mu-law, and conceals one frame at its own clock.
        {"a codec's packet given up after the switch",
         {{'W', 1, 0}, {'W', 2, 20}, {'W', 4, 60}, {'U', 5, 80}, {'U', 6, 400}, {'U', 7, 420}},
         0,
         0,
         6,
         0,
         1,
         4u * 320 + 3u * 160},
    };
    const Bytes g7221 = g7221Frame(32000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock clock;
        ReleaseRig rig(&clock);
        const uint32_t start = clock.nowMs();
        for (const Arrival& arrival : row.arrivals) {
            const uint32_t at = start + arrival.atMs;
            // The clock is moved before the packet is handed over, so the handler's present and
            // the packet's arrival time agree.
            clock.set(at);
            switch (arrival.kind) {
                case 'U':
                    rig.audio.arrive(rig.session.get(), at, kPtPcmu, arrival.sequence,
                                     160u * arrival.sequence, Bytes(160, 0xFF));
                    break;
                case 'N':
                    rig.audio.arrive(rig.session.get(), at, kPtG729, arrival.sequence,
                                     160u * arrival.sequence, Bytes(20, 0x55));
                    break;
                case 'W':
                    // 320 units are 20 ms at this codec's clock of 16000. From packet 2 to 4 the
                    // step is 640, or 40 ms, which leaves 20 ms for the lost one; read at mu-law's
                    // 8000 it would come out twice as long and conceal two frames.
                    rig.audio.arrive(rig.session.get(), at, kPtG7221, arrival.sequence,
                                     320u * arrival.sequence, g7221);
                    break;
                default: {
                    // One key held on: its packets grow in duration.
                    RFC2833Payload event;
                    event.event = 5;
                    event.volume = 10;
                    event.duration = static_cast<uint16_t>(160 * arrival.sequence);
                    Bytes payload(4);
                    event.encode(payload.data());
                    // The timestamp is the same for every event, which makes them one key press;
                    // only the duration, 160 times the sequence number, tells the packets apart.
                    rig.audio.arrive(rig.session.get(), at, kPtEvents, arrival.sequence, 160,
                                     payload);
                }
            }
        }
        // A packet that comes out of order but before its gap is given up is put back in place, so
        // none of these rows may lose one as late.
        EXPECT_EQ(0, rig.audio.handler->getReorderLateCount());
        EXPECT_EQ(row.events, rig.audio.handler->getTelephoneEventPacketCount());
        EXPECT_EQ(row.rfc2833Errors, rig.audio.handler->getRfc2833ErrorCount());
        EXPECT_EQ(row.decoded, rig.audio.handler->getDecodedPacketCount());
        EXPECT_EQ(row.undecoded, rig.audio.handler->getUndecodedPacketCount());
        EXPECT_EQ(row.concealedFrames, rig.audio.handler->getConcealedFrameCount());
        EXPECT_EQ(row.samples, rig.audio.lines.samples().size());
    }
}

}  // namespace
