#pragma once

#include <cstdint>

// The video engine's vocabulary: numbered video sources (what fills a
// picture), destinations (composer sources named after them) and composer
// slots. Their printed names are the names composers and layouts use.

// Video sources. 6 is unused; 7 and 8 have no printed name of their own.
enum VideoSourceId : int32_t {
    VIDEO_SRC_CAM = 0,
    VIDEO_SRC_SCREEN_GRABBER = 1,
    VIDEO_SRC_LINE_0_REMOTE = 2,
    VIDEO_SRC_LINE_1_REMOTE = 3,
    VIDEO_SRC_LINE_0_REMOTE_H239 = 4,
    VIDEO_SRC_LINE_1_REMOTE_H239 = 5,
    VIDEO_SRC_CAM_UNFILTERED = 7,  // the camera frame before denoising (internal)
    VIDEO_SRC_NONE = 8,            // delivering it clears the renderer
    VIDEO_SRC_RECORDING_OVERLAY = 9,
    VIDEO_SRC_SLIDE_STARTING_CALL = 10,
    VIDEO_SRC_SLIDE_AUDIO_ONLY = 11,
    VIDEO_SRC_SLIDE_PRIVACY_MODE = 12,
    VIDEO_SRC_SLIDE_CALL_ON_HOLD = 13,
    VIDEO_SRC_SLIDE_NO_WEBCAM = 14,
    VIDEO_SRC_HEAD_UP_DISPLAY = 15,
    VIDEO_SRC_LINE_0_LOCAL = 16,
    VIDEO_SRC_LINE_1_LOCAL = 17,
    VIDEO_SRC_LINE_0_LOCAL_H239 = 18,
    VIDEO_SRC_LINE_1_LOCAL_H239 = 19,
    VIDEO_SRC_ICON_CPU_SATURATION = 20,
    VIDEO_SRC_ICON_HIGH_PCK_LOSS = 21,
    VIDEO_SRC_ICON_ENCRYPTED_MEDIA = 22,
};
constexpr int kVideoSourceCount = 23;
// Sources 0 to 5 are fed by capturers.
constexpr int kVideoCapturerCount = 6;

enum VideoDestinationId : int32_t {
    VIDEO_DST_LOCAL = 0,
    VIDEO_DST_MAIN_REMOTE = 1,
    VIDEO_DST_SECONDARY_0_REMOTE = 2,
    VIDEO_DST_RECORDING_OVERLAY = 3,
    VIDEO_DST_SLIDE_STARTING_CALL = 4,
    VIDEO_DST_SLIDE_CALL_ON_HOLD = 5,
    VIDEO_DST_HEAD_UP_DISPLAY = 6,
    VIDEO_DST_LOCAL_H239 = 7,
    VIDEO_DST_REMOTE_H239 = 8,
};
constexpr int kVideoDestinationCount = 9;

enum VideoComposerId : int32_t {
    VCOMP_LINE_0_OUT = 0,
    VCOMP_LINE_1_OUT = 1,
    VCOMP_LOCAL_OUT_MONITOR = 2,
    VCOMP_MAIN = 3,
    VCOMP_LINE_0_H239_IN = 4,
    VCOMP_LINE_1_H239_IN = 5,
    VCOMP_LINE_0_H239_OUT = 6,
    VCOMP_LINE_1_H239_OUT = 7,
};
constexpr int kVideoComposerCount = 8;

// "VIDEO_SRC_UNKNOWN" for 6, 7, 8 and any value outside 0..22.
const char* videoSourceName(int source);
// "VIDEO_DST_UNKNOWN" outside 0..8.
const char* videoDestinationName(int destination);
// "VCOMP_UNKNOWN" outside 0..7.
const char* videoComposerName(int composer);
// The value of an exact name, -1 for any other text. Sources: the names of
// 0 to 5, 9 to 17 and 20 to 22 only (the LOCAL_H239 names are not read).
int videoSourceId(const char* name);
int videoDestinationId(const char* name);
int videoComposerId(const char* name);
