#include "platform/coreaudio/AudioDeviceList.h"

#include "base/logging/UniLogger.h"
#include "platform/coreaudio/CoreAudioBackend.h"

namespace coreaudio {

namespace {

constexpr size_t kMaxNameBytes = 1023;

// The name within the byte limit, never ending inside a UTF-8 sequence.
std::string limitedName(const std::string& name) {
    if (name.size() <= kMaxNameBytes) return name;
    size_t end = kMaxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

bool listAudioDevices(bool isInput, UniLogger* logger, std::vector<std::string>* names,
                      std::vector<std::string>* uids, std::vector<uint32_t>* ids,
                      Backend* backend) {
    names->clear();
    uids->clear();
    if (ids != nullptr) ids->clear();
    std::vector<DeviceInfo> devices;
    const int status =
        (backend != nullptr ? backend : getBackend())->listDevices(isInput, &devices);
    if (status != kOk) {
        if (logger != nullptr)
            logger->error("AudioHardwareGetPropertyInfo failed: error %d", status);
        return false;
    }
    for (const DeviceInfo& device : devices) {
        if ((isInput ? device.inputChannels : device.outputChannels) <= 0) continue;
        if (device.uid.empty()) continue;
        uids->push_back(device.uid);
        if (ids != nullptr) ids->push_back(device.objectId);
        names->push_back(limitedName(device.name));
    }
    return true;
}

}  // namespace coreaudio
