#pragma once

#include "base/thread/UniLockableImpl.h"
#include "net/socket/DSocketAddr.h"

class DSocketUDP;

// The receiving side of a socket registered with ReaderHandlerUDP. Deliveries
// run on a worker thread with the listener locked; removing the socket from
// the handler returns only after a running delivery has finished, so a
// listener must not hold its own lock while another thread removes its socket
// and a delivery to it may be waiting for that lock.
class ReaderHandlerUDPListener : public UniLockableImpl {
public:
    ~ReaderHandlerUDPListener() override = default;

    // One datagram read from the socket.
    virtual void onDatagram(DSocketUDP* socket, const unsigned char* data, int length,
                            const DSocketAddr& sender) = 0;
    // A failed read other than "nothing more waiting": the reader's error code
    // and the platform's errno (0 when the receive itself did not fail, as for
    // an empty datagram).
    virtual void onReadError(DSocketUDP* /*socket*/, int /*readerError*/, int /*platformErrno*/) {}
};
