/*
 * Keeps one atomic pointer per role and answers every lookup from it, falling back to a static
 * default object while the pointer is null. Callers therefore always get a usable reference and
 * need no null check. Installing swaps pointers only; nothing here owns or deletes a role.
 */
#include "ui/bridge/records/BridgeRoles.h"

#include <atomic>

#include "platform/foundation/UiLog.h"

namespace bridge {

void StateLogRole::log(const char* method, const QString& message) {
    fnd::UiLog::log(method, message);
}

namespace {

FeatureFlagsRole defaultFlags;
DirectoryRole defaultDirectory;
ConferenceCommandsRole defaultConferences;
CallManagerRole defaultCallManager;
StateLogRole defaultStateLog;
NetworkReachabilityRole defaultReachability;

std::atomic<FeatureFlagsRole*> flagsSlot{nullptr};
std::atomic<DirectoryRole*> directorySlot{nullptr};
std::atomic<ConferenceCommandsRole*> conferencesSlot{nullptr};
std::atomic<CallManagerRole*> callManagerSlot{nullptr};
std::atomic<StateLogRole*> stateLogSlot{nullptr};
std::atomic<NetworkReachabilityRole*> reachabilitySlot{nullptr};

template <class T>
T& slotOr(const std::atomic<T*>& slot, T& fallback) {
    // Acquire pairs with the release half of the exchanges below, so a thread that sees a new role
    // also sees what was written to it before it was installed. The returned reference is
    // unguarded, so a role must outlive its callers' use of it.
    T* role = slot.load(std::memory_order_acquire);
    return role ? *role : fallback;
}

}  // namespace

FeatureFlagsRole& BridgeRoles::flags() {
    return slotOr(flagsSlot, defaultFlags);
}
DirectoryRole& BridgeRoles::directory() {
    return slotOr(directorySlot, defaultDirectory);
}
ConferenceCommandsRole& BridgeRoles::conferences() {
    return slotOr(conferencesSlot, defaultConferences);
}
CallManagerRole& BridgeRoles::callManager() {
    return slotOr(callManagerSlot, defaultCallManager);
}
StateLogRole& BridgeRoles::stateLog() {
    return slotOr(stateLogSlot, defaultStateLog);
}
NetworkReachabilityRole& BridgeRoles::reachability() {
    return slotOr(reachabilitySlot, defaultReachability);
}

// A field left null resets its slot to the default, so passing only flags clears the other five.
// The slots are swapped one after another, and a concurrent reader may meet old and new roles
// together. Passing the returned set back restores the earlier state.
BridgeRoles::Set BridgeRoles::install(const Set& roles) {
    Set previous;
    previous.flags = flagsSlot.exchange(roles.flags, std::memory_order_acq_rel);
    previous.directory = directorySlot.exchange(roles.directory, std::memory_order_acq_rel);
    previous.conferences = conferencesSlot.exchange(roles.conferences, std::memory_order_acq_rel);
    previous.callManager = callManagerSlot.exchange(roles.callManager, std::memory_order_acq_rel);
    previous.stateLog = stateLogSlot.exchange(roles.stateLog, std::memory_order_acq_rel);
    previous.reachability =
        reachabilitySlot.exchange(roles.reachability, std::memory_order_acq_rel);
    return previous;
}

NetworkReachabilityRole* BridgeRoles::installReachability(NetworkReachabilityRole* role) {
    return reachabilitySlot.exchange(role, std::memory_order_acq_rel);
}

QString localized(const QString& text) {
    return text;
}

}  // namespace bridge
