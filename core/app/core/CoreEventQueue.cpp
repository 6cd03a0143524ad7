#include "app/core/CoreEventQueue.h"

#include <utility>

#include "base/event/EvEvent.h"

CoreEventQueue::CoreEventQueue(CoreEventHandler& handler)
    : handler_(handler),
      descriptor_(std::make_unique<TaveshCoreEvDesc>()),
      listener_(*this),
      producer_(true) {
    producer_.addListener(&listener_);
}

CoreEventQueue::~CoreEventQueue() {
    close();
}

bool CoreEventQueue::post(int kind, const UniStr& parameter) {
    return raise(new TaveshCoreEv(&producer_, descriptor_.get(), kind, parameter));
}

bool CoreEventQueue::postCredentials(EndpointHandler* handler, bool given, const UniStr& user,
                                     const UniStr& password) {
    auto* event = new TaveshCoreEv(&producer_, descriptor_.get(),
                                   TaveshCoreEv::KIND_SET_ENDPOINT_USERNAME_AND_PASSWORD,
                                   given ? UniStr() : UniStr(TaveshCoreEv::PARAM_FAILED));
    event->endpointHandler = handler;
    event->username = user;
    event->password = password;
    return raise(event);
}

bool CoreEventQueue::postTask(std::function<void()> task) {
    auto* event = new TaveshCoreEv(&producer_, descriptor_.get(), 0, UniStr());
    event->task = std::move(task);
    return raise(event);
}

// Takes the poster's reference and lets it go once the producer has its own.
bool CoreEventQueue::raise(TaveshCoreEv* event) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!closed_) queued = true;
    }
    if (queued) queued = producer_.raiseEvent(event);
    event->release();
    return queued;
}

void CoreEventQueue::Listener::onEvent(EvEvent* event) {
    queue_.deliver(event);
}

void CoreEventQueue::deliver(EvEvent* event) {
    if (event == nullptr || event->getDescriptor() == nullptr ||
        event->getDescriptor()->getId() != TaveshCoreEvDesc::TYPE_ID)
        return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) return;
        ++handling_;
        handlingThread_ = std::this_thread::get_id();
    }
    const auto& coreEvent = *static_cast<TaveshCoreEv*>(event);
    if (coreEvent.task)
        coreEvent.task();
    else
        handler_.onCoreEvent(coreEvent);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        --handling_;
        handlingThread_ = std::thread::id();
    }
    idle_.notify_all();
}

void CoreEventQueue::close() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        const std::thread::id self = std::this_thread::get_id();
        idle_.wait(lock, [&] { return handling_ == 0 || handlingThread_ == self; });
    }
    producer_.removeAllListeners();
}

bool CoreEventQueue::isClosed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
}

int CoreEventQueue::handlingCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return handling_;
}
