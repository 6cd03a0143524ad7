#include "calls/endpoint/CredentialsTable.h"

#include <chrono>
#include <thread>

#include "base/time/MillisecondClock.h"

namespace {

bool sameCredentialText(const UniStr& a, const UniStr& b) {
    return a.length() == b.length() && a == b;
}

}  // namespace

int CredentialsTable::indexOf(const UniStr& realm, const UniStr& account) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (sameCredentialText(entries_[i].realm, realm) &&
            sameCredentialText(entries_[i].account, account)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CredentialsTable::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(entries_.size());
}

void CredentialsTable::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
}

int CredentialsTable::findState(const UniStr& realm, const UniStr& account) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const int index = indexOf(realm, account);
    return index < 0 ? STATE_ABSENT : entries_[index].state;
}

bool CredentialsTable::add(const UniStr& realm, const UniStr& account) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (indexOf(realm, account) >= 0) return false;
    if (static_cast<int>(entries_.size()) >= kMaxEntries) return false;
    Entry entry;
    entry.realm = realm;
    entry.account = account;
    entries_.push_back(entry);
    return true;
}

bool CredentialsTable::store(const UniStr& realm, const UniStr& account, const UniStr& user,
                             const UniStr& password) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int index = indexOf(realm, account);
    if (index < 0) return false;
    entries_[index].user = user;
    entries_[index].password = password;
    return true;
}

bool CredentialsTable::credentials(const UniStr& realm, const UniStr& account, UniStr* user,
                                   UniStr* password) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const int index = indexOf(realm, account);
    if (index < 0) return false;
    if (user != nullptr) *user = entries_[index].user;
    if (password != nullptr) *password = entries_[index].password;
    return true;
}

bool CredentialsTable::setResult(const UniStr& realm, const UniStr& account, bool accepted) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int index = indexOf(realm, account);
    if (index < 0) return false;
    if (entries_[index].state != STATE_ACCEPTED) {
        entries_[index].state = accepted ? STATE_ACCEPTED : STATE_REJECTED;
    }
    return true;
}

bool CredentialsTable::removeUnlessAccepted(const UniStr& realm, const UniStr& account) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int index = indexOf(realm, account);
    if (index < 0 || entries_[index].state == STATE_ACCEPTED) return false;
    entries_.erase(entries_.begin() + index);
    return true;
}

int CredentialsTable::waitWhilePending(const UniStr& realm, const UniStr& account,
                                       MillisecondClock* clock,
                                       const std::function<void(uint32_t)>& pause) const {
    MillisecondClock* time = MillisecondClock::orMonotonic(clock);
    const uint32_t start = time->nowMs();
    for (;;) {
        const int state = findState(realm, account);
        if (state != STATE_PENDING) return state;
        if (time->nowMs() - start >= kPendingWaitMs) return state;
        if (pause) {
            pause(kPendingPollMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPendingPollMs));
        }
    }
}

void CredentialsTable::splitDomain(const UniStr& stored, UniStr* user, UniStr* domain) {
    const int slash = stored.indexOf('\\');
    if (slash < 0) {
        *user = stored;
        return;
    }
    *domain = stored.substring(0, slash);
    const int next = stored.indexOf('\\', slash + 1);
    *user = next < 0 ? stored.substring(slash + 1) : stored.substring(slash + 1, next - slash - 1);
}
