#pragma once

#include <atomic>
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
// silence for ever.
class NotificationPlayerPCM : public NotificationPlayer, public virtual ListenerRenderer {
public:
    static constexpr int kEndPasses = 3;
    static constexpr int kResampleHeadroomBytes = 8192;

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

protected:
    ~NotificationPlayerPCM() override;

private:
    bool load();
    void reportEnd();
    // One block from the sound, under playMutex_; true once the sound has
    // ended (and the block is silence from there).
    bool renderLocked(int16_t* out, int requested);

    UniRef<RendererAudio> renderer_;
    std::unique_ptr<int16_t[]> samples_;
    int sampleCount_ = 0;
    // The play's state: the renderer's thread reads and advances it while a
    // restart on another thread sets it back.
    std::mutex playMutex_;
    int position_ = 0;   // under playMutex_
    bool loop_ = false;  // under playMutex_
    int endPasses_ = 0;  // under playMutex_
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
