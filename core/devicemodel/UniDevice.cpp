#include "devicemodel/UniDevice.h"

#include <strings.h>
#include <cstdio>

namespace {

constexpr const char* kDeviceClassNames[] = {"RendererAudio",
                                             "RendererVideo",
                                             "CapturerAudio",
                                             "CapturerVideo",
                                             "ResourcePlayerAudio",
                                             "MixerRendererAudio",
                                             "MixerCapturerAudio",
                                             "Vibrator",
                                             "Ringer"};

}  // namespace

const char* UniDevice::classTypeName(int deviceClass) {
    if (deviceClass < 1 || deviceClass > 9) return "Unknown";
    return kDeviceClassNames[deviceClass - 1];
}

int UniDevice::classTypeFromName(const char* text) {
    if (text == nullptr) return CLASS_NONE;
    for (int i = 0; i < 9; ++i) {
        if (strcasecmp(text, kDeviceClassNames[i]) == 0) return i + 1;
    }
    return CLASS_NONE;
}

UniStr UniDevice::describe() {
    char text[1024];
    snprintf(text, sizeof text, "class type=%s, class name=\"%s\", dev name=\"%s\"",
             classTypeName(deviceClass_), getClassName(), name_.c_str());
    return UniStr(text);
}
