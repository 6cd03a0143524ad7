#pragma once

#include "app/core/CallsOverlay.h"

class CallHandler;

// Where the calls overlay reads a line's values. The core's own reading
// takes what the call handler tells (its length); a network monitor that
// keeps the alarm and the media set gives the rest through its own source.
class CallsOverlaySource {
public:
    virtual ~CallsOverlaySource() = default;
    // handler: the line's primary call handler, held for the call.
    virtual CallOverlayLine read(int line, CallHandler& handler) = 0;
};
