/*
 * Plays notification sounds and keeps track of which player stands for which sound. Outer calls
 * such as playNotification collect the sounds that really started in a list and pass it to deliver
 * at the end; playWithFallback and playOnDevice only append to it, because onLineCallStateChanged
 * runs them with mutex_ held. A player is found again by resource and device name, so a sound
 * moved to another device is still listed under the device asked for. Call states go through
 * ringing_, whose answer drives the start and stop of local and remote ringing.
 */
#include "audio/notification/NotificationCfgMgr.h"
#include "audio/notification/NotificationPlayer.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/file/ArcHandler.h"
#include "base/logging/UniLogger.h"
#include "codec/wav/UniWav.h"
#include "devicemodel/CapturerAudio.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaCoreHost.h"
#include "media/manager/MediaManager.h"
#include "media/manager/NotificationPlayerFactory.h"

// Notification sounds: players per resource and device, the playing and
// finished lists (a player moves from one to the other when it reports its
// end, and the core's event thread releases the finished ones), ringing for
// incoming calls on the configured notification devices and remote ringing
// on the conference speaker.

namespace {

constexpr const char* kRingTone = "wav/tone.wav";

}  // namespace

UniRef<UniWav> MediaManager::loadResource(const UniStr& name, ArcHandler* archive) {
    return UniRef<UniWav>::adopt(loadSound(name, archive));
}

UniWav* MediaManager::loadSound(const UniStr& name, ArcHandler* archive) {
    // A borrowed archive gets a reference of its own here, while the host's archive already comes
    // with one and is adopted.
    const UniRef<ArcHandler> source = archive != nullptr
                                          ? UniRef<ArcHandler>(archive)
                                          : UniRef<ArcHandler>::adopt(host_->getResourceArchive());
    // The audio handlers' interface hands the sound over with a reference.
    return sounds_.load(name, source).release();
}

// An empty deviceName matches the resource on every device. The result holds references, so the
// players stay alive for the caller even if they leave players_ in the meantime.
std::vector<UniRef<NotificationPlayer>> MediaManager::findPlayers(const UniStr& resource,
                                                                  const UniStr& deviceName) {
    return players_.where([&](NotificationPlayer* p) {
        return p->getResourceName() == resource &&
               (deviceName.isEmpty() || p->getDeviceName() == deviceName);
    });
}

bool MediaManager::playResourceOnDevice(const UniStr& resource, int flags, ArcHandler* archive,
                                        bool notificationDevice, const UniStr& deviceName,
                                        const UniStr& playerName) {
    std::vector<StartedSound> started;
    const bool played = playOnDevice(resource, flags, archive, notificationDevice, deviceName,
                                     playerName, &started);
    deliver(started);
    return played;
}

// Players that already match the resource and name are started again, without opening a device or
// adding to started. name is the player's label and deviceName the device to open; a fall-back
// makes them differ. A sound meant for "Headset" but sent to "Speakers" is labelled "Headset" and
// found again by that name.
bool MediaManager::playOnDevice(const UniStr& resource, int flags, ArcHandler* archive,
                                bool notificationDevice, const UniStr& deviceName,
                                const UniStr& playerName, std::vector<StartedSound>* started) {
    if (shuttingDown_ || deviceName.equals("-")) return false;
    const bool loop = (flags & NotificationPlayer::FLAG_LOOP) != 0;
    const UniStr name = playerName.isEmpty() ? deviceName : playerName;
    const std::vector<UniRef<NotificationPlayer>> running = findPlayers(resource, name);
    if (!running.empty()) {
        bool all = true;
        // start stands left of && so that it runs for the remaining players even after one has
        // failed.
        for (const UniRef<NotificationPlayer>& player : running) all = player->start(loop) && all;
        return all;
    }
    UniRef<UniDevice> device;
    bool muted = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        device = notificationDevice ? registry->createDeviceByCategory(
                                          GlobalDeviceEnumerator::CATEGORY_NOTIFICATION, deviceName)
                                    : registry->createDeviceByClass(DEVICE_PLAYBACK, deviceName);
        // Read under the lock and applied below before the player starts, so that with a muted
        // speaker the sound does not begin audibly.
        if ((flags & NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE) != 0) muted = isPlaybackMuted();
    }
    if (!device) {
        logger_->error(
            "Failed to create audio renderer for device \"%s\". Cannot play resource \"%s\".",
            deviceName.c_str(), resource.c_str());
        return false;
    }
    const UniRef<NotificationPlayer> player = UniRef<NotificationPlayer>::adopt(
        createNotificationPlayer(archive, this, resource, loop, name, device.get()));
    if (!player) return false;
    player->setPlayFlags(flags);
    if ((flags & NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE) != 0) player->setMute(muted);
    // Listed before it starts: a short sound may end before start returns.
    players_.add(player);
    if (!player->start(loop)) {
        logger_->error("Failed to play resource \"%s\" on  device \"%s\".", resource.c_str(),
                       deviceName.c_str());
        // Takes the listing back, so a later call does not find this player and try to restart it.
        players_.remove(player.get());
        return false;
    }
    started->push_back({resource, deviceName});
    return true;
}

bool MediaManager::playNotification(const UniStr& resource, int flags, ArcHandler* archive,
                                    const UniStr& deviceName) {
    std::vector<StartedSound> started;
    const bool played = playWithFallback(resource, flags, archive, deviceName, &started);
    deliver(started);
    return played;
}

// Having nothing to play on counts as success here: with "-" or during shutdown the answer is
// true, although playOnDevice would say false. This keeps a chosen silence from setting off the
// fall-back.
bool MediaManager::playWithFallback(const UniStr& resource, int flags, ArcHandler* archive,
                                    const UniStr& deviceName, std::vector<StartedSound>* started) {
    if (shuttingDown_ || deviceName.equals("-")) return true;
    if (playOnDevice(resource, flags, archive,
                     (flags & NotificationPlayer::FLAG_NOTIFICATION_CATEGORY) != 0, deviceName,
                     UniStr(), started)) {
        return true;
    }
    UniStr fallback;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        fallback = fallbacks_.otherSpeaker(deviceName);
    }
    if (fallback.isEmpty()) {
        logger_->error("No fallback device found, cannot play resource \"%s\".", resource.c_str());
        return false;
    }
    logger_->warn("Falling back to first available audio playback device: \"%s\"",
                  fallback.c_str());
    // The fall-back is opened as a plain playback device, so the notification category is off. The
    // requested device goes in as the player name, which lets stopNotification find the sound
    // under the configured name.
    return playOnDevice(resource, flags, archive, false, fallback, deviceName, started);
}

bool MediaManager::isNotificationPlaying(const UniStr& resource, const UniStr& deviceName) {
    bool playing = false;
    for (const UniRef<NotificationPlayer>& player : findPlayers(resource, deviceName))
        playing = playing || player->isPlaying();
    return playing;
}

// Returns false when no player matches, and otherwise true only if each one stopped. One failure
// does not keep the rest from being stopped.
bool MediaManager::stopNotification(const UniStr& resource, const UniStr& deviceName) {
    const std::vector<UniRef<NotificationPlayer>> players = findPlayers(resource, deviceName);
    if (players.empty()) return false;
    bool all = true;
    for (const UniRef<NotificationPlayer>& player : players) all = player->stop() && all;
    return all;
}

bool MediaManager::setNotificationVolume(int volume) {
    notificationVolume_ = volume;
    return true;
}

void MediaManager::onNotificationPlayerFinished(NotificationPlayer* player) {
    if (player == nullptr) return;
    // Moved to the finished list before the event is posted, so that the thread handling the event
    // finds the player there.
    players_.finished(player);
    host_->postCoreEvent(MediaCoreHost::CORE_EVENT_NOTIFICATION_STOPPED, UniStr());
}

void MediaManager::startRingingNotifications(ArcHandler* archive) {
    std::vector<StartedSound> started;
    startRinging(archive, &started);
    deliver(started);
}

void MediaManager::startRinging(ArcHandler* archive, std::vector<StartedSound>* started) {
    // Has to come before resolveActive, since the sounds to stop are looked up through the active
    // entries of the previous ring. It also runs when the archive is missing, so an old ring ends
    // even if no new one can begin.
    stopRingingNotifications();
    if (archive == nullptr) return;
    notificationCfgMgr_->resolveActive();
    const int count = notificationCfgMgr_->getActiveEntryCount();
    for (int i = 0; i < count; ++i) {
        const UniRef<NotificationCfgEntry> entry = notificationCfgMgr_->getActiveEntry(i);
        if (!entry) continue;
        // The result is not used: one device that cannot play does not keep the following entries
        // from ringing.
        playWithFallback(
            entry->getResourceName(),
            NotificationPlayer::FLAG_LOOP | NotificationPlayer::FLAG_NOTIFICATION_CATEGORY, archive,
            entry->getDeviceName(), started);
    }
}

void MediaManager::stopRingingNotifications() {
    const int count = notificationCfgMgr_->getActiveEntryCount();
    for (int i = 0; i < count; ++i) {
        const UniRef<NotificationCfgEntry> entry = notificationCfgMgr_->getActiveEntry(i);
        if (!entry) continue;
        stopNotification(entry->getResourceName(), entry->getDeviceName());
    }
    // Cleared last, because the loop needs the entries to know which sounds to stop.
    notificationCfgMgr_->clearActiveEntries();
}

// The rings are played and stopped under `mutex_`, so that two lines'
// changes cannot cross between deciding and playing; the host hears of the
// sounds that started after it.
void MediaManager::onLineCallStateChanged(int line, bool connected, int state) {
    if (line < 0 || line >= LineRinging::kLines) return;
    const UniStr speaker = host_->getCfgParams().speakerDevice;
    const UniRef<ArcHandler> archive = UniRef<ArcHandler>::adopt(host_->getResourceArchive());
    // Without an archive, or with "-" as the speaker, nothing can be played, yet the state still
    // goes to ringing_ so that it can follow the line.
    const bool canPlay = archive && !speaker.equals("-");
    std::vector<StartedSound> started;
    LineRinging::Actions act;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        act = ringing_.onState(line, state, canPlay, notificationCfgMgr_->isActiveUpToDate());
        if (!archive && state == LINE_STATE_REMOTE_RINGING)
            logger_->warn(
                "Could not access arcHandler when trying to play remote ringing notification");
        if (!archive && state == LINE_STATE_INCOMING)
            logger_->warn("Could not access arcHandler when trying to play ringing notifications");
        if (act.startRemoteRinging) {
            logger_->info("Starting remote ringing notification playback (%s) on line: %d",
                          kRingTone, line);
            // The tone loops until it is stopped. Should the speaker fail and another device take
            // over, the player still carries the speaker's name, and the stop below looks for that
            // name.
            playWithFallback(
                UniStr(kRingTone),
                NotificationPlayer::FLAG_LOOP | NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE,
                archive.get(), speaker, &started);
        }
        if (act.stopRemoteRinging) {
            stopNotification(UniStr(kRingTone), speaker);
            logger_->info("Stopping remote ringing notification playback (%s)", kRingTone);
        }
        if (act.startRinging) {
            logger_->info("Starting ringing notification playbacks (%s) on line: %d", kRingTone,
                          line);
            startRinging(archive.get(), &started);
        }
        if (act.stopRinging) {
            stopRingingNotifications();
            logger_->info("Stopping ringing notification playbacks");
        }
    }
    deliver(started);
    // The engine is updated after this method's lock is released, and a hold is cleared before the
    // connection state is set.
    if (engineVideo_) {
        if (act.clearHold) engineVideo_->setLineOnHold(line, false);
        engineVideo_->setLineConnected(line, connected);
    }
}

int MediaManager::getRingingLines() {
    std::lock_guard<UniMutex> guard(mutex_);
    return ringing_.ringingLines();
}

int MediaManager::getRemoteRingingLines() {
    std::lock_guard<UniMutex> guard(mutex_);
    return ringing_.remoteRingingLines();
}

void MediaManager::setAVSyncTestMode(bool on) {
    logger_->info("%s AV sync test mode.", on ? "Entering" : "Leaving");
    avSyncTest_.setEnabled(on);
}
