#include "net/socket/ReaderHandlerUDP.h"

#include <mutex>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/ReaderHandlerUDPWorker.h"

namespace {

// The descriptor-set size of the original wait, still the worker's capacity
// (1023 sockets plus the control socket).
constexpr int kSocketSetSize = 1024;

}  // namespace

ReaderHandlerUDP::ReaderHandlerUDP(int count, const DSocketAddr& controlBindAddress)
    : logger_(UniLogger::getLogger("dedizezuvozav.ReaderHandlerUDP")) {
    for (int number = 0; number < count; ++number) {
        auto* worker = new ReaderHandlerUDPWorker(useControlSocket_);
        worker->setControlBindAddress(controlBindAddress);
        if (worker->start() && workers_.add(worker)) continue;
        logger_->error(
            "Failed initialization of ReaderHandlerUDPWorker number %d, failed start worker thread",
            number);
        delete worker;
    }
}

ReaderHandlerUDP::~ReaderHandlerUDP() {
    TUniVector<ReaderHandlerUDPWorker*> workers;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        workers = workers_;
        workers_.clear();
    }
    // Outside the mutex: a delivery that calls back into the handler can
    // finish while its worker stops.
    for (ReaderHandlerUDPWorker* worker : workers) delete worker;
}

bool ReaderHandlerUDP::addSocket(DSocketUDP* socket, ReaderHandlerUDPListener* listener) {
    if (socket == nullptr || listener == nullptr) return false;
    std::unique_lock<UniMutex> lock(mutex_);

    ReaderHandlerUDPWorker* worker = findWorker(socket);
    if (worker != nullptr) {
        // Already registered: the entry takes the new listener, no reference.
        const bool added = worker->addSocket(socket, listener);
        lock.unlock();
        // The previous listener may go once this returns.
        waitForDeliveries(socket);
        return added;
    }

    worker = leastLoadedWorker();
    if (worker == nullptr) {
        // Every worker failed to start (or none was asked for): try one more.
        if (!addWorker()) {
            logger_->error("No ReaderHandlerUDPWorker available. This socket can not be handled.");
            return false;
        }
        worker = leastLoadedWorker();
    }
    if (worker->getSocketCount() >= ReaderHandlerUDPWorker::MAX_SOCKETS) {
        UniStrBuf text("FD_SETSIZE (");
        text.append(kSocketSetSize);
        text.append(") exceeded.");
        if (addWorker()) {
            text.append("Added a thread to the pool to increase number of sockets handled.");
            logger_->infoText(text);
            balance();
        } else {
            text.append("Failed to add a thread to the pool. This socket can not be handled.");
            logger_->errorText(text);
            return false;
        }
    }

    socket->addRef();
    if (!worker->addSocket(socket, listener)) {
        // The worker logged why; the socket is refused, never silently unread.
        socket->release();
        return false;
    }
    // No wake-up: the worker's epoll set takes the socket at once, even while
    // the worker waits in it, so set changes cost no turn of its loop.
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        const UniStr text = UniStr("Added socket bound to ") +
                            socket->getBoundAddress().toString() + " " + worker->toString();
        logger_->debugText(text);
    }
    return true;
}

void ReaderHandlerUDP::unregister(ReaderHandlerUDPWorker* worker, DSocketUDP* socket) {
    worker->removeSocket(socket, false);
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        const UniStr text = UniStr("Removed socket bound to ") +
                            socket->getBoundAddress().toString() + " " + worker->toString();
        logger_->debugText(text);
    }
}

void ReaderHandlerUDP::waitForDeliveries(DSocketUDP* socket) {
    // Every worker: one that held the socket before a move may still be
    // delivering to it.
    for (ReaderHandlerUDPWorker* worker : snapshotWorkers()) worker->waitForDelivery(socket);
}

TUniVector<ReaderHandlerUDPWorker*> ReaderHandlerUDP::snapshotWorkers() {
    std::lock_guard<UniMutex> guard(mutex_);
    return workers_;
}

bool ReaderHandlerUDP::removeSocket(DSocketUDP* socket) {
    if (socket == nullptr) return false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        ReaderHandlerUDPWorker* worker = findWorker(socket);
        if (worker == nullptr) return false;
        unregister(worker, socket);
        balance();
    }
    // Waiting happens without the handler's mutex, so a listener that calls
    // the handler from inside that delivery cannot block it.
    waitForDeliveries(socket);
    socket->release();
    return true;
}

int ReaderHandlerUDP::removeListener(ReaderHandlerUDPListener* listener) {
    std::vector<DSocketUDP*> removed;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (ReaderHandlerUDPWorker* worker : workers_) {
            while (DSocketUDP* socket = worker->findSocketByListener(listener)) {
                unregister(worker, socket);
                removed.push_back(socket);
            }
        }
        if (!removed.empty()) balance();
    }
    for (DSocketUDP* socket : removed) {
        waitForDeliveries(socket);
        socket->release();
    }
    return static_cast<int>(removed.size());
}

ReaderHandlerUDPWorker* ReaderHandlerUDP::findWorker(DSocketUDP* socket) {
    std::lock_guard<UniMutex> guard(mutex_);
    for (ReaderHandlerUDPWorker* worker : workers_) {
        if (worker->hasSocket(socket)) return worker;
    }
    return nullptr;
}

ReaderHandlerUDPWorker* ReaderHandlerUDP::leastLoadedWorker() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = workers_.size();
    if (count == 0) return nullptr;
    if (count == 1) return workers_.get(0);
    // New sockets go past the first worker once there are others.
    ReaderHandlerUDPWorker* least = workers_.get(1);
    int leastCount = least->getSocketCount();
    for (int i = 2; i < count; ++i) {
        const int sockets = workers_.get(i)->getSocketCount();
        if (sockets < leastCount) {
            least = workers_.get(i);
            leastCount = sockets;
        }
    }
    return least;
}

ReaderHandlerUDPWorker* ReaderHandlerUDP::mostLoadedWorker() {
    std::lock_guard<UniMutex> guard(mutex_);
    ReaderHandlerUDPWorker* most = nullptr;
    int mostCount = -1;
    for (ReaderHandlerUDPWorker* worker : workers_) {
        const int sockets = worker->getSocketCount();
        if (sockets > mostCount) {
            most = worker;
            mostCount = sockets;
        }
    }
    return most;
}

bool ReaderHandlerUDP::addWorker() {
    std::lock_guard<UniMutex> guard(mutex_);
    auto* worker = new ReaderHandlerUDPWorker(useControlSocket_);
    if (!worker->start() || !workers_.add(worker)) {
        logger_->error("Failed to add worker.");
        delete worker;
        return false;
    }
    logger_->info("Added a new ReaderHandlerUDPWorkder. Total workers %d.", workers_.size());
    return true;
}

void ReaderHandlerUDP::balance() {
    std::lock_guard<UniMutex> guard(mutex_);
    for (;;) {
        ReaderHandlerUDPWorker* least = leastLoadedWorker();
        ReaderHandlerUDPWorker* most = mostLoadedWorker();
        if (least == nullptr || most == nullptr || least == most) break;
        if (most->getSocketCount() - least->getSocketCount() < 2) break;
        if (moveSockets(most, least, 1) == 0) break;  // a move that fails must not loop
    }
    int max = 0;
    int min = 0;
    for (int i = 0; i < workers_.size(); ++i) {
        const int sockets = workers_.get(i)->getSocketCount();
        if (i == 0 || sockets > max) max = sockets;
        if (i == 0 || sockets < min) min = sockets;
    }
    logger_->info("Balanced %d workers. Sockets per worker: max=%d, min=%d.", workers_.size(), max,
                  min);
}

int ReaderHandlerUDP::moveSockets(ReaderHandlerUDPWorker* from, ReaderHandlerUDPWorker* to, int n) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (from == nullptr || to == nullptr || from == to) return 0;
    const int available = from->getSocketCount();
    if (n > available) n = available;
    int moved = 0;
    for (int i = 0; i < n; ++i) {
        DSocketUDP* socket = from->socketAt(from->getSocketCount() - 1);
        // No waiting: a delivery still running on the old worker and the
        // first one on the new worker both hold the listener's lock.
        ReaderHandlerUDPListener* listener = from->removeSocket(socket, false);
        if (socket == nullptr || listener == nullptr) break;
        if (!to->addSocket(socket, listener)) {
            // Keep it where it was; only when even that fails is it dropped,
            // loudly, with its reference.
            if (!from->addSocket(socket, listener)) {
                logger_->error("Lost socket bound to %s while moving it between workers.",
                               socket->getBoundAddress().toString().c_str());
                socket->release();
            }
            break;
        }
        ++moved;
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            const UniStr text = UniStr("Moved socket ") + socket->getBoundAddress().toString() +
                                " from " + from->toString() + " to " + to->toString();
            logger_->debugText(text);
        }
    }
    from->wakeUp();
    to->wakeUp();
    return moved;
}

int ReaderHandlerUDP::getWorkerCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    return workers_.size();
}

ReaderHandlerUDPWorker* ReaderHandlerUDP::getWorker(int index) {
    std::lock_guard<UniMutex> guard(mutex_);
    return workers_.get(index);
}

int ReaderHandlerUDP::getSocketCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    int total = 0;
    for (ReaderHandlerUDPWorker* worker : workers_) total += worker->getSocketCount();
    return total;
}
