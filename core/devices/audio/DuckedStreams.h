#pragma once

// What the ducking did to each of the other applications' playback streams:
// the channel volumes a stream had before it was turned down, which are what
// it gets back (never a level read while it is ducked), and the level and
// mute last set on it, so that a stream its user changed during the call is
// left to the user. A stream that ended while turned down gets the server's
// remembered state of its group back instead, which would otherwise start
// the group's next stream ducked and muted.
//
// The fades run over all the streams at once, each from its own level in
// steps of 20 volume units, one step per wait. Runs on the ducking thread;
// savedLevel may be read from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"

class UniLogger;

class DuckedStreams {
public:
    static constexpr int kStepLevel = 20;

    // One step's wait; false when the thread is asked to end.
    using Wait = std::function<bool()>;

    explicit DuckedStreams(UniLogger* logger) : logger_(logger) {}

    // Saves every playing stream (one saved from an earlier call keeps what
    // it had then), fades them down to 0 and mutes them. False when a wait
    // was cut short: everything saved is then given back at once.
    bool fadeDown(coreaudio::OtherPlayback* playback, const Wait& wait);
    // Unmutes the streams still ducked and fades them up to their saved
    // volumes. False when a wait was cut short, as above.
    bool fadeUp(coreaudio::OtherPlayback* playback, const Wait& wait);
    // Gives every saved stream its volumes and mute back at once.
    void restoreAll(coreaudio::OtherPlayback* playback);

    // The stream's level before it was turned down; -1 when none is saved.
    int savedLevel(uint32_t id);
    bool empty();

    // The levels a fade sets before its last, exact one: down from `from`,
    // 20 less while the level before the step is 20 or more; up from `from`
    // to `to`, 20 more while `to` - 20 is not below the level before.
    static std::vector<int> fadeDownLevels(int from);
    static std::vector<int> fadeUpLevels(int from, int to);

private:
    struct Saved {
        std::vector<uint32_t> volumes;  // before the call
        std::string restoreKey;
        int setLevel = -1;  // the level and mute we last set
        bool setMuted = false;
    };
    struct Fade {
        uint32_t id;
        std::vector<int> levels;
    };

    bool runFade(coreaudio::OtherPlayback* playback, const std::vector<Fade>& fades,
                 const Wait& wait);
    bool setLevel(coreaudio::OtherPlayback* playback, uint32_t id, int level);
    bool setMuted(coreaudio::OtherPlayback* playback, uint32_t id, bool muted);
    // True when the stream is as we last left it.
    bool untouched(const Saved& saved, const coreaudio::PlaybackStream& stream) const;
    // Drops the saved streams that ended, giving their group's remembered
    // state its volumes back, and those their users changed.
    void settle(coreaudio::OtherPlayback* playback,
                const std::vector<coreaudio::PlaybackStream>& streams);

    UniLogger* logger_;
    std::mutex mutex_;  // guards saved_ for the readers on other threads
    std::map<uint32_t, Saved> saved_;
};
