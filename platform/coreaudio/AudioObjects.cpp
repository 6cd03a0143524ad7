#include "platform/coreaudio/AudioObjects.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>
#include <utility>

namespace coreaudio {

namespace {

bool scopeIsInput(uint32_t scope) {
    return scope == kScopeInput;
}

// The notice of a listened selector; false for the selectors without one.
bool propertyOf(uint32_t selector, Property* property) {
    switch (selector) {
        case kSelectorVolume:
            *property = Property::Volume;
            return true;
        case kSelectorMute:
            *property = Property::Mute;
            return true;
        case kSelectorDataSource:
            *property = Property::DataSource;
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t dataSourceOfPort(const std::string& port) {
    std::string lower = port;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto has = [&lower](const char* part) { return lower.find(part) != std::string::npos; };
    // Headphones first: "analog-output-headphones" would not match the
    // others, but a "speaker-headphones" port means the jack.
    if (has("headphone")) return kDataSourceHeadphones;
    if (has("speaker")) return kDataSourceInternalSpeaker;
    if (has("lineout") || has("line-out")) return kDataSourceLineOut;
    if (has("iec958") || has("spdif")) return kDataSourceSpdif;
    return 0;
}

// One listener and client data on one device: the backend's registrations
// of its addresses all point to it, and it passes on the changed addresses
// it was added for.
class AudioObjects::Forwarder : public PropertyListener {
public:
    Forwarder(uint32_t object, uint32_t scope, std::string uid, AudioObjectListener listener,
              void* clientData)
        : object_(object),
          scope_(scope),
          uid_(std::move(uid)),
          listener_(listener),
          clientData_(clientData) {}

    bool matches(uint32_t object, uint32_t scope, AudioObjectListener listener,
                 void* clientData) const {
        return object == object_ && scopeIsInput(scope) == scopeIsInput(scope_) &&
               listener == listener_ && clientData == clientData_;
    }
    const std::string& uid() const { return uid_; }

    // False when the address was there already.
    bool add(const AudioObjectAddress& address) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end())
            return false;
        addresses_.push_back(address);
        return true;
    }
    // False when it was not there.
    bool remove(const AudioObjectAddress& address) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = std::find(addresses_.begin(), addresses_.end(), address);
        if (found == addresses_.end()) return false;
        addresses_.erase(found);
        return true;
    }
    bool empty() {
        std::lock_guard<std::mutex> guard(mutex_);
        return addresses_.empty();
    }
    std::vector<AudioObjectAddress> takeAll() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(addresses_, {});
    }

    // Returns once no call of the listener runs on another thread.
    void awaitCalls() {
        std::unique_lock<std::mutex> guard(mutex_);
        const std::thread::id self = std::this_thread::get_id();
        callsDone_.wait(guard, [&] {
            return std::all_of(callers_.begin(), callers_.end(),
                               [self](std::thread::id caller) { return caller == self; });
        });
    }

    void onPropertiesChanged(const PropertyAddress* changed, int count) override {
        std::vector<AudioObjectAddress> wanted;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            for (int i = 0; i < count; ++i) {
                for (const AudioObjectAddress& a : addresses_) {
                    Property property;
                    if (propertyOf(a.selector, &property) && property == changed[i].selector &&
                        a.element == changed[i].element) {
                        wanted.push_back(a);
                        break;
                    }
                }
            }
            if (wanted.empty()) return;
            callers_.push_back(std::this_thread::get_id());
        }
        listener_(object_, static_cast<uint32_t>(wanted.size()), wanted.data(), clientData_);
        std::lock_guard<std::mutex> guard(mutex_);
        callers_.erase(std::find(callers_.begin(), callers_.end(), std::this_thread::get_id()));
        callsDone_.notify_all();
    }

private:
    const uint32_t object_;
    const uint32_t scope_;
    const std::string uid_;
    const AudioObjectListener listener_;
    void* const clientData_;
    std::mutex mutex_;
    std::vector<AudioObjectAddress> addresses_;
    // The threads calling the listener now.
    std::vector<std::thread::id> callers_;
    std::condition_variable callsDone_;
};

AudioObjects::AudioObjects(Backend* backend) : backend_(backend) {}

AudioObjects::~AudioObjects() {
    std::vector<std::unique_ptr<Forwarder>> left;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        left.swap(forwarders_);
    }
    // The back-end keeps no registration of a forwarder about to go.
    for (const auto& forwarder : left) {
        for (const AudioObjectAddress& a : forwarder->takeAll()) {
            Property property;
            if (!propertyOf(a.selector, &property)) continue;
            backend()->removePropertyListener(forwarder->uid(), scopeIsInput(a.scope), property,
                                              a.element, forwarder.get());
        }
        forwarder->awaitCalls();
    }
}

Backend* AudioObjects::backend() const {
    return backend_ != nullptr ? backend_ : getBackend();
}

int AudioObjects::findDevice(uint32_t object, uint32_t scope, DeviceInfo* device) {
    if (scope != kScopeOutput && scope != kScopeInput) return kErrorFailed;
    std::vector<DeviceInfo> devices;
    const int status = backend()->listDevices(scopeIsInput(scope), &devices);
    if (status != kOk) return status;
    for (const DeviceInfo& d : devices) {
        if (d.objectId == object && object != kUnknownObject) {
            *device = d;
            return kOk;
        }
    }
    return kErrorNoDevice;
}

int AudioObjects::getUInt32(uint32_t object, const AudioObjectAddress& address, uint32_t* value) {
    if (object == kSystemObject) {
        if (address.selector != kSelectorDefaultOutput && address.selector != kSelectorDefaultInput)
            return kErrorFailed;
        const bool isInput = address.selector == kSelectorDefaultInput;
        std::vector<DeviceInfo> devices;
        const int status = backend()->listDevices(isInput, &devices);
        if (status != kOk) return status;
        for (const DeviceInfo& d : devices) {
            if (d.isDefault) {
                *value = d.objectId;
                return kOk;
            }
        }
        return kErrorNoDevice;
    }
    DeviceInfo device;
    const int status = findDevice(object, address.scope, &device);
    if (status != kOk) return status;
    if (address.selector == kSelectorDataSource) {
        // Only the machine's own card has data sources; its other ports
        // (HDMI, say) report none.
        const uint32_t source = device.builtIn ? dataSourceOfPort(device.activePort) : 0;
        if (address.element != 0 || source == 0) return kErrorFailed;
        *value = source;
        return kOk;
    }
    if (address.selector == kSelectorMute) {
        return backend()->getMute(device.uid, scopeIsInput(address.scope), address.element, value);
    }
    return kErrorFailed;
}

int AudioObjects::getFloat32(uint32_t object, const AudioObjectAddress& address, float* value) {
    if (address.selector != kSelectorVolume) return kErrorFailed;
    DeviceInfo device;
    const int status = findDevice(object, address.scope, &device);
    if (status != kOk) return status;
    return backend()->getVolume(device.uid, scopeIsInput(address.scope), address.element, value);
}

int AudioObjects::getStreamChannels(uint32_t object, const AudioObjectAddress& address,
                                    uint32_t* channels) {
    if (address.selector != kSelectorStreamFormat) return kErrorFailed;
    DeviceInfo device;
    const int status = findDevice(object, address.scope, &device);
    if (status != kOk) return status;
    return backend()->getChannelCount(device.uid, scopeIsInput(address.scope), channels);
}

int AudioObjects::isSettable(uint32_t object, const AudioObjectAddress& address, bool* settable) {
    if (address.selector != kSelectorVolume && address.selector != kSelectorMute)
        return kErrorFailed;
    DeviceInfo device;
    const int status = findDevice(object, address.scope, &device);
    if (status != kOk) return status;
    const bool isInput = scopeIsInput(address.scope);
    *settable = address.selector == kSelectorVolume
                    ? backend()->isVolumeSettable(device.uid, isInput, address.element)
                    : backend()->isMuteSettable(device.uid, isInput, address.element);
    return kOk;
}

int AudioObjects::addListener(uint32_t object, const AudioObjectAddress& address,
                              AudioObjectListener listener, void* clientData) {
    Property property;
    if (listener == nullptr || !propertyOf(address.selector, &property)) return kErrorFailed;
    DeviceInfo device;
    const int status = findDevice(object, address.scope, &device);
    if (status != kOk) return status;
    Forwarder* forwarder = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& f : forwarders_) {
            if (f->matches(object, address.scope, listener, clientData)) forwarder = f.get();
        }
        if (forwarder == nullptr) {
            forwarders_.push_back(std::make_unique<Forwarder>(object, address.scope, device.uid,
                                                              listener, clientData));
            forwarder = forwarders_.back().get();
        }
        if (!forwarder->add(address)) return kOk;
    }
    const int added = backend()->addPropertyListener(forwarder->uid(), scopeIsInput(address.scope),
                                                     property, address.element, forwarder);
    if (added != kOk) removeListener(object, address, listener, clientData);
    return added;
}

int AudioObjects::removeListener(uint32_t object, const AudioObjectAddress& address,
                                 AudioObjectListener listener, void* clientData) {
    Property property;
    if (!propertyOf(address.selector, &property)) return kErrorFailed;
    Forwarder* forwarder = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& f : forwarders_) {
            if (f->matches(object, address.scope, listener, clientData)) forwarder = f.get();
        }
    }
    // A forwarder stays until this object goes (a later add takes it up
    // again): a back-end may still hold its pointer for a notice under way.
    if (forwarder == nullptr || !forwarder->remove(address)) return kErrorFailed;
    backend()->removePropertyListener(forwarder->uid(), scopeIsInput(address.scope), property,
                                      address.element, forwarder);
    forwarder->awaitCalls();
    return kOk;
}

}  // namespace coreaudio
