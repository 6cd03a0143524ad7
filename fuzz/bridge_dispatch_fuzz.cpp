// Fuzz target of the bridge's dispatchers: any bytes as an event text and as
// a response text (the first byte picks the command the response answers)
// through the listener into the real CoreListenerHandler, with the default
// host roles (nothing found, flags off, commands dropped).
// What must hold: no crash; the caches stay bounded by what was fed; no
// invalid entry in any list; every entry of favorites, meetingsActive and
// the other lists, and the test call, is in the contacts cache; the history
// list is the history cache.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QtCore/QByteArray>

#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/listener/TaveshCoreListener.h"

namespace {

// The commands a response may answer; the last picks no row.
const char* const COMMANDS[] = {
    "getContacts",
    "getHistory",
    "syncContacts",
    "syncHistory",
    "getCoreSettings",
    "getApplicationSettings",
    "searchServerContacts",
    "saveContact",
    "saveMeeting",
    "setFavorite",
    "deleteHistoryEntry",
    "deleteContact",
    "deleteHistory",
    "makeCall",
    "answerCall",
    "dropCall",
    "conferenceAddParticipant",
    "conferenceStartRecording",
    "conferenceMuteAll",
    "getMicLevel",
    "getSpeakerLevel",
    "performAuthentication",
    "determineSupportedLogInTypes",
    "getAppInfo",
    "startCoroner",
    "syncConversations",
    "getConversation",
    "unknownCommand",
};
constexpr size_t COMMAND_COUNT = sizeof(COMMANDS) / sizeof(COMMANDS[0]);
// A fresh handler now and then keeps the caches' growth bounded per run.
constexpr int RUNS_PER_HANDLER = 500;

bool inCache(const bridge::ContactList& cache, const bridge::ContactEntry::Ref& entry) {
    return std::find(cache.begin(), cache.end(), entry) != cache.end();
}

void check(const bridge::CoreListenerHandler& handler, size_t bytesFed) {
    const auto lists = handler.contactLists();
    // Each cached entry came from a contact object of at least a few bytes.
    if (lists.contactsCache.size() > bytesFed / 8 + 1) abort();
    for (const auto& entry : lists.contactsCache) {
        if (!entry || !entry->isValid()) abort();
    }
    for (const auto* list :
         {&lists.contacts, &lists.contactsNotFavorites, &lists.meetings,
          &lists.meetingsNotFavorites, &lists.meetingsActive, &lists.favorites}) {
        for (const auto& entry : *list) {
            if (!entry || !entry->isValid() || !inCache(lists.contactsCache, entry)) abort();
        }
    }
    if (lists.testCall && !inCache(lists.contactsCache, lists.testCall)) abort();
    const auto history = handler.history();
    if (history.size() > bytesFed / 2 + 1) abort();
    if (static_cast<size_t>(handler.getNumConferences()) > bytesFed / 8 + 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static auto* listener = [] {
        auto* made = new bridge::TaveshCoreListener;
        made->setSink([](const QByteArray&) {});
        return made;
    }();
    static std::shared_ptr<bridge::CoreListenerHandler> handler;
    static int runs = 0;
    static size_t bytesFed = 0;
    if (!handler || ++runs % RUNS_PER_HANDLER == 0) {
        handler = std::make_shared<bridge::CoreListenerHandler>();
        // Both data responses are taken from the start.
        handler->setContactsStatus(2);
        handler->setHistoryStatus(2);
        bytesFed = 0;
        listener->setDelegate(handler);
        // Registered, so that the data responses fill the caches.
        listener->onEvent("endpointNotification", R"({"event":"endpointNotification","seqN":1,)"
                                                  R"("details":{"type":"STATUS_REGISTERED"}})");
    }
    const char* command = COMMANDS[data[0] % COMMAND_COUNT];
    const QByteArray text(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    bytesFed += size;
    listener->onEvent("fuzz", text);
    listener->onResponse(command, text);
    check(*handler, bytesFed);
    return 0;
}
