#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class ArcHandler;
class NotificationPlayer;
class UniWav;

// What a notification player needs of its owner (the media manager).
class NotificationPlayerHost {
public:
    virtual ~NotificationPlayerHost() = default;
    // The sound as 16-bit mono, or empty. archive null: the default
    // resource archive.
    virtual UniRef<UniWav> loadResource(const UniStr& name, ArcHandler* archive) = 0;
    // The player ended: move it to the finished list (the owner takes its
    // own reference) and collect it later.
    virtual void onNotificationPlayerFinished(NotificationPlayer* player) = 0;
};
