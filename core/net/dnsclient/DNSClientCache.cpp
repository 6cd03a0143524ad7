// The DNS client's record cache: records taken from responses, most recently
// added or refreshed first, with TTL expiry, a size limit and negative answers.

#include <cstring>
#include <mutex>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "net/dns/DNSMessage.h"
#include "net/dnsclient/DNSClient.h"
#include "net/dnsclient/detail/DNSNames.h"
#include "net/dnsclient/detail/DNSRecordCache.h"

using dns_names::isWithinZone;
using dns_names::sameName;

namespace {

int textLength(const char* text) {
    return text != nullptr ? static_cast<int>(strlen(text)) : 0;
}

bool matches(const DNSResourceRecord* record, const char* name, int nameLength, int type, int cls) {
    return record != nullptr && record->getType() == type && record->getClass() == cls &&
           sameName(record->getName(), name != nullptr ? name : "", nameLength);
}

// The records a response may put into the cache for its question: those of
// the queried name itself, and from the authority section the NS and SOA
// records of a zone that holds that name (a referral or a negative answer's
// zone). Anything else, such as another name's address in the additional
// section, is the server's opinion on a question nobody asked.
bool belongsToQuestion(const DNSResourceRecord* record, const DNSQuestion& question,
                       bool authoritySection) {
    if (sameName(record->getName(), question.getName())) return true;
    if (!authoritySection) return false;
    const int type = record->getType();
    return (type == DNSClient::TYPE_NS || type == DNSClient::TYPE_SOA) &&
           isWithinZone(question.getName(), record->getName());
}

}  // namespace

void DNSClient::Query(const char* name, int type, int cls, int result, DNSResponse* response) {
    if (result == DNS_RESULT_NO_ERROR && response != nullptr) {
        for (int i = 0; i < response->getAnswerCount(); ++i) {
            const DNSResourceRecord* answer = response->getAnswer(i);
            if (answer != nullptr && answer->getType() == type && answer->getClass() == cls) {
                return;
            }
        }
    }
    auto* record =
        new DNSResourceRecord(UniStr(name != nullptr ? name : ""), cls, NEGATIVE_ANSWER_TTL, now(),
                              DNSRData::createRData(type, -1));
    record->setNegative(true);
    record->setResult(result);
    logger_->debug("Query: no answer found %p %6s %5s [%s]. - %s", static_cast<void*>(record),
                   DNSMessage::className(cls), DNSMessage::typeName(type),
                   name != nullptr ? name : "", resultName(result));
    addToCache(record);
    record->release();
}

int DNSClient::getCacheCount() const {
    std::lock_guard<UniMutex> guard(cacheMutex_);
    return cache_->size();
}

void DNSClient::addToCache(DNSResourceRecord* record) {
    if (record == nullptr || maxCacheElements_ <= 0) return;
    const uint32_t tick = now();
    record->setArrival(tick);
    std::lock_guard<UniMutex> guard(cacheMutex_);
    DNSResourceRecord* equal = nullptr;
    if (const DNSRecordIndex::Bucket* bucket = cache_->find(*record)) {
        for (DNSResourceRecord* entry : *bucket) {
            if (entry->equals(*record)) {
                equal = entry;
                break;
            }
        }
    }
    if (equal != nullptr) {
        // A fresh answer refreshes the entry; a failure does not hide a good
        // record that is still alive.
        if (record->getResult() == DNS_RESULT_NO_ERROR) {
            logRecord(UniLogger::LEVEL_DEBUG, tick, "updating record", record, false);
            cache_->drop(equal);
            record->addRef();
            cache_->pushFront(record);
        }
    } else {
        logRecord(UniLogger::LEVEL_DEBUG, tick, "adding record  ", record, false);
        limitCache(maxCacheElements_ - 1, false);
        record->addRef();
        cache_->pushFront(record);
    }
}

void DNSClient::dropFromCache(DNSResourceRecord* record, uint32_t tick, const char* text) {
    logRecord(UniLogger::LEVEL_DEBUG, tick, text, record, false);
    cache_->drop(record);
}

void DNSClient::removeFromCache(DNSResourceRecord* record) {
    if (record == nullptr) return;
    std::lock_guard<UniMutex> guard(cacheMutex_);
    cache_->drop(record);
}

int DNSClient::lookupCache(const char* name, int type, int cls, Records& out) {
    const uint32_t tick = now();
    int found = 0;
    {
        std::lock_guard<UniMutex> guard(cacheMutex_);
        const DNSRecordIndex::Bucket* bucket =
            cache_->find(name != nullptr ? name : "", textLength(name), type, cls);
        // A copy: removing an expired record changes the bucket.
        const DNSRecordIndex::Bucket candidates =
            bucket != nullptr ? *bucket : DNSRecordIndex::Bucket();
        for (DNSResourceRecord* record : candidates) {
            if (record->isAlive(tick)) {
                logRecord(UniLogger::LEVEL_DEBUG, tick, "found record   ", record, false);
                record->addRef();
                if (out.add(record)) {
                    ++found;
                } else {
                    record->release();
                }
            } else {
                dropFromCache(record, tick, "expired record ");
            }
        }
    }
    logger_->debug("Found %d record%s in cache.", found, found == 1 ? "" : "s");
    return found;
}

void DNSClient::limitCache(int max, bool removeAllExpired) {
    if (max < 0) max = 0;
    std::lock_guard<UniMutex> guard(cacheMutex_);
    const int count = cache_->size();
    if (!removeAllExpired && count <= max) return;
    if (removeAllExpired) {
        logger_->info("Cache: removing all expired records (current=%d).", count);
    } else {
        logger_->info("Cache: limiting to %d elements (current=%d).", max, count);
    }
    const uint32_t tick = now();
    int excess = count - max;
    int expired = 0;
    // Oldest first; the walk is bounded unless every expired record is to go.
    std::vector<DNSResourceRecord*> doomed;
    int looked = 0;
    for (auto it = cache_->rbegin(); it != cache_->rend(); ++it) {
        if (!removeAllExpired &&
            (excess - static_cast<int>(doomed.size()) <= 0 || looked++ >= kExpiredLookBack)) {
            break;
        }
        if (!(*it)->isAlive(tick)) doomed.push_back(*it);
    }
    for (DNSResourceRecord* record : doomed) {
        dropFromCache(record, tick, "expired record ");
        ++expired;
        --excess;
    }
    if (excess <= 0) {
        logger_->info("Cache: done (expired: %d).", expired);
        return;
    }
    if (removeAllExpired) {
        logger_->info("Cache: limiting to %d elements (current=%d).", max, cache_->size());
    }
    if (excess == 1) {
        logger_->info("Cache: removing the oldest record.");
    } else {
        logger_->info("Cache: removing the %d oldest records.", excess);
    }
    int old = 0;
    while (cache_->size() > max) {
        dropFromCache(cache_->oldest(), tick, "removing record");
        ++old;
    }
    logger_->info("Cache: done (expired: %d old:%d).", expired, old);
}

void DNSClient::cacheResponse(DNSResponse* response) {
    if (response == nullptr) return;
    const DNSQuestion* question = response->getQuestion(0);
    if (question == nullptr) return;  // no question: nothing in it can be ours
    struct Section {
        int (DNSResponse::*count)() const;
        DNSResourceRecord* (DNSResponse::*get)(int) const;
        bool authority;
    };
    static const Section kSections[] = {
        {&DNSResponse::getAnswerCount, &DNSResponse::getAnswer, false},
        {&DNSResponse::getAuthorityCount, &DNSResponse::getAuthority, true},
        {&DNSResponse::getAdditionalCount, &DNSResponse::getAdditional, false},
    };
    for (const Section& section : kSections) {
        for (int i = (response->*section.count)() - 1; i >= 0; --i) {
            DNSResourceRecord* record = (response->*section.get)(i);
            if (record == nullptr || record->getTTL() <= 0 || record->isNegative()) continue;
            if (belongsToQuestion(record, *question, section.authority)) {
                addToCache(record);
            } else {
                logRecord(UniLogger::LEVEL_DEBUG, now(), "not for query  ", record, false);
            }
        }
    }
}

int DNSClient::findInResponse(const char* name, int type, int cls, DNSResponse* response,
                              Records& out) {
    int found = 0;
    if (response != nullptr) {
        const int nameLength = textLength(name);
        auto collect = [&](int count, DNSResourceRecord* (DNSResponse::*get)(int) const) {
            for (int i = 0; i < count; ++i) {
                DNSResourceRecord* record = (response->*get)(i);
                if (!matches(record, name, nameLength, type, cls)) continue;
                record->addRef();
                if (out.add(record)) {
                    ++found;
                } else {
                    record->release();
                }
            }
        };
        collect(response->getAnswerCount(), &DNSResponse::getAnswer);
        collect(response->getAuthorityCount(), &DNSResponse::getAuthority);
        collect(response->getAdditionalCount(), &DNSResponse::getAdditional);
    }
    logger_->debug("Found %d record%s in remote answer.", found, found == 1 ? "" : "s");
    return found;
}

void DNSClient::logRecord(int level, uint32_t now, const char* text,
                          const DNSResourceRecord* record, bool fromHosts) {
    if (!logger_->isEnabledFor(level)) return;
    UniStrBuf line;
    line.append(fromHosts ? "Hosts: " : "Cache: ");
    line.append(text != nullptr ? text : "");
    line.appendFormat(" (now=%08d) ", static_cast<int>(now));
    if (record != nullptr) {
        line.append(record->toString(true));
    } else {
        line.append("<NULL>");
    }
    logger_->log(level, line.c_str());
}

void DNSClient::logCache() {
    if (!logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) return;
    const uint32_t tick = now();
    std::lock_guard<UniMutex> guard(cacheMutex_);
    logger_->debug("Logging cache content (numElements=%d).", cache_->size());
    for (const DNSResourceRecord* record : *cache_) {
        logRecord(UniLogger::LEVEL_DEBUG, tick, "**** debug ****", record, false);
    }
}
