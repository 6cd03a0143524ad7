/*
 * Lists and adjusts other clients' playback streams, and the volumes the server remembers for
 * streams that are not playing, over a connection of its own. Each call takes the mutex, makes
 * sure of the connection, takes the loop's lock, starts a server request and waits for its answer.
 * Callbacks write into structures on the caller's stack, which is sound because await() returns
 * only once the operation has ended. The mutex comes before the loop's lock, as ensure() may
 * replace the loop.
 */
#include "platform/coreaudio/pulse/PulseOtherPlayback.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "platform/coreaudio/pulse/PulseLock.h"

namespace coreaudio::detail {

PulseOtherPlayback::~PulseOtherPlayback() {
    std::lock_guard<std::mutex> guard(mutex_);
    connection_.disconnect();
}

int PulseOtherPlayback::listStreams(std::vector<PlaybackStream>* streams) {
    // Cleared before connecting, so the list is empty when no server answers.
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
        // The server's list arrives as one call per stream, then a last call without one: eol is
        // positive at the end and negative on an error. Only that last call wakes the waiter.
        if (eol != 0 || info == nullptr) {
            q->failed = eol < 0;
            q->connection->signal();
            return;
        }
        const char* role = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_ROLE);
        // Matches streams opened through this object's connection; those of PulseQueue are left
        // out by their "phone" role.
        const bool ours = info->client == q->ownClient;
        const bool excluded =
            role != nullptr && (std::strcmp(role, "phone") == 0 || std::strcmp(role, "event") == 0);
        if (ours || excluded) return;
        PlaybackStream stream;
        stream.id = info->index;
        // Copied channel by channel, since info lives only as long as this callback.
        stream.volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
        stream.muted = info->mute != 0;
        const char* key = pa_proplist_gets(info->proplist, kRestoreKeyProperty);
        if (key != nullptr) stream.restoreKey = key;
        q->found->push_back(std::move(stream));
    };
    const bool done = connection_.await(
        pa_context_get_sink_input_info_list(connection_.context(), onInput, &query));
    // An error answer also completes the operation, so both the operation's end and the flag
    // count. After a failure the list may hold the streams found so far.
    return done && !query.failed ? kOk : kErrorFailed;
}

int PulseOtherPlayback::setStreamVolumes(uint32_t id, const std::vector<uint32_t>& volumes) {
    // Checked before the copy below, because pa_cvolume has room for PA_CHANNELS_MAX values.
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
    // A stream that ended since it was listed is refused by the server, leaving result.second at
    // 0. Any other failure of the request is reported the same way.
    return done && result.second != 0 ? kOk : kErrorNoDevice;
}

// Leaves the stream's volumes alone; an id the server refuses gives kErrorNoDevice, as in
// setStreamVolumes().
int PulseOtherPlayback::setStreamMute(uint32_t id, bool muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!connection_.ensure()) return kErrorNoServer;
    PulseLock lock(connection_);
    std::pair<PulseConnection*, int> result{&connection_, 0};
    const bool done = connection_.await(pa_context_set_sink_input_mute(
        connection_.context(), id, muted ? 1 : 0, pulseOnSuccess, &result));
    return done && result.second != 0 ? kOk : kErrorNoDevice;
}

// Works in two requests: the read finds the entry's channel map and device, and the write sends
// them back with the new volumes and mute. Without the read, replacing the entry would lose both.
int PulseOtherPlayback::setRememberedState(const std::string& restoreKey,
                                           const std::vector<uint32_t>& volumes, bool muted) {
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
    auto onEntry = [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* data) {
        auto* e = static_cast<Entry*>(data);
        if (eol != 0 || info == nullptr) {
            e->failed = eol < 0;
            e->connection->signal();
            return;
        }
        // The read returns every entry of the module, so others are passed over here.
        if (info->name == nullptr || *e->name != info->name) return;
        e->found = true;
        e->map = info->channel_map;
        e->hasDevice = info->device != nullptr;
        // Copied because the string belongs to the callback's info, while the write happens after
        // the read has ended.
        if (e->hasDevice) e->device = info->device;
    };
    // A server without the module answers the read with an error.
    if (!connection_.await(pa_ext_stream_restore_read(connection_.context(), onEntry, &entry)) ||
        entry.failed) {
        return kErrorNotSettable;
    }
    // An entry is only updated, never created.
    if (!entry.found) return kErrorNoDevice;
    pa_ext_stream_restore_info info{};
    info.name = restoreKey.c_str();
    pa_cvolume_init(&info.volume);
    // Equal counts allow the volumes to be taken over one by one, each capped at PA_VOLUME_MAX.
    if (entry.map.channels == volumes.size()) {
        info.channel_map = entry.map;
        info.volume.channels = entry.map.channels;
        for (size_t i = 0; i < volumes.size(); ++i)
            info.volume.values[i] = std::min<uint32_t>(volumes[i], PA_VOLUME_MAX);
    } else {
        // Kept for another layout: every channel at the stream's mean.
        const int channels =
            entry.map.channels > 0 ? entry.map.channels : static_cast<int>(volumes.size());
        // An entry with two channels given six volumes keeps its two-channel map, and both
        // channels get the one level. Only an entry without a map takes the caller's channel count
        // and a default map for it.
        if (entry.map.channels > 0) {
            info.channel_map = entry.map;
        } else {
            pa_channel_map_init_auto(&info.channel_map, static_cast<unsigned>(channels),
                                     PA_CHANNEL_MAP_DEFAULT);
        }
        const uint64_t level = volumeLevel(volumes);
        // The level is taken as a percentage of PA_VOLUME_NORM (65536): 50 becomes 32768. The
        // product is formed in 64 bits and capped before it is narrowed.
        pa_cvolume_set(&info.volume, static_cast<unsigned>(channels),
                       static_cast<pa_volume_t>(
                           std::min<uint64_t>(level * PA_VOLUME_NORM / 100, PA_VOLUME_MAX)));
    }
    // Null keeps the entry free of a device, as it was read. The name and device pointers borrow
    // strings that outlive the awaited write.
    info.device = entry.hasDevice ? entry.device.c_str() : nullptr;
    info.mute = muted ? 1 : 0;
    std::pair<PulseConnection*, int> result{&connection_, 0};
    // PA_UPDATE_REPLACE replaces this one entry; the streams of the group
    // still playing keep what they have (apply_immediately off).
    const bool done = connection_.await(pa_ext_stream_restore_write(
        connection_.context(), PA_UPDATE_REPLACE, &info, 1, 0, pulseOnSuccess, &result));
    return done && result.second != 0 ? kOk : kErrorFailed;
}

}  // namespace coreaudio::detail
