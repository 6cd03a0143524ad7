#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/object/UniRef.h"

class NotificationPlayer;

// The notification players of the manager: those playing, and those that
// reported their end and wait for the core's event thread to let them go
// (a player reports its end on its renderer's thread, which must not be the
// one that destroys it). Each list holds one reference a player.
// Thread-safe: one lock a list; no player is called under either lock.
class SoundPlayers {
public:
    using Match = std::function<bool(NotificationPlayer*)>;

    SoundPlayers();

    // The playing players matching the filter.
    std::vector<UniRef<NotificationPlayer>> where(const Match& match);
    // Listed before it starts: a short sound may end before start returns.
    void add(const UniRef<NotificationPlayer>& player);
    // A player that did not start.
    void remove(NotificationPlayer* player);
    // A player's end: it moves to the finished list (once, however often it
    // was listed or reported).
    void finished(NotificationPlayer* player);
    // Stops and lets go of every finished player; how many there were.
    int releaseFinished();
    // Every playing player, the list emptied.
    std::vector<UniRef<NotificationPlayer>> takePlaying();
    int playingCount();
    int finishedCount();

private:
    std::mutex playingMutex_;
    std::vector<UniRef<NotificationPlayer>> playing_;  // playingMutex_
    std::mutex finishedMutex_;
    std::vector<UniRef<NotificationPlayer>> finished_;  // finishedMutex_
};
