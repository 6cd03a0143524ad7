#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/pulse/PulseConnection.h"
#include "platform/coreaudio/pulse/PulseNotifier.h"

namespace coreaudio::detail {

// What the back-end knows of one sink or source.
struct PulseDeviceState {
    std::string uid;
    std::string name;
    std::string manufacturer;
    uint32_t index = PA_INVALID_INDEX;
    int channels = 0;
    pa_cvolume volume{};
    bool muted = false;
    std::string activePort;
    std::string bus;
    bool builtIn = false;
    bool isMonitor = false;
};

class PulseBackendImpl : public Backend {
public:
    PulseBackendImpl() = default;
    ~PulseBackendImpl() override;

    // Connected and subscribed; the caller holds mutex_.
    bool connect();
    // With the loop's lock held.
    void readDevices(bool isInput, std::vector<PulseDeviceState>* devices);
    void readDefaults();
    // The device state of a UID (the default aliases resolved); null when absent.
    PulseDeviceState* find(const std::string& uid, bool isInput);

    int listDevices(bool isInput, std::vector<DeviceInfo>* devices) override;
    int availableRates(const std::string& uid, bool isInput,
                       std::vector<RateRange>* ranges) override;
    int getNominalRate(const std::string& uid, bool isInput, double* rate) override;
    int setNominalRate(const std::string& uid, bool isInput, double rate) override;
    int getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) override;
    int setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) override;
    int getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) override;
    int getManufacturer(const std::string& uid, bool isInput, std::string* text) override;
    int addPropertyListener(const std::string& uid, bool isInput, Property selector,
                            uint32_t element, PropertyListener* listener) override;
    int removePropertyListener(const std::string& uid, bool isInput, Property selector,
                               uint32_t element, PropertyListener* listener) override;
    int addDeviceListListener(DeviceListListener* listener) override;
    int removeDeviceListListener(DeviceListListener* listener) override;
    // The server's volume is one per channel; the master element (0) sets
    // them all and reads their mean.
    bool isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) override;
    int getVolume(const std::string& uid, bool isInput, uint32_t element, float* scalar) override;
    int setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) override;
    bool isMuteSettable(const std::string& uid, bool isInput, uint32_t element) override;
    int getMute(const std::string& uid, bool isInput, uint32_t element, uint32_t* muted) override;
    int setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) override;
    int openInput(const std::string& uid, double rate, uint32_t framesPerCallback,
                  InputCallback* callback, InputStream** stream) override;
    int openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer,
                   OutputCallback* callback, OutputQueue** queue) override;

    // Called from the streams: the overload notice of their device.
    void postOverload(const std::string& uid, bool isInput);

    PulseConnection& connection() { return connection_; }
    // Streams connected to the server (with mutex() held).
    void streamOpened() { ++liveStreams_; }
    void streamClosed() { --liveStreams_; }
    std::recursive_mutex& mutex() { return mutex_; }
    bool connected() { return connection_.context() != nullptr; }

private:
    using Registration = PropertyRegistration;

    static std::string key(const std::string& uid, bool isInput) {
        return (isInput ? "in:" : "out:") + uid;
    }

    // A per-device setting the caller stored, or the server's usual value when none was.
    template <typename Value>
    static Value storedOr(const std::map<std::string, Value>& stored, const std::string& uid,
                          bool isInput, Value fallback);

    // On the main loop's thread: hand the event to the notifier.
    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data);

    // On the notifier thread: compare with what was known and raise the notices.
    void handleEvent(unsigned facility, uint32_t index);
    void handleListChange();
    void queueNotice(const std::string& uid, bool isInput,
                     const std::vector<PropertyAddress>& changed,
                     std::vector<std::function<void()>>* calls);

    // Calls each listener registered for one of the addresses, once. A
    // registration removed meanwhile is skipped (checked under the lock just
    // before its call).
    void fire(const std::string& uid, bool isInput, const std::vector<PropertyAddress>& addresses);

    // On the notifier thread, with mutex_ held once through guard: runs one
    // listener's call with the lock released. A listener takes locks of its
    // own (the device hub's, the media manager's) which their owners hold
    // while they call into this back-end; calling out under mutex_ would
    // order the two locks both ways and could deadlock. The listener is
    // marked as called until it returns, so that its removal waits for it.
    template <typename Call>
    void callOut(std::unique_lock<std::recursive_mutex>& guard, const void* listener, Call call);

    // With mutex_ held once through guard, after a listener's removal: waits
    // for its call in progress, unless the call is the one removing it. Once
    // the removal returns the listener is never called again, so its owner
    // may delete it.
    void awaitCallOut(std::unique_lock<std::recursive_mutex>& guard, const void* listener);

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

}  // namespace coreaudio::detail
