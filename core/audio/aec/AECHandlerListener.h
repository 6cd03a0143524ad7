#pragma once

#include <cstdint>

class AECHandler;

// The owner of the devices and their mixer levels (the media manager): the
// echo-canceller handler reads and steers microphone level, speaker level and
// microphone boost through it. The scale of the integers is the listener's.
class AECHandlerListener {
public:
    virtual ~AECHandlerListener() = default;
    virtual void setMicLevel(AECHandler* source, int32_t level) = 0;
    virtual void setSpeakerLevel(AECHandler* source, int32_t level) = 0;
    virtual void setMicBoost(AECHandler* source, int32_t boost) = 0;
    virtual int32_t getMicLevel() = 0;
    virtual int32_t getSpeakerLevel() = 0;
    virtual int32_t getMicBoost() = 0;
};
