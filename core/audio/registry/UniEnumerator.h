#pragma once

#include <mutex>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "devicemodel/UniDevice.h"

// The device names one back-end offers for one device class: refreshed on
// request, searched by name (a listed name matches an asked name that it
// begins, and the reverse, ignoring ASCII case), and turned into devices by
// name or position. Owned by whoever registered it; never deleted by the
// registry.
class UniEnumerator {
public:
    UniEnumerator(const UniStr& name, int deviceClass) : name_(name), deviceClass_(deviceClass) {}
    virtual ~UniEnumerator() = default;
    UniEnumerator(const UniEnumerator&) = delete;
    UniEnumerator& operator=(const UniEnumerator&) = delete;

    virtual int getCount();
    virtual UniStr getDefaultDeviceName();
    // A copy; empty out of range.
    virtual UniStr getDeviceName(int index);
    virtual int getDeviceClass() { return deviceClass_; }
    // Position of the first matching name or -1; see the class comment; with
    // a positive prefix length a second pass compares the first n characters.
    virtual int findDevice(const UniStr& name, int prefixLength);
    virtual void refresh();
    // "name=\"%s\"".
    virtual UniStr toString();
    // Empty when the name is not listed.
    virtual UniRef<UniDevice> createDevice(const UniStr& name);
    // The device for the caller, or empty.
    virtual UniRef<UniDevice> createDeviceAt(int index) = 0;
    // A fresh list of the names the back-end offers now; owned by the caller.
    virtual UniStrList* enumerate() = 0;
    // The system default device's name, empty when none.
    virtual UniStr defaultName() = 0;

    // findDevice(name, prefix) and, when found, createDeviceAt.
    UniRef<UniDevice> createMatchingDevice(const UniStr& name, int prefixLength);
    const UniStr& getName() const { return name_; }

protected:
    std::recursive_mutex mutex_;
    UniStrList names_;

private:
    UniStr name_;
    int deviceClass_;
};

// The abstract enumerators of the back-ends: each fixes a class and creates
// its devices through instantiate() (a negative index is the system default).
class MMEnumeratorCapturerAudio : public UniEnumerator {
public:
    explicit MMEnumeratorCapturerAudio(const UniStr& name);
    UniRef<UniDevice> createDeviceAt(int index) override { return instantiate(index); }
    virtual UniRef<UniDevice> instantiate(int index) = 0;
};

class MMEnumeratorRendererAudio : public UniEnumerator {
public:
    explicit MMEnumeratorRendererAudio(const UniStr& name);
    UniRef<UniDevice> createDeviceAt(int index) override { return instantiate(index); }
    virtual UniRef<UniDevice> instantiate(int index) = 0;
};

// Cameras list as "identifier\\ ESC display name"; found by the whole text,
// by the display part, or by a prefix of the display part.
class MMEnumeratorCapturerVideo : public UniEnumerator {
public:
    explicit MMEnumeratorCapturerVideo(const UniStr& name);
    int findDevice(const UniStr& name, int prefixLength) override;
    UniRef<UniDevice> createDeviceAt(int index) override { return instantiate(index); }
    virtual UniRef<UniDevice> instantiate(int index) = 0;
};

// Mixers are shared: the back-end keeps one per device and instantiate
// shares it with the caller.
class MMEnumeratorMixerAudio : public UniEnumerator {
public:
    explicit MMEnumeratorMixerAudio(bool playback);
    UniRef<UniDevice> createDeviceAt(int index) override { return instantiate(index); }
    virtual UniRef<UniDevice> instantiate(int index) = 0;
    bool isPlayback() const { return playback_; }

private:
    bool playback_;
};

// Splits at the first escape character (code 27): display part after it,
// identifier part before it; without one, all display and an empty identifier.
void splitDeviceName(const UniStr& text, UniStr* display, UniStr* identifier);
// identifier, ESC, display.
UniStr joinDeviceName(const UniStr& display, const UniStr& identifier);
