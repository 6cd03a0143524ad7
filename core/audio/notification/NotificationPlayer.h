#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "devicemodel/DeviceListeners.h"

class ArcHandler;
class NotificationPlayerHost;
class RendererAudio;
class UniLogger;

// Plays one sound resource on one output device, once or in a loop. The
// owner keeps it counted in its playing list until the player reports its
// end, then collects it (stop, release).
class NotificationPlayer : public virtual ReferencedObject {
public:
    static constexpr int FLAG_LOOP = 1;
    static constexpr int FLAG_FOLLOW_SPEAKER_MUTE = 2;
    static constexpr int FLAG_NOTIFICATION_CATEGORY = 4;

    NotificationPlayer(ArcHandler* archive, NotificationPlayerHost* owner,
                       const UniStr& resourceName, const UniStr& deviceName)
        : archive_(archive), owner_(owner), resourceName_(resourceName), deviceName_(deviceName) {}

    virtual bool start(bool loop) = 0;
    virtual bool stop() = 0;
    virtual bool isPlaying() = 0;
    virtual bool setMinimumPlayTime(int ms) {
        (void)ms;
        return true;
    }
    virtual bool setMute(bool mute) {
        (void)mute;
        return false;
    }

    void setPlayFlags(int flags) { playFlags_ = flags; }
    int getPlayFlags() const { return playFlags_; }
    const UniStr& getResourceName() const { return resourceName_; }
    const UniStr& getDeviceName() const { return deviceName_; }

protected:
    ArcHandler* archive_;
    NotificationPlayerHost* owner_;
    UniStr resourceName_;
    UniStr deviceName_;
    int playFlags_ = 0;
};

// Plays the sound itself on an ordinary renderer: loads it once, converts it
// to the renderer's rate, and copies it into every output block.
//
// The end of a sound reaches the owner exactly once per start: when the
// renderer is disabled, or at the third end pass (answered false), whichever
// comes first, so a renderer that ignores the false answer still gets its
// player collected (and disabled by the owner's stop) instead of playing
// silence for ever. The end passes count only once the silence after the
// sound has filled the renderer's output delay (getOutputDelayMs), so that
// the renderer, which drops what it queued when it stops, is disabled on
// silence and not before the sound's last samples were heard.
//
// Every sound ends on a fade of kFadeMs, never on a cut in mid-waveform (a
// click): a one-shot sound fades over its last kFadeMs; a stop while the
// sound is audible (a loop, or a one-shot before its end) fades it out over
// the next blocks and turns the renderer off only once it is silent: like a
// deferred stop, it answers true, counts its end passes on the silence after
// the fade, reports the end, and the owner's stop when it collects the
// player disables the renderer. A stop with nothing audible (not started,
// nothing pulled yet, the sound over and heard) disables at once, and so
// does one asked again kFadeDeadlineMs past the renderer's output delay after
// the first, when the renderer never pulled the fade.
class NotificationPlayerPCM : public NotificationPlayer, public virtual ListenerRenderer {
public:
    static constexpr int kEndPasses = 3;
    static constexpr int kResampleHeadroomBytes = 8192;
    static constexpr int kFadeMs = 5;
    static constexpr int kFadeDeadlineMs = 100;

    NotificationPlayerPCM(ArcHandler* archive, NotificationPlayerHost* owner,
                          const UniStr& resourceName, const UniStr& deviceName,
                          RendererAudio* renderer);

    bool start(bool loop) override;
    bool stop() override;
    bool isPlaying() override;
    bool setMinimumPlayTime(int ms) override;
    bool setMute(bool mute) override;
    void onRendererDisabled(Renderer* renderer) override;
    bool onRenderedSamples(Renderer* renderer, void* samples, int byteLength, int flags) override;

    int getSampleCount() const { return sampleCount_; }
    bool isLoaded() const { return samples_ != nullptr; }
    int getPlayed() const { return played_.load(); }
    // Samples of a fade at the renderer's rate (known once loaded).
    int getFadeSamples() const { return fadeSamples_; }

protected:
    ~NotificationPlayerPCM() override;

private:
    bool load();
    void reportEnd();
    // One block from the sound, under playMutex_; true once the sound has
    // ended (and the block is silence from there).
    bool renderLocked(int16_t* out, int requested);
    // Copies the sound into the block (looping or padding with silence).
    void copySoundLocked(int16_t* out, int requested);
    // The fade of a one-shot's last kFadeMs, on the samples just copied
    // from sound positions first .. first + count.
    void fadeTailLocked(int16_t* out, int first, int count) const;
    // The stop's fade on the block; true once it is over (the rest silent).
    bool fadeOutLocked(int16_t* out, int requested);
    // Whether a stop now would cut audible sound (under playMutex_).
    bool audibleLocked() const;
    // Counts one end pass, once the silence has filled the renderer's queue.
    void endPassLocked(int silentSamples);

    UniRef<RendererAudio> renderer_;
    std::unique_ptr<int16_t[]> samples_;
    int sampleCount_ = 0;
    // The play's state: the renderer's thread reads and advances it while a
    // restart on another thread sets it back.
    std::mutex playMutex_;
    int position_ = 0;   // under playMutex_
    bool loop_ = false;  // under playMutex_
    int endPasses_ = 0;  // under playMutex_
    int fadeSamples_ = 0;
    // The stop's fade: samples of it still to play, -1 before a stop took
    // effect; 0 once it is over and the output silent.
    int fadeLeft_ = -1;  // under playMutex_
    // A stop that waits for the fade and the queue's silence, since when.
    bool stopping_ = false;                              // under playMutex_
    std::chrono::steady_clock::time_point stopBegan_{};  // under playMutex_
    // When the renderer last pulled a block (never: the epoch).
    std::chrono::steady_clock::time_point lastPull_{};  // under playMutex_
    // Silence delivered since the sound went silent, and how much of it the
    // renderer's queue holds (from start on).
    int silentSamples_ = 0;  // under playMutex_
    int tailSamples_ = 0;    // under playMutex_
    int tailMs_ = 0;         // under playMutex_
    std::atomic<int> played_{0};
    std::atomic<int> minimumPlaySamples_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> endReported_{false};
};

// Told by a resource-playing device that it finished.
class ListenerResourcePlayer : public virtual ReferencedObject {
public:
    virtual void onStopPlaying() {}
};

// A device that plays resources itself (classes 5, 8 and 9).
class ResourcePlayerDevice : public virtual ReferencedObject {
public:
    virtual bool open(const UniStr& resourceName, int loop) = 0;
    virtual void addListener(ListenerResourcePlayer* listener) = 0;
    virtual void removeListener(ListenerResourcePlayer* listener) = 0;
    virtual bool isPlaying() = 0;
    virtual bool start(bool start) = 0;
};

// Hands the resource to a device that plays it by itself.
class NotificationPlayerResource : public NotificationPlayer, public ListenerResourcePlayer {
public:
    NotificationPlayerResource(ArcHandler* archive, NotificationPlayerHost* owner,
                               const UniStr& resourceName, int loop, const UniStr& deviceName,
                               ResourcePlayerDevice* device);

    bool start(bool loop) override;
    bool stop() override;
    bool isPlaying() override;
    virtual void hook() {}
    void onStopPlaying() override;

protected:
    ~NotificationPlayerResource() override;

private:
    UniRef<ResourcePlayerDevice> device_;
    int loop_;
    bool stopReported_ = false;
    bool opened_ = false;
    UniLogger* logger_;
};
