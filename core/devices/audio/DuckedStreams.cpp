#include "devices/audio/DuckedStreams.h"

#include <algorithm>
#include <cstdlib>

#include "base/logging/UniLogger.h"

namespace {

// The level read back may differ from the one set by the rounding of the
// channel volumes.
constexpr int kLevelTolerance = 1;

const coreaudio::PlaybackStream* findStream(const std::vector<coreaudio::PlaybackStream>& streams,
                                            uint32_t id) {
    for (const coreaudio::PlaybackStream& stream : streams) {
        if (stream.id == id) return &stream;
    }
    return nullptr;
}

}  // namespace

std::vector<int> DuckedStreams::fadeDownLevels(int from) {
    std::vector<int> levels;
    for (int before = from, value = from - kStepLevel; before >= kStepLevel;
         before = value, value -= kStepLevel) {
        levels.push_back(value);
    }
    return levels;
}

std::vector<int> DuckedStreams::fadeUpLevels(int from, int to) {
    std::vector<int> levels;
    for (int before = from, value = from + kStepLevel; to - kStepLevel >= before;
         before = value, value += kStepLevel) {
        levels.push_back(value);
    }
    return levels;
}

int DuckedStreams::savedLevel(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = saved_.find(id);
    return found != saved_.end() ? coreaudio::volumeLevel(found->second.volumes) : -1;
}

bool DuckedStreams::empty() {
    std::lock_guard<std::mutex> guard(mutex_);
    return saved_.empty();
}

bool DuckedStreams::untouched(const Saved& saved, const coreaudio::PlaybackStream& stream) const {
    return stream.muted == saved.setMuted &&
           std::abs(coreaudio::volumeLevel(stream.volumes) - saved.setLevel) <= kLevelTolerance;
}

bool DuckedStreams::setLevel(coreaudio::OtherPlayback* playback, uint32_t id, int level) {
    std::vector<uint32_t> volumes;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = saved_.find(id);
        if (found == saved_.end()) return false;
        volumes = coreaudio::volumesAtLevel(found->second.volumes, level);
    }
    if (playback->setStreamVolumes(id, volumes) != coreaudio::kOk) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = saved_.find(id);
    if (found != saved_.end()) found->second.setLevel = coreaudio::volumeLevel(volumes);
    return true;
}

bool DuckedStreams::setMuted(coreaudio::OtherPlayback* playback, uint32_t id, bool muted) {
    if (playback->setStreamMute(id, muted) != coreaudio::kOk) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = saved_.find(id);
    if (found != saved_.end()) found->second.setMuted = muted;
    return true;
}

void DuckedStreams::settle(coreaudio::OtherPlayback* playback,
                           const std::vector<coreaudio::PlaybackStream>& streams) {
    std::map<uint32_t, Saved> ended;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = saved_.begin(); it != saved_.end();) {
            const coreaudio::PlaybackStream* stream = findStream(streams, it->first);
            if (stream == nullptr) {
                ended.insert(*it);
                it = saved_.erase(it);
            } else if (!untouched(it->second, *stream)) {
                logger_->debug("stream %u was changed by its user during the call: left as it is",
                               it->first);
                it = saved_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [id, saved] : ended) {
        if (saved.restoreKey.empty()) continue;
        const int status = playback->setRememberedState(saved.restoreKey, saved.volumes, false);
        logger_->debug("stream %u ended while ducked: %s of %s to volume %d", id,
                       status == coreaudio::kOk ? "restored the remembered state"
                                                : "could not restore the state",
                       saved.restoreKey.c_str(), coreaudio::volumeLevel(saved.volumes));
    }
}

// One step sets the next level of every fade that has one, then waits.
bool DuckedStreams::runFade(coreaudio::OtherPlayback* playback, const std::vector<Fade>& fades,
                            const Wait& wait) {
    for (size_t step = 0;; ++step) {
        bool any = false;
        for (const Fade& fade : fades) {
            if (step >= fade.levels.size()) continue;
            setLevel(playback, fade.id, fade.levels[step]);
            any = true;
        }
        if (!any) return true;
        if (!wait()) return false;
    }
}

bool DuckedStreams::fadeDown(coreaudio::OtherPlayback* playback, const Wait& wait) {
    logger_->debug("start ducking");
    std::vector<coreaudio::PlaybackStream> streams;
    if (playback == nullptr || playback->listStreams(&streams) != coreaudio::kOk || streams.empty())
        return true;
    logger_->debug("iTunes is running");
    settle(playback, streams);
    std::vector<Fade> fades;
    for (const coreaudio::PlaybackStream& stream : streams) {
        // Muted: by its user, or still ducked since an earlier call.
        if (stream.muted) continue;
        const int level = coreaudio::volumeLevel(stream.volumes);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (saved_.count(stream.id) == 0) {
                saved_[stream.id] = {stream.volumes, stream.restoreKey, level, false};
                logger_->debug("iTunes is playing. volume is %d. ramping down...", level);
            }
        }
        fades.push_back({stream.id, fadeDownLevels(level)});
    }
    if (fades.empty()) return true;
    if (!runFade(playback, fades, wait)) {
        logger_->debug("ducking aborted. restoring player volume");
        restoreAll(playback);
        return false;
    }
    for (const Fade& fade : fades) {
        setLevel(playback, fade.id, 0);
        setMuted(playback, fade.id, true);
    }
    logger_->debug("iTunes is paused");
    return true;
}

bool DuckedStreams::fadeUp(coreaudio::OtherPlayback* playback, const Wait& wait) {
    logger_->debug("stop ducking");
    std::vector<coreaudio::PlaybackStream> streams;
    if (playback == nullptr || empty() || playback->listStreams(&streams) != coreaudio::kOk)
        return true;
    settle(playback, streams);
    std::vector<Fade> fades;
    std::vector<std::pair<uint32_t, int>> targets;  // stream, saved level
    for (const coreaudio::PlaybackStream& stream : streams) {
        const int saved = savedLevel(stream.id);
        if (saved < 0) continue;
        if (stream.muted) setMuted(playback, stream.id, false);
        fades.push_back({stream.id, fadeUpLevels(coreaudio::volumeLevel(stream.volumes), saved)});
        targets.emplace_back(stream.id, saved);
    }
    if (fades.empty()) return true;
    logger_->debug("iTunes is running");
    logger_->debug("iTunes is playing. ramping up...");
    if (!runFade(playback, fades, wait)) {
        logger_->debug("ducking aborted. restoring player volume");
        restoreAll(playback);
        return false;
    }
    restoreAll(playback);
    for (const auto& [id, level] : targets) {
        if (savedLevel(id) < 0) logger_->debug("iTunes volume restored to %d", level);
    }
    return true;
}

// A stream whose restore did not go through stays saved for the next one.
void DuckedStreams::restoreAll(coreaudio::OtherPlayback* playback) {
    std::vector<coreaudio::PlaybackStream> streams;
    if (playback == nullptr || empty() || playback->listStreams(&streams) != coreaudio::kOk) return;
    settle(playback, streams);
    for (const coreaudio::PlaybackStream& stream : streams) {
        std::vector<uint32_t> volumes;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto found = saved_.find(stream.id);
            if (found == saved_.end()) continue;
            volumes = found->second.volumes;
        }
        const bool restored =
            playback->setStreamVolumes(stream.id, volumes) == coreaudio::kOk &&
            (!stream.muted || playback->setStreamMute(stream.id, false) == coreaudio::kOk);
        if (!restored) {
            logger_->warn("stream %u could not be given its volume back; tried again later",
                          stream.id);
            continue;
        }
        logger_->debug("stream %u given its volume %d back", stream.id,
                       coreaudio::volumeLevel(volumes));
        std::lock_guard<std::mutex> guard(mutex_);
        saved_.erase(stream.id);
    }
}
