#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/device/DeviceListeners.h"
#include "audio/dsp/AudioDSP.h"
#include "audio/dsp/AudioDSPListener.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "audiocodec/audio/CodecG711.h"
#include "audiocodec/audio/CodecG722.h"
#include "audiocodec/audio/CodecOpus.h"
#include "audiocodec/g7221/CodecG7221.h"
#include "audiocodec/g7221/CodecG7221C.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/mediacontrol/RFC2833Payload.h"
#include "capability/CapabilityAudioG7221.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumHandlerA.h"
#include "rtp/packet/PacketRtp.h"
#include "support/HandlerFakes.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/LogCapture.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::MediumRig;
using handler_fakes::setOf;
using Bytes = std::vector<uint8_t>;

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
    class Collector : public ListenerCapturer {
    public:
        void onCaptured(Capturer*, void* data, int byteCount) override {
            std::lock_guard<std::mutex> guard(mutex);
            const auto* samples = static_cast<const int16_t*>(data);
            received.insert(received.end(), samples, samples + byteCount / 2);
        }
        std::mutex mutex;
        std::vector<int16_t> received;
    };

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
        std::lock_guard<std::mutex> guard(collector->mutex);
        return collector->received;
    }

    UniRef<Collector> collector = UniRef<Collector>::adopt(new Collector());
    UniRef<CapturerAudio> current;
    int installs = 0;
    int lastLine = -1;
    int lastRate = 0;
    std::string lastName;
};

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

UniRef<Capability> g7221Capability(int payloadType, int bps) {
    UniRef<Capability> capability = capabilityOf(Capability::TYPE_G7221, payloadType);
    static_cast<CapabilityAudioG7221*>(capability.get())->setMaxBitRateBps(bps);
    return capability;
}

UniRef<Capability> g7221cCapability(int payloadType, int modes) {
    UniRef<Capability> capability = capabilityOf(Capability::TYPE_G7221C, payloadType);
    static_cast<CapabilityAudioG7221C*>(capability.get())->setSupportedExtendedModes(modes);
    return capability;
}

// An audio medium receiving every codec's payload type, with the audio
// handler on call line 2 (engine line 3).
struct AudioRig {
    explicit AudioRig(const char* product = "", const char* version = "") {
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
            new MediumHandlerA(rig.medium.get(), &rig.owner, &lines, rfc2833.get()));
        handler->attach();
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.medium->setState(TlcMedium::VALID);
    }
    ~AudioRig() {
        rig.medium->setState(TlcMedium::IDLE);
        handler = UniRef<MediumHandlerA>();
    }

    void deliver(int payloadType, uint16_t sequence, uint32_t timestamp, const Bytes& payload,
                 uint32_t ssrc = 0x1234, bool marker = false) {
        Bytes bytes(12 + payload.size());
        bytes[0] = 0x80;
        bytes[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType);
        bytes[2] = static_cast<uint8_t>(sequence >> 8);
        bytes[3] = static_cast<uint8_t>(sequence);
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
            bytes[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        }
        if (!payload.empty()) std::memcpy(&bytes[12], payload.data(), payload.size());
        PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_GE(packet.decode(), 0);
        rig.medium->onRtpPacket(nullptr, packet, 5000);
    }

    MediumRig rig{TlcMedium::AUDIO};
    RecordingLines lines;
    DigitListener digits;
    UniRef<RFC2833Handler> rfc2833;
    UniRef<MediumHandlerA> handler;
};

Bytes g7221Frame(int bitrate) {
    UniRef<EncoderG7221> encoder = UniRef<EncoderG7221>::adopt(new EncoderG7221(bitrate, false));
    std::vector<int16_t> pcm(CodecG7221::kFrameSamples);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(6000 * std::sin(0.3 * double(i)));
    Bytes frame(80);
    frame.resize(size_t(encoder->encode(pcm.data(), frame.data())));
    return frame;
}

std::vector<int16_t> tone(int rate, double hz, int samples, double amplitude = 8000) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        pcm[size_t(i)] = int16_t(amplitude * std::sin(2 * M_PI * hz * i / rate));
    }
    return pcm;
}

// ---- stream detection ------------------------------------------------------------------

TEST(MediumHandlerAReceive, StreamDetectionFollowsMarkerSsrcJumpsAndPayloadTypes) {
    struct Step {
        int payloadType;
        uint16_t sequence;
        uint32_t ssrc;
        bool marker;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;  // the report of the last one is checked
        int delta;
        bool newStream;
        bool reset;
        bool concealAllowed;
        const char* logged;  // a line of the last step, or ""
    };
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
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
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
        if (*row.logged) {
            EXPECT_EQ(1, log.count(row.logged)) << row.name;
        }
    }
}

TEST(MediumHandlerAReceive, NothingIsDecodedOrCountedWhileOnHold) {
    AudioRig audio;
    audio.rig.owner.onHold = true;
    audio.deliver(kPtPcmu, 1, 0, Bytes(160, 0xFF));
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
    encoder->setInbandFEC(true);
    encoder->setPacketLossPerc(20);
    const std::vector<int16_t> pcm = tone(48000, 440, 960);
    Bytes opus(1500);
    opus.resize(size_t(encoder->encode(pcm.data(), opus.data(), 20)));
    ASSERT_FALSE(opus.empty());
    struct Row {
        const char* name;
        int payloadType;
        Bytes payload;
        int delta;
        uint32_t timestampStep;  // from the packet before
        bool newSsrc;
        uint32_t gapMs;
        int concealFrames;
        int concealedSamples;
    };
    const Row rows[] = {
        // G.722.1: RTP clock 16000, 20 ms frames, the decoder conceals.
        {"G.722.1 one lost", kPtG7221, g7221, 2, 640, false, 20, 1, 320},
        {"G.722.1 two lost", kPtG7221, g7221, 3, 960, false, 40, 2, 640},
        {"G.722.1 80 ms", kPtG7221, g7221, 5, 1600, false, 80, 4, 1280},
        {"G.722.1 100 ms", kPtG7221, g7221, 6, 1920, false, 100, 0, 0},
        {"G.722.1 delta 7", kPtG7221, g7221, 7, 2240, false, 0, 0, 0},
        {"G.722.1 new SSRC", kPtG7221, g7221, 3, 960, true, 0, 0, 0},
        // Opus: RTP clock 48000; the packet's redundant data rebuilds the gap.
        {"Opus two lost", kPtOpus, opus, 3, 2880, false, 40, 2, 1920},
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
        const size_t before = audio.lines.samples().size();
        audio.deliver(row.payloadType, uint16_t(10 + row.delta), 1000 + row.timestampStep,
                      row.payload, row.newSsrc ? 0x9999 : 0x1234);
        const MediumAudioRxReport report = audio.handler->getLastRxReport();
        EXPECT_EQ(row.gapMs, report.gapMs) << row.name;
        EXPECT_EQ(row.concealFrames, report.concealFrames) << row.name;
        EXPECT_EQ(row.concealedSamples, report.concealedSamples) << row.name;
        EXPECT_EQ(before + size_t(report.samples), audio.lines.samples().size()) << row.name;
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
    const Row rows[] = {
        {"", "", false,
         "Remote endpoint info unavailable. Setting G.722.1/C decoder byte order to STANDARD."},
        {"LG Executive", "1.0", true, "Setting G.722.1/C decoder byte order to SWAPPED."},
        {"Korvanta MX", "3.1", true, "SWAPPED"},
        {"Korvanta Softphone", "3.1", false, "STANDARD"},
        {"Other Phone", "9", false, "Setting G.722.1/C decoder byte order to STANDARD."},
    };
    for (const Row& row : rows) {
        LogCapture log(MediumHandlerA::kLoggerName, UniLogger::LEVEL_DEBUG);
        AudioRig audio(row.product, row.version);
        EXPECT_EQ(row.swapped, audio.handler->isG7221CSwapped()) << row.product;
        EXPECT_EQ(1, log.count(row.logged)) << row.product;
    }

    // The received capability sets the bit rates: Annex C at its one mode
    // (24 kbit/s), G.722.1 at its 24000 bit/s.
    AudioRig audio;
    EXPECT_EQ(48000, audio.handler->getG7221CBitrate());
    UniRef<EncoderG7221C> encoder = UniRef<EncoderG7221C>::adopt(new EncoderG7221C(24000, false));
    std::vector<int16_t> pcm = tone(32000, 1000, CodecG7221C::kFrameSamples);
    Bytes frame(120);
    frame.resize(size_t(encoder->encode(pcm.data(), frame.data())));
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
    event.event = 5;
    event.volume = 10;
    event.duration = 400;
    Bytes payload(4);
    event.encode(payload.data());
    audio.deliver(kPtEvents, 1, 8000, payload);
    audio.deliver(kPtEvents, 2, 8000, payload);  // the same event again
    event.event = 11;
    event.encode(payload.data());
    audio.deliver(kPtEvents, 3, 9600, payload);
    EXPECT_EQ("5#", audio.digits.taken());
    EXPECT_EQ(0, audio.handler->getRfc2833ErrorCount());
    // A payload too short for an event is refused and logged.
    audio.deliver(kPtEvents, 4, 11200, Bytes(2, 0));
    EXPECT_EQ(1, audio.handler->getRfc2833ErrorCount());
    EXPECT_EQ(1, log.count("[RFC2833] Failed to decode packet (err=-1)."));
    // Events never reach the engine line.
    EXPECT_EQ(0, audio.lines.installs);
}

// ---- real packets to the engine line
// -------------------------------------------------------------

struct ToneRow {
    const char* name;
    int payloadType;
    int rate;
    double minSnrDb;
    double minSpectralDb;
};

std::vector<Bytes> encodeTone(const ToneRow& row, const std::vector<int16_t>& pcm) {
    const int frame = row.rate / 50;
    std::vector<Bytes> packets;
    UniRef<EncoderG722> g722 = UniRef<EncoderG722>::adopt(new EncoderG722(1));
    UniRef<EncoderOpus> opus = UniRef<EncoderOpus>::adopt(new EncoderOpus(0, 64000, 48000));
    for (size_t start = 0; start + size_t(frame) <= pcm.size(); start += size_t(frame)) {
        Bytes out(4000);
        int n = 0;
        if (row.payloadType == kPtPcmu) {
            n = CodecG711::linearToULaw(&pcm[start], out.data(), frame, CodecG711::kClip,
                                        CodecG711::kULawBias);
        } else if (row.payloadType == kPtG722) {
            for (int i = 0; i < frame; i += 16)
                n += g722->encode(&pcm[start + size_t(i)], &out[size_t(n)]);
        } else {
            n = opus->encode(&pcm[start], out.data(), 20);
        }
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
        const uint32_t step = row.payloadType == kPtG722 ? 160 : uint32_t(row.rate / 50);
        for (size_t i = 0; i < packets.size(); ++i) {
            if (i == packets.size() / 2) {
                // Half-way the spectrum tap is switched on: it sees the rest.
                audio.handler->getDsp()->setListener(&dspListener);
                audio.handler->getDsp()->setEnabled(true);
            }
            audio.deliver(row.payloadType, uint16_t(100 + i), uint32_t(i) * step, packets[i]);
            if (i == 0) {
                EXPECT_EQ(0, audio.handler->getDsp()->getBufferedSamples()) << row.name;
            }
        }
        const std::vector<int16_t> received = audio.lines.samples();
        ASSERT_EQ(pcm.size(), received.size()) << row.name;
        EXPECT_EQ(2, audio.lines.lastLine) << row.name;  // call line 2: engine line 3
        EXPECT_EQ("MediumHandlerACapturer_Line3", audio.lines.lastName) << row.name;
        EXPECT_EQ(row.rate, audio.lines.lastRate) << row.name;
        EXPECT_EQ(1, audio.lines.installs) << row.name;
        // The second half's blocks of 1024 samples reached the analyser.
        EXPECT_GE(dspListener.blocks, int(pcm.size() / 2 / 1024) - 1) << row.name;
        EXPECT_EQ(row.rate, audio.handler->getDsp()->getSampleRate()) << row.name;

        // Skip the codec's start-up and compare at its delay.
        const size_t settle = size_t(row.rate / 10);
        const std::vector<int16_t> reference(pcm.begin() + long(settle), pcm.end() - long(settle));
        const std::vector<int16_t> decoded(received.begin() + long(settle), received.end());
        const double snr = snrDb(reference, decoded, row.rate / 50);
        EXPECT_GT(snr, row.minSnrDb) << row.name;
        // And against everything away from the tone, per bin.
        const double toneDb = bandLevelDb(decoded, row.rate, 950, 1050);
        const double restDb = bandLevelDb(decoded, row.rate, 1500, row.rate / 2.0 - 200);
        EXPECT_GT(toneDb - restDb, row.minSpectralDb) << row.name;
        std::printf("%s: tone SNR %.1f dB, tone over the rest %.1f dB\n", row.name, snr,
                    toneDb - restDb);

        // The medium going idle takes the capturer off the engine line.
        audio.rig.medium->setState(TlcMedium::IDLE);
        EXPECT_FALSE(audio.lines.current) << row.name;
    }
}

}  // namespace
