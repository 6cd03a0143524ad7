#pragma once

#include <iterator>

// The call events a line reports to the core, and their details, with their
// names (the core prefixes them with "CALL_EVENT_" and "CALL_EVENT_DETAIL_").
// One numbering for everyone who posts one: the call handler its states,
// the medium handlers their media's starts and ends, the network judgement
// its two verdicts.
namespace call_event {
constexpr int UNKNOWN = 0;
constexpr int STATE_DIALTONE = 1;
constexpr int STATE_INCOMING = 2;
constexpr int STATE_LOCAL_RINGING = 3;
constexpr int STATE_REMOTE_RINGING = 4;
constexpr int STATE_EARLYMEDIA = 5;
constexpr int STATE_CONNECTED = 6;
constexpr int STATE_DISCONNECTED = 7;
constexpr int STATE_TERMINATED = 8;
constexpr int TRANSFERRING_LOCAL = 9;
constexpr int TRANSFERRING_REMOTE = 10;
// The medium handlers' (MediumHandlerOwner::postCallEvent).
constexpr int AUDIO_RX = 12;
constexpr int AUDIO_RX_END = 13;
constexpr int AUDIO_TX = 14;
constexpr int AUDIO_TX_PAUSED = 15;
constexpr int AUDIO_TX_END = 16;
constexpr int VIDEO_RX = 17;
constexpr int VIDEO_RX_END = 18;
constexpr int VIDEO_TX = 19;
constexpr int VIDEO_TX_PAUSED = 20;
constexpr int VIDEO_TX_END = 21;
constexpr int VIDEO_H239_RX = 22;
constexpr int VIDEO_H239_RX_END = 23;
constexpr int VIDEO_H239_TX = 24;
constexpr int VIDEO_H239_TX_PAUSED = 25;
constexpr int VIDEO_H239_TX_END = 26;
constexpr int VIDEO_H239_TX_FAILED = 27;
constexpr int DATA_RX = 28;
constexpr int DATA_RX_END = 29;
constexpr int DATA_TX = 30;
constexpr int DATA_TX_PAUSED = 31;
constexpr int DATA_TX_END = 32;
constexpr int MEDIA_RX_TIMEOUT = 33;
constexpr int VIDEOSHARING_TX = 34;
constexpr int VIDEOSHARING_TX_END = 35;
constexpr int PRESENTATION_TOKEN_REJECTED = 36;
constexpr int VIDEO_H239_TO_VIDEOSHARING = 37;
constexpr int VIDEOSHARING_TO_VIDEO_H239 = 38;
// The network judgement's (NetworkEvaluator); the detail holds its
// assessment.
constexpr int BAD_NETWORK_DETECTED = 39;
constexpr int GOOD_NETWORK_DETECTED = 40;

struct Named {
    int value;
    const char* name;
};

// Every event with a name, in the order of the numbers.
inline constexpr Named kNames[] = {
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
    {AUDIO_RX, "AUDIO_RX"},
    {AUDIO_RX_END, "AUDIO_RX_END"},
    {AUDIO_TX, "AUDIO_TX"},
    {AUDIO_TX_PAUSED, "AUDIO_TX_PAUSED"},
    {AUDIO_TX_END, "AUDIO_TX_END"},
    {VIDEO_RX, "VIDEO_RX"},
    {VIDEO_RX_END, "VIDEO_RX_END"},
    {VIDEO_TX, "VIDEO_TX"},
    {VIDEO_TX_PAUSED, "VIDEO_TX_PAUSED"},
    {VIDEO_TX_END, "VIDEO_TX_END"},
    {VIDEO_H239_RX, "VIDEO_H239_RX"},
    {VIDEO_H239_RX_END, "VIDEO_H239_RX_END"},
    {VIDEO_H239_TX, "VIDEO_H239_TX"},
    {VIDEO_H239_TX_PAUSED, "VIDEO_H239_TX_PAUSED"},
    {VIDEO_H239_TX_END, "VIDEO_H239_TX_END"},
    {VIDEO_H239_TX_FAILED, "VIDEO_H239_TX_FAILED"},
    {DATA_RX, "DATA_RX"},
    {DATA_RX_END, "DATA_RX_END"},
    {DATA_TX, "DATA_TX"},
    {DATA_TX_PAUSED, "DATA_TX_PAUSED"},
    {DATA_TX_END, "DATA_TX_END"},
    {MEDIA_RX_TIMEOUT, "MEDIA_RX_TIMEOUT"},
    {VIDEOSHARING_TX, "VIDEOSHARING_TX"},
    {VIDEOSHARING_TX_END, "VIDEOSHARING_TX_END"},
    {PRESENTATION_TOKEN_REJECTED, "PRESENTATION_TOKEN_REJECTED"},
    {VIDEO_H239_TO_VIDEOSHARING, "VIDEO_H239_TO_VIDEOSHARING"},
    {VIDEOSHARING_TO_VIDEO_H239, "VIDEOSHARING_TO_VIDEO_H239"},
    {BAD_NETWORK_DETECTED, "BAD_NETWORK_DETECTED"},
    {GOOD_NETWORK_DETECTED, "GOOD_NETWORK_DETECTED"},
};
}  // namespace call_event

namespace call_event_detail {
constexpr int UNKNOWN = 0;
constexpr int DISCONNECTED_BUSY = 1;
constexpr int DISCONNECTED_NORMAL = 2;
constexpr int DISCONNECTED_REJECT = 3;
constexpr int DISCONNECTED_UNREACHABLE = 4;
constexpr int DISCONNECTED_UNKNOWN = 5;
constexpr int DISCONNECTED_LOCAL = 6;
constexpr int DISCONNECTED_INCOMPLETEADDRESS = 7;
constexpr int DISCONNECTED_UNANSWERED = 8;
constexpr int DISCONNECTED_UNAUTHORIZED = 9;
constexpr int DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL = 10;
constexpr int DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE = 11;
constexpr int DISCONNECTED_UNSUPPORTED_MEDIA = 12;
constexpr int DISCONNECTED_TRANSPORT_FAILURE = 13;
constexpr int DISCONNECTED_TEMPORARY_UNAVAILABLE = 14;
constexpr int TRANSFERRING_NOTRANSFER = 15;
constexpr int REDIRECTING = 16;
constexpr int TRANSFERRING_PROCEEDING = 17;
constexpr int TRANSFERRING_RINGBACK = 18;
constexpr int TRANSFERRING_CONNECTED = 19;
constexpr int TRANSFERRING_FAILED = 20;
constexpr int TERMINATED_WAS_NOT_REGISTERED_TO_TCS = 21;
constexpr int TERMINATED_REDIRECTED = 22;

// Indexed by the detail's number.
inline constexpr const char* kNames[] = {"UNKNOWN",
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
static_assert(std::size(kNames) == TERMINATED_REDIRECTED + 1, "one name for each detail");
}  // namespace call_event_detail
