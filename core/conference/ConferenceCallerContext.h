#pragma once

#include <memory>

#include "base/text/UniStr.h"

// Who asked for a conference command: the JSON command's "appID", "seqN" and
// "appData", so that its final response reaches the asker. The conference
// layer only carries it, from the operation that posts the command to the
// result callback, whose receiver answers the command with it and frees it.
// A command that ends before it runs is answered all the same (see
// ConferenceManager), so every context meets exactly one result callback.
struct ConferenceCallerContext {
    int appID = 0;
    int seqN = 0;
    UniStr appData;
};

using ConferenceCallerContextPtr = std::unique_ptr<ConferenceCallerContext>;
