#pragma once

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/thread/UniMutex.h"
#include "net/socket/DSocketAddr.h"

class DSocketUDP;
class ReaderHandlerUDPListener;
class ReaderHandlerUDPWorker;
class UniLogger;

// Receives on many UDP sockets with few threads: the sockets are spread over
// ReaderHandlerUDPWorker threads of up to 1023 sockets each; every datagram
// that arrives is handed to the listener registered with its socket. A full
// pool grows by one worker; sockets are balanced as they come and go, and the
// first worker gets no new socket once there are others.
//
// Locks: the handler's mutex and each worker's mutex are UniMutex (recursive,
// so addSocket may balance while holding the handler's); the one std::mutex,
// inside the worker, only serves the condition variable that a removal waits
// on for a running delivery (see ReaderHandlerUDPWorker.h).
//
// Lock order: the handler's mutex, then a worker's mutex. A listener's lock is
// taken only by a worker thread around a delivery, with neither mutex held,
// and nothing waits for a delivery while holding the handler's mutex: so a
// listener may add and remove sockets from inside its deliveries. What no one
// may do is remove a socket while holding its listener's lock on a thread
// other than the one delivering to it: the removal waits for a delivery that
// waits for that lock.
class ReaderHandlerUDP : public ReferencedObject {
public:
    // Creates and starts count workers whose control sockets bind to the
    // address (127.0.0.1 when it cannot be bound).
    ReaderHandlerUDP(int count, const DSocketAddr& controlBindAddress);
    // Deletes every worker (each stops its thread first).
    ~ReaderHandlerUDP() override;

    // Registers the socket (switched to non-blocking, one reference taken) or
    // re-registers it with the new listener. False when no worker can take it.
    bool addSocket(DSocketUDP* socket, ReaderHandlerUDPListener* listener);
    // False for null or a socket that no worker holds. Returns after a
    // running delivery to it has finished (at once when called from inside
    // that delivery).
    bool removeSocket(DSocketUDP* socket);
    // Removes every socket registered with the listener; how many.
    int removeListener(ReaderHandlerUDPListener* listener);

    ReaderHandlerUDPWorker* findWorker(DSocketUDP* socket);
    // The smallest count from the second worker on (the first when alone);
    // ties to the lower index; null without workers.
    ReaderHandlerUDPWorker* leastLoadedWorker();
    // The largest count of all; ties to the lower index; null without workers.
    ReaderHandlerUDPWorker* mostLoadedWorker();
    bool addWorker();
    // Moves sockets until the counts differ by less than two.
    void balance();
    // Moves up to n sockets, last first; how many moved.
    int moveSockets(ReaderHandlerUDPWorker* from, ReaderHandlerUDPWorker* to, int n);

    int getWorkerCount();
    // Null outside the list.
    ReaderHandlerUDPWorker* getWorker(int index);
    int getSocketCount();

private:
    // Takes the socket out of the worker (without waiting) and wakes it.
    void unregister(ReaderHandlerUDPWorker* worker, DSocketUDP* socket);
    // Returns once no worker is delivering to the socket; called without the
    // handler's mutex.
    void waitForDeliveries(DSocketUDP* socket);
    TUniVector<ReaderHandlerUDPWorker*> snapshotWorkers();

    UniLogger* logger_;
    UniMutex mutex_;
    TUniVector<ReaderHandlerUDPWorker*> workers_;
    const bool useControlSocket_ = true;
};
