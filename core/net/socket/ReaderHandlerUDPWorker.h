#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniThread.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/ReaderDSocket.h"

class DSocketUDP;
class ReaderHandlerUDPListener;
class UniLogger;
class WriterDSocket;

// One thread that reads up to MAX_SOCKETS UDP sockets for a ReaderHandlerUDP.
// It waits with epoll, so every descriptor value is served; a socket the
// worker cannot watch is refused by addSocket, never dropped silently. A
// loopback control socket, to which wakeUp sends a four-byte datagram, wakes
// the thread (to stop it). A change of the socket set needs no wake-up: the
// epoll set takes it while the thread waits. Without a control socket the
// thread wakes every 5 ms instead.
//
// Each ready socket gets up to 16 datagrams before the next one has its turn;
// a plain UDP socket's waiting datagrams are received in one system call
// (into 16 buffers of the largest datagram, whose pages only the datagrams
// received touch), others one read at a time.
// A delivery runs with the listener locked and the worker's own mutex free, so
// a listener may call back into the handler from inside a delivery.
class ReaderHandlerUDPWorker : public Runnable {
public:
    static constexpr int MAX_SOCKETS = 1023;
    static constexpr int MAX_DATAGRAMS_PER_TURN = 16;
    static constexpr int RECEIVE_BUFFER_SIZE = 65536;
    static constexpr int THREAD_PRIORITY = 6;
    static constexpr int THREAD_STACK_KB = 512;
    static constexpr int CONTROL_PORT_HIGH = 65535;
    static constexpr int CONTROL_PORT_LOW = 49152;
    static constexpr int POLL_INTERVAL_MS = 5;
    // How long a hung-up descriptor stays out of the wait set.
    static constexpr int PARK_MS = 100;

    // Creates the thread object; nothing runs yet. The control bind address
    // starts as 127.0.0.1 port 0.
    explicit ReaderHandlerUDPWorker(bool useControlSocket);
    // stop(), then releases every socket still registered.
    ~ReaderHandlerUDPWorker() override;

    void setControlBindAddress(const DSocketAddr& address) { controlBindAddress_ = address; }
    const DSocketAddr& getControlBindAddress() const { return controlBindAddress_; }

    // True at once when running; else opens the control socket (when used)
    // and starts the thread.
    bool start();
    // Asks the thread to stop, wakes it, waits for it; releases the control
    // socket.
    void stop();

    // Registers the socket with its listener (replacing an earlier entry of
    // the same socket). False for a null socket or listener, a socket without
    // descriptor, a full worker, or a descriptor the wait cannot watch. The
    // caller's reference passes to the entry.
    bool addSocket(DSocketUDP* socket, ReaderHandlerUDPListener* listener);
    // Unregisters the socket and, with wait, waits for a delivery to it that
    // is running on the worker thread. The socket's listener, or null when the
    // socket is not registered here. The entry's reference passes to the caller.
    ReaderHandlerUDPListener* removeSocket(DSocketUDP* socket, bool wait = true);
    // Returns once no delivery to the socket runs on the worker thread; at
    // once when called on that thread (from inside a delivery).
    void waitForDelivery(DSocketUDP* socket);
    bool hasSocket(DSocketUDP* socket) const;
    // Null outside the list.
    DSocketUDP* socketAt(int index) const;
    // The first socket registered with the listener, or null.
    DSocketUDP* findSocketByListener(ReaderHandlerUDPListener* listener) const;
    int getSocketCount() const;
    // Makes the thread look at its socket set again (only while it runs).
    void wakeUp();
    // "ReaderHandlerUDPWorker[threadID=..., numSockets=..., ctrlPort=...]".
    UniStr toString() const;

    void run() override;
    bool isStarted() const { return started_.load(std::memory_order_acquire); }

private:
    struct Entry {
        DSocketUDP* socket;
        ReaderHandlerUDPListener* listener;
        int fd;  // the descriptor watched for this entry
    };

    bool openControlSocket();
    void releaseControlSocket();
    int indexOfLocked(DSocketUDP* socket) const;
    // Stops watching the entry's descriptor unless another entry now owns it.
    void unwatchLocked(const Entry& entry);
    // Reads up to 16 datagrams of the socket watched at fd and hands them on;
    // answers how many it handed on.
    int deliver(int fd);
    // The two ways of a delivery's reading, with the listener locked: all
    // waiting datagrams (up to 16) in one receive, or one read a datagram.
    int deliverAtOnce(DSocketUDP* socket, ReaderHandlerUDPListener* listener,
                      ReaderDSocket* reader);
    int deliverOneByOne(DSocketUDP* socket, ReaderHandlerUDPListener* listener,
                        ReaderDSocket* reader);
    // A descriptor that reports hang-up or error with nothing to read (a
    // stream socket not connected yet, or closed by its peer) would wake the
    // wait at once for ever: it is taken out of the wait set for a while.
    void parkDescriptor(int fd);
    void unparkDueDescriptors();
    void drainControlSocket();
    void logWaitError(int result, int error);
    bool onWorkerThread() const;

    const bool useControlSocket_;
    UniLogger* logger_;
    UniThread* thread_;
    int epollFd_;

    // Two locks: mutex_ is the worker's mutex of the handler's lock order
    // (recursive, like every mutex of the reader); deliveryMutex_ exists only
    // for the condition variable that removeSocket waits on, which needs a
    // std::mutex. Order: mutex_, then deliveryMutex_; nothing is called with
    // deliveryMutex_ held.
    mutable UniMutex mutex_;
    std::mutex deliveryMutex_;
    std::condition_variable deliveryDone_;
    std::vector<Entry> entries_;
    // The watched descriptors and the entry each stands for.
    std::unordered_map<int, Entry> byDescriptor_;
    struct Parked {
        int fd;
        uint32_t untilMs;
    };
    std::vector<Parked> parked_;  // worker thread only
    // The socket being delivered on the worker thread, or null; set under
    // both locks (so a removal under mutex_ sees it), cleared and awaited
    // under deliveryMutex_.
    DSocketUDP* delivering_ = nullptr;

    DSocketAddr controlBindAddress_;
    DSocketUDP* controlSocket_ = nullptr;
    WriterDSocket* controlWriter_ = nullptr;
    DSocketAddr controlAddress_;
    int controlFd_ = -1;
    // For toString: -1 while there is no control socket.
    std::atomic<int> controlPort_{-1};
    std::atomic<bool> started_{false};
    // MAX_DATAGRAMS_PER_TURN buffers of RECEIVE_BUFFER_SIZE, one after the
    // other; the first is the buffer of the one-at-a-time reads.
    unsigned char* buffer_;
    ReaderDSocket::Datagram slots_[MAX_DATAGRAMS_PER_TURN];
};
