#pragma once

class EvEvent;

// Receiver of a producer's events. onEvent runs on the raising thread (a
// synchronous producer, a timer on "TimerManager") or on the producer's
// reporter thread, with the producer's mutex held. The event belongs to the
// producer: a listener that keeps it beyond the call takes a reference.
//
// Producers hold plain pointers: a listener removes itself before it dies.
class EvEventListener {
public:
    virtual ~EvEventListener() = default;

    virtual void onEvent(EvEvent* event) = 0;
};
