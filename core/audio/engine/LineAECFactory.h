#pragma once

#include "base/text/UniStr.h"

class AECHandler;
class AECHandlerListener;

// Makes the echo-canceller handler of a line for its kind text.
class LineAECFactory {
public:
    virtual ~LineAECFactory() = default;
    // A new handler (the caller owns its first reference), or null.
    virtual AECHandler* create(const UniStr& kind, AECHandlerListener* listener, int rate) = 0;
};

// True when the kind text begins with "durav", ignoring case.
bool isDuravAECKind(const UniStr& kind);

// The default: a "durav" kind makes the engine host. INTEGRATION POINT: the
// host (AECHandlerDURAV) comes with the echo-canceller engine; until then
// this answers null for every kind, which leaves an enabled line without
// handler, as an unknown kind does.
AECHandler* createDefaultLineAECHandler(const UniStr& kind, AECHandlerListener* listener, int rate);
