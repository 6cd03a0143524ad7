// The DNS client's queries on the wire: sending and resending a request,
// matching a received response to it, and the caller's wait for that response.

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/object/UniRef.h"
#include "base/thread/UniThread.h"
#include "net/dnsclient/DNSClient.h"
#include "net/socket/WriterDSocketUDP.h"

namespace {

// A query holds one question: 12 header bytes, a name of at most 255 bytes,
// type and class. RFC 1035 4.2.1 keeps UDP messages within 512 bytes.
constexpr int kQueryBufferSize = 512;
// The QR bit in the third header byte.
constexpr uint8_t kResponseFlag = 0x80;
// Random draws before an id that is in use is accepted anyway; with at most a
// few hundred queries in flight a repeat is already rare.
constexpr int kIdDraws = 16;

// Same type, class and name, the name compared exactly: a resolver that
// changes the letters' case is not answering our question.
bool sameQuestion(const DNSQuestion* a, const DNSQuestion* b) {
    return a != nullptr && b != nullptr && a->getType() == b->getType() &&
           a->getClass() == b->getClass() && a->getName() == b->getName();
}

bool answers(const DNSResponse* response, const DNSRequest* request) {
    return response->getId() == request->getId() &&
           sameQuestion(response->getQuestion(0), request->getQuestion(0));
}

}  // namespace

bool DNSClient::completeTarget(DSocketAddr& target) const {
    if (target.isNull()) target = server_;
    if (!target.isNull() && target.getPort() == 0) {
        target.setPort(server_.getPort() != 0 ? server_.getPort() : DNS_PORT);
    }
    return !target.isNull();
}

int DNSClient::pickRequestId() {
    int id = 0;
    for (int draw = 0; draw < kIdDraws; ++draw) {
        id = UniRand::getInstance()->getInt() & 0xFFFF;
        bool used = false;
        for (DNSRequest* request : pendingRequests_) {
            if (request != nullptr && request->getId() == id) used = true;
        }
        responses_.lock();
        for (DNSResponse* response : responses_) {
            if (response != nullptr && response->getId() == id) used = true;
        }
        responses_.unlock();
        if (!used) break;
    }
    return id;
}

int DNSClient::sendRequest(const char* name, int type, int cls, const DSocketAddr& server,
                           DNSRequest** sent) {
    *sent = nullptr;
    DSocketAddr target = server;
    if (!completeTarget(target)) {
        logger_->warn("No DNS address available");
        return DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
    }
    if (reader_ == nullptr) {
        logger_->warn("No UPD socket bound");
        return DNS_RESULT_ERROR_SOCKET_BINDING;
    }
    auto* request = new DNSRequest(UniStr(name), type, cls);
    // The id is drawn, the first send recorded and the request registered in
    // one step under the pending list's lock, so that the reader thread never
    // sees a request before its target is set and no two pending requests
    // share an id.
    pendingRequests_.lock();
    request->setHeader(pickRequestId(), DNSMessage::OPCODE_QUERY, true);
    const int result = transmit(request, target);
    if (result == DNS_RESULT_NO_ERROR) {
        request->addRef();
        if (!pendingRequests_.insertAt(request, 0)) request->release();
    }
    pendingRequests_.unlock();
    *sent = request;
    return result;
}

int DNSClient::transmit(DNSRequest* request, const DSocketAddr& target) {
    DSocketAddr destination = target;
    completeTarget(destination);
    uint8_t buffer[kQueryBufferSize];
    const int length = request->encode(buffer, kQueryBufferSize);
    if (length < 0) return DNS_RESULT_ERROR_QUESTION_SERIALIZE;
    if (writer_ == nullptr) return DNS_RESULT_ERROR_SOCKET_BINDING;
    request->markSent(destination, now(), RESEND_INTERVAL_MS, true);
    if (writer_->writeTo(buffer, length, destination) != length) {
        return DNS_RESULT_ERROR_SOCKET_WRITING;
    }
    return DNS_RESULT_NO_ERROR;
}

void DNSClient::handleDatagram(const uint8_t* data, int length, const DSocketAddr& from) {
    if ((data[2] & kResponseFlag) == 0) {
        logger_->debug("Received a non-response from %s.", from.toString().c_str());
        return;
    }
    const UniRef<DNSResponse> response = UniRef<DNSResponse>::adopt(new DNSResponse());
    const int used = response->decode(data, length);
    if (used < 0) {
        logger_->debug("Failed to parse response from  %s len=%d.", from.toString().c_str(),
                       length);
        return;
    }
    if (used > length) {
        logger_->debug("Discarding truncated response from  %s len=%d.", from.toString().c_str(),
                       length);
        return;
    }
    response->setReceivedAt(now());

    // Only the server that the query went to may answer it: a datagram from
    // any other address or port is someone guessing ids.
    DNSRequest* matched = nullptr;
    pendingRequests_.lock();
    for (int i = 0; i < pendingRequests_.size(); ++i) {
        DNSRequest* request = pendingRequests_.get(i);
        if (request != nullptr && answers(response.get(), request) &&
            request->getDestination().equals(from)) {
            matched = request;
            pendingRequests_.removeAt(i);
            // Moved to the responses under the pending lock, so that a caller
            // giving up at this moment finds either its request or its response.
            response->addRef();
            if (!responses_.insertAt(response.get(), 0)) response->release();
            break;
        }
    }
    pendingRequests_.unlock();

    if (matched == nullptr) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("Received unmatched response from %s. Response: %s",
                           from.toString().c_str(), response->toString(true).c_str());
        }
        return;
    }
    matched->release();
    if (response->isRecursionDesired() && !response->isRecursionAvailable()) {
        logger_->debug("Desired recursion not performed by %s.", from.toString().c_str());
    }
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("Received answer from %s: %s", from.toString().c_str(),
                       response->toString(true).c_str());
    }
    DNSClientListener* listener = listener_.load();
    if (listener != nullptr) listener->onDNSResponse(DNS_RESULT_NO_ERROR, response.get());
}

DNSResponse* DNSClient::takeResponse(DNSRequest* request) {
    DNSResponse* taken = nullptr;
    responses_.lock();
    for (int i = 0; i < responses_.size(); ++i) {
        DNSResponse* response = responses_.get(i);
        if (response != nullptr && answers(response, request)) {
            taken = response;
            break;
        }
    }
    // The list's reference passes to the caller.
    if (taken != nullptr) responses_.removeAll(taken);
    responses_.unlock();
    return taken;
}

void DNSClient::forgetRequest(DNSRequest* request) {
    pendingRequests_.lock();
    if (pendingRequests_.removeAll(request) > 0) {
        request->release();
    } else {
        // Matched but not taken: its response waits and still holds the id,
        // so no other request can own a response with this id and question.
        DNSResponse* orphan = takeResponse(request);
        if (orphan != nullptr) orphan->release();
    }
    pendingRequests_.unlock();
}

int DNSClient::SyncRequest(const char* name, int type, int cls, const DSocketAddr& server,
                           unsigned startMs, unsigned timeoutMs, DNSResponse** response) {
    if (response != nullptr) *response = nullptr;
    DNSRequest* request = nullptr;
    int result = sendRequest(name, type, cls, server, &request);
    const bool registered = result == DNS_RESULT_NO_ERROR;
    DNSResponse* taken = nullptr;
    while (result == DNS_RESULT_NO_ERROR) {
        if (hasTimedOut(startMs, timeoutMs)) {
            // Not stored as a negative answer: running out of time says
            // nothing about the name.
            logger_->warn("SyncRequest - Time out");
            result = DNS_RESULT_ERROR_TIMEOUT_EXPIRED;
            break;
        }
        taken = takeResponse(request);
        if (taken != nullptr) {
            if (taken->getResponseCode() != DNSResponse::RCODE_NO_ERROR) {
                result = DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
            }
            break;
        }
        UniThread::sleepMs(CALLER_POLL_MS);
    }
    if (request != nullptr) {
        if (registered && taken == nullptr) forgetRequest(request);
        request->release();
    }
    if (taken != nullptr) {
        if (response != nullptr) {
            *response = taken;
        } else {
            taken->release();
        }
    }
    return result;
}

bool DNSClient::hasTimedOut(unsigned startMs, unsigned timeoutMs) const {
    return static_cast<uint32_t>(now() - startMs) > timeoutMs;
}

void DNSClient::logPendingRequests() {
    if (!logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) return;
    pendingRequests_.lock();
    logger_->debug("Logging pending requests (numElements=%d).", pendingRequests_.size());
    for (int i = 0; i < pendingRequests_.size(); ++i) {
        const DNSRequest* request = pendingRequests_.begin()[i];
        if (request == nullptr) {
            logger_->debug("  Found NULL in pending requests at index %d.", i);
        } else {
            logger_->debug("  Pending request %4d: %s", i, request->toString(true).c_str());
        }
    }
    pendingRequests_.unlock();
}

void DNSClient::logPendingResponses() {
    if (!logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) return;
    responses_.lock();
    logger_->debug("Logging pending responses (numElements=%d).", responses_.size());
    for (int i = 0; i < responses_.size(); ++i) {
        const DNSResponse* response = responses_.begin()[i];
        if (response == nullptr) {
            logger_->debug("  Found NULL in pending responses at index %d.", i);
        } else {
            logger_->debug("  Pending response %4d: %s", i, response->toString(true).c_str());
        }
    }
    responses_.unlock();
}
