#pragma once

// What a DtlsNegotiator tells its owner, the call-control medium. The role
// argument is the negotiator's role (DtlsNegotiator::roleName prints it).
//
// dtlsStarted and dtlsKeysChanged come from inside the negotiator's own calls
// (on the medium's thread). dtlsFailed comes from the process-wide
// retransmit thread: it must not wait for a lock under which the medium
// changes or destroys its negotiator, since replacing a connection waits for
// a retransmit call in progress.
class DtlsNegotiatorListener {
public:
    virtual ~DtlsNegotiatorListener() = default;

    // A new connection starts its handshake.
    virtual void dtlsStarted(int role) = 0;
    // A handshake failed (error, time-out or fingerprint mismatch); the
    // connection retries on its own.
    virtual void dtlsFailed(int role) = 0;
    // Keys were installed in the session, or the connection that made the
    // installed keys is being replaced.
    virtual void dtlsKeysChanged(int role) = 0;
};
