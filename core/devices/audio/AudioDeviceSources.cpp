/*
 * Keeps one process-wide list of back-ends under a mutex and hands out copies of it, so a caller
 * can walk its copy while another list is installed.
 */
#include "devices/audio/AudioDeviceSources.h"

#include <mutex>
#include <utility>

namespace {

struct Installed {
    std::mutex mutex;
    // Tells an installed empty list, which lists nothing, from no list at all, where current()
    // answers one default source.
    bool installed = false;
    std::vector<AudioDeviceSource> sources;
};

Installed& installed() {
    static Installed state;
    return state;
}

}  // namespace

std::vector<AudioDeviceSource> AudioDeviceSources::current() {
    Installed& state = installed();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (!state.installed) return {AudioDeviceSource()};
    return state.sources;
}

void AudioDeviceSources::install(std::vector<AudioDeviceSource> sources) {
    Installed& state = installed();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.sources = std::move(sources);
    state.installed = true;
}

void AudioDeviceSources::uninstall() {
    Installed& state = installed();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.sources.clear();
    state.installed = false;
}
