/*
 * Passes each change mask unchanged to the core, synchronously.
 */
#include "app/core/CoreDeviceListener.h"

#include "app/core/TaveshCore.h"

void CoreDeviceListener::onDeviceChange(int mask) {
    context_.core.onDeviceChange(mask);
}
