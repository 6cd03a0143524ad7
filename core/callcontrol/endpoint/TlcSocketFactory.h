#pragma once

#include "base/object/ReferencedObject.h"

class DSocketUDP;

// The process-wide maker of the UDP sockets of call control. One factory is
// current at a time (a plain one unless the application installs another, for
// example one that tunnels); it is kept behind a lock, so any thread may ask.
class TlcSocketFactory : public ReferencedObject {
public:
    // A new unbound UDP socket (one reference for the caller), or null.
    virtual DSocketUDP* createUDPSocket();

    // The current factory with a reference added; a plain one is made when
    // none is set.
    static TlcSocketFactory* getInstance();
    // Makes factory current (keeping a reference) and releases the previous
    // one; null goes back to "none" (a plain one on the next request).
    static void setInstance(TlcSocketFactory* factory);
    // A new UDP socket from the current factory, or null.
    static DSocketUDP* newUDPSocket();
};
