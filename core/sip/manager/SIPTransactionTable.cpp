#include "sip/manager/SIPTransactionTable.h"

#include <algorithm>
#include <mutex>

#include "base/object/UniRef.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/message/SIPMessage.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

bool isTerminated(SIPTransaction* transaction) {
    return transaction->getState() == SIPTransactionState::TERMINATED;
}

std::string_view keyView(const UniStrAbstract& text) {
    return std::string_view(text.c_str(), static_cast<size_t>(text.length()));
}

std::string toKey(const UniStrAbstract& text) {
    return std::string(keyView(text));
}

}  // namespace

SIPTransactionTable::~SIPTransactionTable() {
    std::vector<SIPTransaction*> all;
    takeOut(false, all);
    for (SIPTransaction* transaction : recorded_) transaction->release();
    recorded_.clear();
    for (SIPTransaction* transaction : all) {
        transaction->deleteTimers();
        transaction->release();
    }
}

std::string SIPTransactionTable::branchKey(SIPMessage* message) {
    auto* via =
        static_cast<SIPHeaderField_Via*>(message->getFieldByType(SIPHeaderField::KIND_VIA, 0));
    if (via == nullptr) return std::string();
    std::string key = toKey(via->getBranch());
    via->release();
    return key;
}

SIPTransactionTable::Side& SIPTransactionTable::sideOf(const SIPTransaction* transaction) {
    return transaction->getRole() == SIPTransaction::ROLE_CLIENT ? client_ : server_;
}

void SIPTransactionTable::add(SIPTransaction* transaction) {
    const bool client = transaction->getRole() == SIPTransaction::ROLE_CLIENT;
    const UniRef<SIPMessage> request = transaction->getRequest();
    std::string branch = request ? branchKey(request.get()) : std::string();
    // Only client transactions are looked up by Call-ID.
    std::string callId = request && client ? toKey(request->getCallId()) : std::string();

    std::lock_guard<UniMutex> guard(mutex_);
    auto [entry, added] = entries_.try_emplace(transaction);
    if (!added) return;  // listed once, with one reference
    transaction->addRef();
    Side& side = sideOf(transaction);
    side.list.push_back(transaction);
    entry->second.position = std::prev(side.list.end());
    IndexEntry& byBranch = *side.byBranch.try_emplace(std::move(branch)).first;
    byBranch.second.push_back(transaction);
    entry->second.branch = &byBranch;
    if (client) {
        IndexEntry& byCallId = *clientByCallId_.try_emplace(std::move(callId)).first;
        byCallId.second.push_back(transaction);
        entry->second.callId = &byCallId;
    }
}

SIPTransaction* SIPTransactionTable::find(SIPMessage* message, bool mark, Matcher matcher) {
    // The Via is held while its branch is looked up.
    UniRef<SIPHeaderField_Via> via = UniRef<SIPHeaderField_Via>::adopt(
        static_cast<SIPHeaderField_Via*>(message->getFieldByType(SIPHeaderField::KIND_VIA, 0)));
    const std::string_view branch = via ? keyView(via->getBranch()) : std::string_view();
    std::lock_guard<UniMutex> guard(mutex_);
    for (Side* side : {&client_, &server_}) {
        auto bucket = side->byBranch.find(branch);
        if (bucket == side->byBranch.end()) continue;
        for (SIPTransaction* transaction : bucket->second) {
            if (isTerminated(transaction)) continue;
            if (matcher(transaction, message, mark)) {
                transaction->addRef();
                return transaction;
            }
        }
    }
    return nullptr;
}

bool SIPTransactionTable::anyClientWithCallId(const UniStrAbstract& callId,
                                              const std::function<bool(SIPTransaction*)>& visit) {
    std::lock_guard<UniMutex> guard(mutex_);
    auto bucket = clientByCallId_.find(keyView(callId));
    if (bucket == clientByCallId_.end()) return false;
    for (SIPTransaction* transaction : bucket->second) {
        if (!isTerminated(transaction) && visit(transaction)) return true;
    }
    return false;
}

void SIPTransactionTable::unindex(Index& index, IndexEntry* indexed, SIPTransaction* transaction) {
    if (indexed == nullptr) return;
    auto& entries = indexed->second;
    entries.erase(std::remove(entries.begin(), entries.end(), transaction), entries.end());
    if (entries.empty()) index.erase(index.find(indexed->first));
}

void SIPTransactionTable::remove(SIPTransaction* transaction,
                                 std::unordered_map<const SIPTransaction*, Entry>::iterator entry) {
    Side& side = sideOf(transaction);
    side.list.erase(entry->second.position);
    unindex(side.byBranch, entry->second.branch, transaction);
    if (&side == &client_) unindex(clientByCallId_, entry->second.callId, transaction);
    entries_.erase(entry);
}

void SIPTransactionTable::noteTermination(SIPTransaction* transaction) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (entries_.count(transaction) != 0) ending_.push_back(transaction);
}

void SIPTransactionTable::takeOut(bool onlyTerminated, std::vector<SIPTransaction*>& out) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (onlyTerminated) {
        std::vector<SIPTransaction*> waiting;
        for (SIPTransaction* transaction : ending_) {
            auto entry = entries_.find(transaction);
            if (entry == entries_.end()) continue;  // taken out already
            if (!isTerminated(transaction)) {
                // Noted just before its state was stored.
                waiting.push_back(transaction);
                continue;
            }
            remove(transaction, entry);
            out.push_back(transaction);
        }
        ending_.swap(waiting);
        return;
    }
    for (Side* side : {&client_, &server_}) {
        for (auto it = side->list.rbegin(); it != side->list.rend(); ++it) out.push_back(*it);
        side->list.clear();
        side->byBranch.clear();
    }
    clientByCallId_.clear();
    entries_.clear();
    ending_.clear();
    // Never the last reference: out holds one of each.
    for (SIPTransaction* transaction : recorded_) transaction->release();
    recorded_.clear();
}

void SIPTransactionTable::noteRecordKept(SIPTransaction* transaction) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (entries_.count(transaction) == 0) return;
    transaction->addRef();
    recorded_.push_back(transaction);
}

void SIPTransactionTable::takeOverLimit(std::vector<SIPTransaction*>& out) {
    std::vector<SIPTransaction*> ended;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        // Records complete in order and all wait the same Timer J, so the
        // ones that ended sit at the front.
        while (!recorded_.empty() && isTerminated(recorded_.front())) {
            ended.push_back(recorded_.front());
            recorded_.pop_front();
        }
        while (static_cast<int>(recorded_.size()) > recordLimit_) {
            SIPTransaction* oldest = recorded_.front();
            recorded_.pop_front();
            if (isTerminated(oldest)) {
                ended.push_back(oldest);
            } else {
                out.push_back(oldest);
            }
        }
    }
    // Outside the lock: the last reference may go here.
    for (SIPTransaction* transaction : ended) transaction->release();
}

void SIPTransactionTable::setRecordLimit(int limit) {
    std::lock_guard<UniMutex> guard(mutex_);
    recordLimit_ = std::max(limit, 0);
}

int SIPTransactionTable::recordLimit() {
    std::lock_guard<UniMutex> guard(mutex_);
    return recordLimit_;
}

int SIPTransactionTable::recordCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(recorded_.size());
}

std::vector<SIPTransaction*> SIPTransactionTable::collect(
    const std::function<bool(SIPTransaction*)>& filter) {
    std::vector<SIPTransaction*> result;
    std::lock_guard<UniMutex> guard(mutex_);
    for (Side* side : {&server_, &client_}) {
        for (SIPTransaction* transaction : side->list) {
            if (filter(transaction)) {
                transaction->addRef();
                result.push_back(transaction);
            }
        }
    }
    return result;
}

int SIPTransactionTable::count(int methodBit, int side, int limit) {
    std::lock_guard<UniMutex> guard(mutex_);
    int total = 0;
    for (int which : {SIDE_CLIENT, SIDE_SERVER}) {
        if (side != SIDE_BOTH && side != which) continue;
        for (SIPTransaction* transaction : (which == SIDE_CLIENT ? client_ : server_).list) {
            if (isTerminated(transaction)) continue;
            if (methodBit != 0 && transaction->getMethod() != methodBit) continue;
            ++total;
            if (limit > 0 && total >= limit) return limit;
        }
    }
    return total;
}

int SIPTransactionTable::size(int side) {
    std::lock_guard<UniMutex> guard(mutex_);
    switch (side) {
        case SIDE_CLIENT:
            return static_cast<int>(client_.list.size());
        case SIDE_SERVER:
            return static_cast<int>(server_.list.size());
        default:
            return static_cast<int>(client_.list.size() + server_.list.size());
    }
}
