// The state singleton's speaker choice: the output devices with their data
// sources, the choice by preference and rule, the system volume and mute
// mirrored into the core, and the device watch with its listeners. The
// listeners run on the sound server's notification thread (udev's for the
// cameras) and post their work to the main queue.
#include <QtCore/QStringList>

#include "base/logging/UniLogger.h"
#include "platform/avfoundation/CameraPresence.h"
#include "platform/coreaudio/AudioDeviceList.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/state/DataManagerDevicesWatch.h"

namespace state {

namespace {

using coreaudio::AudioObjectAddress;

// More channels than any device has: a stream format claiming more is not
// believed (and the loop over its channels stays short).
constexpr uint32_t kMaxOutputControlChannels = 128;

// The core's speaker level (0 to 100) of a volume scalar; the sound server
// allows more than its normal level, which the core's scale does not.
int speakerLevelOfScalar(double scalar) {
    // Adding 0.5 before the cast rounds to the nearest step: 0.756 gives 76, and 1.2 gives 120,
    // which the clamp brings down to 100.
    const int level = static_cast<int>(scalar * 100 + 0.5);
    return std::clamp(level, 0, 100);
}

// The quotes keep a nameless device visible in the log, as a pair of quotes with nothing between
// them.
QString quotedDeviceTexts(const std::vector<std::string>& items) {
    QStringList quoted;
    for (const std::string& item : items)
        quoted << QLatin1Char('"') + QString::fromStdString(item) + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

// The volume and mute listener: reads the changed values on the notice's
// thread and hands them to the main queue. Always answers success.
int outputVolumeListener(uint32_t object, uint32_t count, const AudioObjectAddress* addresses,
                         void* clientData) {
    // The same watch pointer is given when the listener is added and removed, so it must stay
    // valid as long as any listener is installed.
    auto* watch = static_cast<DataManager::DeviceWatch*>(clientData);
    // One notice may carry several changed addresses. A value that can't be read skips its own
    // address and the rest are still handled.
    for (uint32_t i = 0; i < count; ++i) {
        const AudioObjectAddress& address = addresses[i];
        if (address.selector == coreaudio::kSelectorMute) {
            uint32_t muted = 0;
            if (watch->objects.getUInt32(object, address, &muted) != coreaudio::kOk) continue;
            // The value is captured by copy, so the main queue handles what was read at the time
            // of the notice, not what the device holds later.
            watch->post([object, muted](DataManager& data) {
                data.handleOutputMuteChanged(object, muted);
            });
        } else if (address.selector == coreaudio::kSelectorVolume) {
            float scalar = 0;
            if (watch->objects.getFloat32(object, address, &scalar) != coreaudio::kOk) continue;
            watch->post([object, scalar](DataManager& data) {
                data.handleOutputVolumeChanged(object, scalar);
            });
        }
    }
    return 0;
}

// A built-in output's data source changed (headphones into or out of the
// jack): the speakers are listed again and the microphone follows.
int outputDataSourceListener(uint32_t, uint32_t, const AudioObjectAddress*, void* clientData) {
    static_cast<DataManager::DeviceWatch*>(clientData)->post([](DataManager& data) {
        // The speaker comes first because the microphone is matched to it; refreshOutputDevices
        // ends with that match, and only then does the microphone preference go on.
        data.refreshOutputDevices();
        data.updateSDKMicPreference();
    });
    return 0;
}

}  // namespace

// The sound server's device list: a microphone came or went.
class DataManager::DeviceWatch::InputList : public coreaudio::DeviceListListener {
public:
    explicit InputList(DeviceWatch& watch) : watch_(watch) {
        // The result is remembered so that the destructor removes only a listener that was really
        // added.
        listening_ = coreaudio::getBackend()->addDeviceListListener(this) == coreaudio::kOk;
    }
    ~InputList() override {
        if (listening_) coreaudio::getBackend()->removeDeviceListListener(this);
    }
    void onDeviceListChanged() override {
        // The notice doesn't say what changed, so an arrival and a departure are both handed on as
        // "connected".
        watch_.post(
            [](DataManager& data) { data.handleCaptureDeviceNotice(QStringLiteral("connected")); });
    }

private:
    DeviceWatch& watch_;
    bool listening_ = false;
};

DataManager::DeviceWatch::DeviceWatch(DataManager& owner) : data(owner), alive(owner.liveness()) {}

DataManager::DeviceWatch::~DeviceWatch() {
    // The notices' threads end first; the audio objects then remove their
    // listeners, waiting for a call under way.
    cameras.reset();
    inputs.reset();
}

// May be called from any notice thread. The queued work captures the liveness token and the
// manager's address but not the watch, so it can outlive the watch, and it is dropped when the
// token no longer locks.
void DataManager::DeviceWatch::post(std::function<void(DataManager&)> work) {
    fnd::MainQueue::async([alive = alive, target = &data, work = std::move(work)] {
        if (alive.lock()) work(*target);
    });
}

// May be called repeatedly: each of the two watches is created once and then kept.
void DataManager::DeviceWatch::watchCaptureDevices() {
    if (!cameras) {
        // The callback holds this watch's address, which is why the destructor resets `cameras`
        // before the other members go.
        cameras = std::make_unique<avfoundation::CameraPresence>(
            [this](avfoundation::CameraNotice notice, const std::string&) {
                const QString kind = QString::fromUtf8(avfoundation::cameraNoticeName(notice));
                post([kind](DataManager& d) { d.handleCaptureDeviceNotice(kind); });
            });
    }
    if (!inputs) inputs = std::make_unique<InputList>(*this);
}

void DataManager::dropDeviceWatch(DeviceWatch* watch) {
    delete watch;
}

void DataManager::invalidateCameraPreferenceTimer() {
    // Tests the pointer instead of calling deviceWatch(), which would create a watch just to stop
    // a timer it never had.
    if (deviceWatch_) fnd::invalidateTimer(deviceWatch_->cameraTimer);
}

void DataManager::updateDevicePreferences() {
    updateSelectedVideoDeviceFromPreference();
    updateSelectedMicDeviceFromPreference();
    updateSelectedOutDeviceFromPreference();
    // Scheduled whether or not zunAuthenticated holds, unlike the scheduling inside
    // listenToVolumeChanges.
    scheduleUpdateSpeakerLevelToDefault();
}

void DataManager::initializeDevices() {
    determineDefaultDevices();
    refreshCaptureDevices();
    // Comes after the capture devices because it ends by choosing the microphone again to suit the
    // new speaker.
    refreshOutputDevices();
}

void DataManager::watchDeviceNotices() {
    deviceWatch().watchCaptureDevices();
}

DataManager::DeviceWatch& DataManager::deviceWatch() {
    // Created on first use, so callers need no set-up order among themselves.
    if (!deviceWatch_) deviceWatch_.reset(new DeviceWatch(*this));
    return *deviceWatch_;
}

// Lists the outputs anew, stores both lists, installs the volume listeners again, and then chooses
// the speaker and after it the microphone. An empty enumeration goes the same way and leaves no
// speaker selected.
void DataManager::refreshOutputDevices() {
    const char* label = "-[DataManager refreshOutputDevices]";
    std::vector<std::string> names, uids;
    std::vector<uint32_t> ids;
    // A failed enumeration logs its own line and leaves the lists empty.
    coreaudio::listAudioDevices(false, UniLogger::getLogger(LOG_CATEGORY), &names, &uids, &ids);
    log(label, "output devNames=%s", qUtf8Printable(quotedDeviceTexts(names)));
    log(label, "output devIDs=%s", qUtf8Printable(quotedDeviceTexts(uids)));
    AudioDeviceList named, all;
    // The three lists run in parallel: index i is the same device in each.
    for (size_t i = 0; i < names.size(); ++i) {
        auto device = std::make_shared<AudioDevice>();
        device->setName(QString::fromStdString(names[i]));
        // A nameless device goes into `all` only, with no id set and no data source watched, so
        // the pass of chooseSpeaker never sees it.
        if (!names[i].empty()) {
            device->setDeviceId(ids[i], deviceWatch().objects);
            named.push_back(device);
            if (device->isBuiltIn()) listenToBuiltInDeviceChanges(ids[i]);
        }
        all.push_back(device);
    }
    log(label, "outDevices=%s", qUtf8Printable(audioDeviceListText(named)));
    // Both lists have to be in place before findBestOutDevice reads them; listenToVolumeChanges
    // stores `all` as outDevicesAll.
    outDevices = named;
    listenToVolumeChanges(&all);
    const QString chosen = findBestOutDevice();
    log(label, "%s", chosen.isEmpty() ? "(null)" : qUtf8Printable(chosen));
    setSelectedOutDevice(chosen);
    // The microphone choice depends on the speaker.
    updateSelectedMicDeviceFromPreference();
}

void DataManager::handleAudioPlaybackDevicesChanged(const fnd::Notification&) {
    refreshOutputDevices();
}

QString DataManager::findBestOutDevice() {
    const char* label = "-[DataManager findBestOutDevice]";
    bool ostrel = false;
    // The value under zunOutID is compared with device names, so it acts as a name and not as a
    // device id.
    const AudioDeviceRef chosen =
        device_rules::chooseSpeaker(outDevicesAll.get(), outDevices.get(),
                                    defaults_.stringForKey(QStringLiteral("zunOutID")), &ostrel);
    if (ostrel) log(label, "auto selecting Ostrel");
    // Only the device object is stored here. The caller has to pass the returned name to
    // setSelectedOutDevice, or the two selections would drift apart.
    selectedOutAudioDevice = chosen;
    const QString name = chosen ? chosen->name() : QString();
    log(label, "retVal=%s", name.isEmpty() ? "(null)" : qUtf8Printable(name));
    return name;
}

AudioDeviceRef DataManager::findOutDeviceByName(const QString& name) const {
    return device_rules::outDeviceByName(outDevicesAll.get(), name);
}

// Lets the volume and mute handlers turn a sound server object back into a device; null when the
// current list has no such id.
AudioDeviceRef DataManager::findOutDeviceById(uint32_t deviceId) const {
    for (const AudioDeviceRef& d : outDevicesAll.get()) {
        if (d && d->deviceId() == deviceId) return d;
    }
    return nullptr;
}

void DataManager::setSelectedOutDevice(const QString& name) {
    if (name != selectedOutDevice.get()) {
        log("-[DataManager setSelectedOutDevice:]", "selectedOutDevice=%s",
            name.isEmpty() ? "(null)" : qUtf8Printable(name));
        selectedOutDevice = name;
    }
    // Sent even when the name is unchanged. The facade drops commands while the user is signed
    // out, so a repeated selection is what brings an earlier choice to the core later.
    if (!selectedOutDevice.get().isEmpty())
        devicesFacade().setOutPreference(QString(), selectedOutDevice.get());
}

void DataManager::updateSelectedOutDeviceFromPreference() {
    // Null means the list already held: nothing is enumerated again, but the listeners are removed
    // and installed afresh.
    listenToVolumeChanges(nullptr);
    setSelectedOutDevice(findBestOutDevice());
}

void DataManager::determineDefaultDevices() {
    coreaudio::AudioObjects& objects = deviceWatch().objects;
    uint32_t out = kNoAudioDevice, in = kNoAudioDevice;
    if (objects.getUInt32(coreaudio::kSystemObject,
                          {coreaudio::kSelectorDefaultOutput, coreaudio::kScopeGlobal, 0},
                          &out) != coreaudio::kOk)
        out = kNoAudioDevice;
    if (objects.getUInt32(coreaudio::kSystemObject,
                          {coreaudio::kSelectorDefaultInput, coreaudio::kScopeGlobal, 0},
                          &in) != coreaudio::kOk)
        in = kNoAudioDevice;
    defaultOutDeviceId = out;
    defaultMicDeviceId = in;
    // The log says "built-in", but the ids are those of the system's default devices.
    log("-[DataManager determineDefaultDevices]", "built-in-mic=%u built-in-out=%u", in, out);
}

void DataManager::listenToBuiltInDeviceChanges(uint32_t deviceId) {
    // Each refresh comes here for a built-in output, so the id watched last must not get a second
    // listener.
    if (deviceId == builtInOutDeviceId) return;
    builtInOutDeviceId = deviceId;
    log("-[DataManager listenToBuiltInDeviceChanges:]", "listening to deviceId %d",
        static_cast<int>(deviceId));
    DeviceWatch& watch = deviceWatch();
    // Kept for the object's life; a device watched before keeps its listener.
    if (watch.objects.addListener(deviceId,
                                  {coreaudio::kSelectorDataSource, coreaudio::kScopeOutput, 0},
                                  &outputDataSourceListener, &watch) == coreaudio::kOk) {
        watch.dataSourceWatched.push_back(deviceId);
    }
}

void DataManager::listenToVolumeChanges(const AudioDeviceList* devices) {
    // A copy, so the list being walked does not depend on the caller's list or on outDevicesAll,
    // which is replaced at the end.
    const AudioDeviceList list = devices != nullptr ? *devices : outDevicesAll.get();
    log("-[DataManager listenToVolumeChanges:]", "devices=%s",
        qUtf8Printable(audioDeviceListText(list)));
    DeviceWatch& watch = deviceWatch();
    // The old listeners go first, each with the exact object and address it was added with.
    // Otherwise every refresh would add another round and one volume change would be handled
    // several times.
    for (const DeviceWatch::Installed& installed : watch.volumeListeners) {
        watch.objects.removeListener(installed.object, installed.address, &outputVolumeListener,
                                     &watch);
    }
    watch.volumeListeners.clear();
    for (const AudioDeviceRef& device : list) {
        if (!device) continue;
        const uint32_t id = device->deviceId();
        for (uint32_t channel : getVolumeControlChannels(id)) {
            const AudioObjectAddress address{coreaudio::kSelectorVolume, coreaudio::kScopeOutput,
                                             channel};
            if (watch.objects.addListener(id, address, &outputVolumeListener, &watch) ==
                coreaudio::kOk)
                watch.volumeListeners.push_back({id, address});
        }
        for (uint32_t channel : getMuteControlChannels(id)) {
            const AudioObjectAddress address{coreaudio::kSelectorMute, coreaudio::kScopeOutput,
                                             channel};
            if (watch.objects.addListener(id, address, &outputVolumeListener, &watch) ==
                coreaudio::kOk)
                watch.volumeListeners.push_back({id, address});
        }
    }
    // The new default output may have another volume, so the core is brought up to date after the
    // delay.
    if (zunAuthenticated.get()) scheduleUpdateSpeakerLevelToDefault();
    // From here on the lookups by name and by id answer from the new list.
    outDevicesAll = list;
}

namespace {

// The master element (0) when it is settable, else every settable channel
// of the output stream format.
std::vector<uint32_t> outputControlChannels(coreaudio::AudioObjects& objects, uint32_t deviceId,
                                            uint32_t selector, const char* what) {
    const char* label = selector == coreaudio::kSelectorVolume
                            ? "-[DataManager getVolumeControlChannels:]"
                            : "-[DataManager getMuteControlChannels:]";
    bool settable = false;
    // A settable master is enough: the result is {0} and the channels are not asked. Both the call
    // and its answer have to be positive.
    if (objects.isSettable(deviceId, {selector, coreaudio::kScopeOutput, 0}, &settable) ==
            coreaudio::kOk &&
        settable) {
        DataManager::log(label, "[%d] has a master %s control", static_cast<int>(deviceId), what);
        return {0};
    }
    uint32_t channelCount = 0;
    if (objects.getStreamChannels(deviceId,
                                  {coreaudio::kSelectorStreamFormat, coreaudio::kScopeOutput, 0},
                                  &channelCount) != coreaudio::kOk)
        return {};
    std::vector<uint32_t> channels;
    // Channels count from 1 because 0 is the master. A stereo device without a settable master
    // gives {1, 2}, or {2} if only the second can be set; a claim of 500 channels is asked up to
    // 128.
    for (uint32_t channel = 1; channel <= std::min(channelCount, kMaxOutputControlChannels);
         ++channel) {
        // Reset so that one channel's answer can't carry over to the next.
        settable = false;
        if (objects.isSettable(deviceId, {selector, coreaudio::kScopeOutput, channel}, &settable) ==
                coreaudio::kOk &&
            settable) {
            DataManager::log(label, "[%d] has %s control channel %d", static_cast<int>(deviceId),
                             what, static_cast<int>(channel));
            channels.push_back(channel);
        }
    }
    return channels;
}

}  // namespace

// Serves both the listeners and updateSpeakerLevelToDefault, so the elements watched are chosen by
// the same rule as the elements read. Empty means no usable control.
std::vector<uint32_t> DataManager::getVolumeControlChannels(uint32_t deviceId) {
    return outputControlChannels(deviceWatch().objects, deviceId, coreaudio::kSelectorVolume,
                                 "volume");
}

std::vector<uint32_t> DataManager::getMuteControlChannels(uint32_t deviceId) {
    return outputControlChannels(deviceWatch().objects, deviceId, coreaudio::kSelectorMute, "mute");
}

void DataManager::scheduleUpdateSpeakerLevelToDefault() {
    DeviceWatch& watch = deviceWatch();
    // Each call has its own timer; the fired ones are let go here.
    std::erase_if(watch.levelTimers, [](const auto& timer) { return !timer->isValid(); });
    // Pending timers are not cancelled, so two calls within the delay cause two updates. Each
    // reads the volume when it fires, so the last one sends the most recent state.
    watch.levelTimers.push_back(fnd::RunLoopTimer::scheduled(
        SPEAKER_LEVEL_DELAY_SECONDS, [this] { updateSpeakerLevelToDefault(); }, clock_));
}

// Reads the system's default output at this moment, not the speaker chosen by findBestOutDevice,
// and sends its volume and mute to the core. If the default can't be read, neither is sent.
void DataManager::updateSpeakerLevelToDefault() {
    const char* label = "-[DataManager updateSpeakerLevelToDefault]";
    coreaudio::AudioObjects& objects = deviceWatch().objects;
    uint32_t device = kNoAudioDevice;
    if (objects.getUInt32(coreaudio::kSystemObject,
                          {coreaudio::kSelectorDefaultOutput, coreaudio::kScopeGlobal, 0},
                          &device) != coreaudio::kOk)
        return;
    double sum = 0;
    int counted = 0;
    for (uint32_t channel : getVolumeControlChannels(device)) {
        float scalar = 0;
        if (objects.getFloat32(device,
                               {coreaudio::kSelectorVolume, coreaudio::kScopeOutput, channel},
                               &scalar) != coreaudio::kOk)
            continue;
        // Only channels that were read count towards the average: 0.25 and 0.75 give 0.5 and so
        // level 50, while a failed read is left out instead of pulling the level down as a zero.
        sum += scalar;
        ++counted;
    }
    // With no readable channel nothing is sent, which also avoids dividing by zero.
    if (counted > 0) {
        const int level = speakerLevelOfScalar(sum / counted);
        log(label, "[%d] volume=%d", static_cast<int>(device), level);
        devicesFacade().setSpeakerLevel(level);
    }
    // Starts at 1 because the flags are combined with AND: 1 and 1 stay 1, while 1 and 0 give 0.
    uint32_t combined = 1;
    counted = 0;
    for (uint32_t channel : getMuteControlChannels(device)) {
        uint32_t muted = 0;
        if (objects.getUInt32(device, {coreaudio::kSelectorMute, coreaudio::kScopeOutput, channel},
                              &muted) != coreaudio::kOk)
            continue;
        combined &= muted;
        ++counted;
    }
    // Without this test a device with no readable mute control would be reported as muted, from
    // the starting value.
    if (counted > 0) {
        log(label, "[%d] mute=%d", static_cast<int>(device), static_cast<int>(combined));
        // Muted only when every channel is.
        devicesFacade().setSpeakerMuted(combined != 0);
    }
}

// The device is looked up for the log alone: the mute is forwarded for every watched output, the
// chosen speaker included.
void DataManager::handleOutputMuteChanged(uint32_t deviceId, uint32_t muted) {
    const AudioDeviceRef device = findOutDeviceById(deviceId);
    log("audioObjectPropertyListener", "[%d] mute=%u for '%s'", static_cast<int>(deviceId), muted,
        device ? qUtf8Printable(device->name()) : "(null)");
    devicesFacade().setSpeakerMuted(muted != 0);
}

// Forwards the level unless the device bears the selected name. The comparison is by name, so an
// id no longer in the list finds no device and its change is still sent.
void DataManager::handleOutputVolumeChanged(uint32_t deviceId, float scalar) {
    const AudioDeviceRef device = findOutDeviceById(deviceId);
    const int level = speakerLevelOfScalar(scalar);
    log("audioObjectPropertyListener", "[%d] volume=%d for '%s'", static_cast<int>(deviceId), level,
        device ? qUtf8Printable(device->name()) : "(null)");
    // The chosen speaker's own changes are not forwarded: the core sets its
    // level itself.
    if (device && device->name() == selectedOutDevice.get()) return;
    devicesFacade().setSpeakerLevel(level);
}

}  // namespace state
