#include "calls/stats/CallStatsDisplayFactory.h"

#include <mutex>

namespace {

// The factory is called under the mutex, so that unregistering waits for a
// creation in progress and the factory can go right after.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

CallStatsDisplayFactory*& registered() {
    static CallStatsDisplayFactory* factory = nullptr;
    return factory;
}

}  // namespace

void CallStatsDisplayFactory::registerFactory(CallStatsDisplayFactory* factory) {
    std::lock_guard<std::mutex> guard(registryMutex());
    registered() = factory;
}

UniRef<CallStatsMonitorListener> CallStatsDisplayFactory::createRegistered(int lineIndex,
                                                                           bool* noFactory) {
    std::lock_guard<std::mutex> guard(registryMutex());
    if (noFactory != nullptr) *noFactory = registered() == nullptr;
    if (registered() == nullptr) return UniRef<CallStatsMonitorListener>();
    return UniRef<CallStatsMonitorListener>::adopt(registered()->createDisplay(lineIndex));
}
