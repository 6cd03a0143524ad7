#include "callcontrol/mediacontrol/H281Message.h"

#include <cstring>

#include "base/text/UniStrBuf.h"

namespace {

constexpr int LENGTH_START_ACTION = 3;
constexpr int LENGTH_ONE_PARAMETER = 2;
constexpr int LENGTH_TYPE_ONLY = 1;

}  // namespace

H281Message::H281Message(int type) {
    bytes_[0] = static_cast<uint8_t>(type);
    if (type == START_ACTION) {
        length_ = LENGTH_START_ACTION;
    } else if (type >= CONTINUE_ACTION && type <= ACTIVATE_PRESET) {
        length_ = LENGTH_ONE_PARAMETER;
    } else {
        length_ = LENGTH_TYPE_ONLY;
    }
}

const char* H281Message::typeName(int type) {
    switch (type) {
        case START_ACTION:
            return "START_ACTION";
        case CONTINUE_ACTION:
            return "CONTINUE_ACTION";
        case STOP_ACTION:
            return "STOP_ACTION";
        case SELECT_VIDEO_SOURCE:
            return "SELECT_VIDEO_SOURCE";
        case VIDEO_SOURCE_SWITCHED:
            return "VIDEO_SOURCE_SWITCHED";
        case STORE_AS_PRESET:
            return "STORE_AS_PRESET";
        case ACTIVATE_PRESET:
            return "ACTIVATE_PRESET";
        default:
            return nullptr;
    }
}

bool H281Message::parse(const uint8_t* data, int length) {
    if (data == nullptr || length <= 1 || data[0] != bytes_[0] || length_ <= 0 ||
        length < length_) {
        length_ = 0;
        return false;
    }
    std::memcpy(bytes_, data, static_cast<size_t>(length_));
    return true;
}

UniStr H281Message::toString() const {
    if (!isValid()) return UniStr("[INVALID]");
    const char* name = typeName(getType());
    return UniStr(name != nullptr ? name : "[UNKNOWN]");
}

UniStr H281MessageForAction::toString() const {
    UniStrBuf text(H281Message::toString());
    const bool directions = getType() != STOP_ACTION;
    const uint8_t action = getAction();
    struct Axis {
        uint8_t bit;
        uint8_t direction;
        const char* name;
        const char* set;
        const char* clear;
    };
    static constexpr Axis AXES[] = {
        {PAN, PAN_RIGHT, "PAN", "=RIGHT", "=LEFT"},
        {TILT, TILT_UP, "TILT", "=UP", "=DOWN"},
        {ZOOM, ZOOM_IN, "ZOOM", "=IN", "=OUT"},
        {FOCUS, FOCUS_IN, "FOCUS", "=IN", "=OUT"},
    };
    text.append(' ');
    bool first = true;
    for (const Axis& axis : AXES) {
        if ((action & axis.bit) == 0) continue;
        if (!first) text.append(',');
        first = false;
        text.append(axis.name);
        if (directions) text.append((action & axis.direction) != 0 ? axis.set : axis.clear);
    }
    return UniStr(text);
}

int H281Message_START_ACTION::getTimeoutMs() const {
    const int timeout = getTimeout();
    return timeout == 0 ? TIMEOUT_ZERO_MS : timeout * TIMEOUT_UNIT_MS;
}

UniStr H281Message_START_ACTION::toString() const {
    UniStrBuf text(H281MessageForAction::toString());
    text.append(" tout=");
    text.append(getTimeoutMs());
    text.append("ms");
    return UniStr(text);
}

UniStr H281MessageForVideoSource::toString() const {
    UniStrBuf text(H281Message::toString());
    text.append(" vsnum=");
    text.append(getVideoSourceNumber());
    text.append(" mode=");
    switch (getMode()) {
        case MOTION_VIDEO:
            text.append("MOTION_VIDEO");
            break;
        case RESERVED:
            text.append("[RESERVED]");
            break;
        default:
            text.append("[UNKNOWN]");
            break;
    }
    return UniStr(text);
}

UniStr H281MessageForPreset::toString() const {
    UniStrBuf text(H281Message::toString());
    text.append(" preset=");
    text.append(getPresetNumber());
    return UniStr(text);
}
