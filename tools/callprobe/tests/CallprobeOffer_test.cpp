// callprobe's audio offer: every codec the audio handler both encodes and
// decodes, with telephone events, and none of the codecs the client keeps
// preference rows for but cannot code (G.723.1, G.728, G.729, AMR): a peer
// that chose one of those would get silence. One codec named alone is that
// codec at its rate, also among the several rates the calls layer's masks
// give G.722.1.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ProbeCallAudio.h"
#include "base/object/UniRef.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioG7221.h"
#include "sdp/session/SDPDescSession.h"

namespace {

using callprobe::ProbeCallAudio;

// The offer's members as an SDP media section writes them.
std::string writtenOffer(const CapSet& set) {
    auto description = UniRef<SDPDescSession>::adopt(
        new SDPDescSession("v=0\r\ns=-\r\nt=0 0\r\nm=audio 5004 RTP/AVP\r\n"));
    for (int i = 0; i < set.getCount(); ++i) {
        Capability* member = set.peekAt(i);
        const int payloadType = member->getPayloadType() >= 0 ? member->getPayloadType() : 96 + i;
        description->writeFormat(1, member, payloadType);
    }
    const UniStr text = description->toString();
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

TEST(CallprobeOffer, EveryCodecTheHandlerCodesAndNoneItCannot) {
    const UniRef<CapSet> offer = ProbeCallAudio::offer(nullptr);
    ASSERT_TRUE(offer);
    std::multiset<int> types;
    for (int i = 0; i < offer->getCount(); ++i) types.insert(offer->peekAt(i)->getType());
    const std::multiset<int> expected = {Capability::TYPE_OPUS,  Capability::TYPE_G7221C,
                                         Capability::TYPE_G7221, Capability::TYPE_G7221,
                                         Capability::TYPE_G722,  Capability::TYPE_G711A,
                                         Capability::TYPE_G711U, Capability::TYPE_UI_RFC2833};
    EXPECT_EQ(types, expected);

    const std::string sdp = writtenOffer(*offer);
    for (const char* name : {"PCMU/8000", "PCMA/8000", "G722/8000", "G7221/16000", "G7221/32000",
                             "opus/48000/2", "telephone-event/8000"}) {
        EXPECT_NE(sdp.find(name), std::string::npos) << name << "\n" << sdp;
    }
    for (const char* name : {"G723", "G728", "G729", "AMR"}) {
        EXPECT_EQ(sdp.find(name), std::string::npos) << name << "\n" << sdp;
    }
}

TEST(CallprobeOffer, OneCodecOfferedAloneKeepsTheTelephoneEvents) {
    struct Row {
        const char* name;
        int type;
        int bitRate;
    };
    const Row rows[] = {{"PCMU", Capability::TYPE_G711U, 0},
                        {"G7221-24", Capability::TYPE_G7221, 24000},
                        {"OPUS", Capability::TYPE_OPUS, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const callprobe::ProbeCodec* codec = callprobe::findProbeCodec(row.name);
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->bitRate, row.bitRate);
        const UniRef<CapSet> offer = ProbeCallAudio::offer(codec);
        ASSERT_EQ(offer->getCount(), 2);
        EXPECT_EQ(offer->peekAt(0)->getType(), row.type);
        EXPECT_EQ(offer->peekAt(1)->getType(), Capability::TYPE_UI_RFC2833);
    }
    EXPECT_EQ(callprobe::findProbeCodec("G729"), nullptr);

    // On the calls layer the configuration's masks give G.722.1 at both rates
    // and Annex C at three: each name keeps its own capability alone.
    for (const callprobe::ProbeCodec& codec : callprobe::probeCodecs()) {
        for (const callprobe::ProbeCodec& other : callprobe::probeCodecs()) {
            const UniRef<CapSet> offer = ProbeCallAudio::offer(&other);
            EXPECT_EQ(callprobe::isProbeCodec(*offer->peekAt(0), codec), &codec == &other)
                << codec.name << " against " << other.name;
        }
    }
    const callprobe::ProbeCodec* annexC48 = callprobe::findProbeCodec("G7221C");
    for (int modes : {CapabilityAudioG7221C::MODE_32K, CapabilityAudioG7221C::MODE_24K,
                      CapabilityAudioG7221C::ALL_MODES}) {
        CapabilityAudioG7221C other;
        other.setSupportedExtendedModes(modes);
        EXPECT_FALSE(callprobe::isProbeCodec(other, *annexC48)) << modes;
    }
}

}  // namespace
