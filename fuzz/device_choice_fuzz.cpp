// Fuzz target of the device choice's rules: any lists of cameras (names,
// formats with their frame-rate ranges), microphones (names, transports),
// speakers (names, data-source codes, empty names) with duplicates, and any
// preferences, system defaults, chosen speaker and camera.
// What must hold: no crash; each choice is a device of its list, the
// preferred one, the system's default or none, and none only when nothing
// could be chosen; a preferred device always wins; AirPlay and Parallels
// outputs are chosen only by preference or as the named list's first; the
// best format is one of the formats (or none), within 1280 x 720 when
// limited.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ui/state/AudioDevice.h"
#include "ui/state/DataManagerDevices.h"

namespace {

using state::AudioDevice;
using state::AudioDeviceList;
using state::AudioDeviceRef;
using state::CaptureDevice;
using state::CaptureDeviceList;
using state::CaptureDeviceRef;
using state::CaptureFormat;
namespace rules = state::device_rules;

constexpr size_t kMaxDevices = 12;
constexpr size_t kMaxFormats = 8;

// Names that the rules look at, and others; the fuzzer's own text too.
const char* const NAMES[] = {"",
                             "Ostrel Room",
                             "Built-in Output",
                             "Built-in Microphone",
                             "USB Headset",
                             "HEADphones",
                             "AirPlay TV",
                             "Parallels Sound",
                             "Webcam",
                             "Ostrel",
                             "Webcam"};

const uint32_t TRANSPORTS[] = {0, 0x626c746e /* bltn */, 0x75736220 /* usb */,
                               0x76697274 /* virt */};
const uint32_t DATA_SOURCES[] = {0,
                                 0x6973706b /* ispk */,
                                 0x6573706b /* espk */,
                                 0x6864706e /* hdpn */,
                                 0x6c696e65 /* line */,
                                 0x73706466 /* spdf */};

QString pickName(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return QString::fromUtf8(in.PickValueInArray(NAMES));
    return QString::fromStdString(in.ConsumeRandomLengthString(24));
}

std::vector<CaptureFormat> pickFormats(FuzzedDataProvider& in) {
    std::vector<CaptureFormat> formats(in.ConsumeIntegralInRange<size_t>(0, kMaxFormats));
    for (CaptureFormat& f : formats) {
        f.width = in.ConsumeIntegralInRange<int>(0, 5000);
        f.height = in.ConsumeIntegralInRange<int>(0, 5000);
        f.maxFrameRates.resize(in.ConsumeIntegralInRange<size_t>(0, 3));
        for (double& rate : f.maxFrameRates) rate = in.ConsumeFloatingPointInRange(0.0, 240.0);
    }
    return formats;
}

CaptureDeviceList pickCaptureDevices(FuzzedDataProvider& in, bool cameras) {
    CaptureDeviceList devices;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, kMaxDevices);
    for (size_t i = 0; i < count; ++i) {
        // A duplicate of an earlier entry now and then.
        if (!devices.empty() && in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            devices.push_back(devices[in.ConsumeIntegralInRange<size_t>(0, devices.size() - 1)]);
            continue;
        }
        auto d = std::make_shared<CaptureDevice>();
        d->mediaType = cameras ? state::CaptureMediaType::Video : state::CaptureMediaType::Audio;
        d->localizedName = pickName(in);
        d->uniqueID = QString::number(i);
        d->transportType =
            in.ConsumeBool() ? in.PickValueInArray(TRANSPORTS) : in.ConsumeIntegral<uint32_t>();
        if (cameras) d->formats = pickFormats(in);
        devices.push_back(d);
    }
    return devices;
}

// None, one of the list, or a device of its own.
CaptureDeviceRef pickOther(FuzzedDataProvider& in, const CaptureDeviceList& list) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return nullptr;
        case 1:
            if (!list.empty()) return list[in.ConsumeIntegralInRange<size_t>(0, list.size() - 1)];
            return nullptr;
        default: {
            auto d = std::make_shared<CaptureDevice>();
            d->localizedName = pickName(in);
            d->uniqueID = QStringLiteral("elsewhere");
            return d;
        }
    }
}

AudioDeviceList pickSpeakers(FuzzedDataProvider& in) {
    AudioDeviceList devices;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, kMaxDevices);
    for (size_t i = 0; i < count; ++i) {
        if (!devices.empty() && in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            devices.push_back(devices[in.ConsumeIntegralInRange<size_t>(0, devices.size() - 1)]);
            continue;
        }
        auto d = std::make_shared<AudioDevice>();
        d->setName(pickName(in));
        d->setType(in.ConsumeBool() ? in.PickValueInArray(DATA_SOURCES)
                                    : in.ConsumeIntegral<int64_t>());
        devices.push_back(d);
    }
    return devices;
}

template <class List, class Ref>
bool listed(const List& list, const Ref& device) {
    return std::find(list.begin(), list.end(), device) != list.end();
}

void checkFormat(const std::vector<CaptureFormat>& formats, bool limited) {
    const rules::BestSize best = rules::bestCaptureFormat(formats, limited);
    const bool none = best.width == 0 && best.height == 0 && best.rate == 0;
    bool found = none;
    for (const CaptureFormat& f : formats) {
        found = found || (f.width == best.width && f.height == best.height);
    }
    FUZZ_CHECK(found);
    FUZZ_CHECK(!limited || (best.width <= 1280 && best.height <= 720));
    FUZZ_CHECK(best.roundedRate() >= 0 && best.roundedRate() <= 241);
}

void checkCamera(FuzzedDataProvider& in) {
    const CaptureDeviceList cameras = pickCaptureDevices(in, true);
    const CaptureDeviceRef preferred = pickOther(in, cameras);
    const CaptureDeviceRef systemDefault = pickOther(in, cameras);
    for (const CaptureDeviceRef& c : cameras) {
        checkFormat(c->formats, false);
        checkFormat(c->formats, true);
    }
    const CaptureDeviceRef chosen = rules::chooseCamera(cameras, preferred, systemDefault);
    if (preferred) FUZZ_CHECK(chosen == preferred);
    FUZZ_CHECK(!chosen || listed(cameras, chosen) || chosen == preferred ||
               chosen == systemDefault);
    FUZZ_CHECK(chosen || (cameras.empty() && !systemDefault));
}

void checkMicrophone(FuzzedDataProvider& in) {
    const CaptureDeviceList mics = pickCaptureDevices(in, false);
    const CaptureDeviceRef preferred = pickOther(in, mics);
    const CaptureDeviceRef systemDefault = pickOther(in, mics);
    const AudioDeviceList speakers = pickSpeakers(in);
    const AudioDeviceRef speaker = speakers.empty() ? nullptr : speakers.front();
    const CaptureDeviceRef camera = pickOther(in, {});
    const CaptureDeviceRef chosen =
        rules::chooseMicrophone(mics, preferred, systemDefault, speaker.get(), camera.get());
    if (preferred) FUZZ_CHECK(chosen == preferred);
    FUZZ_CHECK(!chosen || listed(mics, chosen) || chosen == preferred || chosen == systemDefault);
    FUZZ_CHECK(chosen || (mics.empty() && !systemDefault));
}

void checkSpeaker(FuzzedDataProvider& in) {
    const AudioDeviceList all = pickSpeakers(in);
    AudioDeviceList named;
    for (const AudioDeviceRef& d : all) {
        if (!d->name().isEmpty()) named.push_back(d);
    }
    const QString preference = pickName(in);
    const AudioDeviceRef chosen = rules::chooseSpeaker(all, named, preference);
    const AudioDeviceRef preferred = rules::outDeviceByName(all, preference);
    if (preferred) FUZZ_CHECK(chosen == preferred);
    FUZZ_CHECK(!chosen || listed(named, chosen) || chosen == preferred);
    FUZZ_CHECK(chosen || named.empty());
    if (chosen && chosen != preferred) {
        const QString name = chosen->name();
        const bool excluded = name.startsWith(QLatin1String("AirPlay")) ||
                              name.startsWith(QLatin1String("Parallels"));
        FUZZ_CHECK(!excluded || chosen == named.front());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            checkCamera(in);
            break;
        case 1:
            checkMicrophone(in);
            break;
        default:
            checkSpeaker(in);
            break;
    }
    return 0;
}
