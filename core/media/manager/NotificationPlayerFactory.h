#pragma once

#include "base/text/UniStr.h"

class ArcHandler;
class NotificationPlayer;
class NotificationPlayerHost;
class UniDevice;

// The player through which one sound resource plays on one output device,
// chosen by the device's class: an ordinary audio renderer (class 1) gets the
// player that renders the samples itself, without the loop flag (the
// manager's start passes it); a device that plays resources by itself (a
// resource player 5, a vibrator 8, a ringer 9) gets the player that hands it
// the resource name and the loop flag. Any other class gets no player.
//
// The new player carries one reference for the caller and holds one of its
// own on the device; the factory takes none and logs nothing.
// requestedDeviceName is the device the play request named, which the
// manager later finds its players by (the fall-back device's player keeps
// the name first asked for).
NotificationPlayer* createNotificationPlayer(ArcHandler* archive, NotificationPlayerHost* host,
                                             const UniStr& resourceName, bool loop,
                                             const UniStr& requestedDeviceName, UniDevice* device);
