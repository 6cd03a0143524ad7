/*
 * Binds an object to one device of the audio back-end and keeps its settings in reach. setup()
 * finds the device by UID, registers for its property changes, then picks a sample rate and asks
 * for 20-ms buffers; teardown() undoes the registration. Later calls address the device through
 * the UID that findDeviceId() stored. Change notices come back through onPropertiesChanged(),
 * which reads the new value and passes it to a hook.
 */
#include "devices/audio/CoreAudioDevice.h"

#include <cstdio>
#include <vector>

#include "base/logging/UniLogger.h"

namespace {

// Matched by index with the names below, and both listener loops count to 3: a new property needs
// an entry in each array and a new loop limit.
constexpr coreaudio::Property kDeviceProperties[] = {coreaudio::Property::BufferFrameSize,
                                                     coreaudio::Property::NominalSampleRate,
                                                     coreaudio::Property::ProcessorOverload};
constexpr const char* kDevicePropertyNames[] = {"kAudioDevicePropertyBufferFrameSize",
                                                "kAudioDevicePropertyNominalSampleRate",
                                                "kAudioDeviceProcessorOverload"};

}  // namespace

CoreAudioDevice::CoreAudioDevice(const char* loggerCategory, bool isInput,
                                 coreaudio::Backend* backend)
    : logger_(UniLogger::getLogger(loggerCategory)), backend_(backend), isInput_(isInput) {}

CoreAudioDevice::~CoreAudioDevice() {
    // Does nothing when a derived class has already torn the device down, as the capturer does.
    teardown();
}

UniStr CoreAudioDevice::getDescription() {
    char text[512];
    // The address tells apart two objects on the same device. Until setup() has found a device the
    // name part is empty.
    std::snprintf(text, sizeof text, "%s-%s@%p", isInput_ ? "Capturer" : "Renderer", name_.c_str(),
                  static_cast<void*>(this));
    return UniStr(text);
}

// Log lines only: each thread formats into its own text.
const char* CoreAudioDevice::deviceText() {
    // The returned pointer lasts until this thread's next call, so it is for immediate use and
    // must not be kept.
    thread_local std::string text;
    text = getDescription().c_str();
    return text.c_str();
}

bool CoreAudioDevice::findDeviceId(const UniStr& name, const char* uid) {
    // The name only has to be present; the device is found by UID alone, so devices with equal
    // names cause no mix-up.
    if (name.length() == 0) {
        logger_->error("%s: failed - no devName", deviceText());
        return false;
    }
    if (uid == nullptr || uid[0] == '\0') {
        logger_->error("%s: failed - no devUID", deviceText());
        return false;
    }
    std::vector<coreaudio::DeviceInfo> devices;
    // The list is fetched even for the default alias, so a back-end that cannot list its devices
    // fails that lookup too.
    const int status = backend()->listDevices(isInput_, &devices);
    if (status != coreaudio::kOk) {
        logger_->error("Failure on AudioObjectGetPropertyData for audioDevices - %d", status);
        return false;
    }
    // The server's default device is reached through its alias, which the
    // back-end resolves and which follows a change of the default.
    const std::string wanted(uid);
    bool found = wanted == (isInput_ ? coreaudio::kDefaultInputUid : coreaudio::kDefaultOutputUid);
    for (const coreaudio::DeviceInfo& device : devices) found = found || device.uid == wanted;
    if (!found) return false;
    // Stored only on success; a failed lookup keeps the UID of the device found before.
    lookupUid_ = wanted;
    bound_ = true;
    return true;
}

bool CoreAudioDevice::addPropertyListeners() {
    coreaudio::Backend* backend = this->backend();
    for (int i = 0; i < 3; ++i) {
        const int status =
            backend->addPropertyListener(lookupUid_, isInput_, kDeviceProperties[i], 0, this);
        if (status != coreaudio::kOk) {
            logger_->error("%s: Failed to add %s property listener - %d", deviceText(),
                           kDevicePropertyNames[i], status);
            // Stops at the first failure and leaves the earlier registrations in place; setup()
            // then removes them.
            return false;
        }
    }
    return true;
}

void CoreAudioDevice::removePropertyListeners() {
    coreaudio::Backend* backend = this->backend();
    for (int i = 0; i < 3; ++i) {
        const int status =
            backend->removePropertyListener(lookupUid_, isInput_, kDeviceProperties[i], 0, this);
        if (status != coreaudio::kOk) {
            // Logged without leaving the loop, so one failed removal does not keep the other
            // listeners registered.
            logger_->error("%s: Failed to remove %s property listener - %d", deviceText(),
                           kDevicePropertyNames[i], status);
        }
    }
}

bool CoreAudioDevice::setup(const UniStr& name, const char* uid) {
    // On a second setup the old listeners go first, while lookupUid_ still names the device they
    // were added to; findDeviceId() may replace it.
    if (listenersInstalled_) {
        listenersInstalled_ = false;
        removePropertyListeners();
    }
    // Set before the attempt, so that the failure branch also clears up when only some of the
    // listeners were added.
    listenersInstalled_ = true;
    bool ok = findDeviceId(name, uid);
    if (!ok) {
        logger_->error("%s: Unable to get AudioDeviceID for [%s, %s]", deviceText(), name.c_str(),
                       uid != nullptr ? uid : "");
    } else if (!addPropertyListeners()) {
        logger_->error("%s: Failed to add device configuration listener", deviceText());
        ok = false;
    }
    double rate = 0;
    if (ok) {
        // Taken over only once the device is found and its listeners are in place, so log lines
        // before this point show the former name.
        name_ = name;
        uid_ = uid;
        rate = findBestSampleRate();
        if (rate <= 0) {
            logger_->error("%s: Unable to get nominal sample rate", deviceText());
            ok = false;
        }
    }
    if (!ok) {
        logger_->warn("%s: setup failed, shutting down.", deviceText());
        if (listenersInstalled_) {
            listenersInstalled_ = false;
            removePropertyListeners();
        }
        return false;
    }
    // The frames in 20 ms: 960 at 48000 Hz, 882 at 44100 Hz. A fraction is cut off, so 11025 Hz
    // gives 220, not 220.5.
    const unsigned frames = static_cast<unsigned>(rate * 20 / 1000);
    // The rate goes first, as the frame count was worked out for it. A refusal of either is only
    // logged and setup still succeeds; the capturer's configure() reads back what the device
    // really has.
    setNominalSampleRate(rate);
    setBufferFrameSize(frames);
    logger_->debug("%s: Best sample rate %f, buffer frame size %u.", deviceText(), rate, frames);
    logger_->debug("%s: setup completed successfully.", deviceText());
    return true;
}

bool CoreAudioDevice::teardown() {
    // The flag makes a repeated teardown harmless: the listeners are removed once, and the answer
    // is true either way.
    if (listenersInstalled_) {
        listenersInstalled_ = false;
        removePropertyListeners();
    }
    return true;
}

double CoreAudioDevice::findBestSampleRate() {
    std::vector<coreaudio::RateRange> ranges;
    const int status = backend()->availableRates(lookupUid_, isInput_, &ranges);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failure getting kAudioDevicePropertyAvailableNominalSampleRates - %d",
                       deviceText(), status);
        return 0;
    }
    double candidate = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        logger_->debug("%s: Available range (%d) [%f-%f].", deviceText(), static_cast<int>(i),
                       ranges[i].minimum, ranges[i].maximum);
        // Picks the highest range maximum that is not above 48000. Maxima of 44100, 48000 and
        // 96000 give 48000; a lone 96000 gives none, so the answer is 0 and setup() fails.
        if (ranges[i].maximum <= 48000.0 && ranges[i].maximum > candidate)
            candidate = ranges[i].maximum;
    }
    if (candidate == 0) {
        logger_->warn("%s: A suitable sample rate was not found.", deviceText());
        return 0;
    }
    logger_->debug("%s: Found candidate sample rate %f.", deviceText(), candidate);
    return candidate;
}

double CoreAudioDevice::getNominalSampleRate() {
    // The lock is recursive because onPropertiesChanged() and setNominalSampleRate() call this
    // while they hold it.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    double rate = 0;
    const int status = backend()->getNominalRate(lookupUid_, isInput_, &rate);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failure getting sample rate - %d.", deviceText(), status);
        // 0 stands for an unknown rate; the capturer then requests 48000 Hz.
        return 0;
    }
    logger_->debug("%s: Current sample rate is %f.", deviceText(), rate);
    return rate;
}

bool CoreAudioDevice::setNominalSampleRate(double rate) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The level is checked first because the line asks the back-end for the current rate, a query
    // not worth making when nothing is printed.
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Changing from %f to %f, this operation will be performed asych.",
                       deviceText(), getNominalSampleRate(), rate);
    }
    const int status = backend()->setNominalRate(lookupUid_, isInput_, rate);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failure setting sample rate. - %d.", deviceText(), status);
        return false;
    }
    return true;
}

unsigned CoreAudioDevice::getBufferFrameSize() {
    uint32_t frames = 0;
    const int status = backend()->getBufferFrameSize(lookupUid_, isInput_, &frames);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failure getting kAudioDevicePropertyBufferFrameSize - %d.",
                       deviceText(), status);
        // 0 doubles as the failure answer, and the capturer refuses to open a stream with it.
        return 0;
    }
    logger_->debug("%s: Get buffer frame size %u.", deviceText(), frames);
    return frames;
}

bool CoreAudioDevice::setBufferFrameSize(unsigned frames) {
    const int status = backend()->setBufferFrameSize(lookupUid_, isInput_, frames);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failure setting kAudioDevicePropertyBufferFrameSize - %d.",
                       deviceText(), status);
        return false;
    }
    logger_->debug("%s: Set buffer frame size to %u.", deviceText(), frames);
    return true;
}

unsigned CoreAudioDevice::getStreamChannelCount() {
    uint32_t channels = 0;
    const int status = backend()->getChannelCount(lookupUid_, isInput_, &channels);
    if (status != coreaudio::kOk) {
        logger_->error("%s: Failure getting kAudioDevicePropertyStreamConfiguration - %d",
                       deviceText(), status);
        // Becomes the largest unsigned value, which keeps a failed query apart from a device that
        // reports 0 channels. Callers have to test for both.
        return static_cast<unsigned>(-1);
    }
    return channels;
}

void CoreAudioDevice::onPropertiesChanged(const coreaudio::PropertyAddress* addresses, int count) {
    // Held while the hooks run, so notices are handled one at a time. A hook may call the locking
    // methods here again on the same thread.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (int i = 0; i < count; ++i) {
        switch (addresses[i].selector) {
            case coreaudio::Property::ProcessorOverload:
                onProcessorOverload();
                break;
            case coreaudio::Property::NominalSampleRate: {
                // The notice names the property but its value is read afresh, so of two quick
                // changes both notices may report the later rate. A failed read passes 0 to the
                // hook.
                const double rate = getNominalSampleRate();
                logger_->debug("%s: NominalSampleRate property was changed to %f.", deviceText(),
                               rate);
                onNominalSampleRateChanged(rate);
                break;
            }
            case coreaudio::Property::BufferFrameSize: {
                const unsigned frames = getBufferFrameSize();
                logger_->debug("%s: BufferFrameSize property was changed to %u.", deviceText(),
                               frames);
                onBufferFrameSizeChanged(frames);
                break;
            }
            default:
                logger_->error("Unexpected property event %d",
                               static_cast<int>(addresses[i].selector));
                break;
        }
    }
}
