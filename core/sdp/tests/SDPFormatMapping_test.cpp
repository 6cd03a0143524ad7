/*
 * Checks the mapping between media capabilities and the rtpmap, fmtp and related lines of an SDP
 * media section. One table of capabilities with their expected lines serves both directions: it is
 * written out first, then its lines are read back and written again. Further tables read lines as
 * another endpoint might send them, with missing parameters, other letter case or unknown names,
 * and check the defaults chosen. The last test turns rtcp-fb lines into a bit mask for one payload
 * type. The helpers build a small description with a single media section, so the section number
 * is 1 throughout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SdpTestSupport.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoRtVideo.h"
#include "capability/CapabilityVideoVP8.h"
#include "sdp/session/SDPDescSession.h"

namespace {

using sdp_test::str;

// The session lines placed before the m= line, which the caller appends together with the media
// section.
constexpr const char* kHead = "v=0\r\ns=-\r\nt=0 0\r\n";

// The lines written for the capability after an m= line of the media.
std::string written(const char* media, Capability* cap, int payloadType) {
    // The m= line is built without a payload type, and writeFormat is left to add what it needs.
    auto d = UniRef<SDPDescSession>::adopt(
        new SDPDescSession((std::string(kHead) + "m=" + media + " 5004 RTP/AVP\r\n").c_str()));
    d->writeFormat(1, cap, payloadType);
    const std::string text = str(d->toString());
    // Cuts off everything up to the end of the m= line: the search for the line end starts at
    // "m=", and 2 skips the CRLF. What remains is the attribute lines, or an empty string when
    // none were written.
    return text.substr(text.find("\r\n", text.find("m=")) + 2);
}

// The capability read from a section of the media with those attribute lines.
UniRef<Capability> read(const char* media, const std::string& lines, const char* payload,
                        int bandwidth = -1) {
    // Here the payload type stands in the m= line as well, so a static type such as 0 can be read
    // without an rtpmap line.
    auto d = UniRef<SDPDescSession>::adopt(new SDPDescSession(
        (std::string(kHead) + "m=" + media + " 5004 RTP/AVP " + payload + "\r\n" + lines).c_str()));
    // A bandwidth of -1 stands for no limit from the section.
    return d->capabilityFromSDP(1, UniStr(payload), bandwidth);
}

// Gives null when the capability is of another class. The pointer is borrowed, so it must not be
// used after the reference it came from is gone.
template <typename T>
T* as(const UniRef<Capability>& cap) {
    return dynamic_cast<T*>(cap.get());
}

// One row of the shared table. The function makes a new object at each call, and the caller has to
// adopt it; this way the two tests that use the table never share a capability. A payload type of
// -1 means that none is assigned.
struct WriteCase {
    const char* label;
    const char* media;
    std::function<Capability*()> make;
    int payloadType;
    std::string lines;
};

// The expected lines are exact, down to the order of the parameters and the blanks between them.
// Rows without parameters show that the formats differ: opus still gets a bare fmtp line, the
// G.711 types and H.224 get none, and VP8 and RTVideo write their default limits. The last row has
// no payload type, so no line can be written for it.
std::vector<WriteCase> writeCases() {
    return {
        {"PCMU", "audio", [] { return new CapabilityAudioG711U(); }, 0, "a=rtpmap:0 PCMU/8000\r\n"},
        {"PCMA", "audio", [] { return new CapabilityAudioG711A(); }, 8, "a=rtpmap:8 PCMA/8000\r\n"},
        {"G722", "audio", [] { return new CapabilityAudioG722(); }, 9, "a=rtpmap:9 G722/8000\r\n"},
        {"opus without parameters", "audio", [] { return new CapabilityAudioOpus(); }, 99,
         "a=rtpmap:99 opus/48000/2\r\na=fmtp:99\r\n"},
        {"opus", "audio",
         [] {
             // Only the parameters set here are written. Stereo is set to 0 and still appears, so
             // 0 is a real value and differs from a parameter that was never set.
             auto* opus = new CapabilityAudioOpus();
             opus->setMaxPlaybackRate(16000);
             opus->setMaxAverageBitRate(24000);
             opus->setStereo(0);
             opus->setUseInbandFec(1);
             return opus;
         },
         99,
         "a=rtpmap:99 opus/48000/2\r\na=fmtp:99 maxplaybackrate=16000; maxaveragebitrate=24000; "
         "stereo=0; useinbandfec=1\r\n"},
        {"G.722.1 24k", "audio",
         [] {
             // Both G.722.1 forms share the name G7221 in the rtpmap line. The clock rate tells
             // them apart: 16000 here and 32000 for the extended form below.
             auto* g7221 = new CapabilityAudioG7221();
             g7221->setMaxBitRateBps(24000);
             return g7221;
         },
         106, "a=rtpmap:106 G7221/16000\r\na=fmtp:106 bitrate=24000\r\n"},
        {"G.722.1C 48k", "audio",
         [] {
             // The mode is a flag on the capability and becomes a plain number in the line:
             // MODE_48K is written as bitrate=48000.
             auto* g7221c = new CapabilityAudioG7221C();
             g7221c->setSupportedExtendedModes(CapabilityAudioG7221C::MODE_48K);
             return g7221c;
         },
         102, "a=rtpmap:102 G7221/32000\r\na=fmtp:102 bitrate=48000\r\n"},
        {"G.729 Annex B", "audio",
         [] {
             auto* g729 = new CapabilityAudioG729();
             g729->setAnnexB(true);
             return g729;
         },
         18, "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=yes\r\n"},
        {"telephone-event", "audio", [] { return new CapabilityUserInputRFC2833(); }, 101,
         "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"},
        {"H.264", "video",
         [] {
             // The level ends up as the last byte of profile-level-id: level 3.1 is the number 31,
             // which is 1f in hex, after 42 for the baseline profile.
             auto* h264 = new CapabilityVideoH264();
             h264->setLevel(CapabilityVideoH264::LEVEL_3_1);
             h264->setPacketizationMode(1);
             h264->setCustomMaxMBPS(40500);
             h264->setCustomMaxFS(3600);
             // The capability holds this limit in bytes and the line carries it in units of 1024,
             // so 6750 * 1024 is written as 6750. The other limits go out unchanged.
             h264->setCustomMaxDPB(6750 * 1024);
             h264->setCustomMaxBR(1200);
             return h264;
         },
         115,
         "a=rtpmap:115 H264/90000\r\na=fmtp:115 profile-level-id=42001f;packetization-mode=1;"
         "max-mbps=40500;max-fs=3600;max-dpb=6750;max-br=1200\r\n"},
        {"H.264 UC", "video",
         [] {
             // The UC mode changes the encoding name, and with packetization mode 0 no parameter
             // is written, which leaves a bare fmtp line.
             auto* h264 = new CapabilityVideoH264();
             h264->setSvcMode(CapabilityVideoH264::SVC_X_H264UC);
             h264->setPacketizationMode(0);
             return h264;
         },
         122, "a=rtpmap:122 X-H264UC/90000\r\na=fmtp:122\r\n"},
        {"H.263", "video",
         [] {
             // QCIF is set first but CIF is written first, so the order in the line does not
             // follow the order of the calls.
             auto* h263 = new CapabilityVideoH263();
             h263->setQcifMPI(1);
             h263->setCifMPI(2);
             return h263;
         },
         34, "a=rtpmap:34 H263/90000\r\na=fmtp:34 CIF=2;QCIF=1\r\n"},
        {"H.263 dynamic", "video",
         [] {
             // With the payload type 113 in place of the static 34, the name written is H263-1998.
             auto* h263 = new CapabilityVideoH263();
             h263->setQcifMPI(1);
             h263->setPayloadType(113);
             return h263;
         },
         113, "a=rtpmap:113 H263-1998/90000\r\na=fmtp:113 QCIF=1\r\n"},
        {"H.261", "video",
         [] {
             auto* h261 = new CapabilityVideoH261();
             h261->setQcifMPI(1);
             h261->setCifMPI(1);
             return h261;
         },
         31, "a=rtpmap:31 H261/90000\r\na=fmtp:31 CIF=1;QCIF=1\r\n"},
        {"VP8", "video", [] { return new CapabilityVideoVP8(); }, 120,
         "a=rtpmap:120 VP8/90000\r\na=fmtp:120 max-fr=60;max-fs=3600\r\n"},
        {"RTVideo", "video", [] { return new CapabilityVideoRtVideo(); }, 121,
         "a=rtpmap:121 x-rtvc1/90000\r\na=x-caps:121 720:1280:720:30.0:1500000:1;"
         "480:640:480:30.0:1000000:1;288:352:288:30.0:600000:1;144:176:144:15.0:300000:1\r\n"},
        {"H.224", "application", [] { return new CapabilityDataH224(); }, 96,
         "a=rtpmap:96 H224/8000\r\n"},
        {"no payload type", "audio", [] { return new CapabilityAudioG711U(); }, -1, ""},
    };
}

TEST(SdpFormatMapping, WriteEveryCodec) {
    for (const WriteCase& c : writeCases()) {
        auto cap = UniRef<Capability>::adopt(c.make());
        // The row without a payload type leaves the capability at its initial state, so that case
        // also covers a capability that was never numbered.
        if (c.payloadType >= 0) cap->setPayloadType(c.payloadType);
        EXPECT_EQ(written(c.media, cap.get(), c.payloadType), c.lines) << c.label;
    }
}

// Reading what was written gives a capability of the same type that writes
// the same lines again.
TEST(SdpFormatMapping, ReadBackWhatWasWritten) {
    // The text read here is the expected text of the table, not fresh output. The test above shows
    // that the two are equal, so together they cover the full round.
    for (const WriteCase& c : writeCases()) {
        // "X-H264UC" is not read as H.264: it comes back as a plain video
        // capability.
        if (c.payloadType < 0 || std::string(c.label) == "H.264 UC") continue;
        // A second object from the same row serves as the model for the type and the clock rate.
        auto cap = UniRef<Capability>::adopt(c.make());
        cap->setPayloadType(c.payloadType);
        const std::string pt = std::to_string(c.payloadType);
        auto back = read(c.media, c.lines, pt.c_str());
        ASSERT_TRUE(back) << c.label;
        EXPECT_EQ(back->getType(), cap->getType()) << c.label;
        EXPECT_EQ(back->getEffectiveClockRate(), cap->getEffectiveClockRate()) << c.label;
        // Writing the capability again catches a parameter that was lost or changed in reading,
        // which the type and clock rate alone would not show.
        EXPECT_EQ(written(c.media, back.get(), c.payloadType), c.lines) << c.label;
    }
}

// A static payload type needs no rtpmap line, and names are matched without regard to case, with
// ULAW read as G.711. The clock rate decides what G7221 means: 16000 and 32000 give the two known
// types, while 8000 gives a plain audio capability without a type. G.729 has Annex B on unless
// annexb=no is given. An unknown codec such as iLBC is not dropped but comes back with its name
// and TYPE_NONE.
TEST(SdpFormatMapping, ReadAudio) {
    struct Case {
        const char* lines;
        const char* payload;
        int type;
        // May be null for rows where the type says enough. The loop tests it before the call.
        std::function<void(const UniRef<Capability>&)> check;
    } cases[] = {
        {"", "0", Capability::TYPE_G711U,
         [](auto& cap) {
             // 20 is used when the section has no maxptime. A maxptime of 0 in a row below leads
             // to the same 20, while 40 is taken as given.
             EXPECT_EQ(as<CapabilityAudioG711>(cap)->getFramesPerPacket(), 20);
             EXPECT_EQ(str(cap->getName()), "PCMU");
         }},
        {"a=maxptime:40\r\n", "8", Capability::TYPE_G711A,
         [](auto& cap) { EXPECT_EQ(as<CapabilityAudioG711>(cap)->getFramesPerPacket(), 40); }},
        {"a=rtpmap:96 ULAW/8000\r\n", "96", Capability::TYPE_G711U, nullptr},
        {"a=rtpmap:9 g722/8000\r\na=maxptime:0\r\n", "9", Capability::TYPE_G722,
         [](auto& cap) { EXPECT_EQ(as<CapabilityAudioG722>(cap)->getFramesPerPacket(), 20); }},
        {"a=rtpmap:97 G7221/16000\r\n", "97", Capability::TYPE_G7221,
         [](auto& cap) { EXPECT_EQ(as<CapabilityAudioG7221>(cap)->getMaxBitRateBps(), 32000); }},
        {"a=rtpmap:97 G7221/32000\r\na=fmtp:97 bitrate=24000\r\n", "97", Capability::TYPE_G7221C,
         [](auto& cap) {
             // The bit rate in the line selects the one mode it names, so 24000 gives MODE_24K
             // alone.
             EXPECT_EQ(as<CapabilityAudioG7221C>(cap)->getSupportedExtendedModes(),
                       CapabilityAudioG7221C::MODE_24K);
         }},
        {"a=rtpmap:97 G7221/8000\r\n", "97", Capability::TYPE_NONE,
         [](auto& cap) { EXPECT_EQ(cap->getClass(), Capability::CLASS_AUDIO); }},
        {"", "18", Capability::TYPE_G729,
         [](auto& cap) { EXPECT_TRUE(as<CapabilityAudioG729>(cap)->getAnnexB()); }},
        {"a=fmtp:18 annexb=no\r\n", "18", Capability::TYPE_G729,
         [](auto& cap) { EXPECT_FALSE(as<CapabilityAudioG729>(cap)->getAnnexB()); }},
        {"a=rtpmap:98 G729AB/8000\r\n", "98", Capability::TYPE_G729,
         [](auto& cap) { EXPECT_EQ(str(cap->getAnnexes()), "AB"); }},
        {"a=rtpmap:98 G729D/8000\r\n", "98", Capability::TYPE_G729,
         [](auto& cap) {
             // The D in the name is not reported as an annex, unlike the AB in the row above, but
             // the full name G729D is kept.
             EXPECT_EQ(str(cap->getAnnexes()), "");
             EXPECT_EQ(str(cap->getName()), "G729D");
         }},
        {"a=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 useinbandfec;stereo=1 maxplaybackrate=8000\r\n",
         "111", Capability::TYPE_OPUS,
         [](auto& cap) {
             // The parameters are separated by a semicolon in one place and by a blank in another,
             // and both must work. A name without a value, such as useinbandfec, counts as 1.
             auto* opus = as<CapabilityAudioOpus>(cap);
             EXPECT_EQ(opus->getRawUseInbandFec(), 1);
             EXPECT_EQ(opus->getRawStereo(), 1);
             EXPECT_EQ(opus->getRawMaxPlaybackRate(), 8000);
             // cbr is not in the line. The raw getter shows this as -1, so a missing parameter can
             // be told from one set to 0.
             EXPECT_EQ(opus->getRawCbr(), -1);
         }},
        {"a=rtpmap:100 AMR/8000\r\n", "100", Capability::TYPE_AMR, nullptr},
        {"a=rtpmap:101 TELEPHONE-EVENT/8000\r\n", "101", Capability::TYPE_UI_RFC2833, nullptr},
        {"", "4", Capability::TYPE_G7231, nullptr},
        {"", "15", Capability::TYPE_G728, nullptr},
        {"a=rtpmap:97 iLBC/8000\r\n", "97", Capability::TYPE_NONE,
         [](auto& cap) { EXPECT_EQ(str(cap->getName()), "iLBC"); }},
    };
    for (const Case& c : cases) {
        auto cap = read("audio", c.lines, c.payload);
        // Ends the test when nothing was read, because the checks below dereference the
        // capability.
        ASSERT_TRUE(cap) << c.lines;
        EXPECT_EQ(cap->getType(), c.type) << c.lines << c.payload;
        if (c.check) c.check(cap);
    }
}

// The media name matters as well as the codec. An unknown codec under application is a data
// capability, but the same line under text has no class, and H.261 is also found under control.
// Names that only resemble H264, such as "H.264", are not taken for it and give TYPE_NONE. The
// bandwidth column stands for the limit of the section and is -1 where none applies.
TEST(SdpFormatMapping, ReadVideoAndData) {
    struct Case {
        const char* media;
        const char* lines;
        const char* payload;
        int bandwidth;
        int type;
        std::function<void(const UniRef<Capability>&)> check;
    } cases[] = {
        {"video",
         "a=rtpmap:97 h264/90000\r\na=fmtp:97 profile-level-id=64001f; max-dpb=10; "
         "packetization-mode=1\r\n",
         "97", -1, Capability::TYPE_H264,
         [](auto& cap) {
             // In 64001f the first byte, 64 in hex, is the high profile and the last, 1f, is level
             // 31. The max-dpb of 10 becomes 10 * 1024 = 10240 bytes. In the overflow row below,
             // 99999999 * 1024 does not fit 32 bits, so the result stops at 2147483647.
             auto* h264 = as<CapabilityVideoH264>(cap);
             EXPECT_EQ(h264->getProfile(), CapabilityVideoH264::PROFILE_HIGH);
             EXPECT_EQ(h264->getLevel(), 31);
             EXPECT_EQ(h264->getCustomMaxDPB(), 10240);
             EXPECT_EQ(h264->getPacketizationModeValue(), 1);
         }},
        {"video", "a=rtpmap:97 H264/90000\r\n", "97", -1, Capability::TYPE_H264,
         [](auto& cap) {
             // Without an fmtp line the capability falls back to the baseline profile at level 1,
             // not to the limits of the local side.
             auto* h264 = as<CapabilityVideoH264>(cap);
             EXPECT_EQ(h264->getProfile(), CapabilityVideoH264::PROFILE_BASELINE);
             EXPECT_EQ(h264->getLevel(), CapabilityVideoH264::LEVEL_1);
         }},
        // A remote max-dpb cannot wrap the byte count.
        {"video", "a=rtpmap:97 H264/90000\r\na=fmtp:97 max-dpb=99999999\r\n", "97", -1,
         Capability::TYPE_H264,
         [](auto& cap) { EXPECT_EQ(as<CapabilityVideoH264>(cap)->getCustomMaxDPB(), 2147483647); }},
        {"video", "a=rtpmap:97 H.264/90000\r\n", "97", -1, Capability::TYPE_NONE, nullptr},
        {"video", "a=rtpmap:97 X-H264UC/90000\r\n", "97", -1, Capability::TYPE_NONE, nullptr},
        {"video", "", "34", 3000, Capability::TYPE_H263,
         [](auto& cap) {
             // Payload type 34 without an fmtp line is taken to support QCIF and CIF, both with an
             // interval of 1. With no MaxBR in the line, the section bandwidth of 3000 becomes the
             // bit rate.
             auto* h263 = as<CapabilityVideoH263>(cap);
             EXPECT_EQ(h263->getQcifMPI(), 1);
             EXPECT_EQ(h263->getCifMPI(), 1);
             EXPECT_EQ(h263->getMaxBitRate(), 3000);
             EXPECT_EQ(h263->getH263Level(), CapabilityVideoH263::LEVEL_H263);
         }},
        {"video", "a=rtpmap:96 H263-2000/90000\r\na=fmtp:96 QCIF=2;MaxBR=5000\r\n", "96", 4000,
         Capability::TYPE_H263,
         [](auto& cap) {
             // The name H263-2000 selects the level. Once an fmtp line names a picture size, the
             // sizes it leaves out are off: QCIF is 2 as given and CIF is 0, not the 1 of the row
             // without parameters.
             auto* h263 = as<CapabilityVideoH263>(cap);
             EXPECT_EQ(h263->getH263Level(), CapabilityVideoH263::LEVEL_H263_2000);
             EXPECT_EQ(h263->getQcifMPI(), 2);
             EXPECT_EQ(h263->getCifMPI(), 0);
             EXPECT_EQ(h263->getMaxBitRate(), 4000);  // the lower section bandwidth
         }},
        {"control", "", "31", -1, Capability::TYPE_H261, nullptr},
        {"video", "a=rtpmap:120 vp8/90000\r\na=fmtp:120 max-fr=30;max-fs=1200\r\n", "120", -1,
         Capability::TYPE_VP8,
         [](auto& cap) {
             EXPECT_EQ(as<CapabilityVideoVP8>(cap)->getMaxFr(), 30);
             EXPECT_EQ(as<CapabilityVideoVP8>(cap)->getMaxFs(), 1200);
         }},
        {"video", "a=rtpmap:121 X-RTVC1/90000\r\n", "121", -1, Capability::TYPE_RTVIDEO, nullptr},
        {"application", "a=rtpmap:96 h224/8000\r\n", "96", -1, Capability::TYPE_H224, nullptr},
        {"application", "a=rtpmap:96 t140/1000\r\n", "96", -1, Capability::TYPE_NONE,
         [](auto& cap) { EXPECT_EQ(cap->getClass(), Capability::CLASS_DATA); }},
        {"text", "a=rtpmap:96 t140/1000\r\n", "96", -1, Capability::TYPE_NONE,
         [](auto& cap) { EXPECT_EQ(cap->getClass(), Capability::CLASS_NONE); }},
    };
    for (const Case& c : cases) {
        auto cap = read(c.media, c.lines, c.payload, c.bandwidth);
        ASSERT_TRUE(cap) << c.lines;
        // The media name is printed with the lines because several rows differ in little else.
        EXPECT_EQ(cap->getType(), c.type) << c.media << " " << c.lines;
        if (c.check) c.check(cap);
    }
}

// Unassigned numbers inside the range, numbers above 34 and negative ones give an empty string,
// not null, so the result can be compared or printed without a check.
TEST(SdpFormatMapping, StaticPayloadNames) {
    EXPECT_STREQ(SDPDescSession::staticPayloadName(0), "PCMU");
    EXPECT_STREQ(SDPDescSession::staticPayloadName(18), "G729");
    EXPECT_STREQ(SDPDescSession::staticPayloadName(19), "");
    EXPECT_STREQ(SDPDescSession::staticPayloadName(34), "H263");
    EXPECT_STREQ(SDPDescSession::staticPayloadName(35), "");
    EXPECT_STREQ(SDPDescSession::staticPayloadName(-1), "");
}

// The bits of the lines that apply are combined with OR. "ccm fir tmmbr" gives 0x004 and 0x008,
// together 0x00C, and the extra smaxpr=120 does not disturb tmmbr. A line counts when it names the
// payload type asked for or "*": a line for 96 gives nothing for 97 or for an empty payload type.
// An unknown type such as goog-remb adds no bit, so the row with fir stays at 0x004.
TEST(SdpFormatMapping, RtcpFeedbackFlags) {
    struct Case {
        const char* lines;
        const char* payload;
        // The expected mask is compared as a whole, so an extra bit fails the row just as a
        // missing one does.
        int flags;
    } cases[] = {
        {"a=rtcp-fb:* ccm tmmbr smaxpr=120\r\n", "96", 0x008},
        {"a=rtcp-fb:96 ccm fir tmmbr\r\n", "96", 0x00C},
        {"a=rtcp-fb:96 nack\r\n", "97", 0},
        {"a=rtcp-fb:* nack\r\n", "97", 0x001},
        {"a=rtcp-fb:96 nack\r\n", "", 0},
        {"a=rtcp-fb:96 NACK PLI\r\na=rtcp-fb:96 nack tllei\r\na=rtcp-rsize\r\n", "96", 0x092},
        {"a=rtcp-fb:* vrfo\r\na=rtcp-fb:* vrfo x\r\n", "96", 0x020},
        {"a=rtcp-fb:* x-message app send:src,x-pli recv:src,x-pli\r\n", "96", 0x040},
        {"a=rtcp-fb:* x-korvanta legr\r\na=rtcp-fb:* x-korvanta LEGR\r\n", "96", 0x100},
        {"a=rtcp-fb:* ccm fir\r\na=rtcp-fb:* goog-remb\r\n", "96", 0x004},
        // Attribute capabilities count only once a configuration chose them.
        {"a=acap:1 rtcp-fb:* nack\r\n", "96", 0},
    };
    for (const Case& c : cases) {
        // The m= line lists both 96 and 97, so a result of 0 for 97 comes from the feedback lines
        // and not from a payload type that the section lacks.
        auto d = UniRef<SDPDescSession>::adopt(new SDPDescSession(
            (std::string(kHead) + "m=video 5004 RTP/AVPF 96 97\r\n" + c.lines).c_str()));
        EXPECT_EQ(d->getRtcpFeedbackFlags(1, UniStr(c.payload)), c.flags) << c.lines;
    }
}

}  // namespace
