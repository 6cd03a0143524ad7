#pragma once

#include "base/text/UniStr.h"

// One contact whose presence the endpoint may follow: its SIP address and
// its presence state as the contacts table holds it.
struct PresenceContact {
    UniStr sipAddress;
    int presenceState = 0;
};
