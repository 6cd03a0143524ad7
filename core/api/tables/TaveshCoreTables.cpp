#include "api/tables/TaveshCoreTables.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/core/TaveshCore.h"
#include "chat/manager/XmppManager.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "services/config/TaveshCfg.h"

UniRef<AddressBook> TaveshCoreTables::getAddressBook() {
    return core_.getAddressBook();
}

UniRef<CallsLogger> TaveshCoreTables::getCallsLogger() {
    return core_.getCallsLogger();
}

UniRef<RecordedCallList> TaveshCoreTables::getRecordedCallList() {
    return core_.getRecordedCallList();
}

CfgParams TaveshCoreTables::getCfgParams() {
    return core_.getCfgParams();
}

UserSettingsParams TaveshCoreTables::getUserSettings() {
    return core_.getUserSettings();
}

bool TaveshCoreTables::isCarrierServerMode() {
    return core_.isCarrierServerMode();
}

bool TaveshCoreTables::isServerAddressBookProvisioned() {
    const std::shared_ptr<TaveshCfg> cfg = core_.getCfg();
    return cfg != nullptr && cfg->getProvisionedValues().serverAddressBook;
}

bool TaveshCoreTables::isServerCallHistoryProvisioned() {
    const std::shared_ptr<TaveshCfg> cfg = core_.getCfg();
    return cfg != nullptr && cfg->getProvisionedValues().serverCallHistory;
}

UniStr TaveshCoreTables::newRecordingPath(const UniStrAbstract& folder) {
    using Clock = std::chrono::system_clock;
    const Clock::time_point now = Clock::now();
    const std::time_t seconds = Clock::to_time_t(now);
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    std::snprintf(name, sizeof(name), "%04d%02d%02d_%02d%02d%02d_%03lld%s", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  millis, RecordedCallList::METADATA_EXTENSION);
    UniStr path(folder);
    if (!path.isEmpty() && !path.endsWith("/")) path = path + UniStr("/");
    return path + UniStr(name);
}

UniRef<RecordedCall> TaveshCoreTables::createRecordedCall(RecordedCallList& list) {
    UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    recording->setMetadataPath(newRecordingPath(UniStr(list.getFolder().getText())));
    return recording;
}

void TaveshCoreTables::leaveConversation(const UniStr& contactAddress) {
    // A refusal (chat not active, no room) leaves nothing to undo.
    int error = 0;
    core_.getChat().leaveConversation(contactAddress, error, false);
}

void TaveshCoreTables::setContactDownloadCompleted() {
    if (XmppManager* manager = core_.getChatLogin().getManager())
        manager->setContactDownloadCompleted();
}

void TaveshCoreTables::updateMeetingRoom(const UniStr& jid, bool join) {
    if (XmppManager* manager = core_.getChatLogin().getManager())
        manager->setConversationEnabled(jid, join);
}
