#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

// The base of every sound and picture device: a device class (1..9, fixed at
// construction) and the name under which its enumerator lists it.
class UniDevice : public virtual ReferencedObject {
public:
    static constexpr int CLASS_NONE = 0;
    static constexpr int CLASS_RENDERER_AUDIO = 1;
    static constexpr int CLASS_RENDERER_VIDEO = 2;
    static constexpr int CLASS_CAPTURER_AUDIO = 3;
    static constexpr int CLASS_CAPTURER_VIDEO = 4;
    static constexpr int CLASS_RESOURCE_PLAYER_AUDIO = 5;
    static constexpr int CLASS_MIXER_RENDERER_AUDIO = 6;
    static constexpr int CLASS_MIXER_CAPTURER_AUDIO = 7;
    static constexpr int CLASS_VIBRATOR = 8;
    static constexpr int CLASS_RINGER = 9;

    UniDevice(int deviceClass, const UniStr& name) : deviceClass_(deviceClass), name_(name) {}
    ~UniDevice() override = default;

    // The implementation's class name ("CoreAudioCapturer", ...).
    virtual const char* getClassName() = 0;

    int getDeviceClass() const { return deviceClass_; }
    const UniStr& getDeviceName() const { return name_; }

    // "RendererAudio" .. "Ringer", "Unknown" for any other number.
    static const char* classTypeName(int deviceClass);
    // The class of a name, compared ignoring ASCII case as whole strings; 0
    // for any other text.
    static int classTypeFromName(const char* text);
    // "class type=%s, class name=\"%s\", dev name=\"%s\"".
    UniStr describe();

private:
    const int deviceClass_;
    const UniStr name_;
};

// A device the enumerators hand out, seen as the kind its caller asked for:
// shares the reference; empty when there is none or it is another kind.
template <class T>
UniRef<T> uniDeviceAs(const UniRef<UniDevice>& device) {
    return UniRef<T>(dynamic_cast<T*>(device.get()));
}
