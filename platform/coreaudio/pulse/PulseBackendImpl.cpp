#include "platform/coreaudio/pulse/PulseBackendImpl.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/coreaudio/pulse/PulseInput.h"
#include "platform/coreaudio/pulse/PulseLock.h"
#include "platform/coreaudio/pulse/PulseQueue.h"

namespace coreaudio::detail {

namespace {

constexpr int kListSettleMs = 50;
const double kOfferedRates[] = {8000, 16000, 32000, 44100, 48000};

struct PulseListQuery {
    PulseConnection* connection;
    std::vector<PulseDeviceState>* devices;
};

std::string pulseManufacturer(pa_proplist* properties) {
    const char* vendor = pa_proplist_gets(properties, "device.vendor.name");
    if (vendor == nullptr) vendor = pa_proplist_gets(properties, "device.api");
    return vendor != nullptr ? vendor : "PulseAudio";
}

std::string pulseBus(pa_proplist* properties) {
    const char* bus = pa_proplist_gets(properties, PA_PROP_DEVICE_BUS);
    return bus != nullptr ? bus : "";
}

// The machine's own card sits on the PCI or platform bus; USB and Bluetooth
// devices, and the server's virtual ones (no bus), do not.
bool isBuiltInBus(const std::string& bus) {
    return bus == "pci" || bus == "platform";
}

void pulseOnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<PulseListQuery*>(data);
    if (eol != 0 || info == nullptr) {
        query->connection->signal();
        return;
    }
    PulseDeviceState device;
    device.uid = info->name != nullptr ? info->name : "";
    device.name = info->description != nullptr ? info->description : "";
    device.manufacturer = pulseManufacturer(info->proplist);
    device.index = info->index;
    device.channels = info->channel_map.channels;
    device.volume = info->volume;
    device.muted = info->mute != 0;
    if (info->active_port != nullptr && info->active_port->name != nullptr)
        device.activePort = info->active_port->name;
    device.bus = pulseBus(info->proplist);
    device.builtIn = isBuiltInBus(device.bus);
    query->devices->push_back(device);
}

void pulseOnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* query = static_cast<PulseListQuery*>(data);
    if (eol != 0 || info == nullptr) {
        query->connection->signal();
        return;
    }
    PulseDeviceState device;
    device.uid = info->name != nullptr ? info->name : "";
    device.name = info->description != nullptr ? info->description : "";
    device.manufacturer = pulseManufacturer(info->proplist);
    device.index = info->index;
    device.channels = info->channel_map.channels;
    device.volume = info->volume;
    device.muted = info->mute != 0;
    if (info->active_port != nullptr && info->active_port->name != nullptr)
        device.activePort = info->active_port->name;
    device.bus = pulseBus(info->proplist);
    device.builtIn = isBuiltInBus(device.bus);
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    query->devices->push_back(device);
}

}  // namespace

// In order: no new events, then the notifier's tasks (which lock the main
// loop) end, then the loop is stopped and freed. Freeing the loop while a
// task held its lock aborted the process in PulseAudio's mutex check.
PulseBackendImpl::~PulseBackendImpl() {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (connection_.loop() != nullptr && subscribed_) {
            PulseLock lock(connection_);
            pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
        }
    }
    notifier_.stop();
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    connection_.disconnect();
}

bool PulseBackendImpl::connect() {
    // A lost server: the streams still open keep the old loop until
    // they are stopped, so no stream is left on a freed loop.
    if (liveStreams_ > 0 && connection_.context() != nullptr &&
        pa_context_get_state(connection_.context()) != PA_CONTEXT_READY) {
        return false;
    }
    if (!connection_.ensure()) {
        subscribed_ = false;
        return false;
    }
    if (!subscribed_) {
        PulseLock lock(connection_);
        pa_context_set_subscribe_callback(connection_.context(), &PulseBackendImpl::onEvent, this);
        std::pair<PulseConnection*, int> result{&connection_, 0};
        connection_.await(
            pa_context_subscribe(connection_.context(),
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SOURCE |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 pulseOnSuccess, &result));
        subscribed_ = true;
        readDevices(true, &sources_);
        readDevices(false, &sinks_);
        readDefaults();
        announcedSources_.clear();
        announcedSinks_.clear();
        for (const PulseDeviceState& d : sources_) announcedSources_[d.index] = d;
        for (const PulseDeviceState& d : sinks_) announcedSinks_[d.index] = d;
    }
    return true;
}

void PulseBackendImpl::readDevices(bool isInput, std::vector<PulseDeviceState>* devices) {
    devices->clear();
    PulseListQuery query{&connection_, devices};
    if (isInput) {
        connection_.await(
            pa_context_get_source_info_list(connection_.context(), pulseOnSource, &query));
    } else {
        connection_.await(
            pa_context_get_sink_info_list(connection_.context(), pulseOnSink, &query));
    }
}

void PulseBackendImpl::readDefaults() {
    auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<PulseBackendImpl*>(data);
        if (info != nullptr) {
            self->defaultSource_ =
                info->default_source_name != nullptr ? info->default_source_name : "";
            self->defaultSink_ = info->default_sink_name != nullptr ? info->default_sink_name : "";
        }
        self->connection_.signal();
    };
    connection_.await(pa_context_get_server_info(connection_.context(), onServer, this));
}

PulseDeviceState* PulseBackendImpl::find(const std::string& uid, bool isInput) {
    if (!connect()) return nullptr;
    PulseLock lock(connection_);
    readDevices(isInput, isInput ? &sources_ : &sinks_);
    std::string wanted = uid;
    if (uid == kDefaultInputUid && isInput) wanted = defaultSource_;
    if (uid == kDefaultOutputUid && !isInput) wanted = defaultSink_;
    for (PulseDeviceState& device : isInput ? sources_ : sinks_) {
        if (device.uid == wanted) return &device;
    }
    return nullptr;
}

int PulseBackendImpl::listDevices(bool isInput, std::vector<DeviceInfo>* devices) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    devices->clear();
    if (!connect()) return kErrorNoServer;
    PulseLock lock(connection_);
    std::vector<PulseDeviceState>& states = isInput ? sources_ : sinks_;
    readDevices(isInput, &states);
    readDefaults();
    const std::string& defaultUid = isInput ? defaultSource_ : defaultSink_;
    for (const PulseDeviceState& state : states) {
        DeviceInfo info;
        info.uid = state.uid;
        info.name = state.name;
        (isInput ? info.inputChannels : info.outputChannels) = state.channels;
        info.objectId = state.index;
        info.activePort = state.activePort;
        info.bus = state.bus;
        info.builtIn = state.builtIn;
        info.isMonitor = state.isMonitor;
        info.isDefault = state.uid == defaultUid;
        devices->push_back(info);
    }
    return kOk;
}

int PulseBackendImpl::availableRates(const std::string& uid, bool isInput,
                                     std::vector<RateRange>* ranges) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (find(uid, isInput) == nullptr) return connected() ? kErrorNoDevice : kErrorNoServer;
    ranges->clear();
    for (double rate : kOfferedRates) ranges->push_back({rate, rate});
    return kOk;
}

int PulseBackendImpl::getNominalRate(const std::string& uid, bool isInput, double* rate) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    *rate = storedOr(rates_, uid, isInput, 48000.0);
    return kOk;
}

int PulseBackendImpl::setNominalRate(const std::string& uid, bool isInput, double rate) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    rates_[key(uid, isInput)] = rate;
    return kOk;
}

int PulseBackendImpl::getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    *frames = storedOr(frames_, uid, isInput, uint32_t{960});
    return kOk;
}

int PulseBackendImpl::setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    frames_[key(uid, isInput)] = frames;
    return kOk;
}

int PulseBackendImpl::getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PulseDeviceState* device = find(uid, isInput);
    if (device == nullptr) return connected() ? kErrorNoDevice : kErrorNoServer;
    *channels = static_cast<uint32_t>(device->channels);
    return kOk;
}

int PulseBackendImpl::getManufacturer(const std::string& uid, bool isInput, std::string* text) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PulseDeviceState* device = find(uid, isInput);
    if (device == nullptr) return kErrorNoDevice;
    *text = device->manufacturer;
    return kOk;
}

int PulseBackendImpl::addPropertyListener(const std::string& uid, bool isInput, Property selector,
                                          uint32_t element, PropertyListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!connect()) return kErrorNoServer;
    registrations_.push_back({uid, isInput, selector, element, listener});
    return kOk;
}

int PulseBackendImpl::removePropertyListener(const std::string& uid, bool isInput,
                                             Property selector, uint32_t element,
                                             PropertyListener* listener) {
    std::unique_lock<std::recursive_mutex> guard(mutex_);
    if (!eraseRegistration(registrations_, {uid, isInput, selector, element, listener}))
        return kErrorFailed;
    awaitCallOut(guard, listener);
    return kOk;
}

int PulseBackendImpl::addDeviceListListener(DeviceListListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!connect()) return kErrorNoServer;
    listListeners_.push_back(listener);
    return kOk;
}

int PulseBackendImpl::removeDeviceListListener(DeviceListListener* listener) {
    std::unique_lock<std::recursive_mutex> guard(mutex_);
    auto found = std::find(listListeners_.begin(), listListeners_.end(), listener);
    if (found == listListeners_.end()) return kErrorFailed;
    listListeners_.erase(found);
    awaitCallOut(guard, listener);
    return kOk;
}

bool PulseBackendImpl::isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return element == 0 && find(uid, isInput) != nullptr;
}

int PulseBackendImpl::getVolume(const std::string& uid, bool isInput, uint32_t element,
                                float* scalar) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PulseDeviceState* device = find(uid, isInput);
    if (device == nullptr) return kErrorNoDevice;
    if (element != 0) return kErrorNotSettable;
    *scalar =
        static_cast<float>(pa_cvolume_avg(&device->volume)) / static_cast<float>(PA_VOLUME_NORM);
    return kOk;
}

int PulseBackendImpl::setVolume(const std::string& uid, bool isInput, uint32_t element,
                                float scalar) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PulseDeviceState* device = find(uid, isInput);
    if (device == nullptr) return kErrorNoDevice;
    if (element != 0) return kErrorNotSettable;
    pa_cvolume volume;
    const double level = std::clamp(static_cast<double>(scalar), 0.0, 1.5) * PA_VOLUME_NORM;
    pa_cvolume_set(&volume, static_cast<unsigned>(device->channels),
                   static_cast<pa_volume_t>(level + 0.5));
    PulseLock lock(connection_);
    std::pair<PulseConnection*, int> result{&connection_, 0};
    pa_operation* operation =
        isInput ? pa_context_set_source_volume_by_index(connection_.context(), device->index,
                                                        &volume, pulseOnSuccess, &result)
                : pa_context_set_sink_volume_by_index(connection_.context(), device->index, &volume,
                                                      pulseOnSuccess, &result);
    return connection_.await(operation) && result.second != 0 ? kOk : kErrorFailed;
}

bool PulseBackendImpl::isMuteSettable(const std::string& uid, bool isInput, uint32_t element) {
    return isVolumeSettable(uid, isInput, element);
}

int PulseBackendImpl::getMute(const std::string& uid, bool isInput, uint32_t element,
                              uint32_t* muted) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PulseDeviceState* device = find(uid, isInput);
    if (device == nullptr) return kErrorNoDevice;
    if (element != 0) return kErrorNotSettable;
    *muted = device->muted ? 1 : 0;
    return kOk;
}

int PulseBackendImpl::setMute(const std::string& uid, bool isInput, uint32_t element,
                              uint32_t muted) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PulseDeviceState* device = find(uid, isInput);
    if (device == nullptr) return kErrorNoDevice;
    if (element != 0) return kErrorNotSettable;
    PulseLock lock(connection_);
    std::pair<PulseConnection*, int> result{&connection_, 0};
    pa_operation* operation =
        isInput ? pa_context_set_source_mute_by_index(connection_.context(), device->index,
                                                      muted != 0 ? 1 : 0, pulseOnSuccess, &result)
                : pa_context_set_sink_mute_by_index(connection_.context(), device->index,
                                                    muted != 0 ? 1 : 0, pulseOnSuccess, &result);
    return connection_.await(operation) && result.second != 0 ? kOk : kErrorFailed;
}

int PulseBackendImpl::openInput(const std::string& uid, double rate, uint32_t framesPerCallback,
                                InputCallback* callback, InputStream** stream) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (find(uid, true) == nullptr) return kErrorNoDevice;
    *stream = new PulseInput(this, uid, rate, framesPerCallback, callback);
    return kOk;
}

int PulseBackendImpl::openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer,
                                 OutputCallback* callback, OutputQueue** queue) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (find(uid, false) == nullptr) return kErrorNoDevice;
    *queue = new PulseQueue(this, uid, rate, framesPerBuffer, callback);
    return kOk;
}

void PulseBackendImpl::postOverload(const std::string& uid, bool isInput) {
    notifier_.post([this, uid, isInput] {
        fire(uid, isInput, {{Property::ProcessorOverload, 0}});
    });
}

template <typename Value>
Value PulseBackendImpl::storedOr(const std::map<std::string, Value>& stored, const std::string& uid,
                                 bool isInput, Value fallback) {
    auto found = stored.find(key(uid, isInput));
    return found != stored.end() ? found->second : fallback;
}

void PulseBackendImpl::onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                               void* data) {
    auto* self = static_cast<PulseBackendImpl*>(data);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // A sink comes with its monitor source: the events of one burst
        // make one device-list notice.
        if (self->listChangePending_.exchange(true)) return;
        self->notifier_.post([self] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kListSettleMs));
            self->listChangePending_ = false;
            self->handleListChange();
        });
        return;
    }
    self->notifier_.post([self, facility, index] { self->handleEvent(facility, index); });
}

void PulseBackendImpl::handleEvent(unsigned facility, uint32_t index) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (!connect()) return;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            const std::string source = defaultSource_, sink = defaultSink_;
            {
                PulseLock lock(connection_);
                readDefaults();
            }
            (void)source;
            (void)sink;
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK ||
                   facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            const bool isInput = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
            std::vector<PulseDeviceState>& states = isInput ? sources_ : sinks_;
            {
                PulseLock lock(connection_);
                readDevices(isInput, &states);
            }
            // Compared with what was last announced, not with the cache,
            // which every query refreshes.
            std::map<uint32_t, PulseDeviceState>& announced =
                isInput ? announcedSources_ : announcedSinks_;
            for (const PulseDeviceState& now : states) {
                if (now.index != index) continue;
                auto old = announced.find(index);
                if (old != announced.end()) {
                    std::vector<PropertyAddress> changed;
                    if (!pa_cvolume_equal(&old->second.volume, &now.volume)) {
                        changed.push_back({Property::Volume, 0});
                    }
                    if (old->second.muted != now.muted) changed.push_back({Property::Mute, 0});
                    if (old->second.activePort != now.activePort)
                        changed.push_back({Property::DataSource, 0});
                    if (!changed.empty()) queueNotice(now.uid, isInput, changed, &calls);
                }
                announced[index] = now;
            }
        }
    }
    for (auto& call : calls) call();
}

void PulseBackendImpl::handleListChange() {
    std::unique_lock<std::recursive_mutex> guard(mutex_);
    if (!connect()) return;
    {
        PulseLock lock(connection_);
        readDevices(true, &sources_);
        readDevices(false, &sinks_);
        readDefaults();
    }
    for (const PulseDeviceState& d : sources_) announcedSources_.emplace(d.index, d);
    for (const PulseDeviceState& d : sinks_) announcedSinks_.emplace(d.index, d);
    const std::vector<DeviceListListener*> listeners = listListeners_;
    for (DeviceListListener* listener : listeners) {
        const bool listed = std::find(listListeners_.begin(), listListeners_.end(), listener) !=
                            listListeners_.end();
        if (!listed) continue;
        callOut(guard, listener, [listener] { listener->onDeviceListChanged(); });
    }
}

void PulseBackendImpl::queueNotice(const std::string& uid, bool isInput,
                                   const std::vector<PropertyAddress>& changed,
                                   std::vector<std::function<void()>>* calls) {
    const bool isDefault = uid == (isInput ? defaultSource_ : defaultSink_);
    const std::string alias = isInput ? kDefaultInputUid : kDefaultOutputUid;
    calls->push_back([this, uid, isInput, changed] { fire(uid, isInput, changed); });
    if (isDefault)
        calls->push_back([this, alias, isInput, changed] { fire(alias, isInput, changed); });
}

void PulseBackendImpl::fire(const std::string& uid, bool isInput,
                            const std::vector<PropertyAddress>& addresses) {
    std::unique_lock<std::recursive_mutex> guard(mutex_);
    std::vector<PropertyListener*> called;
    const std::vector<Registration> registrations = registrations_;
    for (const Registration& r : registrations) {
        if (r.uid != uid || r.isInput != isInput) continue;
        if (std::find(called.begin(), called.end(), r.listener) != called.end()) continue;
        bool wanted = false;
        for (const PropertyAddress& a : addresses) {
            wanted = wanted || (a.selector == r.selector && a.element == r.element);
        }
        if (!wanted) continue;
        if (std::find(registrations_.begin(), registrations_.end(), r) == registrations_.end())
            continue;
        called.push_back(r.listener);
        PropertyListener* listener = r.listener;
        callOut(guard, listener, [listener, &addresses] {
            listener->onPropertiesChanged(addresses.data(), static_cast<int>(addresses.size()));
        });
    }
}

template <typename Call>
void PulseBackendImpl::callOut(std::unique_lock<std::recursive_mutex>& guard, const void* listener,
                               Call call) {
    calling_ = listener;
    guard.unlock();
    call();
    guard.lock();
    calling_ = nullptr;
    callOutDone_.notify_all();
}

void PulseBackendImpl::awaitCallOut(std::unique_lock<std::recursive_mutex>& guard,
                                    const void* listener) {
    if (std::this_thread::get_id() == notifier_.threadId()) return;
    callOutDone_.wait(guard, [this, listener] { return calling_ != listener; });
}

}  // namespace coreaudio::detail
