/*
 * Keeps a window list fresh on a timer and reports how it differs from the refresh before.
 * get(true) makes the list and the timer; a tick enters through onEvent, and refreshNow then
 * refreshes the list and calls checkChanges. mutex_ is held only to reach the pointers, while
 * tickMutex_ covers the refresh and the comparison, so get and release need not wait for a slow
 * refresh.
 */
#include "app/core/CoreApplicationList.h"

#include <vector>

#include "base/time/UniTimer.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/WindowListSource.h"

CoreApplicationList::CoreApplicationList(ChangeListener onChange, SourceFactory sources,
                                         UniTimerManager* timers, int periodMs)
    : onChange_(std::move(onChange)),
      sources_(std::move(sources)),
      timers_(timers),
      periodMs_(periodMs) {
    if (!sources_) sources_ = [] { return coregraphics::createX11WindowListSource(); };
}

CoreApplicationList::~CoreApplicationList() {
    release();
    std::unique_ptr<UniTimer> timer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        timer = std::move(timer_);
    }
    // Waits for a tick in progress, outside the mutex the tick takes.
    timer.reset();
}

UniRef<ApplicationList> CoreApplicationList::get(bool create) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (create) {
        if (!list_) list_ = UniRef<ApplicationList>::adopt(new ApplicationList(sources_()));
        if (!timer_) {
            timer_ = std::make_unique<UniTimer>(kTimerName, periodMs_, true, timers_);
            timer_->addListener(this);
        }
        timer_->restart();
    }
    return list_;
}

bool CoreApplicationList::release() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (timer_) timer_->stop();
    if (!list_) return false;
    list_.reset();
    return true;
}

void CoreApplicationList::onEvent(EvEvent* event) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Once the destructor has moved timer_ out, a late tick ends here.
        if (event == nullptr || timer_ == nullptr || event->getSource() != timer_.get()) return;
    }
    refreshNow();
}

void CoreApplicationList::refreshNow() {
    // This reference keeps the list alive if release() drops the holder's own during the refresh.
    const UniRef<ApplicationList> list = get(false);
    if (!list) return;
    std::lock_guard<std::mutex> guard(tickMutex_);
    list->refresh();
    checkChanges(*list);
}

void CoreApplicationList::checkChanges(ApplicationList& list) {
    struct Change {
        std::string key;
        int change;
    };
    // With 1 "Editor" and 2 "Mail" known, a list of 1 "Notes" and 3 "Chat" gives updated 1,
    // created 3, deleted 2.
    std::vector<Change> changes;
    std::map<std::string, std::string> fresh;
    UniTable::Snapshot* records = list.getRecords();
    for (void* entry : *records) {
        const auto* application = static_cast<const Application*>(entry);
        const std::string key = application->getValue(Application::kFieldWindowHandle).c_str();
        const std::string name = application->getValue(Application::kFieldName).c_str();
        fresh[key] = name;
        const auto known = known_.find(key);
        if (known != known_.end()) {
            if (known->second != name) changes.push_back({key, CHANGE_UPDATED});
        } else if (!known_.empty()) {
            changes.push_back({key, CHANGE_CREATED});
        }
    }
    // The snapshot's entries are released only after their keys and names were copied into
    // strings.
    for (void* entry : *records) static_cast<UniRecord*>(entry)->release();
    delete records;
    for (const auto& [key, name] : known_) {
        if (fresh.find(key) == fresh.end()) changes.push_back({key, CHANGE_DELETED});
    }
    // known_ is not cleared by release(), so a list made later is compared with the last one seen.
    known_ = std::move(fresh);
    if (!onChange_) return;
    // Called from refreshNow, the listener runs with tickMutex_ held and must not call refreshNow
    // itself.
    for (const Change& change : changes) onChange_(UniStr(change.key.c_str()), change.change);
}
