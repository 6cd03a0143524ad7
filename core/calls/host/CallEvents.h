/*
 * Numbers for what happened to a call and, separately, for why or how, passed side by side as the
 * event and detail arguments of CallCore::notifyCallEvent. The two ranges overlap and both are
 * plain int, so the compiler does not notice a swap: 7 is STATE_DISCONNECTED as an event but
 * DISCONNECTED_INCOMPLETEADDRESS as a detail.
 */
#pragma once

// The call events a line reports to the core and their details (the core
// names them "CALL_EVENT_" and "CALL_EVENT_DETAIL_" followed by these names).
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
// Values jump from 10 to 27 and are not in order below: one more than the last entry, 37, would
// collide with 38.
constexpr int VIDEO_H239_TX_FAILED = 27;
constexpr int VIDEOSHARING_TO_VIDEO_H239 = 38;
constexpr int VIDEO_H239_TO_VIDEOSHARING = 37;
}  // namespace call_event

namespace call_event_detail {
constexpr int UNKNOWN = 0;
constexpr int DISCONNECTED_BUSY = 1;
constexpr int DISCONNECTED_NORMAL = 2;
constexpr int DISCONNECTED_REJECT = 3;
constexpr int DISCONNECTED_UNREACHABLE = 4;
// Distinct from the general UNKNOWN, 0: this one still says that the call was disconnected.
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
}  // namespace call_event_detail
