#pragma once

#include <atomic>

// Which controls of the conference cameras the core acts on, process-wide:
// bit 0 the PTZ buttons of the CC3000e, bit 1 the OCDP and call buttons of
// the CC3000e and of the BCC950 speakerphone camera. Both start on. The
// camera and HID code and the media manager test the bits before acting on
// those controls; only loading the configuration file changes them.
inline constexpr int CONFERENCE_CAM_PTZ_BUTTONS = 0x1;
inline constexpr int CONFERENCE_CAM_CALL_BUTTONS = 0x2;

extern std::atomic<int> conferenceCamControls;
