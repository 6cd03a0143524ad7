// The facade's name functions: every table read end to end, its fallbacks
// and its edges, and the texts the JSON events take from the same rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/facade/FacadeNameTables.h"
#include "app/facade/TaveshApplication.h"
#include "testsupport/LogCapture.h"

namespace {

using TA = TaveshApplication;

std::string str(const char* text) {
    return text != nullptr ? text : "(null)";
}

TEST(FacadeNameTables, CallEventsAndDetails) {
    const std::vector<std::string> events = {"CALL_EVENT_UNKNOWN",
                                             "CALL_EVENT_STATE_DIALTONE",
                                             "CALL_EVENT_STATE_INCOMING",
                                             "CALL_EVENT_STATE_LOCAL_RINGING",
                                             "CALL_EVENT_STATE_REMOTE_RINGING",
                                             "CALL_EVENT_STATE_EARLYMEDIA",
                                             "CALL_EVENT_STATE_CONNECTED",
                                             "CALL_EVENT_STATE_DISCONNECTED",
                                             "CALL_EVENT_STATE_TERMINATED",
                                             "CALL_EVENT_TRANSFERRING_LOCAL",
                                             "CALL_EVENT_TRANSFERRING_REMOTE",
                                             "?",
                                             "CALL_EVENT_AUDIO_RX",
                                             "CALL_EVENT_AUDIO_RX_END",
                                             "CALL_EVENT_AUDIO_TX",
                                             "CALL_EVENT_AUDIO_TX_PAUSED",
                                             "CALL_EVENT_AUDIO_TX_END",
                                             "CALL_EVENT_VIDEO_RX",
                                             "CALL_EVENT_VIDEO_RX_END",
                                             "CALL_EVENT_VIDEO_TX",
                                             "CALL_EVENT_VIDEO_TX_PAUSED",
                                             "CALL_EVENT_VIDEO_TX_END",
                                             "CALL_EVENT_VIDEO_H239_RX",
                                             "CALL_EVENT_VIDEO_H239_RX_END",
                                             "CALL_EVENT_VIDEO_H239_TX",
                                             "CALL_EVENT_VIDEO_H239_TX_PAUSED",
                                             "CALL_EVENT_VIDEO_H239_TX_END",
                                             "CALL_EVENT_VIDEO_H239_TX_FAILED",
                                             "CALL_EVENT_DATA_RX",
                                             "CALL_EVENT_DATA_RX_END",
                                             "CALL_EVENT_DATA_TX",
                                             "CALL_EVENT_DATA_TX_PAUSED",
                                             "CALL_EVENT_DATA_TX_END",
                                             "CALL_EVENT_MEDIA_RX_TIMEOUT",
                                             "CALL_EVENT_VIDEOSHARING_TX",
                                             "CALL_EVENT_VIDEOSHARING_TX_END",
                                             "CALL_EVENT_PRESENTATION_TOKEN_REJECTED",
                                             "CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING",
                                             "CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239",
                                             "CALL_EVENT_BAD_NETWORK_DETECTED",
                                             "CALL_EVENT_GOOD_NETWORK_DETECTED"};
    for (int i = -1; i <= 41; ++i) {
        const std::string expected =
            i < 0 || i >= static_cast<int>(events.size()) ? "?" : events[static_cast<size_t>(i)];
        EXPECT_EQ(str(TA::getCallEventName(i)), expected) << i;
        // Every named event's "type" is its name without the prefix.
        const std::string type = facade_names::callEventType(i);
        if (expected != "?") {
            EXPECT_EQ("CALL_EVENT_" + type, expected);
        } else {
            EXPECT_EQ(type.rfind("unknown(0x", 0), 0u) << i;
        }
    }
    const std::vector<std::string> details = {"UNKNOWN",
                                              "DISCONNECTED_BUSY",
                                              "DISCONNECTED_NORMAL",
                                              "DISCONNECTED_REJECT",
                                              "DISCONNECTED_UNREACHABLE",
                                              "DISCONNECTED_UNKNOWN",
                                              "DISCONNECTED_LOCAL",
                                              "DISCONNECTED_INCOMPLETEADDRESS",
                                              "DISCONNECTED_UNANSWERED",
                                              "DISCONNECTED_UNAUTHORIZED",
                                              "DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL",
                                              "DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE",
                                              "DISCONNECTED_UNSUPPORTED_MEDIA",
                                              "DISCONNECTED_TRANSPORT_FAILURE",
                                              "DISCONNECTED_TEMPORARY_UNAVAILABLE",
                                              "TRANSFERRING_NOTRANSFER",
                                              "REDIRECTING",
                                              "TRANSFERRING_PROCEEDING",
                                              "TRANSFERRING_RINGBACK",
                                              "TRANSFERRING_CONNECTED",
                                              "TRANSFERRING_FAILED",
                                              "TERMINATED_WAS_NOT_REGISTERED_TO_TCS",
                                              "TERMINATED_REDIRECTED"};
    for (int i = -1; i <= 23; ++i) {
        const bool named = i >= 0 && i < static_cast<int>(details.size());
        EXPECT_EQ(str(TA::getCallEventDetailName(i)),
                  named ? "CALL_EVENT_DETAIL_" + details[static_cast<size_t>(i)] : "?")
            << i;
    }
}

TEST(FacadeNameTables, EndpointProtocolsEventsAndDetails) {
    const std::vector<std::string> events = {"ENDPOINT_EVENT_NONE",
                                             "ENDPOINT_EVENT_STATUS_UNREGISTERED",
                                             "ENDPOINT_EVENT_STATUS_REGISTERING",
                                             "ENDPOINT_EVENT_STATUS_REGISTERED",
                                             "ENDPOINT_EVENT_STATUS_UNREGISTERING",
                                             "ENDPOINT_EVENT_FINAL_REGISTRATION_FAILURE",
                                             "ENDPOINT_EVENT_UNINIT"};
    const std::vector<std::string> details = {
        "ENDPOINT_EVENT_DETAIL_NONE",
        "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_ADMIN",
        "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_SEIZED",
        "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_CONNECTION_RESET",
        "ENDPOINT_EVENT_DETAIL_UNREGISTERED_TCS_SERVER_SHUTDOWN",
        "ENDPOINT_EVENT_DETAIL_REGISTRATION_REFRESHED",
        "ENDPOINT_EVENT_DETAIL_TUNNEL_MODE_ENABLED"};
    for (int i = -1; i <= 7; ++i) {
        const bool named = i >= 0 && i <= 6;
        EXPECT_EQ(str(TA::getEndpointEventName(i)), named ? events[static_cast<size_t>(i)] : "?");
        EXPECT_EQ(str(TA::getEndpointEventDetailName(i)),
                  named ? details[static_cast<size_t>(i)] : "ENDPOINT_EVENT_DETAIL_?");
    }
    EXPECT_EQ(str(TA::getEndpointProtocolName(1)), "ENDPOINT_PROTOCOL_SIP");
    EXPECT_EQ(str(TA::getEndpointProtocolName(16)), "ENDPOINT_PROTOCOL_EMU");
    for (int other : {0, 2, 15, 17}) EXPECT_EQ(str(TA::getEndpointProtocolName(other)), "?");
    EXPECT_EQ(facade_names::endpointKindText(0), "unknown");
    EXPECT_EQ(facade_names::endpointKindText(1), "sip");
    EXPECT_EQ(facade_names::endpointKindText(2), "unknown(0x00000002)");
    EXPECT_EQ(facade_names::endpointStatusText(5), "FINAL_REGISTRATION_FAILURE");
    EXPECT_EQ(facade_names::endpointStatusText(7), "unknown(0x00000007)");
    EXPECT_EQ(facade_names::endpointDetailText(0), "");
    EXPECT_EQ(facade_names::endpointDetailText(2), "TCS_SEIZED");
    EXPECT_EQ(facade_names::endpointDetailText(6), "TUNNEL_MODE_ENABLED");
    EXPECT_EQ(facade_names::endpointDetailText(-1), "unknown(0xffffffff)");
}

TEST(FacadeNameTables, SmallTables) {
    const struct {
        const char* got;
        const char* expected;
    } rows[] = {
        {TA::getAppDropReasonName(0), "APP_DROP_REASON_UNDEFINED"},
        {TA::getAppDropReasonName(1), "APP_DROP_REASON_BUSY"},
        {TA::getAppDropReasonName(2), "APP_DROP_REASON_REJECT"},
        {TA::getAppDropReasonName(3), "?"},
        {TA::getAppDropReasonName(-1), "?"},
        {TA::getOSEventName(0), "OS_EVT_SUSPEND"},
        {TA::getOSEventName(1), "OS_EVT_RESUME"},
        {TA::getOSEventName(2), "unknown"},
        {TA::getVideoComposerTypeName(1), "Software"},
        {TA::getVideoComposerTypeName(2), "OpenGL"},
        {TA::getVideoComposerTypeName(3), "[Unknown]"},
        {TA::getVideoComposerTypeName(4), "Direct3D"},
        {TA::getVideoComposerTypeName(9), "[Unknown]"},
        {TA::getPixelFormatName(16), "I420"},
        {TA::getPixelFormatName(3), "?"},
        {TA::getCoreResultName(0), "CORE_RESULT_OK"},
        {TA::getCoreResultName(0x2000000000ULL), "CORE_RESULT_ERR_REQUEST_USERSETTINGS"},
        // Two bits at once, and the provisioning bit without a name.
        {TA::getCoreResultName(3), "?"},
        {TA::getCoreResultName(0x100000), "?"},
    };
    for (const auto& row : rows) EXPECT_EQ(str(row.got), row.expected);
}

TEST(FacadeNameTables, FarEndCameraActions) {
    const char* names[] = {"FECC_ACTION_NONE",    "FECC_ACTION_LEFT",    "FECC_ACTION_RIGHT",
                           "FECC_ACTION_DOWN",    "FECC_ACTION_UP",      "FECC_ACTION_ZOOMIN",
                           "FECC_ACTION_ZOOMOUT", "FECC_ACTION_FOCUSIN", "FECC_ACTION_FOCUSOUT"};
    for (int i = 0; i <= 8; ++i) {
        EXPECT_STREQ(TA::getFECCActionName(i), names[i]);
        // Each name parses back to its action (none to none).
        EXPECT_EQ(TA::parseFECCAction(names[i]), i);
    }
    EXPECT_EQ(TA::getFECCActionName(9), nullptr);
    EXPECT_EQ(TA::getFECCActionName(-1), nullptr);
    EXPECT_EQ(TA::parseFECCAction("fecc_action_zoomout"), 6);
    EXPECT_EQ(TA::parseFECCAction("Fecc_Action_Up"), 4);
    for (const char* text : {"", "ZOOMOUT", "FECC_ACTION_ZOOMOUTX", "FECC_ACTION_SWITCH"})
        EXPECT_EQ(TA::parseFECCAction(text), 0) << text;
    EXPECT_EQ(TA::parseFECCAction(nullptr), 0);
}

TEST(FacadeNameTables, CoreResultMaskLog) {
    const struct {
        uint64_t mask;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {"Core result mask 0000000000000000"}},
        {0x8000000000ULL | 0x4,
         {"Core result mask 0000008000000004",
          "Core result mask detail:", "  - CORE_RESULT_ERR_UNSUPPORTED_OS",
          "  - CORE_RESULT_ERR_MM_AUDIO_NOTIFICATION_DEVICE"}},
    };
    for (const auto& c : cases) {
        LogCapture log("FacadeNameTables.test", UniLogger::LEVEL_DEBUG);
        TA::logCoreResultMask(c.mask, log.logger());
        EXPECT_EQ(log.lines(), c.lines);
    }
}

}  // namespace
