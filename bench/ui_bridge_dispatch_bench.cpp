// The bridge's dispatchers against Qt's JSON into plain structs, each pair in
// one program:
// - Contacts: a "getContacts" reply of 10,000 contacts through the listener
//   into the real CoreListenerHandler (records, the contacts cache, the six
//   lists, the derived flags), against QJsonDocument::fromJson of the same
//   reply read into a vector of plain structs holding the same fields. Goal:
//   at most 3 times the plain parse. A watcher thread takes the caches'
//   monitor all the while and reports the longest it waited (the refill's
//   hold of the monitor).
// - History: a "getHistory" reply of 2,000 entries (200 parties, recents
//   collapsing on) against a directory of 5,000 contacts, against the same
//   plain parse of the history reply.
// The summary prints the ratios of the medians.
#include <benchmark/benchmark.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MedianReporter.h"
#include "MonitorHoldWatch.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/DataManagerMonitor.h"

namespace {

// Two reply generators build JSON text once per benchmark, outside the timed loop, and the same
// bytes are then replayed on every iteration. One side of each pair pushes them through the
// listener into a handler wired up by Fixture; the other parses them with Qt and copies the fields
// into local structs. The record benchmarks check the handler's final size after the loop, so a
// run that kept the wrong number of entries is marked as an error. The history pair also needs a
// loaded directory and installed roles before its loop starts. The summary finds its figures by
// benchmark name.
constexpr int CONTACTS = 10000;
constexpr int DIRECTORY = 5000;
constexpr int HISTORY = 2000;
// Must not exceed HISTORY, or some parties never occur and the size check after collapsing fails.
// Staying below DIRECTORY gives each party a contact with the same user number. With 2,000 entries
// each party occurs 10 times.
constexpr int PARTIES = 200;

// Fields vary by the index with different periods, so the flags and types mix. For i = 9 the
// contact is c9 of owner o9 with extension 1009, GROUP (9 % 4 is 1), favorite (9 % 9 is 0),
// STANDARD and 0 participants.
QByteArray contactsReply(int count) {
    QByteArray text = R"({"appID":1,"seqN":7,"result":{"returnValue":true,"contacts":[)";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        // Each arg() call replaces the lowest-numbered marker left, at all its places, so the
        // calls must stay in the order %1 to %7.
        text +=
            QStringLiteral(
                R"({"id":"c%1","ownerID":"o%2","name":"First%1","surname":"Last%1",)"
                R"("sip_id":"user%1@corp.example","extension":"%3","email":"user%1@corp.example",)"
                R"("company":"Corp","category":"%4","favorite":%5,"readOnly":true,"listed":true,)"
                R"("supportsInstantMsg":true,"presenceStatus":"AVAILABLE","contactType":"%6",)"
                R"("participantsCount":%7})")
                .arg(i)
                .arg(i % 50)
                .arg(1000 + i)
                .arg(i % 4 ? "GROUP" : "PERSONAL")
                .arg(i % 9 == 0 ? "true" : "false")
                .arg(i % 10 == 0 ? "MEETING" : "STANDARD")
                .arg(i % 3)
                .toUtf8();
    }
    // Closes the contacts array, the result object and the reply, in that order.
    return text + "]}}";
}

// Entries start one minute apart and last 30 seconds, so later indexes are later calls and none
// overlap. A party's calls differ in type: party 0 has entry 0 (missed), entry 200 (outgoing, 200
// % 3 is 2) and entry 400 (incoming).
QByteArray historyReply() {
    QByteArray text = R"({"appID":1,"seqN":8,"result":{"returnValue":true,"history":[)";
    for (int i = 0; i < HISTORY; ++i) {
        if (i) text += ',';
        const int party = i % PARTIES;
        text +=
            QStringLiteral(
                R"({"id":"h%1","start_timestamp":%2,"end_timestamp":%3,)"
                R"("remote_party":"sip:user%4@corp.example","call_type":"%5",)"
                R"("app_call_id":"a%1","is_guest":false,"remote_display_string":"First%4 Last%4"})")
                .arg(i)
                .arg(1700000000000LL + i * 60000LL)
                .arg(1700000030000LL + i * 60000LL)
                .arg(party)
                .arg(i % 3 == 0   ? "missed"
                     : i % 3 == 1 ? "incoming"
                                  : "outgoing")
                .toUtf8();
    }
    return text + "]}}";
}

// The plain peer: the same fields read into structs.
struct PlainContact {
    // Indexed in step with TEXT_KEYS: texts[k] holds the value of TEXT_KEYS[k], so both sizes and
    // the loop bound of 26 change together. The flags pair up with FLAG_KEYS in the same way.
    QString texts[26];
    bool flags[8] = {};
    int participants = 0, maxParticipants = 0, presence = 0, type = 0;
};
// The generated reply carries only 9 of these keys. The others are still looked up and give empty
// strings, so the cost of a miss is part of the plain parse.
const char* const TEXT_KEYS[26] = {"id",
                                   "ownerID",
                                   "moderatorID",
                                   "lecturerID",
                                   "domain",
                                   "usageType",
                                   "activationPolicy",
                                   "name",
                                   "surname",
                                   "h323_id",
                                   "sip_id",
                                   "extension",
                                   "groupPstnInboundNumber",
                                   "cell_phone",
                                   "email",
                                   "std_phone",
                                   "address",
                                   "company",
                                   "position",
                                   "category",
                                   "description",
                                   "group",
                                   "picture_file",
                                   "pin",
                                   "inviteURL",
                                   "videoPlaybackURL"};
const char* const FLAG_KEYS[8] = {"favorite", "readOnly",           "listed",
                                  "testCall", "supportsInstantMsg", "supportsPresentationOnly",
                                  "isIdle",   "isExternalEndpoint"};

// The member order matters: BM_HistoryIntoPlainStructs fills this by position, and two swapped
// QString members would still compile.
struct PlainHistory {
    QString id, remoteParty, callType, appCallID, display;
    qint64 start = 0, end = 0;
    bool guest = false;
};

// The facade's directory: the handler's own lookup.
struct HandlerDirectory : bridge::DirectoryRole, bridge::FeatureFlagsRole {
    // Empty until the benchmark sets it; the lookup below dereferences it, so it must be set
    // before the roles are installed.
    std::shared_ptr<bridge::CoreListenerHandler> handler;
    bridge::ContactEntry::Ref findContactByIDOrNumber(const QString& id,
                                                      const QString& number) override {
        return handler->getContactByIDOrNumber(id, number);
    }
    bool supportsRecentsCollapsing() const override { return true; }
};

struct Fixture {
    bridge::TaveshCoreListener listener;
    std::shared_ptr<bridge::CoreListenerHandler> handler =
        std::make_shared<bridge::CoreListenerHandler>();
    // Whatever the listener sends out is dropped by the empty sink. The delegate is set before the
    // registration event, so that the handler is already attached when the event arrives.
    Fixture() {
        listener.setSink([](const QByteArray&) {});
        listener.setDelegate(handler);
        listener.onEvent("endpointNotification", R"({"event":"endpointNotification","seqN":1,)"
                                                 R"("details":{"type":"STATUS_REGISTERED"}})");
    }
};

void BM_ContactsRefillIntoRecords(benchmark::State& state) {
    const QByteArray reply = contactsReply(CONTACTS);
    Fixture fixture;
    MonitorHoldWatch watch;
    for (auto _ : state) {
        // Set again before each reply, inside the timed loop, so its cost counts towards the
        // refill.
        fixture.handler->setContactsStatus(2);
        fixture.listener.onResponse("getContacts", reply);
    }
    // Copied right after the loop, so the check below cannot add to the figure.
    const double longestHoldMs = watch.longestMs();
    // Looks at the state after the last refill only. The ids c0 to c9999 are distinct, so exactly
    // 10,000 must remain however many iterations ran.
    if (fixture.handler->contactLists().contactsCache.size() != size_t(CONTACTS)) {
        state.SkipWithError("refill lost contacts");
    }
    state.counters["monitor_hold_ms"] = longestHoldMs;
    state.SetItemsProcessed(int64_t(state.iterations()) * CONTACTS);
}

void BM_ContactsIntoPlainStructs(benchmark::State& state) {
    const QByteArray reply = contactsReply(CONTACTS);
    size_t kept = 0;
    for (auto _ : state) {
        // Parsing is inside the loop, as it is on the handler's side. The array is const so that
        // iterating over it does not detach a copy.
        const QJsonArray list = QJsonDocument::fromJson(reply)
                                    .object()
                                    .value("result")
                                    .toObject()
                                    .value("contacts")
                                    .toArray();
        std::vector<PlainContact> contacts;
        contacts.reserve(size_t(list.size()));
        for (const QJsonValue& value : list) {
            const QJsonObject object = value.toObject();
            PlainContact contact;
            for (int k = 0; k < 26; ++k) contact.texts[k] = object.value(TEXT_KEYS[k]).toString();
            for (int k = 0; k < 8; ++k) contact.flags[k] = object.value(FLAG_KEYS[k]).toBool();
            contact.participants = object.value("participantsCount").toInt();
            contact.maxParticipants = object.value("maxParticipants").toInt();
            // The two enumerated texts are reduced to 0 or 1 by a string comparison;
            // maxParticipants is not in the reply and stays 0.
            contact.presence = object.value("presenceStatus").toString() == "AVAILABLE";
            contact.type = object.value("contactType").toString() == "MEETING";
            contacts.push_back(std::move(contact));
        }
        kept += contacts.size();
    }
    // Uses the total so that the compiler cannot discard the loop's work as unused.
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * CONTACTS);
}

void BM_HistoryCollapsedIntoRecords(benchmark::State& state) {
    const QByteArray contacts = contactsReply(DIRECTORY);
    const QByteArray reply = historyReply();
    Fixture fixture;
    HandlerDirectory roles;
    roles.handler = fixture.handler;
    // One object serves as both roles, so its address is passed twice, converted to a different
    // base each time. The former roles are kept for restoring.
    const auto previous = bridge::BridgeRoles::install({&roles, &roles, nullptr, nullptr, nullptr});
    fixture.handler->setContactsStatus(2);
    // The directory is loaded once, before timing starts; only the history replies are measured.
    fixture.listener.onResponse("getContacts", contacts);
    for (auto _ : state) {
        fixture.handler->setHistoryStatus(2);
        fixture.listener.onResponse("getHistory", reply);
    }
    const auto history = fixture.handler->history();
    // Ten entries per party must collapse into one, leaving 200 of the 2,000. The error does not
    // return early, so the roles below are restored in either case.
    if (history.size() != size_t(PARTIES)) state.SkipWithError("collapsing went wrong");
    // The installed pointers refer to a local object, so they must be replaced before this
    // function returns.
    bridge::BridgeRoles::install(previous);
    state.SetItemsProcessed(int64_t(state.iterations()) * HISTORY);
}

void BM_HistoryIntoPlainStructs(benchmark::State& state) {
    const QByteArray reply = historyReply();
    size_t kept = 0;
    for (auto _ : state) {
        const QJsonArray list = QJsonDocument::fromJson(reply)
                                    .object()
                                    .value("result")
                                    .toObject()
                                    .value("history")
                                    .toArray();
        std::vector<PlainHistory> entries;
        entries.reserve(size_t(list.size()));
        for (const QJsonValue& value : list) {
            const QJsonObject object = value.toObject();
            // The timestamps go through double because milliseconds since 1970 do not fit an int;
            // values near 1.7e12 are far below 2^53 and stay exact.
            entries.push_back(
                {object.value("id").toString(), object.value("remote_party").toString(),
                 object.value("call_type").toString(), object.value("app_call_id").toString(),
                 object.value("remote_display_string").toString(),
                 qint64(object.value("start_timestamp").toDouble()),
                 qint64(object.value("end_timestamp").toDouble()),
                 object.value("is_guest").toBool()});
        }
        kept += entries.size();
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * HISTORY);
}

// Five repetitions give the median something to choose from, and only the aggregates are reported.
// The monitor_hold_ms counter is aggregated too, so its median is that of the five longest waits.
BENCHMARK(BM_ContactsRefillIntoRecords)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ContactsIntoPlainStructs)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HistoryCollapsedIntoRecords)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HistoryIntoPlainStructs)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The names are plain strings that must match the registered functions; the compiler does not
// notice a rename. The goal is only printed beside the ratio, not compared with it.
void printSummary(const MedianReporter& reporter) {
    std::printf(
        "contacts: refill into records / plain structs = %.2fx (goal <= 3x)\n",
        medianRatio(reporter, "BM_ContactsRefillIntoRecords", "BM_ContactsIntoPlainStructs"));
    std::printf(
        "history: collapsed into records / plain structs = %.2fx\n",
        medianRatio(reporter, "BM_HistoryCollapsedIntoRecords", "BM_HistoryIntoPlainStructs"));
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithMedians(argc, argv, printSummary);
}
