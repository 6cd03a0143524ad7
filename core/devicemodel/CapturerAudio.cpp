#include "devicemodel/CapturerAudio.h"

const char* CapturerAudio::stateName(State state) {
    switch (state) {
        case STATE_STOPPED:
            return "stopped";
        case STATE_PAUSED:
            return "paused";
        case STATE_STARTED:
            return "started";
    }
    return "unknown";
}
