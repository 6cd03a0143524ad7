#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace coreaudio {
class AudioObjects;
}

namespace state {

// One output device as the speaker choice sees it: its object id, its name
// as the enumeration reports it, and the data source of its active output
// (a four-character code, first character in the high byte; 0 for none).
// The name may be read and written from any thread; the rest is the main
// thread's.
class AudioDevice {
public:
    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    uint32_t deviceId() const { return deviceId_; }
    // Also reads the device's output data source ({'ssrc', 'outp', 0}) into
    // type: 0 when the read fails.
    void setDeviceId(uint32_t deviceId, coreaudio::AudioObjects& objects);

    QString name() const;
    void setName(const QString& name);

    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }

    // type is one of the five data sources of the built-in outputs.
    bool isBuiltIn() const;
    // type is the headphones, or the name holds "head" (a USB headset).
    bool isHeadphone() const;
    bool isSpeaker() const { return !isHeadphone(); }
    // "Built-in Headphone Jack" or "Built-in Speakers" (localised) for a
    // built-in device, the name for any other.
    QString displayableName() const;
    // The four characters of type, high byte first.
    QString typeAsString() const;
    // The data source's text with " (<code>)", or the code alone.
    QString displayableType() const;
    QString description() const;

private:
    // No device until set: the server's first device has the object id 0.
    uint32_t deviceId_ = 0xffffffffu;
    mutable std::mutex nameMutex_;
    QString name_;
    int64_t type_ = 0;
};

using AudioDeviceRef = std::shared_ptr<AudioDevice>;
using AudioDeviceList = std::vector<AudioDeviceRef>;

}  // namespace state
