#include "net/dnsclient/DNSClient.h"

#include <netinet/in.h>

#include <memory>
#include <mutex>

#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "net/dns/DNSMessage.h"
#include "net/dnsclient/detail/DNSRecordCache.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/NetUtils.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocketUDP.h"

namespace {

constexpr const char* kDnsClientLoggerName = "dedizezuvozav.DNSClient";
constexpr const char* kThreadName = "DNSClient UDP Reader";
constexpr int kThreadStackKB = 512;
// A datagram's largest size.
constexpr int kMaxDatagram = 65535;
// Bounds one cycle's reading, so that a flood cannot keep the reader from its
// other duties and from stopping.
constexpr int kMaxDatagramsPerCycle = 1024;
// A send that would block is tried again this often, after this pause.
constexpr int kWriteRetries = 5;
constexpr int kWriteRetryPauseMs = 2;

void releaseAll(TUniVector<DNSResourceRecord*, true, DNSResourceRecord*&>& list) {
    list.lock();
    for (DNSResourceRecord* record : list) {
        if (record != nullptr) record->release();
    }
    list.clear();
    list.unlock();
}

template <typename List>
void releaseMessages(List& list) {
    list.lock();
    for (auto* message : list) {
        if (message != nullptr) message->release();
    }
    list.clear();
    list.unlock();
}

}  // namespace

DNSClient::DNSClient(const DSocketAddr& server, const DSocketAddr& localAddress,
                     int maxCacheElements, int maxHostsEntries)
    : DNSClient(server, localAddress, maxCacheElements, maxHostsEntries, DNSClientSettings()) {}

DNSClient::DNSClient(const DSocketAddr& server, const DSocketAddr& localAddress,
                     int maxCacheElements, int maxHostsEntries, const DNSClientSettings& settings)
    : server_(server),
      localAddress_(localAddress),
      logger_(UniLogger::getLogger(kDnsClientLoggerName)),
      cache_(std::make_unique<DNSRecordCache>()),
      clock_(MillisecondClock::orMonotonic(settings.clock)),
      maxCacheElements_(maxCacheElements),
      maxHostsEntries_(maxHostsEntries) {
    logger_->debug("Creating DNSClient.");
    if (!server_.isNull()) {
        if (server_.getPort() == 0) server_.setPort(DNS_PORT);
        logger_->info("Default DNS Server is %s (configured).", server_.toString().c_str());
    } else {
        detectServer();
    }
    if (localAddress_.isNull()) {
        DSocketAddr best;
        NetUtils::getRouteLocalAddress(best, DSocketAddr());
        logger_->info("Best local IP is %s.", best.toString().c_str());
    }

    openSocket();

    hostsFile_ = new UniFile(settings.hostsFilePath);
    Hosts();

    thread_ = new UniThread(this, UniThreadAbstract::kDefaultPriority, kThreadStackKB);
    thread_->setName(kThreadName);
    thread_->start();
}

DNSClient::~DNSClient() {
    logger_->debug("Destroying DNSClient.");
    if (thread_ != nullptr) {
        thread_->stop(true);
        uniReleaseAndClear(thread_);
    }
    uniReleaseAndClear(reader_);
    uniReleaseAndClear(writer_);
    uniReleaseAndClear(socket_);
    releaseMessages(pendingRequests_);
    releaseMessages(responses_);
    {
        std::lock_guard<UniMutex> guard(cacheMutex_);
        cache_->clear();
    }
    releaseAll(hosts_);
    delete hostsFile_;
}

void DNSClient::detectServer() {
    logger_->debug("Autodetecting DNS Server...");
    TUniVector<DSocketAddr*> servers = NetUtils::getDNSServers();
    if (servers.isEmpty()) logger_->debug("  DNS server list is empty.");
    bool chosen = false;
    for (int i = 0; i < servers.size(); ++i) {
        DSocketAddr* candidate = servers.get(i);
        if (!chosen && candidate != nullptr) {
            const bool usable = !candidate->isNull();
            logger_->debug("  Server #%d is %s (%s).", i, candidate->toString().c_str(),
                           usable ? "ok" : "invalid");
            if (usable) {
                server_ = *candidate;
                if (server_.getPort() == 0) server_.setPort(DNS_PORT);
                chosen = true;
            }
        }
        delete candidate;
    }
    if (chosen) {
        logger_->info("Default DNS Server is %s (autodetected).", server_.toString().c_str());
    } else {
        logger_->warn("Cannot autodetect the default DNS Server.");
    }
}

void DNSClient::openSocket() {
    socket_ = new DSocketUDP();
    // Without a given address the socket binds to any address and a port the
    // system picks at random, so that the port is fixed (and logged) before
    // the first query rather than at the first send.
    DSocketAddr bindAddress = localAddress_;
    if (bindAddress.isNull()) bindAddress.setIPv4(INADDR_ANY, 0);
    if (!socket_->bind(bindAddress)) {
        logger_->error("Could not bind UDP signaling socket to %s", bindAddress.toString().c_str());
        uniReleaseAndClear(socket_);
        return;
    }
    DSocketAddr bound;
    socket_->getLocalAddress(bound);
    logger_->info("UDP signaling socket bound to %s", bound.toString().c_str());
    socket_->setBlocking(false);
    // A UDP socket's writer is always its UDP writer.
    writer_ = static_cast<WriterDSocketUDP*>(socket_->getWriter());
    if (writer_ != nullptr) writer_->setRetryPolicy(kWriteRetries, kWriteRetryPauseMs);
    reader_ = socket_->getReader();
}

bool DNSClient::getSocketAddress(DSocketAddr& address) const {
    address.clear();
    return socket_ != nullptr && socket_->getLocalAddress(address);
}

uint32_t DNSClient::now() const {
    return clock_->nowMs();
}

const char* DNSClient::resultName(int result) {
    return dnsResultName(result);
}

void DNSClient::releaseRecords(Records& records) {
    releaseAll(records);
}

// ---- the reader thread ------------------------------------------------------

void DNSClient::run() {
    hostsModificationTime_ = hostsFile_->getModificationTime();
    if (isStopRequested()) return;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxDatagram]);
    do {
        UniThread::sleepMs(READER_CYCLE_MS);
        ++cycle_;
        if (reader_ != nullptr) readDatagrams(buffer.get(), kMaxDatagram);
        if (cycle_ % RESEND_CHECK_CYCLES == 0) resendDueRequests();
        if (cycle_ % HOSTS_CHECK_CYCLES == 0) checkHostsFile();
        if (cycle_ % CACHE_PURGE_CYCLES == 0) limitCache(maxCacheElements_, true);
    } while (!isStopRequested());
}

void DNSClient::readDatagrams(uint8_t* buffer, int size) {
    for (int i = 0; i < kMaxDatagramsPerCycle; ++i) {
        DSocketAddr from;
        const int length = reader_->readFrom(buffer, size, &from, nullptr);
        if (length == END_OF_FILE) continue;  // an empty datagram
        if (length < 0) return;               // nothing more to read now
        if (length < DNSMessage::kHeaderSize) {
            logger_->debug("Ignoring truncated message from server %s len=%d",
                           from.toString().c_str(), length);
            continue;
        }
        if (pendingRequests_.isEmpty()) {
            logger_->debug("Ignoring unexpected data from %s len=%d", from.toString().c_str(),
                           length);
            continue;
        }
        handleDatagram(buffer, length, from);
    }
}

void DNSClient::resendDueRequests() {
    const int count = pendingRequests_.size();
    if (count > 0) {
        logger_->debug("There %s %d pending request%s to resend.", count == 1 ? "is " : "are",
                       count, count > 1 ? "s" : "");
    }
    Requests due;
    const uint32_t tick = now();
    pendingRequests_.lock();
    for (DNSRequest* request : pendingRequests_) {
        if (request == nullptr) continue;
        if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
            logger_->info("Pending request: %p, %s", static_cast<void*>(request),
                          request->toString(true).c_str());
        }
        if (request->isResendDue(tick)) {
            request->addRef();
            if (!due.add(request)) request->release();
        }
    }
    pendingRequests_.unlock();
    for (DNSRequest* request : due) {
        logger_->debug("Resending request %p", static_cast<void*>(request));
        transmit(request, request->getDestination());
        request->release();
    }
}

void DNSClient::checkHostsFile() {
    const long modified = hostsFile_->getModificationTime();
    if (modified == hostsModificationTime_) return;
    Hosts();
    hostsModificationTime_ = modified;
}
