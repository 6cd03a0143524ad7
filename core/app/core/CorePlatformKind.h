#pragma once

// The platform kinds with which the core names itself to the carrier server,
// the update check and the interface: a bit value the services know. This
// build keeps the desktop client's kind 2, named after the system it runs on
// ("Linux") in both names.
constexpr int PLATFORM_KIND_WINDOWS = 1;
constexpr int PLATFORM_KIND_DESKTOP = 2;
constexpr int PLATFORM_KIND_ANDROID = 4;
constexpr int PLATFORM_KIND_IOS_IPHONE = 8;
constexpr int PLATFORM_KIND_IOS_IPAD = 16;

// 2 in this build.
int getPlatformKind();
// "WIN", "Linux", "ANDROID", "IOS_IPHONE", "IOS_IPAD"; "Unknown Platform"
// for any other value.
const char* getPlatformKindName(int kind);
// "Windows", "Linux", "Android", "iPhone/iPod Touch", "iPad"; "Unknown" for
// any other value.
const char* getPlatformDisplayName(int kind);
