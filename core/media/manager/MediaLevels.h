#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/manager/TaveshMixerControl.h"

class MixerAudio;
class MixerLControl;
class UniLogger;

// Levels and mute of the manager's microphone and conference speaker: the
// hardware mixer controls of each (level, mute switch, microphone boost)
// wrapped as TaveshMixerControl, the cached levels in percent that the echo
// canceller reads and sets, and the user's mute of either side.
//
// The application hears what changed through the notices this class
// returns; it calls nobody itself, so whoever holds the notices makes the
// calls outside every lock (MediaManager::deliver).
//
// Threads: the manager's callers set up, drop and turn the controls; the
// mixers' watch thread reports changes (changed()); the echo canceller's
// threads read and set the levels. `mutex_` (recursive: a control's
// setValue may report its own change on the same thread) guards the
// controls; each level cache has its own lock. Dropping the controls leaves
// the mixer outside `mutex_`: leaving waits for a notice in progress, which
// takes it.
class MediaLevels {
public:
    // What the application is told, and the mute a mute switch asks for.
    struct Notice {
        enum Kind {
            NONE,
            MIC_LEVEL,
            SPEAKER_LEVEL,
            MIC_BOOST,
            MIC_LEVEL_RANGE,
            SPEAKER_LEVEL_RANGE,
            MIC_BOOST_RANGE,
            // A mute switch moved: the manager mutes (or unmutes) that side.
            MIC_MUTE_SWITCH,
            SPEAKER_MUTE_SWITCH,
        };
        Kind kind = NONE;
        int value = 0;
        int min = 0;
        int max = 0;
        int step = 0;
    };

    // A cached level: value, minimum, maximum.
    struct LevelCache {
        LevelCache(int v, int lo, int hi) : value(v), min(lo), max(hi) {}
        void set(int v, int lo, int hi);
        void get(int* v, int* lo, int* hi);
        std::atomic<int> value;
        int min;
        int max;
        std::mutex mutex;
    };

    MediaLevels(TaveshMixerControlOwner* owner, UniLogger* logger);
    ~MediaLevels();

    // Wraps the controls of a mixer (null: none) and answers the notices
    // that tell the application their ranges and values, in that order.
    std::vector<Notice> setUpCapture(MixerAudio* mixer);
    std::vector<Notice> setUpPlayback(MixerAudio* mixer);
    void dropCapture();
    void dropPlayback();

    // What a control's change means (the caches are updated here).
    Notice changed(TaveshMixerControl* control);

    // Turns the hardware mute switch off when it is on: true when it was
    // turned off here (the switch's own change notice then tells the application).
    bool unmuteMicSwitch();
    bool unmuteSpeakerSwitch();
    bool micSwitchMuted();
    bool speakerSwitchMuted();

    bool setMicValue(int value);
    bool setSpeakerValue(int value);
    bool setMicBoostValue(int value);
    int micValue();
    int speakerValue();
    int micBoostValue();
    bool micRange(int* min, int* max, int* step);
    bool speakerRange(int* min, int* max, int* step);
    bool micBoostRange(int* min, int* max, int* step);
    MixerLControl* captureLevelControl();

    // The echo canceller's side: levels in percent, the boost raw.
    void setMicPercent(int percent);
    void setSpeakerPercent(int percent);
    void setMicBoost(int boost);
    int micPercent() const { return micLevel_.value.load(); }
    int speakerPercent() const { return speakerLevel_.value.load(); }
    int micBoost() const { return micBoost_.value.load(); }

    // The user's mute, which holds across devices and calls.
    std::atomic<bool> micMutedByUser{false};
    std::atomic<bool> speakerMutedByUser{false};

private:
    void pickCaptureLines(MixerAudio* mixer);
    void pickPlaybackLines(MixerAudio* mixer);
    Notice levelChanged(TaveshMixerControl* control, LevelCache& cache, Notice::Kind kind);
    static Notice rangeOf(TaveshMixerControl* control, Notice::Kind kind);
    bool setLevel(LevelCache& cache, TaveshMixerControl* control, int percent);

    TaveshMixerControlOwner* owner_;
    UniLogger* logger_;
    std::recursive_mutex mutex_;
    // The mixer's own controls the wrappers are made of (mutex_).
    MixerLControl* capVolumeControl_ = nullptr;
    MixerLControl* playVolumeControl_ = nullptr;
    MixerLControl* capMuteControl_ = nullptr;
    MixerLControl* playMuteControl_ = nullptr;
    MixerLControl* capBoostControl_ = nullptr;
    std::unique_ptr<TaveshMixerControl> capLevel_;
    std::unique_ptr<TaveshMixerControl> playLevel_;
    std::unique_ptr<TaveshMixerControl> capMute_;
    std::unique_ptr<TaveshMixerControl> playMute_;
    std::unique_ptr<TaveshMixerControl> capBoost_;

    LevelCache micLevel_{64, 0, 100};
    LevelCache speakerLevel_{50, 0, 100};
    LevelCache micBoost_{0, 0, 0};
};
