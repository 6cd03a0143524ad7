/*
 * Lists the cameras of the AVFoundation backend and creates a capturer for a chosen one. enumerate
 * rebuilds the name list and the default index together, and defaultName and instantiate read them
 * under the same mutex. An index therefore refers to the latest enumeration, not to the devices
 * present now.
 */
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"

#include <mutex>
#include <vector>

#include "base/logging/UniLogger.h"
#include "devices/video/CapturerVideoAVF.h"
#include "platform/avfoundation/AVFoundationBackend.h"

MMEnumeratorCapturerVideoAVF::MMEnumeratorCapturerVideoAVF()
    : MMEnumeratorCapturerVideo(UniStr("AVFoundation")),
      logger_(UniLogger::getLogger("libquenbitmm.MMEnumeratorCapturerVideo.AVF")) {
    refresh();
}

UniStrList* MMEnumeratorCapturerVideoAVF::enumerate() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    names_.clear();
    defaultIndex_ = -1;
    std::vector<avfoundation::DeviceInfo> devices;
    int systemDefault = -1;
    // On failure the list is emptied, so the loop doesn't run and systemDefault is never used as
    // an index.
    if (avfoundation::getBackend()->listDevices(&devices, &systemDefault) != avfoundation::kOk)
        devices.clear();
    for (size_t i = 0; i < devices.size(); ++i) {
        const avfoundation::DeviceInfo& d = devices[i];
        const char* name = d.localizedName.c_str();
        // systemDefault must be below the device count, as it is used unchecked.
        if (systemDefault >= 0 &&
            d.uniqueId == devices[static_cast<size_t>(systemDefault)].uniqueId) {
            defaultIndex_ = static_cast<int>(i);
            logger_->debug("Default device is \"%s\".", name);
        }
        // Unusable devices are only logged and still listed, which keeps list positions equal to
        // the backend's.
        if (!d.connected) logger_->warn("Device \"%s\" is not connected.", name);
        if (d.suspended) logger_->warn("Device \"%s\" does not allow capture (suspended).", name);
        if (d.inUseByAnotherApplication)
            logger_->warn("Device \"%s\" is in use by another application.", name);
        names_.add(UniStr((d.uniqueId + kSeparator + d.localizedName).c_str()));
        logger_->debug("Added device \"%s\" uniqueID=\"%s\", modelID=\"%s\".", name,
                       d.uniqueId.c_str(), d.modelId.c_str());
    }
    return new UniStrList(names_);
}

UniStr MMEnumeratorCapturerVideoAVF::defaultName() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return defaultIndex_ >= 0 && defaultIndex_ < names_.size() ? names_.get(defaultIndex_)
                                                               : UniStr();
}

UniRef<UniDevice> MMEnumeratorCapturerVideoAVF::instantiate(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // A negative index means the default device, or the first if there is none. With an empty list
    // that 0 fails the next check and gives null.
    if (index < 0) index = defaultIndex_ >= 0 ? defaultIndex_ : 0;
    if (index >= names_.size()) {
        logger_->warn("Create CapturerVideo for index %d doesn't exist, skipping ...", index);
        return nullptr;
    }
    const UniStr entry = names_.get(index);
    // Undoes the joining done in enumerate: the part before the separator is the unique id. The
    // capturer gets the whole entry as well.
    const int separator = entry.indexOf(kSeparator);
    const std::string uniqueId =
        separator < 0 ? entry.c_str() : entry.substring(0, separator).c_str();
    return UniRef<UniDevice>::adopt(new CapturerVideoAVF(entry, uniqueId));
}
