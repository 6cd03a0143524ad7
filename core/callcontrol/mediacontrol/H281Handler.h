#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"

class H281Listener;
class UniLogger;

// H.281 far-end camera control, client 1 of the H.224 data channel: decodes
// each reassembled H.281 message into its class and hands it to the listener,
// and logs the far end's H.281 extra capabilities. Owned by the H224Handler;
// runs on its receive path.
class H281Handler : public virtual ReferencedObject {
public:
    // listener: not owned, may be null.
    explicit H281Handler(H281Listener* listener);

    // Parses and logs (INFO) the capabilities; they are not stored.
    virtual void onExtraCapabilities(const uint8_t* data, int length);
    // One H.281 message; false for fewer than 2 bytes. Types 1..7 go to the
    // listener as their class (a START_ACTION of fewer than 3 bytes invalid),
    // any other type as a one-byte H281Message with a WARN line.
    virtual bool onData(const uint8_t* data, int length);

private:
    UniLogger* logger_;
    H281Listener* listener_;
};
