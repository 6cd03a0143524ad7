#include "devices/hid/ConferenceCamControls.h"

std::atomic<int> conferenceCamControls{CONFERENCE_CAM_PTZ_BUTTONS | CONFERENCE_CAM_CALL_BUTTONS};
