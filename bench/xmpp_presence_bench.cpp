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
// the cost of the stored-presence scan: ours scans the whole list for every
// presence, so its time per presence grows with the list, gloox's (a map
// per roster) does not.

#include <benchmark/benchmark.h>
#include <time.h>

#include <gloox/client.h>
#include <gloox/parser.h>
#include <gloox/rostermanager.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/manager/XmppManagerImpl.h"
#include "chat/manager/XmppReportPayload.h"
#include "chat/manager/XmppReportTarget.h"
#include "chat/xmpp/StanzaText.h"

namespace {

constexpr int kResources = 3;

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
        state.SetIterationTime(cpu);
        state.counters["stored"] = manager.storedPresenceCount();
        manager.stop();
    }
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
        state.SetIterationTime(threadCpuSeconds() - start);
        handled = roster.presences;
    }
    if (handled != static_cast<int>(texts.size())) {
        state.SkipWithError("gloox did not hand every presence to its roster");
        return;
    }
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
