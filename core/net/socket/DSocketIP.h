#pragma once

#include "base/text/UniStr.h"
#include "net/socket/DSocket.h"
#include "net/socket/DSocketAddr.h"

// An IPv4 socket over a platform descriptor, with its local and remote
// addresses. Constructed with descriptor -1 it opens one at once, so the
// object normally owns an open descriptor from construction on.
class DSocketIP : public DSocket {
public:
    DSocketIP(int kind, int socketType, int protocol, int descriptor);

    // "local[" + local address + "], remote[" + remote address + "]".
    UniStr toString() const override;
    // Creates the descriptor (closing any previous one): receive and send
    // time-outs 10 s, lingering off. A tunnelled UDP socket gets a TCP stream.
    // Last error ERROR_CREATE and false when the platform refuses.
    virtual bool open();
    // Binds to the stored local address unless bound; false with ERROR_BIND
    // on failure.
    virtual bool ensureBound();

    // Stores the remote host text and port; a resolved remote address stays.
    void setRemoteHost(const char* host, int port);
    // Stores both addresses, empties the host text, takes the remote port.
    void setAddresses(const DSocketAddr& remote, const DSocketAddr& local);
    // The remote address, resolved from the host text on first use (blocking)
    // when still zero; the stored port applies when not 0.
    const DSocketAddr& getRemoteAddress();
    const UniStr& getRemoteHost() const { return remoteHost_; }
    int getRemotePort() const { return remotePort_; }
    // The address last given to bind (the one tried last when binding failed).
    const DSocketAddr& getBoundAddress() const { return localAddress_; }
    bool isBound() const { return bound_; }

    // Binds the descriptor and stores the address as the local address; false
    // with last error ERROR_BIND on failure.
    bool bind(const DSocketAddr& address);
    // Tries the ports low + (seed + i) mod n for i = 0, step, 2 x step, ...
    // while i < n, where n is (high - low + 1) with its lowest bit cleared,
    // and binds to the first free one. False (last error ERROR_BIND) when none
    // is free or n is not positive.
    bool bindInRange(const DSocketAddr& address, int low, int high, int step, int seed);

protected:
    void setBound(bool bound) { bound_ = bound; }

private:
    int socketType_;
    int protocol_;
    UniStr remoteHost_{"0.0.0.0"};
    int remotePort_ = 0;
    bool bound_ = false;
    DSocketAddr remoteAddress_;
    DSocketAddr localAddress_;
};

// The candidate port of step i (i = 0, step, 2 x step, ...) of bindInRange,
// or -1 when the range holds fewer than two ports.
int bindInRangeCandidate(int low, int high, int seed, int i);
