#include "app/core/CorePlatformKind.h"

#include "services/host/CoreIdentity.h"

int getPlatformKind() {
    return PLATFORM_KIND_DESKTOP;
}

const char* getPlatformKindName(int kind) {
    switch (kind) {
        case PLATFORM_KIND_WINDOWS:
            return "WIN";
        case PLATFORM_KIND_DESKTOP:
            return CoreIdentity::PLATFORM_KIND_NAME;
        case PLATFORM_KIND_ANDROID:
            return "ANDROID";
        case PLATFORM_KIND_IOS_IPHONE:
            return "IOS_IPHONE";
        case PLATFORM_KIND_IOS_IPAD:
            return "IOS_IPAD";
        default:
            return "Unknown Platform";
    }
}

const char* getPlatformDisplayName(int kind) {
    switch (kind) {
        case PLATFORM_KIND_WINDOWS:
            return "Windows";
        case PLATFORM_KIND_DESKTOP:
            return CoreIdentity::PLATFORM_KIND_NAME;
        case PLATFORM_KIND_ANDROID:
            return "Android";
        case PLATFORM_KIND_IOS_IPHONE:
            return "iPhone/iPod Touch";
        case PLATFORM_KIND_IOS_IPAD:
            return "iPad";
        default:
            return "Unknown";
    }
}
