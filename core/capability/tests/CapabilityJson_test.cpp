// The JSON form of capabilities: written members, reading quirks, round trips
// of every kind through createFromJSON, and refusal of bad input.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityControl.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityMultiplex.h"
#include "capability/CapabilityUserInput.h"
#include "log/json/JSON_object.h"

namespace {

// Collects the lines of the capability category while it is installed.
class LogLines : public UniAppender {
public:
    static LogLines* install() {
        auto* lines = new LogLines();
        UniLogger* logger = UniLogger::getLogger(Capability::kLoggerName);
        lines->oldLevel_ = logger->getLevel();
        logger->setLevel(UniLogger::LEVEL_WARN);
        logger->addAppender(lines);
        return lines;
    }
    void uninstall() {
        UniLogger* logger = UniLogger::getLogger(Capability::kLoggerName);
        logger->setLevel(oldLevel_);
        logger->removeAppender(this);
        release();
    }
    void write(const UniLoggingEvent&, const char* line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    int oldLevel_ = 0;
};

JSON_object parse(const char* text) {
    JSON_object json;
    EXPECT_TRUE(json.fromString(UniStr(text))) << text;
    return json;
}

// Writes, prints, parses and reads back; the read capability or null.
Capability* roundTrip(const Capability& cap) {
    const UniStr text = cap.toJSON().toString();
    JSON_object json;
    EXPECT_TRUE(json.fromString(text)) << text.c_str();
    return Capability::createFromJSON(json);
}

TEST(CapabilityJson, BaseMembersInOrder) {
    auto* g711 = new CapabilityAudioG711U();
    g711->setDirection(Capability::DIR_RECEIVE);
    g711->setRtcpFlags(5);
    g711->setControlURL("c");
    EXPECT_EQ(UniStr("{\"name\":\"\",\"class\":\"G711U\",\"type\":\"AUDIO\",\"dir\":\"RECEIVE\","
                     "\"rtcpFlags\":5,\"sdpMediatype\":\"audio\",\"payloadType\":0,"
                     "\"clockRate\":8000,\"defaultClockRate\":8000,\"programID\":-1,"
                     "\"controlURL\":\"c\",\"minBandwidthBps\":64000,"
                     "\"maxBandwidthBps\":64000,\"value\":20}"),
              g711->toJSON().toString());
    g711->release();

    // Unknown bit rates stay -1 rather than -100; the multiplex class name and
    // the H.223 H.245 name keep their trailing blank.
    auto* h223 = new CapabilityMultiplexH223();
    const JSON_object json = h223->toJSON();
    EXPECT_EQ(UniStr("MPX_H223 "), json.getString(UniStr("class")));
    EXPECT_EQ(UniStr("UNKNOWN"), json.getString(UniStr("type")));
    EXPECT_EQ(-1, json.getInt(UniStr("maxBandwidthBps")));
    EXPECT_EQ(-1, json.getInt(UniStr("clockRate")));
    h223->release();

    auto* h239 = new CapabilityControlH239();
    EXPECT_EQ(UniStr("CTRL_H239"), h239->toJSON().getString(UniStr("class")));
    h239->release();
}

TEST(CapabilityJson, ReadingQuirks) {
    // The clock rate comes back only from "clockRate_".
    auto* cap = new CapabilityAudioG711U();
    EXPECT_TRUE(cap->fromJSON(parse("{\"clockRate\": 16000}")));
    EXPECT_EQ(8000, cap->getClockRate());
    EXPECT_TRUE(cap->fromJSON(parse("{\"clockRate_\": 16000}")));
    EXPECT_EQ(16000, cap->getClockRate());
    // Name is always stored (empty when missing); class and direction texts
    // match exactly, anything else gives 0.
    cap->setName(UniStr("x"));
    EXPECT_TRUE(cap->fromJSON(parse("{\"type\": \"audio\", \"dir\": \"TRANSMIT\"}")));
    EXPECT_EQ(UniStr(""), cap->getStoredName());
    EXPECT_EQ(0, cap->getClass());
    EXPECT_EQ(2, cap->getDirection());
    cap->release();

    // G.729 writes "value" and reads "value_".
    auto* g729 = new CapabilityAudioG729();
    g729->setValue(6);
    g729->setAnnexA(true);
    Capability* back = roundTrip(*g729);
    ASSERT_NE(nullptr, back);
    auto* g729Back = dynamic_cast<CapabilityAudioG729*>(back);
    ASSERT_NE(nullptr, g729Back);
    EXPECT_EQ(2, g729Back->getValue());
    EXPECT_TRUE(g729Back->getAnnexA());
    EXPECT_TRUE(g729Back->fromJSON(parse("{\"value_\": 4}")));
    EXPECT_EQ(4, g729Back->getValue());
    back->release();
    g729->release();

    // H.223 Annex C: "enableField_rsCodeCapability" is written, only the
    // underscored key is read.
    auto* h223 = new CapabilityMultiplexH223();
    EXPECT_TRUE(h223->fromJSON(
        parse("{\"h223AnnexCCapability\": {\"enableField_rsCodeCapability\": true}}")));
    H223AnnexCCapability* annexC = h223->getAnnexC();
    ASSERT_NE(nullptr, annexC);
    EXPECT_FALSE(annexC->getEnableFieldRsCodeCapability());
    annexC->release();
    EXPECT_TRUE(h223->fromJSON(
        parse("{\"h223AnnexCCapability\": {\"enableField_rsCodeCapability_\": true}}")));
    annexC = h223->getAnnexC();
    EXPECT_TRUE(annexC->getEnableFieldRsCodeCapability());
    annexC->release();
    h223->release();
}

TEST(CapabilityJson, OpusWritesOnlyGivenParameters) {
    auto* opus = new CapabilityAudioOpus();
    EXPECT_EQ(-1, opus->toJSON().toString().indexOf("\"f_"));
    opus->setPtime(40);
    opus->setUseDtx(1);
    const UniStr text = opus->toJSON().toString();
    EXPECT_TRUE(text.endsWith("\"maxBandwidthBps\":128000,\"f_ptime\":40,\"f_usedtx\":1}"))
        << text.c_str();
    // Reading resets first: parameters missing from the JSON become absent.
    EXPECT_TRUE(opus->fromJSON(parse("{\"f_cbr\": 1}")));
    EXPECT_EQ(-1, opus->getRawPtime());
    EXPECT_EQ(1, opus->getRawCbr());
    opus->release();
}

TEST(CapabilityJson, NewH223Defaults) {
    auto* h223 = new CapabilityMultiplexH223();
    const JSON_object json = h223->toJSON();
    bool found = false;
    JSON_object* table = json.getObject(UniStr("h223MultiplexTableCapability"), &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(UniStr("{\"maximumNestingDepth\":0,\"maximumElementListSize\":0,"
                     "\"maximumSubElementListSize\":0}"),
              table->toString());
    EXPECT_FALSE(json.hasMember(UniStr("mobileOperationTransmitCapability")));
    EXPECT_FALSE(json.hasMember(UniStr("h223AnnexCCapability")));
    EXPECT_FALSE(json.hasMember(UniStr("mobileMultilinkFrameCapability")));
    for (const char* key :
         {"audioWithAL2", "videoWithAL2", "maxMUXPDUSizeCapability", "nsrpSupport"}) {
        EXPECT_TRUE(json.getBool(UniStr(key))) << key;
    }
    EXPECT_FALSE(json.getBool(UniStr("audioWithAL1")));
    EXPECT_EQ(1024, json.getInt(UniStr("maximumAl2SDUSize")));
    EXPECT_EQ(10, json.getInt(UniStr("maximumDelayJitter")));
    const UniStr text = json.toString();
    EXPECT_TRUE(
        text.endsWith("\"maxMUXPDUSizeCapability\":true,\"nsrpSupport\":true,"
                      "\"bitRate\":0}"))
        << text.c_str();
    h223->release();
}

// A capability of each kind with fields away from their defaults, set up so
// that everything written comes back (the quirky members stay at the values a
// fresh object has).
struct Kind {
    const char* name;
    std::function<Capability*()> make;
};

Capability* withBase(Capability* cap) {
    cap->setName(UniStr("n\"1"));
    cap->setDirection(Capability::DIR_RECEIVE_AND_TRANSMIT);
    cap->setRtcpFlags(0x15);
    cap->setPayloadType(97);
    cap->setProgramID(4);
    cap->setControlURL("rtsp://x/y");
    cap->setSdpMediaType(UniStr("m"));
    return cap;
}

const Kind kKinds[] = {
    {"generic", [] { return withBase(new Capability(0)); }},
    {"G711A",
     [] {
         auto* c = new CapabilityAudioG711A();
         c->setValue(30);
         return withBase(c);
     }},
    {"G711U", [] { return withBase(new CapabilityAudioG711U()); }},
    {"G722",
     [] {
         auto* c = new CapabilityAudioG722();
         c->setValue(10);
         return withBase(c);
     }},
    {"G728",
     [] {
         auto* c = new CapabilityAudioG728();
         c->setValue(4);
         return withBase(c);
     }},
    {"G729",
     [] {
         auto* c = new CapabilityAudioG729();
         c->setAnnexA(true);
         c->setAnnexB(true);
         return withBase(c);
     }},
    {"G7231",
     [] {
         auto* c = new CapabilityAudioG7231();
         c->setMaxAlSduAudioFrames(3);
         c->setSilenceSuppression(true);
         return withBase(c);
     }},
    {"G7221",
     [] {
         auto* c = new CapabilityAudioG7221();
         c->setMaxBitRateBps(32000);
         c->setMaxFramesPerPacket(2);
         return withBase(c);
     }},
    {"G7221C",
     [] {
         auto* c = new CapabilityAudioG7221C();
         c->setSupportedExtendedModes(0x30);
         c->setMaxFramesPerPacket(3);
         return withBase(c);
     }},
    {"AMR",
     [] {
         auto* c = new CapabilityAudioAMR();
         c->setMaxAlSduAudioFrames(2);
         c->setBitRate(5);
         c->setGsmAmrComfortNoise(true);
         c->setGsmEfrComfortNoise(true);
         c->setIs641ComfortNoise(true);
         c->setPdcEfrComfortNoise(true);
         return withBase(c);
     }},
    {"OPUS",
     [] {
         auto* c = new CapabilityAudioOpus();
         c->setMaxPlaybackRate(16000);
         c->setSpropMaxCaptureRate(24000);
         c->setMaxPtime(60);
         c->setPtime(40);
         c->setMinPtime(10);
         c->setMaxAverageBitRate(32000);
         c->setStereo(1);
         c->setSpropStereo(1);
         c->setCbr(1);
         c->setUseInbandFec(1);
         c->setUseDtx(0);
         return withBase(c);
     }},
    {"H224",
     [] {
         auto* c = new CapabilityDataH224();
         c->setDataMaxBitRate(100);
         return withBase(c);
     }},
    {"UI_BASICSTRING", [] { return withBase(new CapabilityUserInputBasicString()); }},
    {"UI_GENERALSTRING", [] { return withBase(new CapabilityUserInputGeneralString()); }},
    {"UI_HOOKFLASH", [] { return withBase(new CapabilityUserInputHookFlash()); }},
    {"UI_IA5STRING", [] { return withBase(new CapabilityUserInputIA5String()); }},
    {"UI_DTMF", [] { return withBase(new CapabilityUserInputDTMF()); }},
    {"UI_RFC2833", [] { return withBase(new CapabilityUserInputRFC2833()); }},
    {"CTRL_H239", [] { return withBase(new CapabilityControlH239()); }},
    {"MPX_H2250", [] { return withBase(new CapabilityMultiplexH2250()); }},
    {"MPX_H223",
     [] {
         auto* c = new CapabilityMultiplexH223();
         c->setMobileOperationTransmitPresent(true);
         c->setAnnexCPresent(true);
         c->setMobileMultilinkFramePresent(true);
         H223MultiplexTableCapability* table = c->getMultiplexTable();
         table->setBasic(false);
         table->maximumElementListSize_ = 7;
         table->release();
         MobileOperationTransmitCapability* mot = c->getMobileOperationTransmit();
         mot->h223AnnexADoubleFlag_ = true;
         mot->h223AnnexB_ = false;
         mot->release();
         H223AnnexCCapability* annexC = c->getAnnexC();
         annexC->audioWithAL3M_ = true;
         annexC->maximumAL2MSDUSize_ = 300;
         annexC->rsCodeCapability_ = true;
         annexC->release();
         MobileMultilinkFrameCapability* mmf = c->getMobileMultilinkFrame();
         mmf->maximumPayloadLength_ = 12;
         mmf->release();
         c->setEnableFieldBitRate(true);
         c->dataWithAL3_ = true;
         c->audioWithAL2_ = false;
         c->maximumAl3SDUSize_ = 512;
         c->maximumDelayJitter_ = 3;
         c->nsrpSupport_ = false;
         c->bitRate_ = 640;
         return withBase(c);
     }},
};

TEST(CapabilityJson, RoundTripOfEveryKind) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Capability* original = kind.make();
        Capability* back = roundTrip(*original);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(typeid(*original), typeid(*back));
        EXPECT_EQ(original->toJSON().toString(), back->toJSON().toString());
        EXPECT_EQ(original->toString(true), back->toString(true));
        // The written payload type is read back as an explicit one.
        EXPECT_EQ(0, back->compare(*original, Capability::MASK_PAYLOADTYPE));
        back->release();
        original->release();
    }
}

TEST(CapabilityJson, RoundTripOfFreshVideoKinds) {
    for (int type : {Capability::TYPE_H261, Capability::TYPE_H263, Capability::TYPE_H264,
                     Capability::TYPE_RTVIDEO, Capability::TYPE_VP8}) {
        Capability* original = Capability::createByType(type);
        Capability* back = roundTrip(*original);
        ASSERT_NE(nullptr, back) << type;
        EXPECT_EQ(type, back->getType());
        EXPECT_EQ(typeid(*original), typeid(*back));
        EXPECT_EQ(original->toJSON().toString(), back->toJSON().toString()) << type;
        back->release();
        original->release();
    }
}

TEST(CapabilityJson, DataBitRateComesBack) {
    auto* h224 = new CapabilityDataH224();
    h224->setDataMaxBitRate(100);
    EXPECT_EQ(64, h224->getMaxBitRate());
    EXPECT_EQ(100, h224->toJSON().getInt(UniStr("f_maxBitRate")));
    EXPECT_EQ(6400, h224->toJSON().getInt(UniStr("maxBandwidthBps")));
    Capability* back = roundTrip(*h224);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(100, dynamic_cast<CapabilityData*>(back)->getDataMaxBitRate());
    back->release();
    h224->release();
}

// Each of these is refused: null from createFromJSON, never a partial object.
TEST(CapabilityJson, BadInputIsRefused) {
    const char* cases[] = {
        "{}",
        "{\"class\": 5}",
        "{\"class\": null}",
        "{\"class\": {\"G711U\": 1}}",
        "{\"class\": \"NOPE\"}",
        "{\"class\": \"g711u\"}",
        "{\"class\": \"MPX_H223\"}",
        "{\"class\": \"G711U\", \"name\": 7}",
        "{\"class\": \"G711U\", \"type\": [\"AUDIO\"]}",
        "{\"class\": \"G711U\", \"dir\": 1}",
        "{\"class\": \"G711U\", \"payloadType\": \"eight\"}",
        "{\"class\": \"G711U\", \"payloadType\": 99999999999}",
        "{\"class\": \"G711U\", \"payloadType\": 99999999999999999999999}",
        "{\"class\": \"G711U\", \"payloadType\": 1e3}",
        "{\"class\": \"G711U\", \"payloadType\": 8.5}",
        "{\"class\": \"G711U\", \"payloadType\": true}",
        "{\"class\": \"G711U\", \"clockRate_\": -2147483649}",
        "{\"class\": \"G711U\", \"rtcpFlags\": -1}",
        "{\"class\": \"G711U\", \"rtcpFlags\": 4294967296}",
        "{\"class\": \"G711U\", \"controlURL\": {}}",
        "{\"class\": \"G711U\", \"value\": true}",
        "{\"class\": \"G729\", \"f_annexA\": 1}",
        "{\"class\": \"G729\", \"value_\": \"2\"}",
        "{\"class\": \"G7231\", \"f_silenceSuppression\": \"true\"}",
        "{\"class\": \"G7221\", \"f_maxBitRate\": [32000]}",
        "{\"class\": \"AMR\", \"f_is_641ComfortNoise\": 0}",
        "{\"class\": \"OPUS\", \"f_ptime\": 2147483648}",
        "{\"class\": \"H224\", \"f_maxBitRate\": null}",
        "{\"class\": \"MPX_H223 \", \"h223AnnexCCapability\": [1, 2]}",
        "{\"class\": \"MPX_H223 \", \"h223MultiplexTableCapability\": 3}",
        "{\"class\": \"MPX_H223 \", \"h223MultiplexTableCapability\": "
        "{\"maximumNestingDepth\": \"deep\"}}",
        "{\"class\": \"MPX_H223 \", \"mobileMultilinkFrameCapability\": "
        "{\"maximumSampleSize\": {\"a\": {\"b\": 1}}}}",
        "{\"class\": \"MPX_H223 \", \"nsrpSupport\": \"yes\"}",
    };
    // A hexadecimal number is no JSON: the parser refuses it before any
    // capability reader could see it.
    JSON_object hex;
    EXPECT_FALSE(
        hex.fromString(UniStr("{\"class\": \"G7221C\", \"f_supportedExtendedModes\": 0x70}")));
    LogLines* log = LogLines::install();
    for (const char* text : cases) {
        Capability* cap = Capability::createFromJSON(parse(text));
        EXPECT_EQ(nullptr, cap) << text;
        if (cap) cap->release();
        // At least one line says which member was refused.
        const std::vector<std::string> lines = log->take();
        EXPECT_FALSE(lines.empty()) << text;
    }
    log->uninstall();
}

TEST(CapabilityJson, ReaderLeavesFieldsOfWrongKindUnchanged) {
    auto* g711 = new CapabilityAudioG711A();
    g711->setPayloadType(96);
    LogLines* log = LogLines::install();
    EXPECT_FALSE(g711->fromJSON(parse("{\"payloadType\": \"x\", \"value\": 40}")));
    const std::vector<std::string> lines = log->take();
    log->uninstall();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"payloadType\" is not an integer")) << lines[0];
    EXPECT_EQ(96, g711->getPayloadType());
    EXPECT_EQ(40, g711->getValue());  // the good members are still read
    g711->release();
}

TEST(CapabilityJson, AcceptedEdgeValues) {
    // Members of the right kind at the ends of their ranges, the UNKNOWN class
    // and unknown class or direction texts are accepted.
    Capability* cap = Capability::createFromJSON(
        parse("{\"class\": \"G711U\", \"payloadType\": -2147483648, \"rtcpFlags\": 4294967295,"
              " \"dir\": \"SIDEWAYS\", \"type\": \"PLASMA\"}"));
    ASSERT_NE(nullptr, cap);
    EXPECT_EQ(0xFFFFFFFFu, cap->getRtcpFlags());
    EXPECT_EQ(0, cap->getDirection());
    EXPECT_EQ(0, cap->getClass());
    cap->release();
    cap = Capability::createFromJSON(parse("{\"class\": \"UNKNOWN\"}"));
    ASSERT_NE(nullptr, cap);
    EXPECT_EQ(0, cap->getType());
    cap->release();
    cap = Capability::createFromJSON(parse("{\"class\": \"GSMFR\"}"));
    ASSERT_NE(nullptr, cap);
    EXPECT_EQ(0, cap->getType());  // GSM has no class of its own
    cap->release();
}

}  // namespace
