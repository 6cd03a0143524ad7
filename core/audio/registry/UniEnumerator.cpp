#include "audio/registry/UniEnumerator.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "devicemodel/UniDevice.h"

namespace {

constexpr char kEscape = 27;

bool enumeratorPrefixEqual(const char* a, const char* b, int n) {
    return strncasecmp(a, b, static_cast<size_t>(n)) == 0;
}

}  // namespace

int UniEnumerator::getCount() {
    return names_.size();
}

UniStr UniEnumerator::getDefaultDeviceName() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return defaultName();
}

UniStr UniEnumerator::getDeviceName(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0 || index >= names_.size()) return UniStr();
    return names_.get(index);
}

int UniEnumerator::findDevice(const UniStr& name, int prefixLength) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int count = names_.size();
    for (int i = 0; i < count; ++i) {
        const UniStr& listed = names_.get(i);
        const int m = std::min(listed.length(), name.length());
        if (m == 0) {
            if (listed.length() == 0 && name.length() == 0) return i;
            continue;
        }
        if (enumeratorPrefixEqual(listed.c_str(), name.c_str(), m)) return i;
    }
    if (prefixLength > 0) {
        for (int i = 0; i < count; ++i) {
            const UniStr& listed = names_.get(i);
            const int a = std::min(listed.length(), prefixLength);
            const int b = std::min(name.length(), prefixLength);
            if (a == b && enumeratorPrefixEqual(listed.c_str(), name.c_str(), a)) return i;
        }
    }
    return -1;
}

void UniEnumerator::refresh() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::unique_ptr<UniStrList> fresh(enumerate());
    names_.clear();
    if (fresh) names_.appendAll(*fresh);
}

UniStr UniEnumerator::toString() {
    UniStr text("name=\"");
    text += name_;
    text += "\"";
    return text;
}

UniRef<UniDevice> UniEnumerator::createDevice(const UniStr& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int position = findDevice(name, -1);
    return position < 0 ? nullptr : createDeviceAt(position);
}

UniRef<UniDevice> UniEnumerator::createMatchingDevice(const UniStr& name, int prefixLength) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int position = findDevice(name, prefixLength);
    return position < 0 ? nullptr : createDeviceAt(position);
}

MMEnumeratorCapturerAudio::MMEnumeratorCapturerAudio(const UniStr& name)
    : UniEnumerator(name, UniDevice::CLASS_CAPTURER_AUDIO) {}

MMEnumeratorRendererAudio::MMEnumeratorRendererAudio(const UniStr& name)
    : UniEnumerator(name, UniDevice::CLASS_RENDERER_AUDIO) {}

MMEnumeratorCapturerVideo::MMEnumeratorCapturerVideo(const UniStr& name)
    : UniEnumerator(name, UniDevice::CLASS_CAPTURER_VIDEO) {}

int MMEnumeratorCapturerVideo::findDevice(const UniStr& name, int prefixLength) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int count = names_.size();
    for (int i = 0; i < count; ++i) {
        if (names_.get(i).equals(name.c_str()) && names_.get(i).length() == name.length()) return i;
    }
    UniStr display;
    UniStr identifier;
    for (int i = 0; i < count; ++i) {
        splitDeviceName(names_.get(i), &display, &identifier);
        if (display.equals(name.c_str()) && display.length() == name.length()) return i;
    }
    if (prefixLength > 0) {
        for (int i = 0; i < count; ++i) {
            splitDeviceName(names_.get(i), &display, &identifier);
            const int a = std::min(display.length(), prefixLength);
            if (a == name.length() && enumeratorPrefixEqual(display.c_str(), name.c_str(), a))
                return i;
        }
    }
    return -1;
}

MMEnumeratorMixerAudio::MMEnumeratorMixerAudio(bool playback)
    : UniEnumerator(UniStr("MMEnumeratorMixerAudio"), playback
                                                          ? UniDevice::CLASS_MIXER_RENDERER_AUDIO
                                                          : UniDevice::CLASS_MIXER_CAPTURER_AUDIO),
      playback_(playback) {}

void splitDeviceName(const UniStr& text, UniStr* display, UniStr* identifier) {
    const int escape = text.indexOf(kEscape);
    if (escape < 0) {
        if (display != nullptr) *display = text;
        if (identifier != nullptr) *identifier = UniStr();
        return;
    }
    if (display != nullptr) *display = text.substring(escape + 1);
    if (identifier != nullptr) *identifier = text.substring(0, escape);
}

UniStr joinDeviceName(const UniStr& display, const UniStr& identifier) {
    UniStr text(identifier);
    text += kEscape;
    text += display;
    return text;
}
