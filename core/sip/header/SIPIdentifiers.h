#pragma once

#include "base/text/UniStr.h"

// The identifiers the stack generates, every random digit from the secure
// random source. They carry the marker "QB" so that our own can be told apart.
namespace sip_id {

// "z9hG4bK-" + 10 lower-case hex digits + "-QB"
UniStr newBranch();
// "QB" + 10 lower-case hex digits (To/From tags; Call-IDs begin the same way)
UniStr newTag();
// 10 lower-case hex digits, for log lines
UniStr newMessageId();
// A random number from 0 to 2147483647
int randomCSeqStart();

}  // namespace sip_id
