#include "calls/handler/CallEventNames.h"

#include <iterator>

#include "calls/host/CallEvents.h"
#include "calls/stats/NetworkEvaluator.h"
#include "media/handler/MediumHandlerOwner.h"

namespace call_event {

namespace {

struct Named {
    int value;
    const char* name;
};

constexpr Named kEvents[] = {
    {UNKNOWN, "UNKNOWN"},
    {STATE_DIALTONE, "STATE_DIALTONE"},
    {STATE_INCOMING, "STATE_INCOMING"},
    {STATE_LOCAL_RINGING, "STATE_LOCAL_RINGING"},
    {STATE_REMOTE_RINGING, "STATE_REMOTE_RINGING"},
    {STATE_EARLYMEDIA, "STATE_EARLYMEDIA"},
    {STATE_CONNECTED, "STATE_CONNECTED"},
    {STATE_DISCONNECTED, "STATE_DISCONNECTED"},
    {STATE_TERMINATED, "STATE_TERMINATED"},
    {TRANSFERRING_LOCAL, "TRANSFERRING_LOCAL"},
    {TRANSFERRING_REMOTE, "TRANSFERRING_REMOTE"},
    {MediumHandlerOwner::CALL_EVENT_AUDIO_RX, "AUDIO_RX"},
    {MediumHandlerOwner::CALL_EVENT_AUDIO_RX_END, "AUDIO_RX_END"},
    {MediumHandlerOwner::CALL_EVENT_AUDIO_TX, "AUDIO_TX"},
    {MediumHandlerOwner::CALL_EVENT_AUDIO_TX_END, "AUDIO_TX_END"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_RX, "VIDEO_RX"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_RX_END, "VIDEO_RX_END"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_TX, "VIDEO_TX"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_TX_PAUSED, "VIDEO_TX_PAUSED"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_TX_END, "VIDEO_TX_END"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_H239_RX, "VIDEO_H239_RX"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_H239_RX_END, "VIDEO_H239_RX_END"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_H239_TX, "VIDEO_H239_TX"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_H239_TX_PAUSED, "VIDEO_H239_TX_PAUSED"},
    {MediumHandlerOwner::CALL_EVENT_VIDEO_H239_TX_END, "VIDEO_H239_TX_END"},
    {VIDEO_H239_TX_FAILED, "VIDEO_H239_TX_FAILED"},
    {MediumHandlerOwner::CALL_EVENT_DATA_RX, "DATA_RX"},
    {MediumHandlerOwner::CALL_EVENT_DATA_RX_END, "DATA_RX_END"},
    {MediumHandlerOwner::CALL_EVENT_DATA_TX, "DATA_TX"},
    {MediumHandlerOwner::CALL_EVENT_DATA_TX_END, "DATA_TX_END"},
    {VIDEO_H239_TO_VIDEOSHARING, "VIDEO_H239_TO_VIDEOSHARING"},
    {VIDEOSHARING_TO_VIDEO_H239, "VIDEOSHARING_TO_VIDEO_H239"},
    {NetworkEvaluator::CALL_EVENT_BAD_NETWORK_DETECTED, "BAD_NETWORK_DETECTED"},
    {NetworkEvaluator::CALL_EVENT_GOOD_NETWORK_DETECTED, "GOOD_NETWORK_DETECTED"},
};

// Indexed by the detail's number.
constexpr const char* kDetails[] = {"UNKNOWN",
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
static_assert(std::size(kDetails) == call_event_detail::TERMINATED_REDIRECTED + 1);

bool isNetworkEvent(int event) {
    return event == NetworkEvaluator::CALL_EVENT_BAD_NETWORK_DETECTED ||
           event == NetworkEvaluator::CALL_EVENT_GOOD_NETWORK_DETECTED;
}

}  // namespace

std::string name(int event) {
    for (const Named& named : kEvents) {
        if (named.value == event) return named.name;
    }
    return std::to_string(event);
}

std::string detailName(int detail) {
    if (detail >= 0 && detail < static_cast<int>(std::size(kDetails))) return kDetails[detail];
    return std::to_string(detail);
}

std::string detailText(int event, int detail) {
    if (isNetworkEvent(event)) {
        // The change bits above the assessment (NetworkEvaluator's report).
        return std::string("detected ") +
               NetworkEvaluator::assessmentText((detail >> 8) & 0xff).c_str() + ", now " +
               NetworkEvaluator::assessmentText(detail & 0xff).c_str();
    }
    return detail == call_event_detail::UNKNOWN ? "" : detailName(detail);
}

std::string describe(int event, int detail) {
    const std::string text = detailText(event, detail);
    return name(event) + (text.empty() ? "" : " (" + text + ")");
}

}  // namespace call_event
