// The device choice's rules over the lists they are given: the best capture
// format, the camera, the microphone matched to the speaker, and the speaker.
#include <algorithm>

#include "ui/state/DataManagerDevices.h"

namespace state {

namespace {

// Each chooser lets a preferred device win before anything else, then makes one pass over its list
// with a running candidate, and only when the pass yields nothing falls back on a default or the
// first device that is not null. Nothing is kept between calls: the results are references taken
// from the arguments, and null means that no device was found. The choices are chained by their
// arguments, since chooseMicrophone takes the speaker and the camera already chosen and may
// replace its own candidate to suit them. Null entries in the lists are tolerated throughout.
const QString kOstrelMark = QStringLiteral("Ostrel");

// The match is case-sensitive and finds the mark anywhere in the name.
bool namesOstrel(const QString& name) {
    return name.contains(kOstrelMark);
}

}  // namespace

// Order counts: the same devices listed in another order are reported as different.
bool sameCaptureDevices(const CaptureDeviceList& a, const CaptureDeviceList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The same object, or null on both sides, needs no closer look; a null on one side only is
        // a difference.
        if (a[i] == b[i]) continue;
        if (a[i] == nullptr || b[i] == nullptr || !a[i]->sameDeviceAs(*b[i])) return false;
    }
    return true;
}

QString captureDeviceListText(const CaptureDeviceList& devices) {
    QStringList names;
    // A null entry still gets its own blank line, so the text shows as many entries as the list
    // has.
    for (const CaptureDeviceRef& d : devices) names << (d ? d->localizedName : QString());
    // Without this case the join of no names would leave a line holding nothing but the indent.
    if (names.isEmpty()) return QStringLiteral("(\n)");
    return QStringLiteral("(\n    ") + names.join(QStringLiteral(",\n    ")) +
           QStringLiteral("\n)");
}

QString audioDeviceListText(const AudioDeviceList& devices) {
    QStringList lines;
    // Unlike the capture list this prints each device's description, not just its name.
    for (const AudioDeviceRef& d : devices) lines << (d ? d->description() : QString());
    if (lines.isEmpty()) return QStringLiteral("(\n)");
    return QStringLiteral("(\n    ") + lines.join(QStringLiteral(",\n    ")) +
           QStringLiteral("\n)");
}

namespace device_rules {

// Walks the formats in order and returns the last one accepted, so the order of the list matters.
// With no acceptable format the size and rate stay 0, which chooseCamera treats as unusable.
BestSize bestCaptureFormat(const std::vector<CaptureFormat>& formats, bool limitedToMax) {
    BestSize best;
    for (const CaptureFormat& format : formats) {
        const double width = format.width;
        const double height = format.height;
        // A format replaces the best when it is at least as wide or is taller. After 1280x720, a
        // 960x540 is skipped, another 1280x720 is taken again, and a 960x1080 is taken for its
        // height although it is narrower.
        if (!(width >= best.width || height > best.height)) continue;
        // Exactly 1280x720 still passes the limit; exceeding either side rules a format out before
        // it can affect the best.
        if (limitedToMax && (width > 1280 || height > 720)) continue;
        best.width = width;
        best.height = height;
        // The rate of this format alone, so a later format of the same size
        // with a lower rate gives its own.
        double rate = 0;
        // A format without rate ranges keeps the rate 0.
        for (double r : format.maxFrameRates) rate = std::max(rate, r);
        best.rate = rate;
    }
    return best;
}

CaptureDeviceRef chooseCamera(const CaptureDeviceList& devices, const CaptureDeviceRef& preferred,
                              const CaptureDeviceRef& systemDefault, bool* ostrel,
                              const SizeHeard& onSize) {
    if (ostrel != nullptr) *ostrel = false;
    // A preferred camera skips the pass, so onSize hears nothing and the flag stays false.
    if (preferred) return preferred;
    CaptureDeviceRef widest;
    double widestWidth = 0;
    for (const CaptureDeviceRef& camera : devices) {
        if (!camera) continue;
        const BestSize size = bestCaptureFormat(camera->formats, false);
        // Reported before the name test, so the camera that ends the pass is heard too, but the
        // ones after it are not.
        if (onSize) onSize(*camera, size);
        if (namesOstrel(camera->localizedName)) {
            if (ostrel != nullptr) *ostrel = true;
            return camera;
        }
        // The rounded rate must reach 1, so a camera whose best rate is below 0.5 is passed over.
        // The strict comparison lets the earlier of two equally wide cameras win.
        if (size.roundedRate() > 0 && size.width > widestWidth) {
            widest = camera;
            widestWidth = size.width;
        }
    }
    if (widest) return widest;
    if (systemDefault) return systemDefault;
    for (const CaptureDeviceRef& camera : devices) {
        if (camera) return camera;
    }
    return nullptr;
}

namespace {

CaptureDeviceRef firstCaptureDeviceNamed(const CaptureDeviceList& devices, const QString& name) {
    for (const CaptureDeviceRef& d : devices) {
        if (d && d->localizedName == name) return d;
    }
    return nullptr;
}

// The microphone of the speaker or of the camera, where they are one device
// with it.
CaptureDeviceRef micMatchedToSpeaker(const CaptureDeviceList& devices,
                                     const CaptureDeviceRef& candidate,
                                     const CaptureDeviceRef& builtInMic, const AudioDevice* speaker,
                                     const CaptureDevice* camera) {
    // With no speaker to match, or nothing to match to it, the candidate stands.
    if (speaker == nullptr || !candidate) return candidate;
    const QString speakerName = speaker->name();
    if (speaker->isHeadphone() && speakerName != candidate->localizedName) {
        // Built-in headphones take the built-in microphone. If the pass met none, the search goes
        // on for a microphone bearing the speaker's name, and failing that the candidate stays.
        if (builtInMic && speaker->isBuiltIn()) return builtInMic;
        if (CaptureDeviceRef own = firstCaptureDeviceNamed(devices, speakerName)) return own;
        return candidate;
    }
    // Here speaker and microphone share a name and the camera does not. With speaker and candidate
    // both "A" and a camera "B", a microphone named "B" is taken if listed, else "A" stays.
    if (!speaker->isHeadphone() && speakerName == candidate->localizedName &&
        (camera == nullptr || speakerName != camera->localizedName)) {
        if (camera != nullptr) {
            if (CaptureDeviceRef cameraMic =
                    firstCaptureDeviceNamed(devices, camera->localizedName))
                return cameraMic;
        }
        return candidate;
    }
    return candidate;
}

}  // namespace

CaptureDeviceRef chooseMicrophone(const CaptureDeviceList& devices,
                                  const CaptureDeviceRef& preferred,
                                  const CaptureDeviceRef& systemDefault, const AudioDevice* speaker,
                                  const CaptureDevice* camera, bool* ostrel) {
    if (ostrel != nullptr) *ostrel = false;
    if (preferred) return preferred;
    CaptureDeviceRef candidate;
    CaptureDeviceRef builtInMic;
    for (const CaptureDeviceRef& mic : devices) {
        // Devices of transport 0 are left out of the pass, but the last fallback below can still
        // return one.
        if (!mic || mic->transportType == 0) continue;
        if (namesOstrel(mic->localizedName)) {
            if (ostrel != nullptr) *ostrel = true;
            // Ends the pass, so a built-in microphone listed later is not known to the speaker
            // match. The match still runs on this candidate and may return another device.
            candidate = mic;
            break;
        }
        if (mic->transportType == kCaptureTransportBuiltIn) {
            builtInMic = mic;
            if (!candidate) candidate = mic;
        } else if (!candidate || candidate->transportType == kCaptureTransportBuiltIn) {
            // The first external device displaces a built-in candidate and later ones do not:
            // built-in A, external B, external C gives B.
            candidate = mic;
        }
    }
    if (!candidate) candidate = systemDefault;
    if (!candidate) {
        for (const CaptureDeviceRef& mic : devices) {
            if (mic) {
                candidate = mic;
                break;
            }
        }
    }
    return micMatchedToSpeaker(devices, candidate, builtInMic, speaker, camera);
}

AudioDeviceRef outDeviceByName(const AudioDeviceList& all, const QString& name) {
    // refreshOutputDevices keeps nameless devices in the full list, and an empty preference would
    // otherwise match one of them.
    if (name.isEmpty()) return nullptr;
    for (const AudioDeviceRef& d : all) {
        if (d && d->name() == name) return d;
    }
    return nullptr;
}

AudioDeviceRef chooseSpeaker(const AudioDeviceList& all, const AudioDeviceList& named,
                             const QString& preferredName, bool* ostrel) {
    if (ostrel != nullptr) *ostrel = false;
    // The preference is looked up in the full list, so it also wins for a device that the pass
    // over `named` would skip.
    if (AudioDeviceRef preferred = outDeviceByName(all, preferredName)) return preferred;
    AudioDeviceRef best;
    AudioDeviceRef firstExternal;
    for (const AudioDeviceRef& d : named) {
        if (!d) continue;
        const QString name = d->name();
        if (name.startsWith(QLatin1String("AirPlay")) ||
            name.startsWith(QLatin1String("Parallels")))
            continue;
        const bool bestIsHeadphone = best && best->isHeadphone();
        if (d->isBuiltIn()) {
            // Built-in headphones replace anything that is not a headphone; a built-in speaker is
            // taken only while there is no best yet.
            if ((d->isHeadphone() && !bestIsHeadphone) || !best) best = d;
        } else {
            if (d->isHeadphone() && !bestIsHeadphone) {
                // External headphones beat built-in ones through the next branch, while the first
                // of several external headphones stays.
                best = d;
            } else if (best && best->isBuiltIn() && bestIsHeadphone && d->isHeadphone()) {
                best = d;
            } else if (namesOstrel(name)) {
                if (ostrel != nullptr) *ostrel = true;
                best = d;
            }
            // Remembered apart from best, because a plain external speaker does not become best in
            // this pass.
            if (!firstExternal) firstExternal = d;
        }
    }
    // A built-in speaker gives way to the first external device. For a built-in speaker followed
    // by a plain USB speaker, best is still the built-in one here and the USB speaker is returned;
    // built-in headphones would have stayed.
    if (firstExternal && best && best->isBuiltIn() && !best->isHeadphone()) best = firstExternal;
    if (best) return best;
    for (const AudioDeviceRef& d : named) {
        if (d) return d;
    }
    return nullptr;
}

}  // namespace device_rules

}  // namespace state
