#pragma once

#include <cstdint>
#include <utility>

#include "base/object/UniRef.h"
#include "conference/ConferenceCallerContext.h"
#include "conference/ConferenceResult.h"
#include "conference/Participant.h"

// The one command a conference has in flight: its kind (None when idle), the
// "seqn" the manager gave it, the caller's context (handed back with the
// result), whether it is the second invite of a merge or migration, the self
// participant such a command started with, and when it was sent (on the
// manager's clock), from which it times out. Only the manager's thread
// touches it.
struct ConferencePendingCommand {
    ConferenceRequestKind kind = ConferenceRequestKind::None;
    uint32_t seqN = 0;
    ConferenceCallerContextPtr context;
    int chained = 0;
    UniRef<Participant> participant;
    uint32_t sentAtMs = 0;

    bool inFlight() const { return kind != ConferenceRequestKind::None; }

    void clear() {
        kind = ConferenceRequestKind::None;
        seqN = 0;
        context.reset();
        chained = 0;
        participant.reset();
        sentAtMs = 0;
    }

    // The context, taken out for a result callback; the command stays.
    ConferenceCallerContextPtr takeContext() { return std::move(context); }
};
