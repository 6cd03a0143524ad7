#include "app/core/CoreEventQueue.h"

#include "base/event/EvEvent.h"
#include "base/event/EvEventDescriptor.h"

// One kind for every core event: the kind travels as the event's value, the
// parameter as its one text.
class CoreEventQueue::Descriptor : public EvEventDescriptor {
public:
    static constexpr uint32_t kId = 0x7A5E0C01;
    uint32_t getId() const override { return kId; }
    const char* getName() const override { return "TaveshCoreEv"; }
    int getParamCount() const override { return 1; }
    const char* getParamName(int index) const override {
        return index == 0 ? "parameter" : nullptr;
    }
    const char* getParamUnit(int /*index*/) const override { return nullptr; }
    int getParamType(int index) const override { return index == 0 ? PARAM_TEXT : PARAM_NONE; }
};

namespace {

class CoreEventPost : public EvEvent {
public:
    CoreEventPost(void* source, EvEventDescriptor* descriptor, int kind, const UniStr& parameter)
        : EvEvent(source, descriptor, kind), parameter_(parameter) {}
    const UniStr& parameter() const { return parameter_; }
    const void* getParamData(int index) const override {
        return index == 0 ? parameter_.c_str() : nullptr;
    }

private:
    const UniStr parameter_;
};

}  // namespace

CoreEventQueue::CoreEventQueue(CoreEventHandler& handler)
    : handler_(handler),
      descriptor_(std::make_unique<Descriptor>()),
      listener_(*this),
      producer_(true) {
    producer_.addListener(&listener_);
}

CoreEventQueue::~CoreEventQueue() {
    close();
}

bool CoreEventQueue::post(int kind, const UniStr& parameter) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) return false;
    }
    auto* event = new CoreEventPost(this, descriptor_.get(), kind, parameter);
    const bool queued = producer_.raiseEvent(event);
    event->release();
    return queued;
}

void CoreEventQueue::Listener::onEvent(EvEvent* event) {
    queue_.deliver(event);
}

void CoreEventQueue::deliver(EvEvent* event) {
    if (event == nullptr || event->getDescriptor() != descriptor_.get()) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) return;
        ++handling_;
        handlingThread_ = std::this_thread::get_id();
    }
    handler_.onCoreEvent(event->getValue(), static_cast<CoreEventPost*>(event)->parameter());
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
