#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/container/TUniVector.h"
#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniMutex.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/dns/DNSResponse.h"
#include "net/dns/DNSResult.h"
#include "net/dnsclient/DNSClientListener.h"
#include "net/dnsclient/DNSRequest.h"
#include "net/socket/DSocketAddr.h"

class DNSRecordCache;
class MillisecondClock;
class DSocketUDP;
class ReaderDSocket;
class UniFile;
class UniLogger;
class UniThread;
class WriterDSocketUDP;

// What a DNS client takes from its creator beyond the server and the limits.
struct DNSClientSettings {
    // The hosts file read at construction and whenever it changes.
    UniStr hostsFilePath{"/etc/hosts"};
    // The millisecond clock (32-bit, wrapping tick) that stamps sends, cached
    // records and time budgets; not owned, outlives the client. Null: the
    // process's monotonic clock.
    MillisecondClock* clock = nullptr;
};

// The core's own stub resolver. One UDP socket sends queries to the default
// (configured or system) server or to a referred name server; the reader
// thread "DNSClient UDP Reader" matches responses to pending queries, resends
// unanswered ones with doubling intervals (500 ms, 1 s, 2 s, ...), reloads the
// hosts file when it changes and purges the cache. Callers block in resolve(),
// which answers from the hosts table, then from the record cache (TTL expiry,
// negative answers for 60 s), then from the network, following CNAME aliases
// and NS referrals itself.
//
// Defences against forged answers: query ids come from the secure random
// source; a response is taken only from the address and port that the query
// went to and only when its id and question match; only records of the
// queried name (and of the zone that a referral delegates to) are cached,
// while CNAME targets are resolved by queries of their own. Shared CNAME,
// referral and query budgets bound the work of one resolution.
//
// Thread safety: any number of threads may call the public operations. The
// four tables each have their own recursive lock; a matched response moves
// from the pending requests to the responses under both locks, always taken
// in that order.
class DNSClient : public Runnable {
public:
    using Records = TUniVector<DNSResourceRecord*, true, DNSResourceRecord*&>;
    using Requests = TUniVector<DNSRequest*, true, DNSRequest*&>;
    using Responses = TUniVector<DNSResponse*, true, DNSResponse*&>;

    static constexpr int DNS_PORT = 53;
    static constexpr int TYPE_A = 1;
    static constexpr int TYPE_NS = 2;
    static constexpr int TYPE_CNAME = 5;
    static constexpr int TYPE_SOA = 6;
    static constexpr int CLASS_IN = 1;

    // The budgets that resolve() gives a resolution.
    static constexpr int DEFAULT_REFERRALS = 20;
    static constexpr int DEFAULT_CNAMES = 8;
    // Network queries one resolution may send, whatever it follows.
    static constexpr int MAX_QUERIES_PER_RESOLUTION = 48;
    // Seconds a negative answer stays in the cache.
    static constexpr int NEGATIVE_ANSWER_TTL = 60;
    // The first resend interval; each further send doubles it.
    static constexpr unsigned RESEND_INTERVAL_MS = 500;
    // The reader thread's cycle and the cycle counts of its periodic duties.
    static constexpr int READER_CYCLE_MS = 30;
    static constexpr int RESEND_CHECK_CYCLES = 9;
    static constexpr int HOSTS_CHECK_CYCLES = 4001;
    static constexpr int CACHE_PURGE_CYCLES = 2880001;
    // How often a waiting caller looks for its response.
    static constexpr int CALLER_POLL_MS = 5;

    // The marker of an extended hosts entry (compared ignoring case).
    static constexpr const char* HOSTS_ENTRY_MARKER = "#TAVESH_DNSCLIENT_ENTRY#";

    // A server without a family is detected from the system's resolver
    // configuration; a server with port 0 gets port 53. A local address with
    // a family is bound (failure leaves the client without a socket: queries
    // give DNS_RESULT_ERROR_SOCKET_BINDING, hosts and cache still answer). Loads the hosts table,
    // then starts the reader thread.
    DNSClient(const DSocketAddr& server, const DSocketAddr& localAddress, int maxCacheElements,
              int maxHostsEntries);
    DNSClient(const DSocketAddr& server, const DSocketAddr& localAddress, int maxCacheElements,
              int maxHostsEntries, const DNSClientSettings& settings);
    // Stops and joins the reader thread, then releases everything it holds.
    ~DNSClient() override;

    DNSClient(const DNSClient&) = delete;
    DNSClient& operator=(const DNSClient&) = delete;

    // --- resolution -------------------------------------------------------

    // Blocking lookup through hosts, cache and the default server with the
    // default budgets. On DNS_RESULT_NO_ERROR appends the records found to out (one reference
    // each, for the caller); otherwise logs the result's name and leaves out
    // unchanged. A DNSResultCode.
    int resolve(const char* name, int type, int cls, Records& out, int timeoutMs);
    // One resolution step (hosts, cache, then a query to server) with its own
    // budgets; CNAME and referral steps below it share them. Records found go
    // to out with one reference each.
    int SyncResolve(const char* name, int type, int cls, const DSocketAddr& server,
                    int referralsLeft, int cnamesLeft, unsigned startMs, unsigned timeoutMs,
                    Records& out);
    // One query to server (the default server when it has no family) and
    // its response, within timeoutMs of startMs. On DNS_RESULT_NO_ERROR (RCODE
    // 0) and DNS_RESULT_ERROR_UNABLE_TO_RESOLVE (any other RCODE) *response
    // holds the response with one reference for the caller; otherwise null.
    int SyncRequest(const char* name, int type, int cls, const DSocketAddr& server,
                    unsigned startMs, unsigned timeoutMs, DNSResponse** response);

    // --- hosts table --------------------------------------------------------

    // (Re)reads the hosts file; true when at least one entry was loaded. A
    // missing file keeps the table; at most 2 x maxHostsEntries lines are read
    // and at most maxHostsEntries entries kept.
    bool Hosts();
    // Appends (with a reference each) the entries of that name (ignoring
    // case), type and class; true when any was found.
    bool lookupHosts(const char* name, int type, int cls, Records& out);

    // --- record cache ---------------------------------------------------------

    // Stores a negative answer (TTL 60 s, carrying result) for the question,
    // unless result is 0 and the response answers with the asked type and class.
    void Query(const char* name, int type, int cls, int result, DNSResponse* response);
    // Appends (with a reference each) the live records of that name, type and
    // class, negative ones included; expired ones met on the way are removed.
    // The number appended.
    int lookupCache(const char* name, int type, int cls, Records& out);
    // Stamps the record with now and puts it at the front (the cache takes
    // its own reference); an equal entry is replaced, unless the new record
    // is a negative answer with a non-zero result.
    void addToCache(DNSResourceRecord* record);
    void removeFromCache(DNSResourceRecord* record);
    // Removes expired records from the back, then the oldest records until at
    // most max remain. With removeAllExpired every expired record goes (a walk
    // over the whole cache, for the daily purge); otherwise only the
    // kExpiredLookBack oldest are looked at, so that making room costs the
    // same however full the cache is (expired records further in leave when
    // a lookup meets them or at the purge).
    void limitCache(int max, bool removeAllExpired);
    // How many of the oldest records limitCache looks at for expired ones
    // when it only makes room.
    static constexpr int kExpiredLookBack = 8;
    // Caches the records of the response that belong to its question's name:
    // records owned by that name, and NS and SOA records of a zone that
    // contains it in the authority section. Everything else is left out.
    void cacheResponse(DNSResponse* response);
    // Appends (with a reference each) the response's records of that name,
    // type and class from its answer, authority and additional sections.
    int findInResponse(const char* name, int type, int cls, DNSResponse* response, Records& out);

    // --- diagnostics ----------------------------------------------------------

    // "Hosts: " or "Cache: ", text, " (now=%08d) " and the record's text.
    void logRecord(int level, uint32_t now, const char* text, const DNSResourceRecord* record,
                   bool fromHosts);
    void logHosts();
    void logCache();
    void logPendingRequests();
    void logPendingResponses();

    int getCacheCount() const;
    int getHostsCount() const { return hosts_.size(); }
    int getPendingRequestCount() const { return pendingRequests_.size(); }
    int getPendingResponseCount() const { return responses_.size(); }
    const DSocketAddr& getServer() const { return server_; }
    // The UDP socket's local address; false without a socket.
    bool getSocketAddress(DSocketAddr& address) const;
    // Null removes it.
    void setListener(DNSClientListener* listener) { listener_.store(listener); }

    // The millisecond tick of the client's clock.
    uint32_t now() const;

    // The name of a DNSResultCode; "DNS_RESULT_ERROR_UNKNOWN" for others.
    static const char* resultName(int result);
    // Releases every record of the list and empties it.
    static void releaseRecords(Records& records);

    // The reader thread's loop.
    void run() override;

private:
    // The work left to one resolution, shared by its CNAME and referral steps.
    struct Budget {
        int referralsLeft;
        int cnamesLeft;
        int queriesLeft;
    };

    void detectServer();
    void openSocket();

    int resolveStep(const char* name, int type, int cls, const DSocketAddr& server, Budget& budget,
                    unsigned startMs, unsigned timeoutMs, Records& out);
    int followAliases(const char* name, const UniStrList& aliases, const DSocketAddr& server,
                      Budget& budget, unsigned startMs, unsigned timeoutMs, Records& out);
    int followReferral(const char* name, int type, int cls, DNSResponse* response,
                       const DSocketAddr& server, Budget& budget, unsigned startMs,
                       unsigned timeoutMs, Records& out);
    bool hasTimedOut(unsigned startMs, unsigned timeoutMs) const;
    // Called with the cache's lock: drops the record, logged with text.
    void dropFromCache(DNSResourceRecord* record, uint32_t tick, const char* text);

    // Fills in the server and port; false when there is none.
    bool completeTarget(DSocketAddr& target) const;
    int sendRequest(const char* name, int type, int cls, const DSocketAddr& server,
                    DNSRequest** request);
    int transmit(DNSRequest* request, const DSocketAddr& target);
    // Removes the request from the pending list and any response that was
    // matched to it but not taken.
    void forgetRequest(DNSRequest* request);
    DNSResponse* takeResponse(DNSRequest* request);
    // A random id that no pending request or waiting response uses; called
    // with the pending list's lock held.
    int pickRequestId();
    void readDatagrams(uint8_t* buffer, int size);
    void handleDatagram(const uint8_t* data, int length, const DSocketAddr& from);
    void resendDueRequests();
    void checkHostsFile();

    DSocketAddr server_;
    DSocketAddr localAddress_;
    UniLogger* logger_;
    DSocketUDP* socket_ = nullptr;
    ReaderDSocket* reader_ = nullptr;
    WriterDSocketUDP* writer_ = nullptr;
    UniThread* thread_ = nullptr;
    Requests pendingRequests_;
    Responses responses_;
    // The record cache, newest first, and its lock.
    std::unique_ptr<DNSRecordCache> cache_;
    mutable UniMutex cacheMutex_;
    Records hosts_;
    std::atomic<DNSClientListener*> listener_{nullptr};
    MillisecondClock* clock_;
    UniFile* hostsFile_ = nullptr;
    int maxCacheElements_;
    int maxHostsEntries_;
    // The reader thread's own state.
    long hostsModificationTime_ = -1;
    unsigned cycle_ = 0;
};
