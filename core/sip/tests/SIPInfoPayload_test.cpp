// The INFO payloads of a call's dialog: presentation-token control and media
// control, parsed from and printed into body texts.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/dialog/SIPInfoPayload.h"
#include "testsupport/LogCapture.h"

namespace {

using sip_test::str;

constexpr const char* kCategory = "libquenbitsip.InfoPayloadTest";

std::vector<std::pair<int, int>> parametersOf(const SIPTokenMessage& message) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < message.getParameterCount(); ++i) {
        out.emplace_back(message.getParameterNumber(i), message.getParameterValue(i));
    }
    return out;
}

TEST(SIPInfoPayload, TokenControlBodiesParseByKeyword) {
    using P = std::vector<std::pair<int, int>>;
    struct Case {
        const char* label;
        const char* body;
        int kind;
        P parameters;
        const char* log;  // a text the log must hold, or null
    } cases[] = {
        {"quoted value after blanks",
         "<pres_token_request symmetryBreaking =  \" 17\"/>",
         3,
         {{43, 17}},
         "Symmetry breaking 17"},
        {"bare value", "pres_token_request symmetryBreaking=5", 3, {{43, 5}}, nullptr},
        {"too large",
         "<pres_token_request symmetryBreaking=\"200\"/>",
         3,
         {{43, 200}},
         "Invalid symmetry breaking 200 in Korvanta Token Control message."},
        {"digits beyond int",
         "<pres_token_request symmetryBreaking=\"99999999999\"/>",
         3,
         {{43, 2147483647}},
         "Invalid symmetry breaking"},
        {"no equals sign",
         "<pres_token_request symmetryBreaking/>",
         3,
         {},
         "No symmetry breaking in Korvanta Token Control message."},
        {"no digits",
         "<pres_token_request symmetryBreaking=\"x\"/>",
         3,
         {},
         "No symmetry breaking"},
        {"request wins over release",
         "pres_token_release pres_token_request symmetryBreaking=1",
         3,
         {{43, 1}},
         nullptr},
        {"positive response", "<pres_token_response result=\"true\"/>", 4, {{126, 1}}, nullptr},
        {"negative response", "<pres_token_response result=\"false\"/>", 4, {{127, 1}}, nullptr},
        {"owner", "<pres_token_owner/>", 6, {}, nullptr},
        {"release", "<pres_token_release/>", 5, {}, nullptr},
        {"keywords are case-sensitive",
         "<PRES_TOKEN_OWNER/>",
         -1,
         {},
         "Unknown Korvanta Token Control message in INFO request."},
        {"empty", "", -1, {}, "Unknown Korvanta Token Control message"},
    };
    for (const Case& c : cases) {
        LogCapture log(kCategory, UniLogger::LEVEL_DEBUG);
        const SIPTokenMessage message =
            sip_info::parseTokenControl(UniStr(c.body), UniLogger::getLogger(kCategory));
        EXPECT_EQ(message.getKind(), c.kind) << c.label;
        EXPECT_EQ(parametersOf(message), c.parameters) << c.label;
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << c.label << "\n" << log.text();
        }
    }
}

TEST(SIPInfoPayload, TokenControlBodiesBuiltAreReadBack) {
    struct Case {
        int kind;
        std::vector<std::pair<int, int>> parameters;
        const char* element;
    } cases[] = {
        {3, {{43, 17}}, "<pres_token_request symmetryBreaking=\"17\"/>"},
        {3, {}, "<pres_token_request/>"},
        {4, {{126, 1}}, "<pres_token_response result=\"true\"/>"},
        {4, {{127, 1}}, "<pres_token_response result=\"false\"/>"},
        {5, {}, "<pres_token_release/>"},
        {6, {}, "<pres_token_owner/>"},
    };
    for (const Case& c : cases) {
        SIPTokenMessage message(c.kind);
        for (const auto& parameter : c.parameters) {
            message.setParameter(parameter.first, parameter.second);
        }
        const std::string body = str(sip_info::buildTokenControl(message));
        EXPECT_NE(body.find(c.element), std::string::npos) << body;
        const SIPTokenMessage back = sip_info::parseTokenControl(UniStr(body.c_str()), nullptr);
        EXPECT_EQ(back.getKind(), c.kind) << body;
        EXPECT_EQ(parametersOf(back), c.parameters) << body;
    }
    EXPECT_TRUE(sip_info::buildTokenControl(SIPTokenMessage()).isEmpty());
}

TEST(SIPInfoPayload, TokenMessageKeepsAtMostThirtyTwoParametersInSetOrder) {
    SIPTokenMessage message(SIPTokenMessage::KIND_REQUEST);
    for (int number = 1; number <= SIPTokenMessage::kMaxParameters; ++number) {
        ASSERT_TRUE(message.setParameter(number, number * 10));
    }
    EXPECT_FALSE(message.setParameter(99, 1));
    EXPECT_FALSE(message.hasParameter(99));
    // Setting a present number moves it to the end with its new value.
    EXPECT_TRUE(message.setParameter(1, 7));
    EXPECT_EQ(message.getParameterCount(), SIPTokenMessage::kMaxParameters);
    EXPECT_EQ(message.getParameterNumber(0), 2);
    EXPECT_EQ(message.getParameterNumber(SIPTokenMessage::kMaxParameters - 1), 1);
    EXPECT_EQ(message.getParameter(1, -1), 7);
    EXPECT_EQ(message.getParameter(50, -1), -1);
}

TEST(SIPInfoPayload, MediaControlBodiesParse) {
    constexpr int kVideo = SIPCallHandler::MEDIUM_VIDEO;
    constexpr int kPresentation = SIPCallHandler::MEDIUM_PRESENTATION;
    constexpr int kAudio = SIPCallHandler::MEDIUM_AUDIO;
    struct Case {
        const char* label;
        const char* body;
        bool fastUpdate;
        bool hasBitrate;
        int bitrate;
        int medium;
    } cases[] = {
        {"picture fast update",
         "<media_control><vc_primitive><to_encoder><picture_fast_update/></to_encoder>"
         "</vc_primitive></media_control>",
         true, false, 0, 0},
        {"gob and mb updates do nothing", "<gob_fast_update/><mb_fast_update/>", false, false, 0,
         0},
        {"video bit rate", "<vc_primitive><change_bitrate>384000</change_bitrate></vc_primitive>",
         false, true, 384000, kVideo},
        {"video named first wins over audio",
         "<ac_primitive/><vc_primitive><change_bitrate>64000</change_bitrate>", false, true, 64000,
         kVideo},
        {"presentation", "<vcpres_primitive><change_bitrate>512</change_bitrate>", false, true, 512,
         kPresentation},
        {"audio", "<ac_primitive><change_bitrate>32000</change_bitrate>", false, true, 32000,
         kAudio},
        {"no medium named", "<change_bitrate>1000</change_bitrate>", false, true, 1000,
         sip_info::MediaControl::kNoMedium},
        {"unclosed value", "<vc_primitive><change_bitrate>1000", false, false, 0, 0},
        {"huge value saturates", "<vc_primitive><change_bitrate>99999999999</change_bitrate>",
         false, true, 2147483647, kVideo},
    };
    for (const Case& c : cases) {
        const sip_info::MediaControl control = sip_info::parseMediaControl(UniStr(c.body));
        EXPECT_EQ(control.pictureFastUpdate, c.fastUpdate) << c.label;
        EXPECT_EQ(control.hasBitrate, c.hasBitrate) << c.label;
        if (c.hasBitrate) {
            EXPECT_EQ(control.bitrate, c.bitrate) << c.label;
            EXPECT_EQ(control.bitrateMedium, c.medium) << c.label;
        }
    }
}

TEST(SIPInfoPayload, MediaControlBodiesBuiltAreReadBack) {
    const sip_info::MediaControl update =
        sip_info::parseMediaControl(sip_info::buildPictureFastUpdate());
    EXPECT_TRUE(update.pictureFastUpdate);
    EXPECT_FALSE(update.hasBitrate);
    for (int medium : {SIPCallHandler::MEDIUM_VIDEO, SIPCallHandler::MEDIUM_PRESENTATION,
                       SIPCallHandler::MEDIUM_AUDIO}) {
        const sip_info::MediaControl change =
            sip_info::parseMediaControl(sip_info::buildBitrateChange(medium, 256000));
        EXPECT_FALSE(change.pictureFastUpdate) << medium;
        EXPECT_TRUE(change.hasBitrate) << medium;
        EXPECT_EQ(change.bitrate, 256000) << medium;
        EXPECT_EQ(change.bitrateMedium, medium);
    }
}

}  // namespace
