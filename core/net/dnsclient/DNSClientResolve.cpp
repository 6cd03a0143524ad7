// The DNS client's resolution: hosts table, cache, then a query, following
// CNAME aliases and NS referrals with budgets shared by the whole resolution.

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dnsclient/DNSClient.h"
#include "net/dnsclient/detail/DNSNames.h"

namespace {

// followReferral's answer when the response refers nowhere.
constexpr int kNoReferral = 1;
// How much of one response is followed: a hostile server may list hundreds of
// aliases or name servers, and each one costs queries.
constexpr int kMaxAliasesFollowed = 8;
constexpr int kMaxNameServersFollowed = 8;
constexpr int kMaxAddressesPerNameServer = 4;

// Failures of the resolution itself rather than answers about the name: they
// are neither cached nor turned into another code on the way up.
bool isBudgetFailure(int result) {
    return result == DNS_RESULT_ERROR_TIMEOUT_EXPIRED ||
           result == DNS_RESULT_ERROR_TOO_MANY_REFERRALS ||
           result == DNS_RESULT_ERROR_TOO_MANY_CNAMES;
}

void moveRecords(DNSClient::Records& from, DNSClient::Records& to) {
    for (DNSResourceRecord* record : from) {
        if (!to.add(record)) record->release();
    }
    from.clear();
}

// Positive records go to out, negative ones are dropped. 0 when any record
// carries 0 (a cached empty answer is a success), else the first one's code.
int takeFound(DNSClient::Records& found, DNSClient::Records& out) {
    const int firstResult = found.isEmpty() ? DNS_RESULT_NO_ERROR : found.get(0)->getResult();
    bool anySuccess = false;
    for (DNSResourceRecord* record : found) {
        if (record->getResult() == DNS_RESULT_NO_ERROR) anySuccess = true;
        if (record->isNegative() || !out.add(record)) record->release();
    }
    found.clear();
    return anySuccess ? DNS_RESULT_NO_ERROR : firstResult;
}

// The targets of the CNAME records among records, at most kMaxAliasesFollowed.
void collectAliases(const DNSClient::Records& records, UniStrList& aliases) {
    for (const DNSResourceRecord* record : records) {
        if (aliases.size() >= kMaxAliasesFollowed) return;
        const DNSRData* data = record->getData();
        if (record->isNegative() || record->getType() != DNSClient::TYPE_CNAME || data == nullptr ||
            data->getType() != DNSClient::TYPE_CNAME) {
            continue;
        }
        const UniStr& target = static_cast<const DNSRDataCNAME*>(data)->getCName();
        if (!target.isEmpty()) aliases.add(target);
    }
}

}  // namespace

int DNSClient::resolve(const char* name, int type, int cls, Records& out, int timeoutMs) {
    Budget budget{DEFAULT_REFERRALS, DEFAULT_CNAMES, MAX_QUERIES_PER_RESOLUTION};
    Records found;
    const unsigned budgetMs = timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0u;
    const int result = resolveStep(name, type, cls, server_, budget, now(), budgetMs, found);
    if (result == DNS_RESULT_NO_ERROR) {
        moveRecords(found, out);
    } else {
        logger_->error("%s", resultName(result));
        releaseRecords(found);
    }
    return result;
}

int DNSClient::SyncResolve(const char* name, int type, int cls, const DSocketAddr& server,
                           int referralsLeft, int cnamesLeft, unsigned startMs, unsigned timeoutMs,
                           Records& out) {
    Budget budget{referralsLeft, cnamesLeft, MAX_QUERIES_PER_RESOLUTION};
    return resolveStep(name, type, cls, server, budget, startMs, timeoutMs, out);
}

int DNSClient::resolveStep(const char* name, int type, int cls, const DSocketAddr& server,
                           Budget& budget, unsigned startMs, unsigned timeoutMs, Records& out) {
    if (name == nullptr) name = "";
    // Budget failures are not cached: they belong to this resolution, not to
    // the name, which another lookup may well resolve.
    if (budget.referralsLeft < 1) {
        logger_->warn("SyncResolve - Too many referrals");
        return DNS_RESULT_ERROR_TOO_MANY_REFERRALS;
    }
    if (budget.cnamesLeft < 1) {
        logger_->warn("SyncResolve - Too many cnames");
        return DNS_RESULT_ERROR_TOO_MANY_CNAMES;
    }
    if (hasTimedOut(startMs, timeoutMs)) {
        logger_->warn("SyncResolve - Timeout expired");
        return DNS_RESULT_ERROR_TIMEOUT_EXPIRED;
    }

    if (lookupHosts(name, type, cls, out)) return DNS_RESULT_NO_ERROR;
    Records found;
    if (lookupCache(name, type, cls, found) > 0) return takeFound(found, out);
    if (type == TYPE_A) {
        // A cached alias answers without a query, as its response did.
        Records cnames;
        lookupCache(name, TYPE_CNAME, cls, cnames);
        UniStrList aliases;
        collectAliases(cnames, aliases);
        releaseRecords(cnames);
        if (!aliases.isEmpty()) {
            return followAliases(name, aliases, server, budget, startMs, timeoutMs, out);
        }
    }

    if (budget.queriesLeft < 1) {
        logger_->warn("SyncResolve - Too many queries");
        return DNS_RESULT_ERROR_TOO_MANY_REFERRALS;
    }
    --budget.queriesLeft;
    DNSResponse* answer = nullptr;
    const int result = SyncRequest(name, type, cls, server, startMs, timeoutMs, &answer);
    const UniRef<DNSResponse> response = UniRef<DNSResponse>::adopt(answer);
    if (isBudgetFailure(result)) {
        logger_->debug("Negative answer not cached because result is %s(%d).", resultName(result),
                       result);
        return result;
    }
    if (result == DNS_RESULT_NO_ERROR) {
        cacheResponse(response.get());
        if (findInResponse(name, type, cls, response.get(), found) > 0) {
            return takeFound(found, out);
        }
        // An alias or a referral is no empty answer: caching one as such
        // would hide the name behind it for a minute.
        if (type == TYPE_A) {
            logger_->debug("Trying CNAME resolution...");
            Records cnames;
            findInResponse(name, TYPE_CNAME, cls, response.get(), cnames);
            UniStrList aliases;
            collectAliases(cnames, aliases);
            releaseRecords(cnames);
            if (!aliases.isEmpty()) {
                return followAliases(name, aliases, server, budget, startMs, timeoutMs, out);
            }
        }
        const int referral = followReferral(name, type, cls, response.get(), server, budget,
                                            startMs, timeoutMs, out);
        if (referral != kNoReferral) return referral;
    }
    Query(name, type, cls, result, response.get());
    logger_->warn("SyncResolve - Negative answer: %d", result);
    return result;
}

int DNSClient::followAliases(const char* name, const UniStrList& aliases, const DSocketAddr& server,
                             Budget& budget, unsigned startMs, unsigned timeoutMs, Records& out) {
    --budget.cnamesLeft;
    int budgetFailure = DNS_RESULT_NO_ERROR;
    for (int i = 0; i < aliases.size(); ++i) {
        const UniStr& alias = aliases.get(i);
        // The alias's address is asked for, never taken from the response
        // that named it: that server may not speak for the alias's zone.
        logger_->debug("Resolving CNAME alias %s...", alias.c_str());
        Records found;
        const int result =
            resolveStep(alias.c_str(), TYPE_A, CLASS_IN, server, budget, startMs, timeoutMs, found);
        if (result == DNS_RESULT_NO_ERROR) {
            moveRecords(found, out);
            return DNS_RESULT_NO_ERROR;
        }
        releaseRecords(found);
        if (budgetFailure == DNS_RESULT_NO_ERROR && isBudgetFailure(result)) {
            budgetFailure = result;
        }
    }
    logger_->debug("Cannot resolve CNAME for name %s.", name);
    return budgetFailure != DNS_RESULT_NO_ERROR ? budgetFailure
                                                : DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
}

int DNSClient::followReferral(const char* name, int type, int cls, DNSResponse* response,
                              const DSocketAddr& server, Budget& budget, unsigned startMs,
                              unsigned timeoutMs, Records& out) {
    // Only a zone that holds the name can be delegated to answer for it.
    const UniStr wanted(name);
    UniStrList nameServers;
    for (int i = 0; i < response->getAuthorityCount(); ++i) {
        const DNSResourceRecord* record = response->getAuthority(i);
        if (nameServers.size() >= kMaxNameServersFollowed) break;
        const DNSRData* data = record != nullptr ? record->getData() : nullptr;
        if (data == nullptr || record->getType() != TYPE_NS || data->getType() != TYPE_NS ||
            !dns_names::isWithinZone(wanted, record->getName())) {
            continue;
        }
        const UniStr& target = static_cast<const DNSRDataNS*>(data)->getNS();
        if (!target.isEmpty()) nameServers.add(target);
    }
    if (nameServers.isEmpty()) return kNoReferral;

    --budget.referralsLeft;
    int budgetFailure = DNS_RESULT_NO_ERROR;
    auto noteFailure = [&budgetFailure](int result) {
        if (budgetFailure == DNS_RESULT_NO_ERROR && isBudgetFailure(result)) {
            budgetFailure = result;
        }
    };
    for (int i = 0; i < nameServers.size(); ++i) {
        logger_->debug("Following referral for %s to name server %s...", name,
                       nameServers.get(i).c_str());
        Records addresses;
        const int found = resolveStep(nameServers.get(i).c_str(), TYPE_A, CLASS_IN, server, budget,
                                      startMs, timeoutMs, addresses);
        noteFailure(found);
        int tried = 0;
        for (int k = 0; found == DNS_RESULT_NO_ERROR && k < addresses.size() &&
                        tried < kMaxAddressesPerNameServer;
             ++k) {
            const DNSRData* data = addresses.get(k)->getData();
            if (data == nullptr || data->getType() != TYPE_A) continue;
            DSocketAddr nameServer;  // port 0: the default server's port applies
            nameServer.setFromARecord(*static_cast<const DNSRDataA*>(data));
            if (nameServer.isZeroNetwork()) continue;
            ++tried;
            Records answer;
            const int result =
                resolveStep(name, type, cls, nameServer, budget, startMs, timeoutMs, answer);
            if (result == DNS_RESULT_NO_ERROR) {
                moveRecords(answer, out);
                releaseRecords(addresses);
                return DNS_RESULT_NO_ERROR;
            }
            releaseRecords(answer);
            noteFailure(result);
        }
        releaseRecords(addresses);
    }
    return budgetFailure;
}
