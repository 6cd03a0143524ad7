#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// The core's result mask: 64 bits, one condition a bit, 0 for success. Each
// step of the start-up, provisioning and the update check returns the bits
// of what it found; the JSON channel turns them into notifications.
namespace CoreResult {

constexpr uint64_t OK = 0x0;
constexpr uint64_t CORE_NOT_INITIALIZED = 0x1;
constexpr uint64_t ERR_UNSUPPORTED_DIRECTX = 0x2;
constexpr uint64_t ERR_UNSUPPORTED_OS = 0x4;
constexpr uint64_t ERR_UNSUPPORTED_CPU = 0x8;
constexpr uint64_t ERR_CREATING_TAVESH_PATH = 0x800;
constexpr uint64_t ERR_CREATING_TAVESH_FILE = 0x1000;
constexpr uint64_t ERR_MISSING_MANDATORY_CFG = 0x2000;
constexpr uint64_t ERR_INITIALIZING_IPP = 0x4000;
constexpr uint64_t ERR_PROV_UNSUPPORTED = 0x8000;
constexpr uint64_t ERR_PROV_SERVER_NOT_CONFIGURED = 0x10000;
constexpr uint64_t ERR_PROV_CONNECTING_TO_SERVER = 0x20000;
constexpr uint64_t ERR_PROV_SERVER_ERROR = 0x40000;
constexpr uint64_t ERR_PROV_AUTH_REQUIRED = 0x80000;
// The carrier server is too old for a hardwired server list. The bit has no
// name in the core's table.
constexpr uint64_t PROV_SERVER_TOO_OLD = 0x100000;
constexpr uint64_t ERR_PROV_UNREACHABLE_DNS_RETRY = 0x200000;
constexpr uint64_t ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY = 0x400000;
constexpr uint64_t ERR_MM_AUDIO_CAPTURE_DEVICE = 0x1000000;
constexpr uint64_t ERR_MM_AUDIO_PLAYBACK_DEVICE = 0x2000000;
constexpr uint64_t ERR_MM_VIDEO_DEVICE = 0x4000000;
constexpr uint64_t ERR_MM_GPU_API = 0x8000000;
constexpr uint64_t ERR_UPDATE_FORCED = 0x10000000;
constexpr uint64_t ERR_UPDATE_CONDITIONAL = 0x20000000;
constexpr uint64_t ERR_LAST_STARTUP_FAILED = 0x40000000;
constexpr uint64_t ERR_PROV_CONNECTING_TO_SERVER_RETRY = 0x100000000ULL;
constexpr uint64_t ERR_PROV_UNSUPPORTED_SERVER_RETRY = 0x200000000ULL;
constexpr uint64_t ERR_UNSUPPORTED_DEVICE = 0x800000000ULL;
constexpr uint64_t ERR_REQUEST_USERSETTINGS = 0x2000000000ULL;
constexpr uint64_t ERR_MM_AUDIO_NOTIFICATION_DEVICE = 0x8000000000ULL;
constexpr uint64_t GOT_AUTH_TYPE = 0x10000000000ULL;
constexpr uint64_t FAILED_TO_GET_SUPPORTED_LOGIN_TYPES = 0x20000000000ULL;
constexpr uint64_t ERR_USER_NAME_REQUIRED = 0x40000000000ULL;
constexpr uint64_t ERR_NEED_TO_DETERMINE_LOGIN_TYPE = 0x80000000000ULL;
constexpr uint64_t ERR_SSO_COOKIE_UNAVAILABLE = 0x100000000000ULL;
constexpr uint64_t ERR_WAITING_FOR_PROV_STABILIZATION = 0x200000000000ULL;
constexpr uint64_t ERR_SSO_COOKIE_EXPIRED = 0x400000000000ULL;

// The printable name of one bit ("CORE_RESULT_" and the name above), of 0
// ("CORE_RESULT_OK"), or "?" for a bit without a name.
const char* name(uint64_t bit);
// Every set bit's name, lowest first, joined by "|" (a bit without a name
// as "?" and its value in hexadecimal, "?0x100000"); "CORE_RESULT_OK" for 0.
UniStr describe(uint64_t mask);

}  // namespace CoreResult
