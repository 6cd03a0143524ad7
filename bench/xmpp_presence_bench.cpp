// A presence storm: 5,000 contacts with 3 resources each (one active with
// priority 1, one active without, one idle), 15,000 presence texts, through
// the XMPP manager's entry for received stanzas (the layer's reading, then
// the presence handler: the stored presences, each contact's summary,
// the report batch) against gloox's own presence handling of the same texts
// (its parser, then its client's dispatch to the roster manager, which keeps
// every resource of its roster items; the roster holds the 5,000 contacts).
// Both read each text with a parser of its own, as the manager's entry does.
// The time is the CPU of the thread that does the work (the manager's for
// ours, the benchmark's for gloox). The same storm with 500 contacts shows
// how the time per presence grows with the stored presences (1,500 against
// 15,000): ours keeps them per contact, as gloox keeps a map per roster item,
// so neither should grow much. The summary prints ours at 15,000 over ours at
// 1,500 (goal: at most 1.5) and ours over gloox at each size.

#include <benchmark/benchmark.h>
#include <time.h>

#include <gloox/client.h>
#include <gloox/parser.h>
#include <gloox/rostermanager.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "chat/xmpp/StanzaText.h"

namespace {

constexpr int kResources = 3;

// Microseconds of CPU per presence, by side and number of contacts.
std::map<int, double> oursMicros;
std::map<int, double> glooxMicros;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

std::string contact(int i) {
    std::string jid = "c";
    jid += std::to_string(i);
    jid += "@example.com";
    return jid;
}

std::vector<std::string> storm(int contacts) {
    std::vector<std::string> texts;
    for (int r = 0; r < kResources; ++r) {
        for (int i = 0; i < contacts; ++i) {
            const std::string from = contact(i) + "/r" + std::to_string(r);
            std::string text =
                "<presence xmlns='jabber:client' from='" + from + "' to='1001@example.com/desk'>";
            if (r == 0) text += "<priority>1</priority>";
            if (r == 2)
                text +=
                    "<show>away</show><idle xmlns='urn:xmpp:idle:1' "
                    "since='2026-12-19T10:20:30.500Z'/>";
            texts.push_back(text + "</presence>");
        }
    }
    return texts;
}

class DiscardingCore : public XmppReportTarget {
public:
    int postXmppReport(int, XmppReportPayload* payload) override {
        delete payload;
        return 0;
    }
};

void BM_PresenceStormOurs(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    const std::vector<std::string> texts = storm(contacts);
    DiscardingCore core;
    double oursCpu = 0;
    for (auto _ : state) {
        XmppManagerImpl manager;
        XmppManagerCfg cfg;
        cfg.jid = "1001@example.com/desk";
        cfg.istant = true;
        manager.login(&core, cfg);
        std::atomic<bool> done{false};
        double cpu = 0;
        manager.eventLoop().post([&] {
            manager.setState(XmppState_Active, "bench");
            manager.setSyncState(XmppManagerImpl::SyncState_Completed, "bench");
            const double start = threadCpuSeconds();
            for (const std::string& text : texts)
                manager.handleStanzaReceived(xmpp::parseStanzaText(text));
            manager.flushBatches();
            cpu = threadCpuSeconds() - start;
            done = true;
        });
        while (!done.load()) std::this_thread::yield();
        oursCpu += cpu;
        state.SetIterationTime(cpu);
        state.counters["stored"] = manager.storedPresenceCount();
        manager.stop();
    }
    oursMicros[contacts] =
        oursCpu * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(texts.size());
    state.counters["us_per_presence"] = benchmark::Counter(
        static_cast<double>(texts.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

class CountingRoster : public gloox::RosterListener {
public:
    void handleItemAdded(const gloox::JID&) override { ++added; }
    void handleItemSubscribed(const gloox::JID&) override {}
    void handleItemRemoved(const gloox::JID&) override {}
    void handleItemUpdated(const gloox::JID&) override {}
    void handleItemUnsubscribed(const gloox::JID&) override {}
    void handleRoster(const gloox::Roster&) override {}
    void handleRosterPresence(const gloox::RosterItem&, const std::string&,
                              gloox::Presence::PresenceType, const std::string&) override {
        ++presences;
    }
    void handleSelfPresence(const gloox::RosterItem&, const std::string&,
                            gloox::Presence::PresenceType, const std::string&) override {}
    bool handleSubscriptionRequest(const gloox::JID&, const std::string&) override { return false; }
    bool handleUnsubscriptionRequest(const gloox::JID&, const std::string&) override {
        return false;
    }
    void handleNonrosterPresence(const gloox::Presence&) override { ++strangers; }
    void handleRosterError(const gloox::IQ&) override {}

    int added = 0;
    int presences = 0;
    int strangers = 0;
};

void feedGloox(gloox::Client& client, const std::string& text) {
    gloox::Parser parser(&client);
    std::string data = text;
    parser.feed(data);
}

void BM_PresenceStormGloox(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    const std::vector<std::string> texts = storm(contacts);
    std::string push =
        "<iq xmlns='jabber:client' type='set' id='push'><query "
        "xmlns='jabber:iq:roster'>";
    for (int i = 0; i < contacts; ++i)
        push += "<item jid='" + contact(i) + "' subscription='both'/>";
    push += "</query></iq>";
    int handled = 0;
    double glooxCpu = 0;
    for (auto _ : state) {
        gloox::Client client(gloox::JID("1001@example.com/desk"), "unused");
        CountingRoster roster;
        client.rosterManager()->registerRosterListener(&roster, false);
        feedGloox(client, push);
        if (roster.added != contacts) {
            state.SkipWithError("gloox did not take the roster");
            return;
        }
        const double start = threadCpuSeconds();
        for (const std::string& text : texts) feedGloox(client, text);
        const double cpu = threadCpuSeconds() - start;
        glooxCpu += cpu;
        state.SetIterationTime(cpu);
        handled = roster.presences;
    }
    if (handled != static_cast<int>(texts.size())) {
        state.SkipWithError("gloox did not hand every presence to its roster");
        return;
    }
    glooxMicros[contacts] = glooxCpu * 1e6 / static_cast<double>(state.iterations()) /
                            static_cast<double>(texts.size());
    state.counters["us_per_presence"] = benchmark::Counter(
        static_cast<double>(texts.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

BENCHMARK(BM_PresenceStormOurs)
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresenceStormGloox)
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void printSummary() {
    const auto small = oursMicros.find(500);
    const auto large = oursMicros.find(5000);
    if (small != oursMicros.end() && large != oursMicros.end() && small->second > 0) {
        std::printf(
            "ours, us a presence at 15,000 stored over 1,500: %.2f (%.1f / %.1f; goal <= 1.5)\n",
            large->second / small->second, large->second, small->second);
    }
    for (const auto& [contacts, micros] : oursMicros) {
        const auto gloox = glooxMicros.find(contacts);
        if (gloox == glooxMicros.end() || gloox->second <= 0) continue;
        std::printf("ours over gloox at %d contacts: %.2f (%.1f / %.1f us a presence)\n", contacts,
                    micros / gloox->second, micros, gloox->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithSummary(argc, argv, {}, printSummary);
}
