// The application state's contacts rebuild against a plain sort, in one
// program:
// - Rebuild: the dispatcher's caches of 10,000 contacts (a "getContacts"
//   reply through the real listener and CoreListenerHandler) copied under the
//   monitor and rebuilt into the state's lists as a change of the directory
//   does: contacts, meetings and favourites each sorted by name and then
//   number (case-insensitive), the present-to and invitation lists. A
//   watcher thread takes the monitor all the while and reports the longest
//   it waited (the rebuild's hold of the monitor).
// - Plain sort: the same 10,000 names copied and put in order with std::sort
//   and QString::compare(Qt::CaseInsensitive).
// Goal: the rebuild at most 1.5 times the plain sort; the summary prints the
// ratio of the medians.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "MedianReporter.h"
#include "MonitorHoldWatch.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/DataManagerMonitor.h"
#include "ui/state/DataManager.h"

namespace {

constexpr int CONTACTS = 10000;

// Names in no order: the number's digits scrambled, and the case mixed.
QString nameOf(int i) {
    const int scrambled = (i * 7919) % CONTACTS;
    return QStringLiteral("%1irst%2 %3ast%2")
        .arg(i % 2 ? 'F' : 'f')
        .arg(scrambled)
        .arg(i % 3 ? 'L' : 'l');
}

QByteArray contactsReply() {
    QByteArray text = R"({"appID":1,"seqN":7,"result":{"returnValue":true,"contacts":[)";
    for (int i = 0; i < CONTACTS; ++i) {
        if (i) text += ',';
        const QString name = nameOf(i);
        text +=
            QStringLiteral(
                R"({"id":"c%1","ownerID":"o%2","name":"%3","surname":"",)"
                R"("sip_id":"user%1@corp.example","extension":"%4","email":"user%1@corp.example",)"
                R"("company":"Corp","category":"%5","favorite":%6,"readOnly":true,"listed":true,)"
                R"("supportsInstantMsg":true,"presenceStatus":"AVAILABLE","contactType":"%7"})")
                .arg(i)
                .arg(i % 50)
                .arg(name)
                .arg(1000 + i)
                .arg(i % 4 ? "GROUP" : "PERSONAL")
                .arg(i % 9 == 0 ? "true" : "false")
                .arg(i % 10 == 0 ? "MEETING" : "STANDARD")
                .toUtf8();
    }
    return text + "]}}";
}

struct Fixture {
    QTemporaryDir folder;
    fnd::UserDefaults defaults{QStringLiteral("korvanta"),
                               folder.filePath(QStringLiteral("config"))};
    state::DataManager data{defaults, folder.filePath(QStringLiteral("keychain"))};
    bridge::TaveshCoreListener listener;
    std::shared_ptr<bridge::CoreListenerHandler> handler =
        std::make_shared<bridge::CoreListenerHandler>();
    Fixture() {
        listener.setSink([](const QByteArray&) {});
        listener.setDelegate(handler);
        listener.onEvent("endpointNotification", R"({"event":"endpointNotification","seqN":1,)"
                                                 R"("details":{"type":"STATUS_REGISTERED"}})");
        handler->setContactsStatus(2);
        listener.onResponse("getContacts", contactsReply());
    }
};

void BM_ContactsRebuild(benchmark::State& state) {
    Fixture fixture;
    MonitorHoldWatch watch;
    for (auto _ : state) {
        const state::DataManager::ListSource source =
            state::DataManager::listSourceOf(*fixture.handler);
        fixture.data.rebuildContacts(&source);
    }
    const double longestHoldMs = watch.longestMs();
    // The lists hold every entry and a footer each.
    const size_t built = fixture.data.contacts.size() + fixture.data.meetings.size();
    if (built != size_t(CONTACTS) + 2) state.SkipWithError("the rebuild lost contacts");
    // The same order as the plain sort's comparison gives (the footer last).
    const auto& contacts = fixture.data.contacts;
    for (size_t i = 1; i + 1 < contacts.size(); ++i) {
        if (QString::compare(contacts[i - 1]->name(), contacts[i]->name(), Qt::CaseInsensitive) > 0)
            state.SkipWithError("the rebuild's order is not the case-insensitive order");
    }
    state.counters["monitor_hold_ms"] = longestHoldMs;
    state.SetItemsProcessed(int64_t(state.iterations()) * CONTACTS);
}

void BM_PlainSort(benchmark::State& state) {
    std::vector<QString> names;
    names.reserve(CONTACTS);
    for (int i = 0; i < CONTACTS; ++i) names.push_back(nameOf(i));
    size_t kept = 0;
    for (auto _ : state) {
        std::vector<QString> sorted = names;
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        kept += sorted.size();
        benchmark::DoNotOptimize(sorted.data());
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * CONTACTS);
}

BENCHMARK(BM_ContactsRebuild)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainSort)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void printSummary(const MedianReporter& reporter) {
    std::printf("contacts: rebuild / plain sort = %.2fx (goal <= 1.5x)\n",
                medianRatio(reporter, "BM_ContactsRebuild", "BM_PlainSort"));
}

}  // namespace

int main(int argc, char** argv) {
    // The state's sheets need an application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    return runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
}
