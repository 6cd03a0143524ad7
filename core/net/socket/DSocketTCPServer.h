#pragma once

#include "base/object/Runnable.h"
#include "base/thread/UniThread.h"
#include "net/socket/DSocketConnectionListener.h"
#include "net/socket/DSocketTCP.h"

// A listening TCP socket with its accept loop, run in the caller's thread
// (serve) or on a thread of its own named "DSocketTCP listener". Each
// accepted connection becomes a DSocketTCPClient handed to the listener.
//
// The accept loop polls the descriptor in 50 ms slices, so stopping takes at
// most that long. The last reference must not be released on the accepting
// thread itself (from inside onConnectionAccepted): the destructor waits for
// that thread.
class DSocketTCPServer : public DSocketTCP, public Runnable {
public:
    static constexpr int ACCEPT_SLICE_MS = 50;
    static constexpr int THREAD_PRIORITY = 3;
    static constexpr int THREAD_STACK_KB = 512;

    // Over the given descriptor, or a new TCP socket for -1.
    explicit DSocketTCPServer(int descriptor = -1);
    // close().
    ~DSocketTCPServer() override;

    // Listens with the backlog, keeps the listener (not owned), calls its
    // onListenStarted and, with ownThread, starts the accept thread. False
    // for a null listener, with last error ERROR_LISTENER_SET when one is
    // already set, ERROR_LISTEN when listen fails.
    bool startListening(DSocketConnectionListener* listener, int backlog, bool ownThread);
    // One accept, first waiting at most timeoutMs for a connection when it is
    // 0 or more. True when a connection was accepted and handed on.
    bool acceptOne(int timeoutMs);
    // The accept loop in the calling thread, until a stop is requested or the
    // descriptor is closed.
    virtual void serve();
    void run() override { serve(); }

    // Stops and waits for the accept thread (unless called on it), closes the
    // descriptor, then tells the listener onListenStopped and forgets it.
    int close() override;

    // A listening socket is neither read nor written.
    bool canWrite() override { return false; }
    bool canRead() override { return false; }

protected:
    ReaderDSocket* createReader() override { return nullptr; }
    WriterDSocket* createWriter() override { return nullptr; }

private:
    std::atomic<DSocketConnectionListener*> listener_{nullptr};
    UniThread* thread_ = nullptr;
};
