#include "devices/hid/ConferenceCamManager.h"

#include <algorithm>

#include <chrono>

#include "base/logging/UniLogger.h"
#include "base/time/UniClock.h"
#include "devicemodel/UniDevice.h"

namespace {

constexpr auto kCyclePeriod = std::chrono::milliseconds(100);

}  // namespace

ConferenceCamManager::ConferenceCamManager()
    : callState_(nowMs()), logger_(UniLogger::getLogger("ConferenceCamManager")) {
    startThread();
}

ConferenceCamManager::~ConferenceCamManager() {
    {
        std::lock_guard<std::mutex> guard(threadMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int64_t ConferenceCamManager::nowMs() {
    return UniClock::getMicroseconds() / 1000;
}

void ConferenceCamManager::onCallEvent(int line, int event, int detail) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    callState_.onCallEvent(line, event, detail, nowMs());
}

void ConferenceCamManager::onHoldChanged(int line, bool on) {
    (void)line;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    callState_.onHoldChanged(on);
}

void ConferenceCamManager::onRegistrationStatus(int status, int protocol) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    callState_.onRegistrationStatus(status, protocol);
}

void ConferenceCamManager::setCallSource(const ConferenceCamCallState::CallSource& source) {
    std::unique_lock<std::mutex> lock(sourceMutex_);
    source_ = source;
    const bool empty = !source.remoteName && !source.remoteNumber && !source.callTimeMs;
    if (empty) sourceIdle_.wait(lock, [this] { return sourceReads_ == 0; });
}

ConferenceCamCallState::Display ConferenceCamManager::getTargetState() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return callState_.target();
}

ConferenceCamCallState::Display ConferenceCamManager::getCurrentState() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return callState_.current();
}

// The core's call values are read before the manager's lock is taken (the
// core reports to the manager while it holds its own locks), and outside the
// source's lock, counted as a read that clearing the source waits for.
void ConferenceCamManager::runCycle(int64_t now) {
    bool cameras = false;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        cameras = !devices_.empty() || !pending_.empty();
    }
    // Without a camera the state still follows the reports (a camera added
    // later shows it), but nothing asks the core.
    UniStr name;
    UniStr number;
    int timeMs = 0;
    if (cameras) {
        ConferenceCamCallState::CallSource source;
        {
            std::lock_guard<std::mutex> guard(sourceMutex_);
            source = source_;
            ++sourceReads_;
        }
        if (source.remoteName) name = source.remoteName();
        if (source.remoteNumber) number = source.remoteNumber();
        if (source.callTimeMs) timeMs = source.callTimeMs();
        {
            std::lock_guard<std::mutex> guard(sourceMutex_);
            --sourceReads_;
        }
        sourceIdle_.notify_all();
    }
    ConferenceCamCallState::CallSource values;
    values.remoteName = [&] { return name; };
    values.remoteNumber = [&] { return number; };
    values.callTimeMs = [&] { return timeMs; };
    std::vector<UniRef<ConferenceCamDevice>> added;
    std::vector<UniRef<ConferenceCamDevice>> active;
    ConferenceCamCallState::Push push;
    ConferenceCamCallState::Push catchUp;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        added.swap(pending_);
        for (const UniRef<ConferenceCamDevice>& device : added) devices_.push_back(device);
        push = callState_.cycle(now, values);
        // A camera added now shows the state as a whole, texts included.
        catchUp = push;
        catchUp.pushed = true;
        catchUp.previous = ConferenceCamCallState::NONE;
        catchUp.target = callState_.current();
        catchUp.texts = true;
        if (catchUp.target == ConferenceCamCallState::OUTGOING) {
            catchUp.remoteName = UniStr("Calling: ");
            catchUp.remoteNumber = number;
        } else if (catchUp.target == ConferenceCamCallState::INCOMING ||
                   catchUp.target == ConferenceCamCallState::ONCALL ||
                   catchUp.target == ConferenceCamCallState::CALLHOLD) {
            catchUp.remoteName = name;
            catchUp.remoteNumber = number;
        }
        active = devices_;
    }
    for (const UniRef<ConferenceCamDevice>& device : active) {
        bool isNew = false;
        for (const UniRef<ConferenceCamDevice>& one : added) isNew = isNew || one == device;
        if (isNew)
            device->showCallState(catchUp);
        else if (push.pushed)
            device->showCallState(push);
    }
}

void ConferenceCamManager::startThread() {
    std::lock_guard<std::mutex> guard(threadMutex_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { run(); });
}

void ConferenceCamManager::run() {
    std::unique_lock<std::mutex> lock(threadMutex_);
    while (!stopping_) {
        wake_.wait_for(lock, kCyclePeriod, [this] { return stopping_; });
        if (stopping_) break;
        lock.unlock();
        runCycle(nowMs());
        lock.lock();
    }
}

UniRef<ConferenceCamDevice> ConferenceCamManager::makeDevice(UniDevice* device) {
    (void)device;
    return UniRef<ConferenceCamDevice>();
}

void ConferenceCamManager::createDevice(UniDevice* device) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (findDevice(device)) return;
    UniRef<ConferenceCamDevice> made = makeDevice(device);
    if (!made) {
        logger_->info("Cannot create a ConferenceCamDevice for device %s \"%s\"",
                      UniDevice::classTypeName(device->getDeviceClass()),
                      device->getDeviceName().c_str());
        return;
    }
    pending_.push_back(std::move(made));
}

UniRef<ConferenceCamDevice> ConferenceCamManager::findDevice(UniDevice* device) {
    if (device == nullptr) return UniRef<ConferenceCamDevice>();
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (const auto* list : {&devices_, &pending_})
        for (const UniRef<ConferenceCamDevice>& candidate : *list) {
            if (candidate->getDeviceName() == device->getDeviceName()) return candidate;
        }
    return UniRef<ConferenceCamDevice>();
}

void ConferenceCamManager::removeDevice(ConferenceCamDevice* device) {
    if (device == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = std::find_if(
        devices_.begin(), devices_.end(),
        [device](const UniRef<ConferenceCamDevice>& listed) { return listed.get() == device; });
    if (it != devices_.end()) {
        devices_.erase(it);
        return;
    }
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [device](const UniRef<ConferenceCamDevice>& listed) {
                                      return listed.get() == device;
                                  }),
                   pending_.end());
}

void ConferenceCamManager::removeInvalidDevices() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logger_->debug("Removing invalid devices.");
    for (auto it = devices_.begin(); it != devices_.end();) {
        if ((*it)->isValid()) {
            ++it;
            continue;
        }
        it = devices_.erase(it);
    }
}

int ConferenceCamManager::getDeviceCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(devices_.size() + pending_.size());
}
