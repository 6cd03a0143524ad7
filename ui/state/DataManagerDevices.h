#pragma once

// The capture devices (cameras and microphones) and the speaker rules of the
// state singleton's device choice, with what the choice asks of the facade.
// The rules are plain functions of the lists they are given, so that they can
// be tried alone.

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/state/AudioDevice.h"

namespace bridge {
class SdkManager;
}

namespace state {

enum class CaptureMediaType { Video, Audio, Muxed };

// One capture format: its presentation size and the highest rate of each of
// its frame-rate ranges.
struct CaptureFormat {
    double width = 0;
    double height = 0;
    std::vector<double> maxFrameRates;
};

// A camera or a microphone as the system lists it.
struct CaptureDevice {
    CaptureMediaType mediaType = CaptureMediaType::Video;
    QString uniqueID;
    QString localizedName;
    QString modelID;
    uint32_t transportType = 0;
    bool suspended = false;
    std::vector<CaptureFormat> formats;

    // The same device: identity, not state (suspended) or formats.
    bool sameDeviceAs(const CaptureDevice& other) const {
        return mediaType == other.mediaType && uniqueID == other.uniqueID &&
               localizedName == other.localizedName && modelID == other.modelID &&
               transportType == other.transportType;
    }
};

using CaptureDeviceRef = std::shared_ptr<const CaptureDevice>;
using CaptureDeviceList = std::vector<CaptureDeviceRef>;

// Element by element the same devices.
bool sameCaptureDevices(const CaptureDeviceList& a, const CaptureDeviceList& b);
// "(\n    <name>,\n    ...)" of the devices' localised names, for the log.
QString captureDeviceListText(const CaptureDeviceList& devices);
QString audioDeviceListText(const AudioDeviceList& devices);

constexpr uint32_t kCaptureTransportBuiltIn = 0x626c746e;  // 'bltn'

// The rules of the choice; `ostrel` (when given) tells whether the maker's
// conference device decided it.
namespace device_rules {

// The best capture format's size and the rate of the last format taken.
struct BestSize {
    double width = 0;
    double height = 0;
    double rate = 0;
    int roundedRate() const { return static_cast<int>(rate + 0.5); }
};
BestSize bestCaptureFormat(const std::vector<CaptureFormat>& formats, bool limitedToMax);

// The preferred camera (looked up system-wide by the caller), else the
// pass over the list ("Ostrel", then the widest with a rate), else the
// system's default, else the list's first; none for an empty list.
// `onSize` hears each best format the pass computes.
using SizeHeard = std::function<void(const CaptureDevice& camera, const BestSize& size)>;
CaptureDeviceRef chooseCamera(const CaptureDeviceList& devices, const CaptureDeviceRef& preferred,
                              const CaptureDeviceRef& systemDefault, bool* ostrel = nullptr,
                              const SizeHeard& onSize = nullptr);

// The preferred microphone as it is; else the pass's candidate (the first
// not built in, else the first built in; transport 0 skipped), else the
// system's default, else the list's first, then matched to the speaker and
// the camera.
CaptureDeviceRef chooseMicrophone(const CaptureDeviceList& devices,
                                  const CaptureDeviceRef& preferred,
                                  const CaptureDeviceRef& systemDefault, const AudioDevice* speaker,
                                  const CaptureDevice* camera, bool* ostrel = nullptr);

// The first of `all` named `name`; none for an empty name.
AudioDeviceRef outDeviceByName(const AudioDeviceList& all, const QString& name);

// The device of `all` named by the preference, else the pass over `named`
// (headphones, external devices, "Ostrel"; never AirPlay or Parallels), else
// the first of `named`; none when `named` is empty.
AudioDeviceRef chooseSpeaker(const AudioDeviceList& all, const AudioDeviceList& named,
                             const QString& preferredName, bool* ostrel = nullptr);

}  // namespace device_rules

// What the device choice asks of the facade, which passes each on only while
// the user is signed in (getMicLevel always). Until the facade installs
// itself nothing is sent.
class StateDevicesFacadeRole {
public:
    virtual ~StateDevicesFacadeRole() = default;
    virtual void setCameraPreference(const QString& /*uniqueID*/, const QString& /*name*/) {}
    virtual void setMicPreference(const QString& /*id*/, const QString& /*name*/) {}
    virtual void getMicLevel() {}
    virtual void setOutPreference(const QString& /*id*/, const QString& /*name*/) {}
    virtual void setSpeakerLevel(int /*percent*/) {}
    virtual void setSpeakerMuted(bool /*muted*/) {}
};

// The facade carrying the device choice's commands.
class FacadeDevicesRole : public StateDevicesFacadeRole {
public:
    explicit FacadeDevicesRole(bridge::SdkManager& sdk) : sdk_(sdk) {}
    void setCameraPreference(const QString& uniqueID, const QString& name) override;
    void setMicPreference(const QString& id, const QString& name) override;
    void getMicLevel() override;
    void setOutPreference(const QString& id, const QString& name) override;
    void setSpeakerLevel(int percent) override;
    void setSpeakerMuted(bool muted) override;

private:
    bridge::SdkManager& sdk_;
};

}  // namespace state
