#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/notification/NotificationCfgMgr.h"
#include "audio/notification/NotificationPlayer.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/file/ArcHandler.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "codec/wav/DecoderWAV.h"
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
constexpr int kRawSoundRate = 48000;
// A sound resource is a short tone: its length is bounded before it is read.
constexpr int kMaxSoundSeconds = 120;
constexpr long kMaxRawSoundBytes = static_cast<long>(kRawSoundRate) * 2 * kMaxSoundSeconds;

}  // namespace

std::vector<NotificationPlayer*> MediaManager::playersWhere(
    const std::function<bool(NotificationPlayer*)>& match) {
    std::vector<NotificationPlayer*> chosen;
    std::lock_guard<std::mutex> guard(playersMutex_);
    for (NotificationPlayer* player : playingPlayers_) {
        if (!match(player)) continue;
        player->addRef();
        chosen.push_back(player);
    }
    return chosen;
}

UniRef<UniWav> MediaManager::loadResource(const UniStr& name, ArcHandler* archive) {
    return UniRef<UniWav>::adopt(loadSound(name, archive));
}

MediaManager::EntryStamp MediaManager::stampOf(ArcHandler* archive, const UniStr& name) {
    EntryStamp stamp;
    if (archive == nullptr || name.isEmpty()) return stamp;
    stamp.changed = archive->getChangeTime(name.c_str());
    if (stamp.changed >= 0) stamp.size = archive->getSize(name.c_str());
    return stamp;
}

std::string MediaManager::archiveKey(ArcHandler* archive) {
    if (const auto* folder = dynamic_cast<const ArcHandlerFileSys*>(archive))
        return std::string("folder ") + folder->getRoot();
    char text[32];
    std::snprintf(text, sizeof(text), "archive %p", static_cast<const void*>(archive));
    return text;
}

UniWav* MediaManager::loadSound(const UniStr& name, ArcHandler* archive) {
    UniRef<ArcHandler> source = archive != nullptr
                                    ? UniRef<ArcHandler>(archive)
                                    : UniRef<ArcHandler>::adopt(host_->getResourceArchive());
    if (!source) return nullptr;
    // A ring is loaded for every incoming call: the decoded sound is kept
    // for as long as its entry is unchanged.
    const EntryStamp stamp = stampOf(source.get(), name);
    const std::string key = archiveKey(source.get());
    if (stamp.known()) {
        std::lock_guard<std::mutex> guard(keptSoundsMutex_);
        for (const KeptSound& kept : keptSounds_) {
            if (kept.archiveKey == key && kept.name == name && kept.stamp == stamp) {
                kept.sound->addRef();
                return kept.sound.get();
            }
        }
    }
    UniWav* sound = decodeSound(name, source.get());
    if (sound == nullptr || !stamp.known()) return sound;
    std::lock_guard<std::mutex> guard(keptSoundsMutex_);
    auto same = [&](const KeptSound& kept) { return kept.archiveKey == key && kept.name == name; };
    keptSounds_.erase(std::remove_if(keptSounds_.begin(), keptSounds_.end(), same),
                      keptSounds_.end());
    if (keptSounds_.size() >= kMaxKeptSounds) keptSounds_.erase(keptSounds_.begin());
    keptSounds_.push_back({source, key, name, stamp, UniRef<UniWav>(sound)});
    return sound;
}

UniWav* MediaManager::decodeSound(const UniStr& name, ArcHandler* source) {
    UniWav* sound = nullptr;
    if (name.endsWithIgnoreCase(".wav")) {
        if (Reader* reader = source->openReader(name.c_str())) {
            auto* decoder = new DecoderWAV(reader);
            if (decoder->getLastError() == 0) {
                auto* wav = new UniWav(decoder, kRawSoundRate * kMaxSoundSeconds);
                UniWav* mono = wav->isValid() ? wav->toMono() : nullptr;
                UniWav* pcm16 = mono != nullptr ? mono->to16Bit() : nullptr;
                if (pcm16 != nullptr && pcm16->isValid())
                    sound = pcm16;
                else if (pcm16 != nullptr)
                    pcm16->release();
                if (mono != nullptr) mono->release();
                wav->release();
            }
            decoder->release();
            reader->release();
        }
    } else {
        // Raw 16-bit mono PCM at 48000 Hz: whole samples only, read in full.
        const long size = source->getSize(name.c_str());
        if (size >= 2 && size % 2 != 0) {
            logger_->warn("Odd number of bytes in audio PCM resource \"%s\"; the last is dropped.",
                          name.c_str());
        }
        if (size >= 2 && size <= kMaxRawSoundBytes) {
            const int samples = static_cast<int>(size / 2);
            auto* raw = new UniWav(samples, kRawSoundRate, 1, 16);
            Reader* reader = source->openReader(name.c_str());
            int read = 0;
            while (reader != nullptr && raw->getData() != nullptr && read < samples * 2) {
                const int n = reader->readBytes(raw->getData() + read, samples * 2 - read);
                if (n <= 0) break;
                read += n;
            }
            if (reader != nullptr) reader->release();
            if (read == samples * 2) {
                sound = raw;
            } else {
                // A short read gives no sound: half a sound is not one.
                logger_->error("Error reading resource \"%s\" (%d of %d bytes).", name.c_str(),
                               read, samples * 2);
                raw->release();
            }
        }
    }
    if (sound == nullptr) logger_->error("Failed to load sound resource \"%s\".", name.c_str());
    return sound;
}

std::vector<NotificationPlayer*> MediaManager::findPlayers(const UniStr& resource,
                                                           const UniStr& deviceName) {
    return playersWhere([&](NotificationPlayer* p) {
        return p->getResourceName() == resource &&
               (deviceName.isEmpty() || p->getDeviceName() == deviceName);
    });
}

bool MediaManager::playResourceOnDevice(const UniStr& resource, int flags, ArcHandler* archive,
                                        bool notificationDevice, const UniStr& deviceName,
                                        const UniStr& playerName) {
    if (shuttingDown_ || deviceName.equals("-")) return false;
    const bool loop = (flags & NotificationPlayer::FLAG_LOOP) != 0;
    const UniStr name = playerName.isEmpty() ? deviceName : playerName;
    std::vector<NotificationPlayer*> running = findPlayers(resource, name);
    if (!running.empty()) {
        bool all = true;
        for (NotificationPlayer* player : running) {
            all = player->start(loop) && all;
            player->release();
        }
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
        if ((flags & NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE) != 0) muted = isPlaybackMuted();
    }
    if (device == nullptr) {
        logger_->error(
            "Failed to create audio renderer for device \"%s\". Cannot play resource \"%s\".",
            deviceName.c_str(), resource.c_str());
        return false;
    }
    NotificationPlayer* player =
        createNotificationPlayer(archive, this, resource, loop, name, device.get());
    if (player == nullptr) return false;
    player->setPlayFlags(flags);
    if ((flags & NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE) != 0) player->setMute(muted);
    {
        // Listed before it starts: a short sound may end before start returns.
        std::lock_guard<std::mutex> guard(playersMutex_);
        player->addRef();
        playingPlayers_.push_back(player);
    }
    const bool started = player->start(loop);
    if (started) {
        host_->onNotificationStarted(resource, deviceName);
    } else {
        logger_->error("Failed to play resource \"%s\" on  device \"%s\".", resource.c_str(),
                       deviceName.c_str());
        std::lock_guard<std::mutex> guard(playersMutex_);
        auto it = std::find(playingPlayers_.begin(), playingPlayers_.end(), player);
        if (it != playingPlayers_.end()) {
            playingPlayers_.erase(it);
            player->release();
        }
    }
    player->release();
    return started;
}

bool MediaManager::playNotification(const UniStr& resource, int flags, ArcHandler* archive,
                                    const UniStr& deviceName) {
    if (shuttingDown_ || deviceName.equals("-")) return true;
    if (playResourceOnDevice(resource, flags, archive,
                             (flags & NotificationPlayer::FLAG_NOTIFICATION_CATEGORY) != 0,
                             deviceName, UniStr())) {
        return true;
    }
    refreshAudioPlaybackDevices();
    const UniStrList devices =
        GlobalDeviceEnumerator::getInstance()->getDeviceNamesByClass(DEVICE_PLAYBACK);
    UniStr fallback;
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.get(i) != deviceName) {
            fallback = devices.get(i);
            break;
        }
    }
    if (fallback.isEmpty()) {
        logger_->error("No fallback device found, cannot play resource \"%s\".", resource.c_str());
        return false;
    }
    logger_->warn("Falling back to first available audio playback device: \"%s\"",
                  fallback.c_str());
    return playResourceOnDevice(resource, flags, archive, false, fallback, deviceName);
}

bool MediaManager::isNotificationPlaying(const UniStr& resource, const UniStr& deviceName) {
    bool playing = false;
    for (NotificationPlayer* player : findPlayers(resource, deviceName)) {
        playing = playing || player->isPlaying();
        player->release();
    }
    return playing;
}

bool MediaManager::stopNotification(const UniStr& resource, const UniStr& deviceName) {
    std::vector<NotificationPlayer*> players = findPlayers(resource, deviceName);
    if (players.empty()) return false;
    bool all = true;
    for (NotificationPlayer* player : players) {
        all = player->stop() && all;
        player->release();
    }
    return all;
}

bool MediaManager::setNotificationVolume(int volume) {
    notificationVolume_ = volume;
    return true;
}

void MediaManager::onNotificationPlayerFinished(NotificationPlayer* player) {
    if (player == nullptr) return;
    int listed = 0;
    {
        std::lock_guard<std::mutex> guard(playersMutex_);
        for (auto it = playingPlayers_.begin(); it != playingPlayers_.end();) {
            if (*it == player) {
                it = playingPlayers_.erase(it);
                ++listed;
            } else {
                ++it;
            }
        }
    }
    {
        // The list's references move to the finished list (one kept).
        std::lock_guard<std::mutex> guard(finishedMutex_);
        if (listed == 0) player->addRef();
        for (int extra = 1; extra < listed; ++extra) player->release();
        finishedPlayers_.push_back(player);
    }
    host_->postCoreEvent(MediaCoreHost::CORE_EVENT_NOTIFICATION_STOPPED, UniStr());
}

int MediaManager::releaseFinishedPlayers() {
    int released = 0;
    for (;;) {
        NotificationPlayer* player = nullptr;
        {
            std::lock_guard<std::mutex> guard(finishedMutex_);
            if (finishedPlayers_.empty()) break;
            player = finishedPlayers_.front();
            finishedPlayers_.erase(finishedPlayers_.begin());
        }
        player->stop();
        player->release();
        ++released;
    }
    return released;
}

int MediaManager::getPlayingPlayerCount() {
    std::lock_guard<std::mutex> guard(playersMutex_);
    return static_cast<int>(playingPlayers_.size());
}

int MediaManager::getFinishedPlayerCount() {
    std::lock_guard<std::mutex> guard(finishedMutex_);
    return static_cast<int>(finishedPlayers_.size());
}

void MediaManager::startRingingNotifications(ArcHandler* archive) {
    stopRingingNotifications();
    if (archive == nullptr) return;
    notificationCfgMgr_->resolveActive();
    const int count = notificationCfgMgr_->getActiveEntryCount();
    for (int i = 0; i < count; ++i) {
        const UniRef<NotificationCfgEntry> entry = notificationCfgMgr_->getActiveEntry(i);
        if (!entry) continue;
        playNotification(
            entry->getResourceName(),
            NotificationPlayer::FLAG_LOOP | NotificationPlayer::FLAG_NOTIFICATION_CATEGORY, archive,
            entry->getDeviceName());
    }
}

void MediaManager::stopRingingNotifications() {
    const int count = notificationCfgMgr_->getActiveEntryCount();
    for (int i = 0; i < count; ++i) {
        const UniRef<NotificationCfgEntry> entry = notificationCfgMgr_->getActiveEntry(i);
        if (!entry) continue;
        stopNotification(entry->getResourceName(), entry->getDeviceName());
    }
    notificationCfgMgr_->clearActiveEntries();
}

void MediaManager::onLineCallStateChanged(int line, bool connected, int state) {
    if (line < 0 || line > 1) return;
    bool clearHold = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        const UniStr speaker = host_->getCfgParams().speakerDevice;
        ArcHandler* archive = host_->getResourceArchive();
        if (state == LINE_STATE_REMOTE_RINGING) {
            if (archive != nullptr && !speaker.equals("-")) {
                logger_->info("Starting remote ringing notification playback (%s) on line: %d",
                              kRingTone, line);
                playNotification(
                    UniStr(kRingTone),
                    NotificationPlayer::FLAG_LOOP | NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE,
                    archive, speaker);
                if (!lineRemoteRinging_[line]) ++remoteRingingLines_;
                lineRemoteRinging_[line] = true;
            } else if (archive == nullptr) {
                logger_->warn(
                    "Could not access arcHandler when trying to play remote ringing notification");
            }
        } else if (lineRemoteRinging_[line]) {
            lineRemoteRinging_[line] = false;
            if (remoteRingingLines_ > 0 && --remoteRingingLines_ == 0) {
                stopNotification(UniStr(kRingTone), speaker);
                logger_->info("Stopping remote ringing notification playback (%s)", kRingTone);
            }
        }
        if (state == LINE_STATE_INCOMING) {
            if (archive != nullptr && !speaker.equals("-")) {
                logger_->info("Starting ringing notification playbacks (%s) on line: %d", kRingTone,
                              line);
                if (ringingLines_ == 0 || !notificationCfgMgr_->isActiveUpToDate()) {
                    startRingingNotifications(archive);
                }
                ++ringingLines_;
            } else if (archive == nullptr) {
                logger_->warn(
                    "Could not access arcHandler when trying to play ringing notifications");
            }
        }
        if (state == LINE_STATE_DISCONNECTED || state == LINE_STATE_TERMINATED) clearHold = true;
        if (state == LINE_STATE_CONNECTED || state == LINE_STATE_DISCONNECTED) {
            if (ringingLines_ > 0 && --ringingLines_ == 0) {
                stopRingingNotifications();
                logger_->info("Stopping ringing notification playbacks");
            }
            lineConnected_[line] = state == LINE_STATE_CONNECTED;
        }
        lineCallState_[line] = state;
        if (archive != nullptr) archive->release();
    }
    if (engineVideo_ != nullptr) {
        if (clearHold) engineVideo_->setLineOnHold(line, false);
        engineVideo_->setLineConnected(line, connected);
    }
}

int MediaManager::getRingingLines() {
    std::lock_guard<UniMutex> guard(mutex_);
    return ringingLines_;
}

int MediaManager::getRemoteRingingLines() {
    std::lock_guard<UniMutex> guard(mutex_);
    return remoteRingingLines_;
}

void MediaManager::setAVSyncTestMode(bool on) {
    logger_->info("%s AV sync test mode.", on ? "Entering" : "Leaving");
    avSyncTest_.setEnabled(on);
}
