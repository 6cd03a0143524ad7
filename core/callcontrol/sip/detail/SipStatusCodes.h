#pragma once

// SIP response codes that the call, subscription and registrar sides answer
// with or test for.
namespace sip_status {

inline constexpr int kOk = 200;
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kMethodNotAllowed = 405;

}  // namespace sip_status
