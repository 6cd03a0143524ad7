#include "media/manager/SoundPlayers.h"

#include <algorithm>
#include <iterator>

#include "audio/notification/NotificationPlayer.h"

namespace {

constexpr size_t kListReserve = 32;

}  // namespace

SoundPlayers::SoundPlayers() {
    playing_.reserve(kListReserve);
    finished_.reserve(kListReserve);
}

std::vector<UniRef<NotificationPlayer>> SoundPlayers::where(const Match& match) {
    std::vector<UniRef<NotificationPlayer>> chosen;
    std::lock_guard<std::mutex> guard(playingMutex_);
    for (const UniRef<NotificationPlayer>& player : playing_) {
        if (match(player.get())) chosen.push_back(player);
    }
    return chosen;
}

void SoundPlayers::add(const UniRef<NotificationPlayer>& player) {
    std::lock_guard<std::mutex> guard(playingMutex_);
    playing_.push_back(player);
}

void SoundPlayers::remove(NotificationPlayer* player) {
    UniRef<NotificationPlayer> gone;
    std::lock_guard<std::mutex> guard(playingMutex_);
    auto it = std::find(playing_.begin(), playing_.end(), player);
    if (it == playing_.end()) return;
    gone = std::move(*it);
    playing_.erase(it);
}

void SoundPlayers::finished(NotificationPlayer* player) {
    if (player == nullptr) return;
    UniRef<NotificationPlayer> kept(player);
    std::vector<UniRef<NotificationPlayer>> listed;
    {
        std::lock_guard<std::mutex> guard(playingMutex_);
        auto stays = std::stable_partition(playing_.begin(), playing_.end(),
                                           [&](const auto& p) { return p.get() != player; });
        std::move(stays, playing_.end(), std::back_inserter(listed));
        playing_.erase(stays, playing_.end());
    }
    std::lock_guard<std::mutex> guard(finishedMutex_);
    finished_.push_back(std::move(kept));
}

int SoundPlayers::releaseFinished() {
    int released = 0;
    for (;;) {
        UniRef<NotificationPlayer> player;
        {
            std::lock_guard<std::mutex> guard(finishedMutex_);
            if (finished_.empty()) break;
            player = std::move(finished_.front());
            finished_.erase(finished_.begin());
        }
        player->stop();
        ++released;
    }
    return released;
}

std::vector<UniRef<NotificationPlayer>> SoundPlayers::takePlaying() {
    std::vector<UniRef<NotificationPlayer>> all;
    std::lock_guard<std::mutex> guard(playingMutex_);
    all.swap(playing_);
    playing_.reserve(kListReserve);
    return all;
}

int SoundPlayers::playingCount() {
    std::lock_guard<std::mutex> guard(playingMutex_);
    return static_cast<int>(playing_.size());
}

int SoundPlayers::finishedCount() {
    std::lock_guard<std::mutex> guard(finishedMutex_);
    return static_cast<int>(finished_.size());
}
