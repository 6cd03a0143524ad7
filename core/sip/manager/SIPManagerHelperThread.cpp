#include "sip/manager/SIPManagerHelperThread.h"

#include <mutex>

#include "sip/manager/SIPManager.h"

UniRepeatExecutor* SIPManagerHelperThread::sharedExecutor() {
    // Made on first use and kept for the life of the process: every SIP
    // manager's helper shares its one worker thread.
    static UniRepeatExecutor* executor = new UniRepeatExecutor(1, kPeriodMs, kExecutorName);
    return executor;
}

SIPManagerHelperThread::SIPManagerHelperThread(SIPManager* manager) : manager_(manager) {
    token_ = sharedExecutor()->add(this);
}

SIPManagerHelperThread::~SIPManagerHelperThread() {
    stop();
}

void SIPManagerHelperThread::stop() {
    if (token_ == nullptr) return;
    sharedExecutor()->remove(token_);
    token_ = nullptr;
}

void SIPManagerHelperThread::call() {
    manager_->purgeTransactions(true);
    manager_->purgeDialogs();
    manager_->purgeInstantMessages(true);
}
