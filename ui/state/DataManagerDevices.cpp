// The state singleton's camera and microphone choice: the system's capture
// devices (cameras of platform/avfoundation, the sound server's inputs
// without the outputs' monitors), the choice by preference and rule, the
// camera hand-over timer and the capture devices' notices.
#include <QtCore/QStringList>

#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/avfoundation/CameraPresence.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/state/DataManager.h"
#include "ui/state/DataManagerDevicesWatch.h"

namespace state {

namespace {

constexpr uint32_t kMicTransportUSB = 0x75736220;        // 'usb '
constexpr uint32_t kMicTransportBluetooth = 0x626c7565;  // 'blue'
constexpr uint32_t kMicTransportVirtual = 0x76697274;    // 'virt'

// Each listing builds new records, so the same device usually has different pointers: identity is
// decided by sameDeviceAs. Two nulls count as the same, a null and a device do not.
bool sameCaptureDevice(const CaptureDeviceRef& a, const CaptureDeviceRef& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->sameDeviceAs(*b);
}

// The system's capture devices of one kind and its default one.
struct SystemCaptureDevices {
    CaptureDeviceList devices;
    CaptureDeviceRef systemDefault;

    CaptureDeviceRef withUniqueID(const QString& id) const {
        // An empty id means that no preference is stored. A null result also covers a stored
        // device that is not connected now, so callers treat both cases alike.
        if (id.isEmpty()) return nullptr;
        for (const CaptureDeviceRef& d : devices) {
            if (d->uniqueID == id) return d;
        }
        return nullptr;
    }
};

// Every pixel type's formats in the device's order, as one list.
std::vector<CaptureFormat> systemCameraFormats(avfoundation::Backend& backend,
                                               const std::string& id) {
    std::vector<CaptureFormat> formats;
    std::unique_ptr<avfoundation::CaptureDevice> device;
    std::string error;
    // A camera that cannot be opened yields an empty format list; systemCameras still lists it,
    // just without sizes. The opened device is released when this function returns.
    if (backend.openDevice(id, &device, &error) != avfoundation::kOk || !device) return formats;
    for (uint32_t pixelType : device->availablePixelTypes()) {
        for (const avfoundation::DeviceFormat& f : device->formats(pixelType)) {
            CaptureFormat format;
            // Video4Linux2 reports square pixels and no clean aperture:
            // the presentation size is the format's.
            format.width = f.width;
            format.height = f.height;
            for (const avfoundation::FrameRateRange& r : f.frameRateRanges)
                format.maxFrameRates.push_back(r.maxFrameRate);
            formats.push_back(std::move(format));
        }
    }
    return formats;
}

// Builds new records at every call and opens each camera to read its formats, so a call is more
// than a cheap lookup. A failed listing looks the same as a system without cameras.
SystemCaptureDevices systemCameras() {
    SystemCaptureDevices system;
    avfoundation::Backend* backend = avfoundation::getBackend();
    std::vector<avfoundation::DeviceInfo> infos;
    // Starts at -1, which matches no index: without a default from the backend, systemDefault
    // stays null.
    int defaultIndex = -1;
    if (backend == nullptr || backend->listDevices(&infos, &defaultIndex) != avfoundation::kOk)
        return system;
    for (size_t i = 0; i < infos.size(); ++i) {
        const avfoundation::DeviceInfo& info = infos[i];
        auto device = std::make_shared<CaptureDevice>();
        device->mediaType = CaptureMediaType::Video;
        device->uniqueID = QString::fromStdString(info.uniqueId);
        device->localizedName = QString::fromStdString(info.localizedName);
        device->modelID = QString::fromStdString(info.modelId);
        device->transportType = info.transportType;
        device->suspended = info.suspended;
        device->formats = systemCameraFormats(*backend, info.uniqueId);
        system.devices.push_back(device);
        if (static_cast<int>(i) == defaultIndex) system.systemDefault = device;
    }
    return system;
}

// The built-in flag wins over the bus, so a built-in microphone on USB still counts as built in. A
// bus other than "usb" or "bluetooth", or none at all, falls through to virtual.
uint32_t microphoneTransport(const coreaudio::DeviceInfo& info) {
    if (info.builtIn) return kCaptureTransportBuiltIn;
    if (info.bus == "usb") return kMicTransportUSB;
    if (info.bus == "bluetooth") return kMicTransportBluetooth;
    return kMicTransportVirtual;
}

// Same shape as systemCameras, but the records carry no formats and the default is marked on the
// device itself rather than given by index.
SystemCaptureDevices systemMicrophones() {
    SystemCaptureDevices system;
    std::vector<coreaudio::DeviceInfo> infos;
    if (coreaudio::getBackend()->listDevices(true, &infos) != coreaudio::kOk) return system;
    for (const coreaudio::DeviceInfo& info : infos) {
        // A monitor repeats an output: no microphone.
        if (info.isMonitor || info.inputChannels <= 0 || info.uid.empty()) continue;
        auto device = std::make_shared<CaptureDevice>();
        device->mediaType = CaptureMediaType::Audio;
        device->uniqueID = QString::fromStdString(info.uid);
        device->localizedName = QString::fromStdString(info.name);
        // The bus name stands in for a model; an input without a bus is given "virtual".
        device->modelID = QString::fromStdString(info.bus.empty() ? "virtual" : info.bus);
        device->transportType = microphoneTransport(info);
        system.devices.push_back(device);
        if (info.isDefault) system.systemDefault = device;
    }
    return system;
}

}  // namespace

// The role is borrowed and must outlive its use; null switches back to the fallback in
// devicesFacade.
void DataManager::setDevicesFacadeRole(StateDevicesFacadeRole* role) {
    devicesFacade_ = role;
}

StateDevicesFacadeRole& DataManager::devicesFacade() const {
    static StateDevicesFacadeRole none;
    return devicesFacade_ != nullptr ? *devicesFacade_ : none;
}

// Cameras come first because findBestMicDevice reads the selected camera: in the other order the
// microphone would be chosen against the camera of the previous list.
void DataManager::refreshCaptureDevices() {
    log("-[DataManager refreshCaptureDevices]", "BEGIN");
    refreshCaptureVideoDevices();
    refreshCaptureAudioDevices();
    log("-[DataManager refreshCaptureDevices]", "END");
}

void DataManager::refreshCaptureVideoDevices() {
    const char* label = "-[DataManager refreshCaptureVideoDevices]";
    // Muxed devices (video with its own sound) have no Linux counterpart: the
    // list is the cameras alone.
    const CaptureDeviceList devices = systemCameras().devices;
    log(label, "current video devices: %s", qUtf8Printable(captureDeviceListText(devices)));
    // An unchanged list leaves the current selection alone, so repeated notices cause no new
    // choice.
    if (sameCaptureDevices(devices, videoDevices.get())) return;
    // The choice first, so that the list's observers find it made.
    setSelectedVideoDevice(findBestVideoDevice(devices));
    log(label, "videoDevices=%s", qUtf8Printable(captureDeviceListText(devices)));
    videoDevices = devices;
}

CaptureDeviceRef DataManager::findBestVideoDevice() {
    return findBestVideoDevice(videoDevices.get());
}

// Lists the system again to look up the stored preference and the default. Both are therefore
// other objects than the entries of the given list, even for the same camera, and have to be
// matched by identity rather than by pointer.
CaptureDeviceRef DataManager::findBestVideoDevice(const CaptureDeviceList& devices) {
    const char* label = "-[DataManager findBestVideoDevice:]";
    const SystemCaptureDevices system = systemCameras();
    const CaptureDeviceRef preferred =
        system.withUniqueID(defaults_.stringForKey(QStringLiteral("zunCameraID")));
    bool ostrel = false;
    const CaptureDeviceRef chosen = device_rules::chooseCamera(
        devices, preferred, system.systemDefault, &ostrel,
        [this](const CaptureDevice& camera, const device_rules::BestSize&) {
            // Logged as the pass computes it.
            int fps = 0;
            // Called for its log line alone: the returned size and the rate are dropped and do not
            // affect the choice.
            findBestSizeForDevice(camera, &fps, false);
        });
    if (ostrel) log(label, "auto selecting Ostrel");
    log(label, "device=%s", chosen ? qUtf8Printable(chosen->localizedName) : "(null)");
    return chosen;
}

// Returns the size and, if bestFps is not null, writes the rounded rate there. The unrounded rate
// appears only in the log.
QSizeF DataManager::findBestSizeForDevice(const CaptureDevice& device, int* bestFps,
                                          bool limitedToMax) {
    const device_rules::BestSize best =
        device_rules::bestCaptureFormat(device.formats, limitedToMax);
    if (bestFps != nullptr) *bestFps = best.roundedRate();
    log("-[DataManager findBestSizeForDevice:bestFps:limitedToMax:]", "%gx%gp%ld(%g) for %s",
        best.width, best.height, static_cast<long>(best.roundedRate()), best.rate,
        qUtf8Printable(device.localizedName));
    return QSizeF(best.width, best.height);
}

// Repeats the choice over the list already published, for a changed preference; it does not look
// for new cameras in videoDevices.
void DataManager::updateSelectedVideoDeviceFromPreference() {
    setSelectedVideoDevice(findBestVideoDevice());
}

// Selecting the same camera keeps the old record but still schedules the hand-over. Null clears
// the selection and hands nothing over; a timer already pending then finds no camera in
// updateCameraPreference and does nothing.
void DataManager::setSelectedVideoDevice(CaptureDeviceRef device) {
    DeviceWatch& watch = deviceWatch();
    if (!sameCaptureDevice(device, selectedVideoDevice.get())) {
        log("-[DataManager setSelectedVideoDevice:]", "selectedVideoDevice=%s model=%s",
            device ? qUtf8Printable(device->localizedName) : "(null)",
            device ? qUtf8Printable(device->modelID) : "(null)");
        // The suspended state is followed from this camera's record on.
        watch.suspendedSeen = device && device->suspended;
        selectedVideoDevice = device;
    }
    if (!device) return;
    // One hand-over for several selections within one pass of the loop.
    fnd::invalidateTimer(watch.cameraTimer);
    // The zero delay puts the hand-over after the current work. The block reads the selection when
    // it fires, so choosing camera A and then B in one pass hands over B once.
    watch.cameraTimer = fnd::RunLoopTimer::scheduled(
        0, [this] { updateCameraPreference(); }, clock_);
}

// Runs from the timer, possibly after the selection was cleared, hence the null check. The facade
// then keeps the camera it was last given.
void DataManager::updateCameraPreference() {
    const CaptureDeviceRef camera = selectedVideoDevice.get();
    if (!camera) return;
    devicesFacade().setCameraPreference(camera->uniqueID, camera->localizedName);
}

void DataManager::handleSelectedVideoDeviceSuspendedChanged() {
    const CaptureDeviceRef selected = selectedVideoDevice.get();
    if (!selected) return;
    // The camera's record as the system has it now.
    CaptureDeviceRef camera = systemCameras().withUniqueID(selected->uniqueID);
    // If the camera has left the list meanwhile, its last known record is selected again instead
    // of leaving the selection empty.
    if (!camera) camera = selected;
    log("-[DataManager handleSelectedVideoDeviceSuspendedChanged]", "%s suspended %d",
        qUtf8Printable(camera->localizedName), camera->suspended ? 1 : 0);
    // Observers see the camera go and come back, and restart their capture.
    setSelectedVideoDevice(nullptr);
    // The step through null is also what lets the new record in: set directly, it would count as
    // the same device and the stored record would keep its old suspended flag.
    setSelectedVideoDevice(camera);
}

// Unlike the cameras, the list is published before the choice, so its observers still see the
// previous microphone selected when they are told.
void DataManager::refreshCaptureAudioDevices() {
    const char* label = "-[DataManager refreshCaptureAudioDevices]";
    const CaptureDeviceList devices = systemMicrophones().devices;
    if (sameCaptureDevices(devices, micDevices.get())) return;
    // The list first, then the choice.
    log(label, "micDevices=%s", qUtf8Printable(captureDeviceListText(devices)));
    micDevices = devices;
    const CaptureDeviceRef chosen = findBestMicDevice(devices);
    log(label, "selectedMicDevice=%s model=%s",
        chosen ? qUtf8Printable(chosen->localizedName) : "(null)",
        chosen ? qUtf8Printable(chosen->modelID) : "(null)");
    setSelectedMicDevice(chosen);
}

CaptureDeviceRef DataManager::findBestMicDevice() {
    return findBestMicDevice(micDevices.get());
}

// Besides preference and default, the rule is given the current speaker and camera, so the result
// depends on those selections at the time of the call.
CaptureDeviceRef DataManager::findBestMicDevice(const CaptureDeviceList& devices) {
    const char* label = "-[DataManager findBestMicDevice:]";
    const SystemCaptureDevices system = systemMicrophones();
    const CaptureDeviceRef preferred =
        system.withUniqueID(defaults_.stringForKey(QStringLiteral("zunMicID")));
    const AudioDeviceRef speaker = selectedOutAudioDevice.get();
    const CaptureDeviceRef camera = selectedVideoDevice.get();
    bool ostrel = false;
    const CaptureDeviceRef chosen = device_rules::chooseMicrophone(
        devices, preferred, system.systemDefault, speaker.get(), camera.get(), &ostrel);
    if (ostrel) log(label, "auto selecting Ostrel");
    log(label, "findBestMicDevice: %s", chosen ? qUtf8Printable(chosen->localizedName) : "(null)");
    return chosen;
}

// The preference is handed over even if the microphone is unchanged, and at once rather than by a
// timer, so several calls in a row reach the facade several times.
void DataManager::setSelectedMicDevice(CaptureDeviceRef device) {
    if (!sameCaptureDevice(device, selectedMicDevice.get())) {
        log("-[DataManager setSelectedMicDevice:]", "selectedMicDevice=%s",
            device ? qUtf8Printable(device->localizedName) : "(null)");
        selectedMicDevice = device;
    }
    updateSDKMicPreference();
}

void DataManager::updateSDKMicPreference() {
    const CaptureDeviceRef mic = selectedMicDevice.get();
    // Without a microphone nothing is sent, so the facade is not told that the selection became
    // empty.
    if (!mic) return;
    devicesFacade().setMicPreference(mic->uniqueID, mic->localizedName);
}

// The level is asked for after the choice has been handed over, so that the request follows the
// new microphone preference.
void DataManager::updateSelectedMicDeviceFromPreference() {
    setSelectedMicDevice(findBestMicDevice());
    devicesFacade().getMicLevel();
}

void DataManager::postCaptureDeviceNotice(const char* notice) {
    // Copied into a string, because the caller's characters need not exist any more when the
    // posted block runs. The block gets the DataManager as an argument instead of capturing it.
    const QString kind = QString::fromUtf8(notice);
    deviceWatch().post([kind](DataManager& data) { data.handleCaptureDeviceNotice(kind); });
}

// "changed" concerns the selected camera alone and leaves the lists as they are. Any other notice
// rebuilds both lists, and only "connected" is logged as a connection.
void DataManager::handleCaptureDeviceNotice(const QString& notice) {
    if (notice == QLatin1String("changed")) {
        // A camera's state changed: the selected one's suspended flag, as
        // its key-value observation would tell.
        const CaptureDeviceRef selected = selectedVideoDevice.get();
        if (!selected) return;
        const CaptureDeviceRef now = systemCameras().withUniqueID(selected->uniqueID);
        // Compared with the last state seen, so repeated notices about the same state, or about
        // another camera, end here. A camera that is no longer listed is left to the notice that
        // refreshes the lists.
        if (!now || now->suspended == deviceWatch().suspendedSeen) return;
        // Noted before the handler runs; setSelectedVideoDevice then sets the flag again from the
        // record it stores.
        deviceWatch().suspendedSeen = now->suspended;
        handleSelectedVideoDeviceSuspendedChanged();
        return;
    }
    log("-[DataManager handleCaptureDeviceNotice:]", "%s",
        notice == QLatin1String("connected") ? "AVCaptureDeviceWasConnectedNotification"
                                             : "AVCaptureDeviceWasDisconnectedNotification");
    // Each refresh compares its own list first, so a camera being plugged in does not by itself
    // choose the microphone again.
    refreshCaptureDevices();
}

}  // namespace state
