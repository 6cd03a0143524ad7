#include "platform/coreaudio/PulseBackend.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace coreaudio {

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kListSettleMs = 50;
constexpr const char* kApplicationName = "Tavesh core audio";
const double kOfferedRates[] = {8000, 16000, 32000, 44100, 48000};

// Delivers notices on a thread of its own: listeners may call back into the
// back-end, which the main loop's own thread must never do.
class PulseNotifier {
public:
    PulseNotifier() : thread_([this] { loop(); }) {}
    ~PulseNotifier() { stop(); }
    // Runs what was posted, then ends the thread; what is posted later never runs.
    void stop() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    std::thread::id threadId() const { return thread_.get_id(); }
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> guard(mutex_);
        while (true) {
            wake_.wait(guard, [this] { return ending_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool ending_ = false;
    std::thread thread_;
};

struct PulseDeviceState {
    std::string uid;
    std::string name;
    std::string manufacturer;
    uint32_t index = PA_INVALID_INDEX;
    int channels = 0;
    pa_cvolume volume{};
    bool muted = false;
};

// The main loop with its context; every call holds the loop's lock.
class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection() { disconnect(); }

    // Connects when not connected; false when no server answers.
    bool ensure() {
        if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
        disconnect();
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return false;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kApplicationName);
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kApplicationName, properties);
        pa_proplist_free(properties);
        if (context_ == nullptr) {
            disconnect();
            return false;
        }
        pa_context_set_state_callback(context_, &PulseConnection::onState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0) {
            disconnect();
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        bool ready = false;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline) break;
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pa_threaded_mainloop_lock(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
        if (!ready) disconnect();
        return ready;
    }

    void disconnect() {
        if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ != nullptr) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    // Runs an operation to its end with the lock held by the caller.
    bool await(pa_operation* operation) {
        if (operation == nullptr) return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    pa_threaded_mainloop* loop() { return loop_; }
    pa_context* context() { return context_; }

private:
    static void onState(pa_context* context, void* self) {
        (void)context;
        pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

class PulseLock {
public:
    explicit PulseLock(PulseConnection& connection) : loop_(connection.loop()) {
        if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
    }
    ~PulseLock() {
        if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
    }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

struct PulseListQuery {
    PulseConnection* connection;
    std::vector<PulseDeviceState>* devices;
};

std::string pulseManufacturer(pa_proplist* properties) {
    const char* vendor = pa_proplist_gets(properties, "device.vendor.name");
    if (vendor == nullptr) vendor = pa_proplist_gets(properties, "device.api");
    return vendor != nullptr ? vendor : "PulseAudio";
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
    query->devices->push_back(device);
}

void pulseOnSuccess(pa_context*, int success, void* data) {
    auto* result = static_cast<std::pair<PulseConnection*, int>*>(data);
    result->second = success;
    result->first->signal();
}

class PulseBackendImpl;

// A record stream delivering framesPerCallback frames per callback, on a
// delivery thread of its own paced like a device: a source that hands over
// large chunks (PulseAudio's sine source sends about 370 ms at once) still
// reaches the owner one block per block period, with up to kBurstBlocks
// released at once to catch up; what arrives flows through at once otherwise.
class PulseInput : public InputStream {
public:
    static constexpr int kBurstBlocks = 4;
    static constexpr int kFifoBlocks = 100;  // 2 s of 20-ms blocks; older audio is dropped

    PulseInput(PulseBackendImpl* owner, std::string uid, double rate, uint32_t frames, InputCallback* callback)
        : owner_(owner), uid_(std::move(uid)), rate_(rate), frames_(frames), callback_(callback),
          block_(frames, 0), fifo_(static_cast<size_t>(frames) * kFifoBlocks, 0) {}
    ~PulseInput() override { stop(); }
    int start() override;
    int stop() override;

private:
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onOverflow(pa_stream* stream, void* self);
    static void onState(pa_stream* stream, void* self);
    void push(const int16_t* samples, size_t count);  // null: silence
    void deliver();

    PulseBackendImpl* owner_;
    std::string uid_;
    double rate_;
    uint32_t frames_;
    InputCallback* callback_;
    std::vector<int16_t> block_;
    std::vector<int16_t> fifo_;
    size_t head_ = 0;   // oldest sample
    size_t count_ = 0;  // samples held
    std::mutex fifoMutex_;
    std::condition_variable fifoReady_;
    bool delivering_ = false;
    std::thread delivery_;
    pa_stream* stream_ = nullptr;
};

// A playback stream fed from a queue of buffers: each buffer written to the
// server goes back to the owner to be filled again.
class PulseQueue : public OutputQueue {
public:
    PulseQueue(PulseBackendImpl* owner, std::string uid, double rate, uint32_t frames, OutputCallback* callback)
        : owner_(owner), uid_(std::move(uid)), rate_(rate), frames_(frames), callback_(callback) {}
    ~PulseQueue() override { stop(); }
    int allocateBuffer(uint32_t bytes, OutputBuffer** buffer) override {
        auto owned = std::make_unique<Owned>();
        owned->storage.assign(bytes, 0);
        owned->buffer.data = owned->storage.data();
        owned->buffer.capacity = bytes;
        *buffer = &owned->buffer;
        std::lock_guard<std::mutex> guard(mutex_);
        owned_.push_back(std::move(owned));
        queued_.reserve(owned_.size());
        return kOk;
    }
    int enqueue(OutputBuffer* buffer) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (buffer->byteSize > buffer->capacity) return kErrorFailed;
        queued_.push_back(buffer);
        return kOk;
    }
    int start() override;
    int stop() override;

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onState(pa_stream* stream, void* self);

    struct Owned {
        OutputBuffer buffer;
        std::vector<uint8_t> storage;
    };
    PulseBackendImpl* owner_;
    std::string uid_;
    double rate_;
    uint32_t frames_;
    OutputCallback* callback_;
    std::mutex mutex_;  // guards the queue; never held across a server call
    std::vector<std::unique_ptr<Owned>> owned_;
    std::vector<OutputBuffer*> queued_;
    pa_stream* stream_ = nullptr;
};

class PulseBackendImpl : public Backend {
public:
    PulseBackendImpl() = default;
    // In order: no new events, then the notifier's tasks (which lock the main
    // loop) end, then the loop is stopped and freed. Freeing the loop while a
    // task held its lock aborted the process in PulseAudio's mutex check.
    ~PulseBackendImpl() override {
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

    // Connected and subscribed; the caller holds mutex_.
    bool connect() {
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
            connection_.await(pa_context_subscribe(
                connection_.context(),
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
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

    // With the loop's lock held.
    void readDevices(bool isInput, std::vector<PulseDeviceState>* devices) {
        devices->clear();
        PulseListQuery query{&connection_, devices};
        if (isInput) {
            connection_.await(pa_context_get_source_info_list(connection_.context(), pulseOnSource, &query));
        } else {
            connection_.await(pa_context_get_sink_info_list(connection_.context(), pulseOnSink, &query));
        }
    }

    void readDefaults() {
        auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
            auto* self = static_cast<PulseBackendImpl*>(data);
            if (info != nullptr) {
                self->defaultSource_ = info->default_source_name != nullptr ? info->default_source_name : "";
                self->defaultSink_ = info->default_sink_name != nullptr ? info->default_sink_name : "";
            }
            self->connection_.signal();
        };
        connection_.await(pa_context_get_server_info(connection_.context(), onServer, this));
    }

    // The device state of a UID (the default aliases resolved); null when absent.
    PulseDeviceState* find(const std::string& uid, bool isInput) {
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

    int listDevices(bool isInput, std::vector<DeviceInfo>* devices) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        devices->clear();
        if (!connect()) return kErrorNoServer;
        PulseLock lock(connection_);
        std::vector<PulseDeviceState>& states = isInput ? sources_ : sinks_;
        readDevices(isInput, &states);
        for (const PulseDeviceState& state : states) {
            DeviceInfo info;
            info.uid = state.uid;
            info.name = state.name;
            (isInput ? info.inputChannels : info.outputChannels) = state.channels;
            devices->push_back(info);
        }
        return kOk;
    }

    int availableRates(const std::string& uid, bool isInput, std::vector<RateRange>* ranges) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (find(uid, isInput) == nullptr) return connected() ? kErrorNoDevice : kErrorNoServer;
        ranges->clear();
        for (double rate : kOfferedRates) ranges->push_back({rate, rate});
        return kOk;
    }

    int getNominalRate(const std::string& uid, bool isInput, double* rate) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        *rate = storedOr(rates_, uid, isInput, 48000.0);
        return kOk;
    }

    int setNominalRate(const std::string& uid, bool isInput, double rate) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        rates_[key(uid, isInput)] = rate;
        return kOk;
    }

    int getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        *frames = storedOr(frames_, uid, isInput, uint32_t{960});
        return kOk;
    }

    int setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        frames_[key(uid, isInput)] = frames;
        return kOk;
    }

    int getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        PulseDeviceState* device = find(uid, isInput);
        if (device == nullptr) return connected() ? kErrorNoDevice : kErrorNoServer;
        *channels = static_cast<uint32_t>(device->channels);
        return kOk;
    }

    int getManufacturer(const std::string& uid, bool isInput, std::string* text) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        PulseDeviceState* device = find(uid, isInput);
        if (device == nullptr) return kErrorNoDevice;
        *text = device->manufacturer;
        return kOk;
    }

    int addPropertyListener(const std::string& uid, bool isInput, Property selector, uint32_t element,
                            PropertyListener* listener) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (!connect()) return kErrorNoServer;
        registrations_.push_back({uid, isInput, selector, element, listener});
        return kOk;
    }

    int removePropertyListener(const std::string& uid, bool isInput, Property selector, uint32_t element,
                               PropertyListener* listener) override {
        std::unique_lock<std::recursive_mutex> guard(mutex_);
        if (!eraseRegistration(registrations_, {uid, isInput, selector, element, listener}))
            return kErrorFailed;
        awaitCallOut(guard, listener);
        return kOk;
    }

    int addDeviceListListener(DeviceListListener* listener) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (!connect()) return kErrorNoServer;
        listListeners_.push_back(listener);
        return kOk;
    }

    int removeDeviceListListener(DeviceListListener* listener) override {
        std::unique_lock<std::recursive_mutex> guard(mutex_);
        auto found = std::find(listListeners_.begin(), listListeners_.end(), listener);
        if (found == listListeners_.end()) return kErrorFailed;
        listListeners_.erase(found);
        awaitCallOut(guard, listener);
        return kOk;
    }

    // The server's volume is one per channel; the master element (0) sets
    // them all and reads their mean.
    bool isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return element == 0 && find(uid, isInput) != nullptr;
    }

    int getVolume(const std::string& uid, bool isInput, uint32_t element, float* scalar) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        PulseDeviceState* device = find(uid, isInput);
        if (device == nullptr) return kErrorNoDevice;
        if (element != 0) return kErrorNotSettable;
        *scalar = static_cast<float>(pa_cvolume_avg(&device->volume)) / static_cast<float>(PA_VOLUME_NORM);
        return kOk;
    }

    int setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        PulseDeviceState* device = find(uid, isInput);
        if (device == nullptr) return kErrorNoDevice;
        if (element != 0) return kErrorNotSettable;
        pa_cvolume volume;
        const double level = std::clamp(static_cast<double>(scalar), 0.0, 1.5) * PA_VOLUME_NORM;
        pa_cvolume_set(&volume, static_cast<unsigned>(device->channels), static_cast<pa_volume_t>(level + 0.5));
        PulseLock lock(connection_);
        std::pair<PulseConnection*, int> result{&connection_, 0};
        pa_operation* operation =
            isInput ? pa_context_set_source_volume_by_index(connection_.context(), device->index, &volume,
                                                            pulseOnSuccess, &result)
                    : pa_context_set_sink_volume_by_index(connection_.context(), device->index, &volume,
                                                          pulseOnSuccess, &result);
        return connection_.await(operation) && result.second != 0 ? kOk : kErrorFailed;
    }

    bool isMuteSettable(const std::string& uid, bool isInput, uint32_t element) override {
        return isVolumeSettable(uid, isInput, element);
    }

    int getMute(const std::string& uid, bool isInput, uint32_t element, uint32_t* muted) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        PulseDeviceState* device = find(uid, isInput);
        if (device == nullptr) return kErrorNoDevice;
        if (element != 0) return kErrorNotSettable;
        *muted = device->muted ? 1 : 0;
        return kOk;
    }

    int setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        PulseDeviceState* device = find(uid, isInput);
        if (device == nullptr) return kErrorNoDevice;
        if (element != 0) return kErrorNotSettable;
        PulseLock lock(connection_);
        std::pair<PulseConnection*, int> result{&connection_, 0};
        pa_operation* operation =
            isInput ? pa_context_set_source_mute_by_index(connection_.context(), device->index, muted != 0 ? 1 : 0,
                                                          pulseOnSuccess, &result)
                    : pa_context_set_sink_mute_by_index(connection_.context(), device->index, muted != 0 ? 1 : 0,
                                                        pulseOnSuccess, &result);
        return connection_.await(operation) && result.second != 0 ? kOk : kErrorFailed;
    }

    int openInput(const std::string& uid, double rate, uint32_t framesPerCallback, InputCallback* callback,
                  InputStream** stream) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (find(uid, true) == nullptr) return kErrorNoDevice;
        *stream = new PulseInput(this, uid, rate, framesPerCallback, callback);
        return kOk;
    }

    int openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer, OutputCallback* callback,
                   OutputQueue** queue) override {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (find(uid, false) == nullptr) return kErrorNoDevice;
        *queue = new PulseQueue(this, uid, rate, framesPerBuffer, callback);
        return kOk;
    }

    // Called from the streams: the overload notice of their device.
    void postOverload(const std::string& uid, bool isInput) {
        notifier_.post([this, uid, isInput] { fire(uid, isInput, {{Property::ProcessorOverload, 0}}); });
    }

    PulseConnection& connection() { return connection_; }
    // Streams connected to the server (with mutex() held).
    void streamOpened() { ++liveStreams_; }
    void streamClosed() { --liveStreams_; }
    std::recursive_mutex& mutex() { return mutex_; }
    bool connected() { return connection_.context() != nullptr; }

private:
    using Registration = PropertyRegistration;

    static std::string key(const std::string& uid, bool isInput) { return (isInput ? "in:" : "out:") + uid; }

    // A per-device setting the caller stored, or the server's usual value when none was.
    template <typename Value>
    static Value storedOr(const std::map<std::string, Value>& stored, const std::string& uid, bool isInput,
                          Value fallback) {
        auto found = stored.find(key(uid, isInput));
        return found != stored.end() ? found->second : fallback;
    }

    // On the main loop's thread: hand the event to the notifier.
    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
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

    // On the notifier thread: compare with what was known and raise the notices.
    void handleEvent(unsigned facility, uint32_t index) {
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
            } else if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
                const bool isInput = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
                std::vector<PulseDeviceState>& states = isInput ? sources_ : sinks_;
                {
                    PulseLock lock(connection_);
                    readDevices(isInput, &states);
                }
                // Compared with what was last announced, not with the cache,
                // which every query refreshes.
                std::map<uint32_t, PulseDeviceState>& announced = isInput ? announcedSources_ : announcedSinks_;
                for (const PulseDeviceState& now : states) {
                    if (now.index != index) continue;
                    auto old = announced.find(index);
                    if (old != announced.end()) {
                        std::vector<PropertyAddress> changed;
                        if (!pa_cvolume_equal(&old->second.volume, &now.volume)) {
                            changed.push_back({Property::Volume, 0});
                        }
                        if (old->second.muted != now.muted) changed.push_back({Property::Mute, 0});
                        if (!changed.empty()) queueNotice(now.uid, isInput, changed, &calls);
                    }
                    announced[index] = now;
                }
            }
        }
        for (auto& call : calls) call();
    }

    void handleListChange() {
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

    void queueNotice(const std::string& uid, bool isInput, const std::vector<PropertyAddress>& changed,
                     std::vector<std::function<void()>>* calls) {
        const bool isDefault = uid == (isInput ? defaultSource_ : defaultSink_);
        const std::string alias = isInput ? kDefaultInputUid : kDefaultOutputUid;
        calls->push_back([this, uid, isInput, changed] { fire(uid, isInput, changed); });
        if (isDefault) calls->push_back([this, alias, isInput, changed] { fire(alias, isInput, changed); });
    }

    // Calls each listener registered for one of the addresses, once. A
    // registration removed meanwhile is skipped (checked under the lock just
    // before its call).
    void fire(const std::string& uid, bool isInput, const std::vector<PropertyAddress>& addresses) {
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

    // On the notifier thread, with mutex_ held once through guard: runs one
    // listener's call with the lock released. A listener takes locks of its
    // own (the device hub's, the media manager's) which their owners hold
    // while they call into this back-end; calling out under mutex_ would
    // order the two locks both ways and could deadlock. The listener is
    // marked as called until it returns, so that its removal waits for it.
    template <typename Call>
    void callOut(std::unique_lock<std::recursive_mutex>& guard, const void* listener, Call call) {
        calling_ = listener;
        guard.unlock();
        call();
        guard.lock();
        calling_ = nullptr;
        callOutDone_.notify_all();
    }

    // With mutex_ held once through guard, after a listener's removal: waits
    // for its call in progress, unless the call is the one removing it. Once
    // the removal returns the listener is never called again, so its owner
    // may delete it.
    void awaitCallOut(std::unique_lock<std::recursive_mutex>& guard, const void* listener) {
        if (std::this_thread::get_id() == notifier_.threadId()) return;
        callOutDone_.wait(guard, [this, listener] { return calling_ != listener; });
    }

    std::recursive_mutex mutex_;
    PulseConnection connection_;
    bool subscribed_ = false;
    std::vector<PulseDeviceState> sources_;
    std::vector<PulseDeviceState> sinks_;
    std::map<uint32_t, PulseDeviceState> announcedSources_;
    std::map<uint32_t, PulseDeviceState> announcedSinks_;
    std::string defaultSource_;
    std::string defaultSink_;
    std::map<std::string, double> rates_;
    std::map<std::string, uint32_t> frames_;
    std::vector<Registration> registrations_;
    std::vector<DeviceListListener*> listListeners_;
    std::atomic<bool> listChangePending_{false};
    int liveStreams_ = 0;
    // The listener being called on the notifier thread (under mutex_).
    const void* calling_ = nullptr;
    std::condition_variable_any callOutDone_;
    PulseNotifier notifier_;
};

pa_sample_spec pulseSpec(double rate) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = static_cast<uint32_t>(rate);
    spec.channels = 1;
    return spec;
}

// Disconnects and frees a stream whose callbacks are already cleared.
void pulseStreamRelease(pa_stream*& stream) {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

// Waits until a stream whose connect call returned `connected` is ready; a
// stream that failed to connect or to become ready is freed.
bool pulseStreamReady(pa_stream*& stream, int connected, PulseConnection& connection) {
    if (connected < 0) {
        pa_stream_unref(stream);
        stream = nullptr;
        return false;
    }
    while (pa_stream_get_state(stream) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(connection.loop());
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        pulseStreamRelease(stream);
        return false;
    }
    return true;
}

int PulseInput::start() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ != nullptr) return kOk;
    if (!owner_->connect()) return kErrorNoServer;
    PulseConnection& connection = owner_->connection();
    PulseLock lock(connection);
    const pa_sample_spec spec = pulseSpec(rate_);
    stream_ = pa_stream_new(connection.context(), "capture", &spec, nullptr);
    if (stream_ == nullptr) return kErrorFailed;
    {
        // Emptied before the stream connects, not once it is ready: the
        // read callback runs while the connection is awaited, and a source
        // may hand over its first seconds in that one burst (the sine source
        // does, then nothing until they have played).
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        head_ = 0;
        count_ = 0;
    }
    pa_stream_set_read_callback(stream_, &PulseInput::onRead, this);
    pa_stream_set_overflow_callback(stream_, &PulseInput::onOverflow, this);
    pa_stream_set_state_callback(stream_, &PulseInput::onState, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = frames_ * 2;
    const bool followDefault = uid_ == kDefaultInputUid;
    const int connected = pa_stream_connect_record(stream_, followDefault ? nullptr : uid_.c_str(), &attributes,
                                                   PA_STREAM_ADJUST_LATENCY);
    if (!pulseStreamReady(stream_, connected, connection)) return kErrorFailed;
    owner_->streamOpened();
    {
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        delivering_ = true;
    }
    delivery_ = std::thread([this] { deliver(); });
    return kOk;
}

// With the loop's lock held no read callback runs; after the disconnect none
// will; the delivery thread ends before stop() returns.
int PulseInput::stop() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ == nullptr) return kOk;
    {
        PulseLock lock(owner_->connection());
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pulseStreamRelease(stream_);
    }
    owner_->streamClosed();
    {
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        delivering_ = false;
    }
    fifoReady_.notify_all();
    if (delivery_.joinable()) delivery_.join();
    return kOk;
}

void PulseInput::push(const int16_t* samples, size_t count) {
    bool dropped = false;
    {
        std::lock_guard<std::mutex> fifo(fifoMutex_);
        const size_t capacity = fifo_.size();
        for (size_t i = 0; i < count; ++i) {
            if (count_ == capacity) {  // full: the oldest sample goes
                head_ = (head_ + 1) % capacity;
                --count_;
                dropped = true;
            }
            fifo_[(head_ + count_) % capacity] = samples != nullptr ? samples[i] : 0;
            ++count_;
        }
    }
    fifoReady_.notify_all();
    if (dropped) owner_->postOverload(uid_, true);
}

void PulseInput::deliver() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(static_cast<long>(frames_ * 1e6 / rate_));
    double tokens = kBurstBlocks;
    auto last = Clock::now();
    std::unique_lock<std::mutex> fifo(fifoMutex_);
    while (true) {
        const auto now = Clock::now();
        tokens = std::min<double>(kBurstBlocks, tokens + std::chrono::duration<double>(now - last) / period);
        last = now;
        if (!delivering_) return;
        if (count_ < frames_) {
            fifoReady_.wait(fifo);
            continue;
        }
        if (tokens < 1) {
            fifoReady_.wait_for(fifo, period * (1 - tokens));
            continue;
        }
        tokens -= 1;
        const size_t capacity = fifo_.size();
        for (uint32_t i = 0; i < frames_; ++i) block_[i] = fifo_[(head_ + i) % capacity];
        head_ = (head_ + frames_) % capacity;
        count_ -= frames_;
        fifo.unlock();
        callback_->onInput(block_.data(), static_cast<int>(frames_));
        fifo.lock();
    }
}

void PulseInput::onState(pa_stream*, void* self) {
    static_cast<PulseInput*>(self)->owner_->connection().signal();
}

void PulseInput::onOverflow(pa_stream*, void* self) {
    auto* input = static_cast<PulseInput*>(self);
    input->owner_->postOverload(input->uid_, true);
}

void PulseInput::onRead(pa_stream* stream, size_t, void* self) {
    auto* input = static_cast<PulseInput*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        input->push(static_cast<const int16_t*>(data), bytes / 2);  // a hole (null) is silence
        pa_stream_drop(stream);
    }
}

int PulseQueue::start() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ != nullptr) return kOk;
    if (!owner_->connect()) return kErrorNoServer;
    PulseConnection& connection = owner_->connection();
    PulseLock lock(connection);
    const pa_sample_spec spec = pulseSpec(rate_);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
    stream_ = pa_stream_new_with_proplist(connection.context(), "playback", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (stream_ == nullptr) return kErrorFailed;
    pa_stream_set_write_callback(stream_, &PulseQueue::onWrite, this);
    pa_stream_set_underflow_callback(stream_, &PulseQueue::onUnderflow, this);
    pa_stream_set_state_callback(stream_, &PulseQueue::onState, this);
    // Three blocks in the server and its own request size: two blocks
    // underran on a loaded machine, and a request size of one block kept the
    // client's loop busy (about four times the CPU).
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.tlength = frames_ * 2 * 3;
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.prebuf = frames_ * 2;
    const bool followDefault = uid_ == kDefaultOutputUid;
    const int connected = pa_stream_connect_playback(stream_, followDefault ? nullptr : uid_.c_str(), &attributes,
                                                     PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    if (!pulseStreamReady(stream_, connected, connection)) return kErrorFailed;
    owner_->streamOpened();
    return kOk;
}

int PulseQueue::stop() {
    std::lock_guard<std::recursive_mutex> guard(owner_->mutex());
    if (stream_ == nullptr) return kOk;
    PulseLock lock(owner_->connection());
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pulseStreamRelease(stream_);
    owner_->streamClosed();
    return kOk;
}

void PulseQueue::onState(pa_stream*, void* self) {
    static_cast<PulseQueue*>(self)->owner_->connection().signal();
}

void PulseQueue::onUnderflow(pa_stream*, void* self) {
    auto* queue = static_cast<PulseQueue*>(self);
    queue->owner_->postOverload(queue->uid_, false);
}

// Writes whole queued buffers while the server asks for data; each buffer
// goes to the owner, who fills it and queues it again, and is then written.
void PulseQueue::onWrite(pa_stream* stream, size_t bytes, void* self) {
    auto* queue = static_cast<PulseQueue*>(self);
    while (bytes > 0) {
        OutputBuffer* buffer = nullptr;
        {
            std::lock_guard<std::mutex> guard(queue->mutex_);
            if (queue->queued_.empty()) return;
            buffer = queue->queued_.front();
            queue->queued_.erase(queue->queued_.begin());
        }
        // Filled just before it is written: the buffers waiting in the queue
        // add no latency to what the owner plays.
        queue->callback_->onBufferDone(buffer);
        if (buffer->byteSize > 0) {
            pa_stream_write(stream, buffer->data, buffer->byteSize, nullptr, 0, PA_SEEK_RELATIVE);
        }
        bytes = bytes > buffer->byteSize ? bytes - buffer->byteSize : 0;
    }
}

// The other applications' playback streams: sink inputs of other clients
// whose media role is neither "phone" (calls, ours included) nor "event"
// (notification sounds). Used by the ducking thread alone.
class PulseOtherPlayback : public OtherPlayback {
public:
    ~PulseOtherPlayback() override {
        std::lock_guard<std::mutex> guard(mutex_);
        connection_.disconnect();
    }

    int listStreams(std::vector<PlaybackStream>* streams) override {
        streams->clear();
        std::lock_guard<std::mutex> guard(mutex_);
        if (!connection_.ensure()) return kErrorNoServer;
        PulseLock lock(connection_);
        struct Query {
            PulseConnection* connection;
            uint32_t ownClient;
            std::vector<PlaybackStream>* found;
            bool failed = false;
        } query{&connection_, pa_context_get_index(connection_.context()), streams};
        auto onInput = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            if (eol != 0 || info == nullptr) {
                q->failed = eol < 0;
                q->connection->signal();
                return;
            }
            const char* role = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_ROLE);
            const bool ours = info->client == q->ownClient;
            const bool excluded = role != nullptr && (std::strcmp(role, "phone") == 0 ||
                                                      std::strcmp(role, "event") == 0);
            if (ours || excluded) return;
            PlaybackStream stream;
            stream.id = info->index;
            stream.volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
            stream.muted = info->mute != 0;
            const char* key = pa_proplist_gets(info->proplist, kRestoreKeyProperty);
            if (key != nullptr) stream.restoreKey = key;
            q->found->push_back(std::move(stream));
        };
        const bool done = connection_.await(
            pa_context_get_sink_input_info_list(connection_.context(), onInput, &query));
        return done && !query.failed ? kOk : kErrorFailed;
    }

    int setStreamVolumes(uint32_t id, const std::vector<uint32_t>& volumes) override {
        if (volumes.empty() || volumes.size() > PA_CHANNELS_MAX) return kErrorFailed;
        pa_cvolume volume;
        pa_cvolume_init(&volume);
        volume.channels = static_cast<uint8_t>(volumes.size());
        for (size_t i = 0; i < volumes.size(); ++i)
            volume.values[i] = std::min<uint32_t>(volumes[i], PA_VOLUME_MAX);
        std::lock_guard<std::mutex> guard(mutex_);
        if (!connection_.ensure()) return kErrorNoServer;
        PulseLock lock(connection_);
        std::pair<PulseConnection*, int> result{&connection_, 0};
        const bool done = connection_.await(pa_context_set_sink_input_volume(
            connection_.context(), id, &volume, pulseOnSuccess, &result));
        return done && result.second != 0 ? kOk : kErrorNoDevice;
    }

    int setStreamMute(uint32_t id, bool muted) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!connection_.ensure()) return kErrorNoServer;
        PulseLock lock(connection_);
        std::pair<PulseConnection*, int> result{&connection_, 0};
        const bool done = connection_.await(pa_context_set_sink_input_mute(
            connection_.context(), id, muted ? 1 : 0, pulseOnSuccess, &result));
        return done && result.second != 0 ? kOk : kErrorNoDevice;
    }

    // Reads module-stream-restore's entry and writes it back with the given
    // volumes and mute, keeping its channel map and device.
    int setRememberedState(const std::string& restoreKey, const std::vector<uint32_t>& volumes,
                           bool muted) override {
        if (restoreKey.empty() || volumes.empty() || volumes.size() > PA_CHANNELS_MAX)
            return kErrorFailed;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!connection_.ensure()) return kErrorNoServer;
        PulseLock lock(connection_);
        struct Entry {
            PulseConnection* connection;
            const std::string* name;
            bool failed = false;
            bool found = false;
            pa_channel_map map{};
            std::string device;
            bool hasDevice = false;
        } entry{&connection_, &restoreKey, false, false, {}, {}, false};
        auto onEntry = [](pa_context*, const pa_ext_stream_restore_info* info, int eol,
                          void* data) {
            auto* e = static_cast<Entry*>(data);
            if (eol != 0 || info == nullptr) {
                e->failed = eol < 0;
                e->connection->signal();
                return;
            }
            if (info->name == nullptr || *e->name != info->name) return;
            e->found = true;
            e->map = info->channel_map;
            e->hasDevice = info->device != nullptr;
            if (e->hasDevice) e->device = info->device;
        };
        // A server without the module answers the read with an error.
        if (!connection_.await(
                pa_ext_stream_restore_read(connection_.context(), onEntry, &entry)) ||
            entry.failed) {
            return kErrorNotSettable;
        }
        if (!entry.found) return kErrorNoDevice;
        pa_ext_stream_restore_info info{};
        info.name = restoreKey.c_str();
        pa_cvolume_init(&info.volume);
        if (entry.map.channels == volumes.size()) {
            info.channel_map = entry.map;
            info.volume.channels = entry.map.channels;
            for (size_t i = 0; i < volumes.size(); ++i)
                info.volume.values[i] = std::min<uint32_t>(volumes[i], PA_VOLUME_MAX);
        } else {
            // Kept for another layout: every channel at the stream's mean.
            const int channels =
                entry.map.channels > 0 ? entry.map.channels : static_cast<int>(volumes.size());
            if (entry.map.channels > 0) {
                info.channel_map = entry.map;
            } else {
                pa_channel_map_init_auto(&info.channel_map, static_cast<unsigned>(channels),
                                         PA_CHANNEL_MAP_DEFAULT);
            }
            const uint64_t level = volumeLevel(volumes);
            pa_cvolume_set(&info.volume, static_cast<unsigned>(channels),
                           static_cast<pa_volume_t>(
                               std::min<uint64_t>(level * PA_VOLUME_NORM / 100, PA_VOLUME_MAX)));
        }
        info.device = entry.hasDevice ? entry.device.c_str() : nullptr;
        info.mute = muted ? 1 : 0;
        std::pair<PulseConnection*, int> result{&connection_, 0};
        // PA_UPDATE_REPLACE replaces this one entry; the streams of the group
        // still playing keep what they have (apply_immediately off).
        const bool done = connection_.await(pa_ext_stream_restore_write(
            connection_.context(), PA_UPDATE_REPLACE, &info, 1, 0, pulseOnSuccess, &result));
        return done && result.second != 0 ? kOk : kErrorFailed;
    }

private:
    // Set on every sink input by module-stream-restore: the name of its
    // group's entry.
    static constexpr const char* kRestoreKeyProperty = "module-stream-restore.id";

    std::mutex mutex_;
    PulseConnection connection_;
};

}  // namespace

std::unique_ptr<Backend> createPulseBackend() { return std::make_unique<PulseBackendImpl>(); }

std::unique_ptr<OtherPlayback> createPulseOtherPlayback() {
    return std::make_unique<PulseOtherPlayback>();
}

bool pulseServerReachable(int timeoutMs) {
    (void)timeoutMs;
    PulseConnection connection;
    return connection.ensure();
}

}  // namespace coreaudio
