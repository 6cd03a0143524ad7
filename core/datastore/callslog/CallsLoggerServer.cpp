#include "base/logging/UniLogger.h"
#include "datastore/callslog/CallHistoryForm.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/ClientApiVersion.h"
#include "datastore/host/DataStoreHost.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"

// The calls log's side of the service's client API: the six call-history
// exchanges.

int CallsLogger::historyApiVersion() {
    const int version = ClientApiVersion::getMaxApiVersion(core_.getCfgParams().clientApiVersions);
    // The service's "v1.1" call history is the one of "v1.0".
    return version == 1 ? 0 : version;
}

bool CallsLogger::saveOnServer(LogLine* entry, UniStr& index, UniStr& error) {
    if (entry == nullptr) return false;
    HttpAction request;
    if (!core_.prepareClientApiRequest("callHistorySave", request, error)) return false;
    CallHistoryForm::addSaveParameters(request, *entry);
    const HttpResponse* reply = nullptr;
    return core_.sendClientApiRequest(request, index, reply, error);
}

bool CallsLogger::deleteOnServer(const UniStrAbstract& index, UniStr& error) {
    HttpAction request;
    if (!core_.prepareClientApiRequest("callHistoryDelete", request, error)) return false;
    UniStr sent(index);
    const HttpResponse* reply = nullptr;
    if (core_.sendClientApiRequest(request, sent, reply, error)) return true;
    // The service answers a deletion without an index.
    return error.equals(INDEX_NOT_SPECIFIED);
}

bool CallsLogger::deleteAllOnServer(UniStr& error) {
    HttpAction request;
    if (!core_.prepareClientApiRequest("callHistoryDeleteAll", request, error)) return false;
    UniStr noIndex;
    const HttpResponse* reply = nullptr;
    return core_.sendClientApiRequest(request, noIndex, reply, error);
}

bool CallsLogger::loadAllFromServer(UniStr& error, const HttpAction* request) {
    HttpAction http;
    if (request != nullptr) http = *request;
    if (!core_.prepareClientApiRequest("callHistoryLoadAll", http, error)) return false;
    const int version = historyApiVersion();
    http.addParameter(UniStr("version"), ClientApiVersion::getApiVersionName(version), true);
    UniStr noIndex;
    const HttpResponse* reply = nullptr;
    if (!core_.sendClientApiRequest(http, noIndex, reply, error) || reply == nullptr) return false;
    std::lock_guard<UniTable> guard(*this);
    for (int i = 0; i < reply->getFieldCount(); ++i) {
        const UniStr& key = reply->getKeyAt(i);
        if (key.equals(HttpResponse::KEY_RESULT)) continue;
        LogLine* entry =
            CallHistoryForm::parseEntry(key, reply->getValue(key), version, &core_, logger_);
        if (entry == nullptr) {
            // One entry that does not read fails the whole load.
            error = "Cannot read callHistory entry \"" + key + "\"";
            return false;
        }
        UniTable::add(entry);
        entry->release();
    }
    return true;
}

bool CallsLogger::getServerIndexes(UniStr& indexes, UniStr& error, const HttpAction* request) {
    HttpAction http;
    if (request != nullptr) http = *request;
    if (!core_.prepareClientApiRequest("callHistoryGetIndexes", http, error)) return false;
    UniStr noIndex;
    const HttpResponse* reply = nullptr;
    if (!core_.sendClientApiRequest(http, noIndex, reply, error) || reply == nullptr) return false;
    indexes = reply->getValue("indexes");
    return true;
}

bool CallsLogger::loadOneFromServer(LogLine* entry, const UniStrAbstract& index, UniStr& error,
                                    const HttpAction* request) {
    if (entry == nullptr) return false;
    HttpAction http;
    if (request != nullptr) http = *request;
    if (!core_.prepareClientApiRequest("callHistoryLoad", http, error)) return false;
    UniStr returned(index);
    const HttpResponse* reply = nullptr;
    if (!core_.sendClientApiRequest(http, returned, reply, error) || reply == nullptr) return false;
    entry->setServerIndex(returned);
    const long long key = returned.toInt64(10);
    if (key != 0) entry->setKey(key);
    for (const char* field : {"startDate", "endDate"}) {
        UniDate date(reply->getValue(field), UniDate::LAYOUT_DIGITS);
        if (date.getMillisecond() < 0) date.setMillisecond(0);
        if (field[0] == 's') {
            entry->setStartDate(date);
        } else {
            entry->setEndDate(date);
        }
    }
    entry->setRemoteParty(reply->getValue("remoteParty"), LogLine::PROTOCOL_SIP);
    entry->setCallType(reply->getValue("callType").toInt());
    return true;
}
