#pragma once

// The kinds of fast update a session sends (RtpSession::sendFastUpdate) and
// reports to its listener (RtpSessionListener::onFastUpdateRequest).
namespace rtp_session_detail {

inline constexpr int kFastUpdatePli = 1;
inline constexpr int kFastUpdateFir = 2;

}  // namespace rtp_session_detail
