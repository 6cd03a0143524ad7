#include "api/tables/TableCommands.h"

#include "api/commands/CommandContext.h"
#include "api/commands/JSONCommandTable.h"
#include "api/tables/AddressBookHandlerJSON.h"
#include "api/tables/CallsLoggerHandlerJSON.h"
#include "api/tables/RecordedCallsHandlerJSON.h"

TableHandlers::TableHandlers(TableChannel& channel, TableCore& core)
    : addressBook_(std::make_unique<AddressBookHandlerJSON>(channel, core)),
      callsLog_(std::make_unique<CallsLoggerHandlerJSON>(channel, core)),
      recordedCalls_(std::make_unique<RecordedCallsHandlerJSON>(channel, core)) {}

TableHandlers::~TableHandlers() = default;

namespace {

template <typename Handler>
void bindRow(JSONCommandTable& table, const std::unique_ptr<TableHandlers>& slot, const char* row,
             Handler& (TableHandlers::*which)(), bool (Handler::*command)(CommandContext&)) {
    const std::unique_ptr<TableHandlers>* holder = &slot;
    table.bind(row, [holder, which, command](CommandContext& context) {
        TableHandlers* handlers = holder->get();
        if (handlers == nullptr) return false;
        return ((handlers->*which)().*command)(context);
    });
}

}  // namespace

void TableHandlers::bindAll(JSONCommandTable& table, const std::unique_ptr<TableHandlers>& slot) {
    using A = AddressBookHandlerJSON;
    using C = CallsLoggerHandlerJSON;
    using R = RecordedCallsHandlerJSON;
    const auto book = &TableHandlers::addressBook;
    const auto log = &TableHandlers::callsLog;
    const auto rec = &TableHandlers::recordedCalls;
    bindRow<A>(table, slot, "syncContacts", book, &A::syncContacts);
    bindRow<A>(table, slot, "loadNextContactsBlock", book, &A::loadNextContactsBlock);
    bindRow<C>(table, slot, "syncHistory", log, &C::syncHistory);
    bindRow<A>(table, slot, "getContacts", book, &A::getContacts);
    bindRow<A>(table, slot, "searchServerContacts", book, &A::searchServerContacts);
    bindRow<A>(table, slot, "getContact", book, &A::getContact);
    bindRow<A>(table, slot, "getContactByUri", book, &A::getContactByUri);
    bindRow<A>(table, slot, "setFavorite", book, &A::setFavorite);
    bindRow<A>(table, slot, "saveContact", book, &A::saveContact);
    bindRow<A>(table, slot, "deleteContact", book, &A::deleteContact);
    bindRow<A>(table, slot, "saveMeeting", book, &A::saveMeeting);
    bindRow<A>(table, slot, "deleteMeeting", book, &A::deleteMeeting);
    bindRow<A>(table, slot, "searchContacts", book, &A::searchContacts);
    bindRow<C>(table, slot, "getHistory", log, &C::getHistory);
    bindRow<C>(table, slot, "getHistoryEntry", log, &C::getHistoryEntry);
    bindRow<C>(table, slot, "deleteHistoryEntry", log, &C::deleteHistoryEntry);
    bindRow<C>(table, slot, "searchHistory", log, &C::searchHistory);
    bindRow<C>(table, slot, "deleteHistory", log, &C::deleteHistory);
    bindRow<R>(table, slot, "syncRecordedCalls", rec, &R::syncRecordedCalls);
    bindRow<R>(table, slot, "getRecordedCalls", rec, &R::getRecordedCalls);
    bindRow<R>(table, slot, "getRecordedCall", rec, &R::getRecordedCall);
    bindRow<R>(table, slot, "saveRecordedCall", rec, &R::saveRecordedCall);
    bindRow<R>(table, slot, "deleteRecordedCall", rec, &R::deleteRecordedCall);
}
