#include "sip/transport/SIPRFC2616Connection.h"

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/ReaderDSocket.h"
#include "sip/transport/SIPStreamListener.h"

namespace {

std::atomic<int> maxMessageBytes{SIPRFC2616Connection::kDefaultMaxMessageBytes};
// Connection ids: the first connection of the process gets 1.
std::atomic<int> nextConnectionId{0};

bool isIPAddress(const DSocketAddr& address) {
    return address.getFamily() == AF_INET || address.getFamily() == AF_INET6;
}

}  // namespace

void SIPRFC2616Connection::setMaxMessageBytes(int bytes) {
    if (bytes > 0) maxMessageBytes.store(bytes);
}

int SIPRFC2616Connection::getMaxMessageBytes() {
    return maxMessageBytes.load();
}

SIPRFC2616Connection::SIPRFC2616Connection(SIPStreamListener* listener, DSocketTCPClient* socket)
    : RFC2616Listener(),
      RFC2616Connection(static_cast<RFC2616Listener*>(this), socket, DSocketAddr()),
      streamListener_(listener),
      id_(nextConnectionId.fetch_add(1) + 1) {
    // Both the header block and the announced body are bounded, so that a
    // peer cannot make the buffer grow without end; the framer's lengths are
    // 64-bit, so no announced value overflows the offsets.
    const int limit = getMaxMessageBytes();
    setLimits(limit, limit);
    if (socket != nullptr) reader_ = UniRef<ReaderDSocket>::adopt(socket->getReader());
    getLogger()->info("Creating a new SIPRFC2616Connection to %s",
                      getRemoteAddress().toString().c_str());
}

SIPRFC2616Connection::~SIPRFC2616Connection() = default;

bool SIPRFC2616Connection::readAvailable() {
    if (isDisconnected() || !reader_) return false;
    // One buffer for the monitor thread that drives every connection.
    thread_local std::vector<char> buffer(kReadBufferBytes);
    const DSocketAddr remote = getRemoteAddress();
    for (;;) {
        DSocketAddr from;
        DSocketAddr to;
        const int result = reader_->readFrom(buffer.data(), kMaxReadBytes, &from, &to);
        if (result <= 0) {
            if (reader_->getLastError() != SOCKET_TIMEOUT) {
                // End of the stream or a failed read: the peer is gone.
                disconnect();
                return false;
            }
            return !isDisconnected();
        }
        touchActivity();
        if (!receiveBytes(buffer.data(), result, isIPAddress(from) ? from : remote)) return false;
    }
}

bool SIPRFC2616Connection::receiveBytes(const char* data, int length, const DSocketAddr& from) {
    if (isDisconnected()) return false;
    if (deliverMessages(data, length, from, DSocketAddr())) return true;
    // The base logged the framing error with what was buffered. Cutting on
    // would mean guessing where the next message starts, so the stream ends
    // here instead of silently losing or mixing messages. A head whose
    // Content-Length could not be read still goes up alone first: a request
    // learns why (400) before its stream closes.
    const std::string_view head = getRefusedHead();
    if (!head.empty() && streamListener_ != nullptr) {
        const std::string copy(head);
        streamListener_->onIncomingData(this, copy.c_str(), static_cast<int>(copy.size()), from);
    }
    getLogger()->error("Closing SIP stream connection %d from %s after a framing error", id_,
                       getRemoteAddress().toString().c_str());
    disconnect();
    return false;
}

void SIPRFC2616Connection::onMessage(RFC2616Connection*, const char* data, int length,
                                     const DSocketAddr& from, const DSocketAddr&) {
    if (streamListener_ != nullptr) streamListener_->onIncomingData(this, data, length, from);
}

bool SIPRFC2616Connection::disconnect() {
    bool result = true;
    {
        std::lock_guard<UniMutex> guard(lock_);
        if (disconnected_) return true;
        disconnected_ = true;
        result = RFC2616Connection::disconnect();
    }
    if (streamListener_ != nullptr) streamListener_->onStreamDisconnected(this);
    return result;
}

bool SIPRFC2616Connection::isAliasOwned() {
    std::lock_guard<UniMutex> guard(lock_);
    return aliasOwnersAllowed_ && aliasOwner_ != nullptr;
}

void SIPRFC2616Connection::setAliasOwner(const void* owner, bool set) {
    std::lock_guard<UniMutex> guard(lock_);
    if (!aliasOwnersAllowed_) return;
    if (aliasOwner_ != nullptr && owner != aliasOwner_) {
        // Two endpoints authenticated on one connection: it belongs to
        // neither, for good.
        aliasOwner_ = nullptr;
        aliasOwnersAllowed_ = false;
        return;
    }
    aliasOwner_ = set ? owner : nullptr;
}

void SIPRFC2616Connection::setSipDomains(const UniStrList& domains) {
    std::lock_guard<UniMutex> guard(lock_);
    sipDomains_ = std::make_unique<UniStrList>(domains);
}

bool SIPRFC2616Connection::hasSipDomains() {
    std::lock_guard<UniMutex> guard(lock_);
    return sipDomains_ != nullptr;
}

bool SIPRFC2616Connection::hasSipDomain(const UniStrAbstract& domain) {
    std::lock_guard<UniMutex> guard(lock_);
    return sipDomains_ != nullptr && sipDomains_->containsNoCase(domain);
}

int SIPRFC2616Connection::getSipDomainCount() {
    std::lock_guard<UniMutex> guard(lock_);
    return sipDomains_ != nullptr ? sipDomains_->size() : 0;
}
