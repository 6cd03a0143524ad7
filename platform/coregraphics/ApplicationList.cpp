#include "platform/coregraphics/ApplicationList.h"

#include "base/logging/UniLogger.h"

ApplicationList::ApplicationList(std::unique_ptr<coregraphics::WindowListSource> source)
    : source_(std::move(source)), logger_(UniLogger::getLogger(kLoggerName)) {
    enumerate();
}

ApplicationList::~ApplicationList() = default;

void ApplicationList::setRefreshListener(std::function<void()> listener) {
    lock();
    refreshListener_ = std::move(listener);
    unlock();
}

void ApplicationList::refresh() {
    enumerate();
    lock();
    std::function<void()> listener = refreshListener_;
    unlock();
    if (listener) listener();
}

int ApplicationList::findKey(const Snapshot& records, const Application& application) {
    for (void* entry : const_cast<Snapshot&>(records)) {
        const auto* known = static_cast<const Application*>(entry);
        if (*known == application) return known->key();
    }
    return -1;
}

void ApplicationList::enumerate() {
    // Only the snapshot and the replacement hold the mutex.
    Snapshot* snapshot = getRecords();
    std::vector<Application*> fresh;
    Application* desktop = Application::createDesktop();
    desktop->setKey(findKey(*snapshot, *desktop));
    fresh.push_back(desktop);

    if (source_) {
        const coregraphics::WindowAtoms& atoms = source_->atoms();
        const coregraphics::OwnerNameReader ownerName = coregraphics::readProcessName;
        source_->forEachWindow([this](int count) { logger_->debug("Found %d windows", count); },
                               [&](const coregraphics::WindowReplies& replies) {
                                   Application* application = coregraphics::applicationFromReplies(
                                       replies, atoms, ownerName, logger_);
                                   if (application == nullptr) return;
                                   application->setKey(findKey(*snapshot, *application));
                                   fresh.push_back(application);
                               });
    }

    replaceRecords(fresh);
    for (Application* application : fresh) application->release();
    for (void* entry : *snapshot) static_cast<UniRecord*>(entry)->release();
    delete snapshot;
}

void ApplicationList::replaceRecords(const std::vector<Application*>& fresh) {
    lock();
    removeAll();
    // add() takes its own reference and gives a record without a key the
    // next key of the generator, which never goes back: a new window never
    // gets the key of one that closed.
    for (Application* application : fresh) add(application);
    setSortOrder(UniStr("name"), true);
    sortMerge();
    unlock();
}
