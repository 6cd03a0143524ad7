/*
 * Creates the state object and the process's shared instance, and sets the shell and call roles.
 * Both role pointers start at static defaults and return to them on null, so they can be used
 * without a null check.
 */
#include "ui/state/DataManager.h"

#include "platform/appkitqt/Alert.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "platform/usernotifications/UserNotificationCenter.h"
#include "ui/bridge/hosting/CoreHosting.h"

namespace state {

namespace {

StateShellRole& defaultShell() {
    static StateShellRole shell;
    return shell;
}

StateCallsRole& defaultCalls() {
    static StateCallsRole calls;
    return calls;
}

}  // namespace

DataManager::DataManager(fnd::UserDefaults& defaults, const QString& keychainFolder)
    : defaults_(defaults),
      keychain_(std::make_unique<sec::Keychain>(keychainFolder.toStdString())),
      shell_(&defaultShell()),
      calls_(&defaultCalls()) {}

// Defined here because unique_ptr needs complete types to delete its objects, and the class header
// only declares them.
DataManager::~DataManager() = default;

DataManager& DataManager::sharedInstance() {
    // Never destroyed: views and timers may still ask while the process ends.
    static DataManager* shared =
        new DataManager(fnd::UserDefaults::standard(),
                        bridge::TaveshSDK::baseFolder() + QStringLiteral("/keychain"));
    return *shared;
}

void DataManager::setShellRole(StateShellRole* role) {
    shell_ = role != nullptr ? role : &defaultShell();
}

void DataManager::setCallsRole(StateCallsRole* role) {
    calls_ = role != nullptr ? role : &defaultCalls();
    observeCalls();
}

}  // namespace state
