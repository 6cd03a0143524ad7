#pragma once

// The names of the call events a line reports and of their details, read
// from the table beside their numbers (media/handler/CallEvents.h): what
// every printer of call events uses.

#include <string>

namespace call_event {

// "STATE_CONNECTED", "AUDIO_RX", "BAD_NETWORK_DETECTED"; the number for one
// without a name.
std::string name(int event);
// "DISCONNECTED_BUSY"; the number for one without a name.
std::string detailName(int detail);
// The detail of an event as it reads with that event: "" for none (0), the
// judgement's assessment for the network events ("detected RX_PLOSS_BAD, now
// RX_PLOSS_BAD ..."), else its name.
std::string detailText(int event, int detail);
// "STATE_CONNECTED", "STATE_DISCONNECTED (DISCONNECTED_LOCAL)",
// "BAD_NETWORK_DETECTED (detected ..., now ...)".
std::string describe(int event, int detail);

}  // namespace call_event
