#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// One H.281 far-end camera control message, the client data of H.224 client 1:
//
//   byte 0     type (1..7)
//   byte 1..2  parameters: START_ACTION action + timeout; types 2..7 one byte
//
// Action byte: bit 7 pan, 6 pan right(1)/left(0), 5 tilt, 4 tilt up/down,
// 3 zoom, 2 zoom in/out, 1 focus, 0 focus in/out. Timeout byte: t x 50 ms,
// 0 meaning 800 ms. Video source byte: bits 7-4 source number, bits 1-0 mode.
// Preset byte: bits 7-4 preset number.
//
// The length is 1 + the number of parameters; 0 marks an invalid message.
class H281Message {
public:
    enum Type : int {
        START_ACTION = 1,
        CONTINUE_ACTION = 2,
        STOP_ACTION = 3,
        SELECT_VIDEO_SOURCE = 4,
        VIDEO_SOURCE_SWITCHED = 5,
        STORE_AS_PRESET = 6,
        ACTIVATE_PRESET = 7,
    };
    static constexpr int MAX_LENGTH = 3;

    // Length 3 for START_ACTION, 2 for types 2..7, 1 for any other type;
    // parameters zero.
    explicit H281Message(int type);
    virtual ~H281Message() = default;
    H281Message(const H281Message&) = default;
    H281Message& operator=(const H281Message&) = default;

    virtual int getLength() const { return length_; }
    // "[INVALID]", the type name or "[UNKNOWN]"; subclasses append their fields
    // in every case.
    virtual UniStr toString() const;

    // Takes the message from data: more than one byte, the first equal to the
    // type, at least getLength() bytes (copied). Otherwise the message becomes
    // invalid (length 0) and the result is false.
    bool parse(const uint8_t* data, int length);
    bool isValid() const { return length_ > 0; }

    int getType() const { return bytes_[0]; }
    // The bytes on the wire: type and parameters, getLength() of them.
    const uint8_t* getBytes() const { return bytes_; }
    uint8_t getParameter(int index) const {
        return (index >= 0 && index < MAX_LENGTH - 1) ? bytes_[1 + index] : 0;
    }
    void setParameter(int index, uint8_t value) {
        if (index >= 0 && index < MAX_LENGTH - 1) bytes_[1 + index] = value;
    }

    // "START_ACTION" ... "ACTIVATE_PRESET"; null outside 1..7.
    static const char* typeName(int type);

protected:
    uint8_t bytes_[MAX_LENGTH] = {0, 0, 0};
    int length_ = 0;
};

// START_ACTION, CONTINUE_ACTION and STOP_ACTION: the action byte first.
class H281MessageForAction : public H281Message {
public:
    // Action bits.
    static constexpr uint8_t PAN = 0x80;
    static constexpr uint8_t PAN_RIGHT = 0x40;
    static constexpr uint8_t TILT = 0x20;
    static constexpr uint8_t TILT_UP = 0x10;
    static constexpr uint8_t ZOOM = 0x08;
    static constexpr uint8_t ZOOM_IN = 0x04;
    static constexpr uint8_t FOCUS = 0x02;
    static constexpr uint8_t FOCUS_IN = 0x01;
    // The actions the call handler sends.
    static constexpr uint8_t ACTION_PAN_LEFT = 0x80;
    static constexpr uint8_t ACTION_PAN_RIGHT = 0xC0;
    static constexpr uint8_t ACTION_TILT_DOWN = 0x20;
    static constexpr uint8_t ACTION_TILT_UP = 0x30;
    static constexpr uint8_t ACTION_ZOOM_IN = 0x0C;
    static constexpr uint8_t ACTION_ZOOM_OUT = 0x08;
    static constexpr uint8_t ACTION_FOCUS_IN = 0x03;
    static constexpr uint8_t ACTION_FOCUS_OUT = 0x02;

    uint8_t getAction() const { return bytes_[1]; }
    void setAction(uint8_t action) { bytes_[1] = action; }
    // " PAN=RIGHT,TILT=UP" (no directions for STOP_ACTION).
    UniStr toString() const override;

protected:
    explicit H281MessageForAction(int type) : H281Message(type) {}
};

class H281Message_START_ACTION : public H281MessageForAction {
public:
    // The timeout byte the call handler sends: 9 x 50 ms.
    static constexpr uint8_t DEFAULT_TIMEOUT = 9;
    static constexpr int TIMEOUT_UNIT_MS = 50;
    static constexpr int TIMEOUT_ZERO_MS = 800;

    explicit H281Message_START_ACTION(uint8_t action = 0, uint8_t timeout = 0)
        : H281MessageForAction(START_ACTION) {
        setAction(action);
        setTimeout(timeout);
    }
    uint8_t getTimeout() const { return bytes_[2]; }
    void setTimeout(uint8_t timeout) { bytes_[2] = timeout; }
    // The timeout in milliseconds (800 for the byte 0).
    int getTimeoutMs() const;
    UniStr toString() const override;
};

class H281Message_CONTINUE_ACTION : public H281MessageForAction {
public:
    explicit H281Message_CONTINUE_ACTION(uint8_t action = 0)
        : H281MessageForAction(CONTINUE_ACTION) {
        setAction(action);
    }
};

class H281Message_STOP_ACTION : public H281MessageForAction {
public:
    explicit H281Message_STOP_ACTION(uint8_t action = 0) : H281MessageForAction(STOP_ACTION) {
        setAction(action);
    }
};

// SELECT_VIDEO_SOURCE and VIDEO_SOURCE_SWITCHED: the video source byte.
class H281MessageForVideoSource : public H281Message {
public:
    enum Mode : int { MOTION_VIDEO = 0, RESERVED = 1, STILL_IMAGE = 2, DRES_STILL_IMAGE = 3 };

    int getVideoSourceNumber() const { return bytes_[1] >> 4; }
    int getMode() const { return bytes_[1] & 0x03; }
    void setVideoSource(int number, int mode) {
        bytes_[1] = static_cast<uint8_t>(((number & 0x0F) << 4) | (mode & 0x03));
    }
    // " vsnum=1 mode=MOTION_VIDEO"; the still-image modes print "[UNKNOWN]".
    UniStr toString() const override;

protected:
    explicit H281MessageForVideoSource(int type) : H281Message(type) {}
};

class H281Message_SELECT_VIDEO_SOURCE : public H281MessageForVideoSource {
public:
    H281Message_SELECT_VIDEO_SOURCE() : H281MessageForVideoSource(SELECT_VIDEO_SOURCE) {}
};

class H281Message_VIDEO_SOURCE_SWITCHED : public H281MessageForVideoSource {
public:
    H281Message_VIDEO_SOURCE_SWITCHED() : H281MessageForVideoSource(VIDEO_SOURCE_SWITCHED) {}
};

// STORE_AS_PRESET and ACTIVATE_PRESET: the preset byte.
class H281MessageForPreset : public H281Message {
public:
    int getPresetNumber() const { return bytes_[1] >> 4; }
    void setPresetNumber(int number) { bytes_[1] = static_cast<uint8_t>((number & 0x0F) << 4); }
    // " preset=3".
    UniStr toString() const override;

protected:
    explicit H281MessageForPreset(int type) : H281Message(type) {}
};

class H281Message_STORE_AS_PRESET : public H281MessageForPreset {
public:
    H281Message_STORE_AS_PRESET() : H281MessageForPreset(STORE_AS_PRESET) {}
};

class H281Message_ACTIVATE_PRESET : public H281MessageForPreset {
public:
    H281Message_ACTIVATE_PRESET() : H281MessageForPreset(ACTIVATE_PRESET) {}
};
