#include "net/socket/ReaderHandlerUDPWorker.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/time/MillisecondClock.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/ReaderHandlerUDPListener.h"
#include "net/socket/WriterDSocket.h"

namespace {

constexpr int kControlDatagramSize = 4;
constexpr int kMaxEventsPerWait = 64;

bool isWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

ReaderHandlerUDPWorker::ReaderHandlerUDPWorker(bool useControlSocket)
    : useControlSocket_(useControlSocket),
      logger_(UniLogger::getLogger("dedizezuvozav.ReaderHandlerUDP")),
      thread_(new UniThread(this, THREAD_PRIORITY, THREAD_STACK_KB)),
      epollFd_(epoll_create1(EPOLL_CLOEXEC)),
      buffer_(
          new unsigned char[static_cast<size_t>(RECEIVE_BUFFER_SIZE) * MAX_DATAGRAMS_PER_TURN]) {
    for (int i = 0; i < MAX_DATAGRAMS_PER_TURN; ++i) {
        slots_[i].buffer = buffer_ + static_cast<size_t>(i) * RECEIVE_BUFFER_SIZE;
        slots_[i].size = RECEIVE_BUFFER_SIZE;
        slots_[i].length = 0;
    }
    thread_->setName("ReaderHandlerUDPWorker");
    controlBindAddress_.setLoopback(false, 0);
}

ReaderHandlerUDPWorker::~ReaderHandlerUDPWorker() {
    stop();
    std::vector<Entry> remaining;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        remaining.swap(entries_);
        byDescriptor_.clear();
    }
    for (const Entry& entry : remaining) entry.socket->release();
    thread_->release();
    if (epollFd_ >= 0) ::close(epollFd_);
    delete[] buffer_;
}

bool ReaderHandlerUDPWorker::start() {
    if (started_.load(std::memory_order_acquire)) return true;
    if (epollFd_ < 0) {
        logger_->error("%s: Cannot create the wait set, errno=%d.", toString().c_str(), errno);
        return false;
    }
    if (useControlSocket_ && !openControlSocket()) return false;
    if (!thread_->start()) {
        releaseControlSocket();
        return false;
    }
    started_.store(true, std::memory_order_release);
    return true;
}

void ReaderHandlerUDPWorker::stop() {
    if (started_.load(std::memory_order_acquire)) {
        setStopRequested(true);
        wakeUp();
        thread_->stop(true);
        started_.store(false, std::memory_order_release);
    }
    releaseControlSocket();
}

bool ReaderHandlerUDPWorker::openControlSocket() {
    for (;;) {
        const UniStr bindText = controlBindAddress_.getHostString();
        auto* socket = new DSocketUDP();
        bool bound = false;
        for (int port = CONTROL_PORT_HIGH; port >= CONTROL_PORT_LOW && socket->getDescriptor() >= 0;
             --port) {
            DSocketAddr address = controlBindAddress_;
            address.setPort(port);
            if (socket->bind(address)) {
                bound = true;
                break;
            }
            // Only a port in use is worth the next try; an address that is
            // not ours fails on every port.
            if (errno != EADDRINUSE && errno != EACCES) break;
        }
        if (bound && socket->setBlocking(false)) {
            DSocketAddr local;
            socket->getLocalAddress(local);
            WriterDSocket* writer = socket->getWriter();
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = socket->getDescriptor();
            if (writer != nullptr &&
                epoll_ctl(epollFd_, EPOLL_CTL_ADD, event.data.fd, &event) == 0) {
                std::lock_guard<UniMutex> guard(mutex_);
                controlSocket_ = socket;
                controlWriter_ = writer;
                controlAddress_ = local;
                controlFd_ = event.data.fd;
                controlPort_.store(local.getPort(), std::memory_order_relaxed);
            } else {
                if (writer != nullptr) writer->release();
                bound = false;
            }
        }
        if (bound) {
            logger_->info("%s: Control socket bound to %s. Starting thread.", toString().c_str(),
                          bindText.c_str());
            return true;
        }
        socket->release();
        logger_->error("%s: Failed to bind control socket %s.", toString().c_str(),
                       bindText.c_str());
        if (controlBindAddress_.isLoopback()) return false;
        controlBindAddress_.setLoopback(false, 0);
        logger_->warn(
            "%s: The bind address %s is customized. Restoring to the default value %s "
            "and re-try ...",
            toString().c_str(), bindText.c_str(), controlBindAddress_.toString().c_str());
    }
}

void ReaderHandlerUDPWorker::releaseControlSocket() {
    DSocketUDP* socket;
    WriterDSocket* writer;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        socket = controlSocket_;
        writer = controlWriter_;
        if (controlFd_ >= 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, controlFd_, nullptr);
        controlSocket_ = nullptr;
        controlWriter_ = nullptr;
        controlFd_ = -1;
        controlPort_.store(-1, std::memory_order_relaxed);
    }
    if (writer != nullptr) writer->release();
    if (socket != nullptr) socket->release();
}

int ReaderHandlerUDPWorker::indexOfLocked(DSocketUDP* socket) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].socket == socket) return static_cast<int>(i);
    }
    return -1;
}

void ReaderHandlerUDPWorker::unwatchLocked(const Entry& entry) {
    auto found = byDescriptor_.find(entry.fd);
    if (found == byDescriptor_.end() || found->second.socket != entry.socket) return;
    byDescriptor_.erase(found);
    // After the socket closed its descriptor the kernel has already dropped it;
    // the call then fails harmlessly.
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, entry.fd, nullptr);
}

bool ReaderHandlerUDPWorker::onWorkerThread() const {
    return UniThread::isSameThread(thread_->getThreadId(), UniThread::getCurrentThreadId());
}

bool ReaderHandlerUDPWorker::addSocket(DSocketUDP* socket, ReaderHandlerUDPListener* listener) {
    if (socket == nullptr || listener == nullptr) return false;
    const int fd = socket->getDescriptor();
    // Every registered socket reads without blocking: the worker reads until
    // "would block", and a stale readiness report must never stall it.
    if (fd < 0 || !socket->setBlocking(false)) return false;

    std::unique_lock<UniMutex> lock(mutex_);
    const int existing = indexOfLocked(socket);
    if (existing < 0 && static_cast<int>(entries_.size()) >= MAX_SOCKETS) return false;
    if (existing >= 0) {
        // Re-registration moves the entry to the end, with the new listener.
        const Entry old = entries_[existing];
        entries_.erase(entries_.begin() + existing);
        if (old.fd != fd) unwatchLocked(old);
    }

    const auto watched = byDescriptor_.find(fd);
    const bool watching = watched != byDescriptor_.end() && watched->second.socket == socket;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (!watching && epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0 &&
        (errno != EEXIST || epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0)) {
        const int error = errno;
        // A re-registered socket stays ours (and removable) even unwatched.
        if (existing >= 0) entries_.push_back({socket, listener, fd});
        lock.unlock();
        logger_->error("%s: Cannot watch socket (FD: %d), errno=%d.", toString().c_str(), fd,
                       error);
        return false;
    }
    const Entry entry{socket, listener, fd};
    entries_.push_back(entry);
    byDescriptor_[fd] = entry;
    return true;
}

ReaderHandlerUDPListener* ReaderHandlerUDPWorker::removeSocket(DSocketUDP* socket, bool wait) {
    ReaderHandlerUDPListener* listener;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        const int index = indexOfLocked(socket);
        if (index < 0) return nullptr;
        const Entry entry = entries_[index];
        entries_.erase(entries_.begin() + index);
        unwatchLocked(entry);
        listener = entry.listener;
    }
    if (wait) waitForDelivery(socket);
    return listener;
}

void ReaderHandlerUDPWorker::waitForDelivery(DSocketUDP* socket) {
    // A listener calling from inside its own delivery must not wait for it.
    if (socket == nullptr || onWorkerThread()) return;
    std::unique_lock<std::mutex> lock(deliveryMutex_);
    deliveryDone_.wait(lock, [this, socket] { return delivering_ != socket; });
}

bool ReaderHandlerUDPWorker::hasSocket(DSocketUDP* socket) const {
    std::lock_guard<UniMutex> guard(mutex_);
    return indexOfLocked(socket) >= 0;
}

DSocketUDP* ReaderHandlerUDPWorker::socketAt(int index) const {
    std::lock_guard<UniMutex> guard(mutex_);
    if (index < 0 || index >= static_cast<int>(entries_.size())) return nullptr;
    return entries_[index].socket;
}

DSocketUDP* ReaderHandlerUDPWorker::findSocketByListener(ReaderHandlerUDPListener* listener) const {
    std::lock_guard<UniMutex> guard(mutex_);
    for (const Entry& entry : entries_) {
        if (entry.listener == listener) return entry.socket;
    }
    return nullptr;
}

int ReaderHandlerUDPWorker::getSocketCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(entries_.size());
}

void ReaderHandlerUDPWorker::wakeUp() {
    if (!started_.load(std::memory_order_acquire)) return;
    std::lock_guard<UniMutex> guard(mutex_);
    if (controlWriter_ == nullptr) return;  // the thread polls on its own
    static const unsigned char kControlDatagram[kControlDatagramSize] = {0, 0, 0, 0};
    // A full control queue already holds a wake-up: a failed send loses nothing.
    controlWriter_->writeTo(kControlDatagram, kControlDatagramSize, controlAddress_);
}

UniStr ReaderHandlerUDPWorker::toString() const {
    UniStrBuf text("ReaderHandlerUDPWorker[threadID=");
    text.append(static_cast<unsigned long>(thread_->getThreadId()));
    text.append(", numSockets=");
    text.append(getSocketCount());
    if (useControlSocket_) {
        text.append(", ctrlPort=");
        const int port = controlPort_.load(std::memory_order_relaxed);
        if (port >= 0) {
            text.append(port);
        } else {
            text.append('-');
        }
    }
    text.append(']');
    return UniStr(text);
}

void ReaderHandlerUDPWorker::run() {
    epoll_event events[kMaxEventsPerWait];
    const int idleTimeout = useControlSocket_ ? -1 : POLL_INTERVAL_MS;
    while (!isStopRequested()) {
        unparkDueDescriptors();
        int timeout = idleTimeout;
        if (!parked_.empty() && (timeout < 0 || timeout > PARK_MS)) timeout = PARK_MS;
        const int ready = epoll_wait(epollFd_, events, kMaxEventsPerWait, timeout);
        if (ready < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            logWaitError(ready, error);
            UniThread::sleepMs(1);  // never spin on a broken wait set
            continue;
        }
        bool controlReady = false;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == controlFd_) {
                controlReady = true;
            } else if (deliver(fd) == 0 && (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                parkDescriptor(fd);
            }
        }
        if (controlReady) drainControlSocket();
    }
}

void ReaderHandlerUDPWorker::logWaitError(int result, int error) {
    switch (error) {
        case EBADF:
            logger_->error("select/epoll failed, err=%d, errno=EBADF", result);
            break;
        case ENOMEM:
            logger_->error("select/epoll failed, err=%d, errno=ENOMEM", result);
            break;
        case EINVAL:
            logger_->error("select/epoll failed, err=%d, errno=EINVAL", result);
            break;
        case EAGAIN:
            logger_->error("select/epoll failed, err=%d, errno=EAGAIN", result);
            break;
        default:
            logger_->error("select/epoll failed, err=%d, errno=%d", result, error);
            break;
    }
}

int ReaderHandlerUDPWorker::deliver(int fd) {
    DSocketUDP* socket;
    ReaderHandlerUDPListener* listener;
    int delivered = 0;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        const auto found = byDescriptor_.find(fd);
        // A socket removed after the wait reported it: nothing to do.
        if (found == byDescriptor_.end()) return 0;
        socket = found->second.socket;
        listener = found->second.listener;
        socket->addRef();
        std::lock_guard<std::mutex> delivery(deliveryMutex_);
        delivering_ = socket;
    }

    if (ReaderDSocket* reader = socket->getReader()) {
        listener->lock();
        if (reader->readsDatagramsAtOnce()) {
            delivered = deliverAtOnce(socket, listener, reader);
        } else {
            delivered = deliverOneByOne(socket, listener, reader);
        }
        listener->unlock();
        reader->release();
    }

    {
        std::lock_guard<std::mutex> delivery(deliveryMutex_);
        delivering_ = nullptr;
    }
    deliveryDone_.notify_all();
    socket->release();
    return delivered;
}

int ReaderHandlerUDPWorker::deliverAtOnce(DSocketUDP* socket, ReaderHandlerUDPListener* listener,
                                          ReaderDSocket* reader) {
    errno = 0;
    const int received = reader->readDatagrams(slots_, MAX_DATAGRAMS_PER_TURN);
    if (received < 0) {
        const int error = errno;
        if (!isWouldBlock(error)) listener->onReadError(socket, reader->getLastError(), error);
        return 0;
    }
    int delivered = 0;
    for (int i = 0; i < received; ++i) {
        // An empty datagram is a read error, as a single read reports it; the
        // datagrams after it were received with it and follow it in order.
        if (slots_[i].length == 0) {
            listener->onReadError(socket, END_OF_FILE, 0);
            continue;
        }
        listener->onDatagram(socket, slots_[i].buffer, slots_[i].length, slots_[i].from);
        ++delivered;
    }
    return delivered;
}

int ReaderHandlerUDPWorker::deliverOneByOne(DSocketUDP* socket, ReaderHandlerUDPListener* listener,
                                            ReaderDSocket* reader) {
    int delivered = 0;
    for (int i = 0; i < MAX_DATAGRAMS_PER_TURN; ++i) {
        DSocketAddr sender;
        errno = 0;
        const int length = reader->readFrom(buffer_, RECEIVE_BUFFER_SIZE, &sender, nullptr);
        if (length < 0) {
            const int error = errno;
            if (!isWouldBlock(error)) listener->onReadError(socket, reader->getLastError(), error);
            break;
        }
        // A stream-framed reader (tunnelled socket) answers 0 with an error
        // code when no whole frame is there: that is no datagram.
        if (length == 0 && reader->getLastError() != NO_ERROR) break;
        listener->onDatagram(socket, buffer_, length, sender);
        ++delivered;
    }
    return delivered;
}

void ReaderHandlerUDPWorker::parkDescriptor(int fd) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (byDescriptor_.find(fd) == byDescriptor_.end()) return;
    if (epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr) != 0) return;
    parked_.push_back({fd, MillisecondClock::monotonicNowMs() + PARK_MS});
}

void ReaderHandlerUDPWorker::unparkDueDescriptors() {
    if (parked_.empty()) return;
    const uint32_t now = MillisecondClock::monotonicNowMs();
    std::lock_guard<UniMutex> guard(mutex_);
    for (size_t i = 0; i < parked_.size();) {
        if (static_cast<int32_t>(now - parked_[i].untilMs) < 0) {
            ++i;
            continue;
        }
        // Watched again only while a socket is still registered under it; one
        // added meanwhile is already in the wait set (EEXIST is harmless).
        if (byDescriptor_.find(parked_[i].fd) != byDescriptor_.end()) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = parked_[i].fd;
            epoll_ctl(epollFd_, EPOLL_CTL_ADD, parked_[i].fd, &event);
        }
        parked_.erase(parked_.begin() + static_cast<long>(i));
    }
}

void ReaderHandlerUDPWorker::drainControlSocket() {
    DSocketUDP* socket;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        socket = controlSocket_;
        if (socket == nullptr) return;
        socket->addRef();
    }
    if (ReaderDSocket* reader = socket->getReader()) {
        unsigned char datagram[kControlDatagramSize];
        // Every queued wake-up at once: one turn of the loop serves them all.
        for (;;) {
            errno = 0;
            if (reader->readFrom(datagram, sizeof(datagram), nullptr, nullptr) >= 0) continue;
            if (!isWouldBlock(errno)) {
                logger_->warn("Failed reading from control socket DSocketError=%d",
                              reader->getLastError());
            }
            break;
        }
        reader->release();
    }
    socket->release();
}
