#include "media/engine/VideoEngineIds.h"

#include <cstring>

namespace {

constexpr const char* kUnknownSource = "VIDEO_SRC_UNKNOWN";

constexpr const char* kSourceNames[kVideoSourceCount] = {
    "VIDEO_SRC_CAM",
    "VIDEO_SRC_SCREEN_GRABBER",
    "VIDEO_SRC_LINE_0_REMOTE",
    "VIDEO_SRC_LINE_1_REMOTE",
    "VIDEO_SRC_LINE_0_REMOTE_H239",
    "VIDEO_SRC_LINE_1_REMOTE_H239",
    kUnknownSource,
    kUnknownSource,
    kUnknownSource,
    "VIDEO_SRC_RECORDING_OVERLAY",
    "VIDEO_SRC_SLIDE_STARTING_CALL",
    "VIDEO_SRC_SLIDE_AUDIO_ONLY",
    "VIDEO_SRC_SLIDE_PRIVACY_MODE",
    "VIDEO_SRC_SLIDE_CALL_ON_HOLD",
    "VIDEO_SRC_SLIDE_NO_WEBCAM",
    "VIDEO_SRC_HEAD_UP_DISPLAY",
    "VIDEO_SRC_LINE_0_LOCAL",
    "VIDEO_SRC_LINE_1_LOCAL",
    "VIDEO_SRC_LINE_0_LOCAL_H239",
    "VIDEO_SRC_LINE_1_LOCAL_H239",
    "VIDEO_SRC_ICON_CPU_SATURATION",
    "VIDEO_SRC_ICON_HIGH_PCK_LOSS",
    "VIDEO_SRC_ICON_ENCRYPTED_MEDIA",
};

constexpr const char* kDestinationNames[kVideoDestinationCount] = {
    "VIDEO_DST_LOCAL",
    "VIDEO_DST_MAIN_REMOTE",
    "VIDEO_DST_SECONDARY_0_REMOTE",
    "VIDEO_DST_RECORDING_OVERLAY",
    "VIDEO_DST_SLIDE_STARTING_CALL",
    "VIDEO_DST_SLIDE_CALL_ON_HOLD",
    "VIDEO_DST_HEAD_UP_DISPLAY",
    "VIDEO_DST_LOCAL_H239",
    "VIDEO_DST_REMOTE_H239",
};

constexpr const char* kComposerNames[kVideoComposerCount] = {
    "VCOMP_LINE_0_OUT",        "VCOMP_LINE_1_OUT",
    "VCOMP_LOCAL_OUT_MONITOR", "VCOMP_MAIN",
    "VCOMP_LINE_0_H239_IN",    "VCOMP_LINE_1_H239_IN",
    "VCOMP_LINE_0_H239_OUT",   "VCOMP_LINE_1_H239_OUT",
};

template <int N>
int indexOfName(const char* const (&names)[N], const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < N; ++i) {
        if (std::strcmp(names[i], name) == 0) return i;
    }
    return -1;
}

}  // namespace

const char* videoSourceName(int source) {
    return source >= 0 && source < kVideoSourceCount ? kSourceNames[source] : kUnknownSource;
}

const char* videoDestinationName(int destination) {
    return destination >= 0 && destination < kVideoDestinationCount ? kDestinationNames[destination]
                                                                    : "VIDEO_DST_UNKNOWN";
}

const char* videoComposerName(int composer) {
    return composer >= 0 && composer < kVideoComposerCount ? kComposerNames[composer]
                                                           : "VCOMP_UNKNOWN";
}

int videoSourceId(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kVideoSourceCount; ++i) {
        // The unnamed values and the outgoing presentation pictures are not read back.
        if ((i >= 6 && i <= 8) || i == VIDEO_SRC_LINE_0_LOCAL_H239 ||
            i == VIDEO_SRC_LINE_1_LOCAL_H239)
            continue;
        if (std::strcmp(kSourceNames[i], name) == 0) return i;
    }
    return -1;
}

int videoDestinationId(const char* name) {
    return indexOfName(kDestinationNames, name);
}

int videoComposerId(const char* name) {
    return indexOfName(kComposerNames, name);
}
