#pragma once

// Values shared by the sockets of this library and the tunnelled ones built on them.
namespace net_detail {

inline constexpr int kMaxPort = 65535;

// TCP keep-alive a client connection turns on when it connects.
inline constexpr int kKeepAliveIntervalMs = 1000;
inline constexpr int kKeepAliveIdleMs = 30000;

}  // namespace net_detail
