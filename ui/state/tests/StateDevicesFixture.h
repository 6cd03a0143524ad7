#pragma once

// The device choice over the scripted back-ends: fake cameras and fake sound
// devices installed for the test, a facade role that records what reaches
// it, and the hand-over timers on a manual clock.

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <memory>
#include <string>
#include <vector>

#include "platform/avfoundation/FakeBackend.h"
#include "platform/coreaudio/FakeBackend.h"
#include "platform/foundation/RunLoopClock.h"
#include "support/StateFixture.h"
#include "ui/state/DataManagerDevices.h"

namespace state_devices_test {

class RecordingDevicesFacade : public state::StateDevicesFacadeRole {
public:
    void setCameraPreference(const QString& id, const QString& name) override {
        calls << "camera " + id + " " + name;
    }
    void setMicPreference(const QString& id, const QString& name) override {
        calls << "mic " + id + " " + name;
    }
    void getMicLevel() override { calls << "getMicLevel"; }
    void setOutPreference(const QString& id, const QString& name) override {
        calls << "out " + id + "|" + name;
    }
    void setSpeakerLevel(int percent) override { calls << "level " + QString::number(percent); }
    void setSpeakerMuted(bool muted) override { calls << QString("muted %1").arg(muted ? 1 : 0); }
    // The calls starting with `prefix`, in order.
    QStringList only(const QString& prefix) const {
        return calls.filter(QRegularExpression("^" + prefix));
    }
    QStringList calls;
};

// A camera of the fake back-end with one pixel type and the given formats
// ({width, height, max rate}; a rate of 0 gives no frame-rate range).
struct CameraScript {
    CameraScript(std::string id, std::string name, std::vector<std::vector<double>> formats,
                 bool suspended = false)
        : id(std::move(id)),
          name(std::move(name)),
          formats(std::move(formats)),
          suspended(suspended) {}
    std::string id;
    std::string name;
    std::vector<std::vector<double>> formats;
    bool suspended;
};

inline avfoundation::FakeBackend::Device fakeCamera(const CameraScript& script) {
    avfoundation::FakeBackend::Device d;
    d.info.uniqueId = script.id;
    d.info.localizedName = script.name;
    d.info.modelId = "model-" + script.id;
    d.info.transportType = avfoundation::kTransportUSB;
    d.info.suspended = script.suspended;
    d.pixelTypes = {avfoundation::kPixelTypeNV12};
    for (const auto& f : script.formats) {
        avfoundation::DeviceFormat format;
        format.width = static_cast<int>(f[0]);
        format.height = static_cast<int>(f[1]);
        if (f[2] > 0) format.frameRateRanges.push_back({1, f[2], 0});
        d.formats.push_back(format);
    }
    return d;
}

// A sound device of the fake back-end. Outputs: a port on a built-in card
// gives its data source.
struct SoundScript {
    SoundScript(std::string uid, std::string name, uint32_t objectId, int inputs, int outputs,
                std::string port = "", bool builtIn = false, bool monitor = false)
        : uid(std::move(uid)),
          name(std::move(name)),
          objectId(objectId),
          inputs(inputs),
          outputs(outputs),
          port(std::move(port)),
          builtIn(builtIn),
          monitor(monitor) {}
    std::string uid;
    std::string name;
    uint32_t objectId;
    int inputs;
    int outputs;
    std::string port;
    bool builtIn;
    bool monitor;
};

inline coreaudio::FakeBackend::Device fakeSound(const SoundScript& script) {
    coreaudio::FakeBackend::Device d;
    d.uid = script.uid;
    d.name = script.name;
    d.objectId = script.objectId;
    d.in.channels = script.inputs;
    d.out.channels = script.outputs;
    d.activePort = script.port;
    d.builtIn = script.builtIn;
    d.bus = script.builtIn ? "pci" : "usb";
    d.isMonitor = script.monitor;
    // One volume and mute for the whole device, as the sound server has.
    if (script.outputs > 0) {
        d.out.volume[0] = {};
        d.out.mute[0] = {};
    }
    return d;
}

struct DevicesState : state_test::StateObjects {
    DevicesState() {
        avfoundation::setBackend(&cameras);
        coreaudio::setBackend(&sound);
        data->setClock(&clock);
        data->setDevicesFacadeRole(&facade);
    }
    ~DevicesState() {
        data.reset();
        avfoundation::setBackend(nullptr);
        coreaudio::setBackend(nullptr);
    }
    void addCamera(const CameraScript& script) { cameras.devices.push_back(fakeCamera(script)); }
    void addSound(const SoundScript& script) { sound.addDevice(fakeSound(script)); }
    void prefer(const char* key, const QString& value) { defaults->setValue(key, value); }
    // The main queue's work posted so far.
    static void drainMainQueue() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    static QStringList names(const state::CaptureDeviceList& devices) {
        QStringList names;
        for (const auto& d : devices) names << d->localizedName;
        return names;
    }
    static QStringList names(const state::AudioDeviceList& devices) {
        QStringList names;
        for (const auto& d : devices) names << d->name();
        return names;
    }

    avfoundation::FakeBackend cameras;
    coreaudio::FakeBackend sound;
    fnd::ManualRunLoopClock clock;
    RecordingDevicesFacade facade;
};

}  // namespace state_devices_test
