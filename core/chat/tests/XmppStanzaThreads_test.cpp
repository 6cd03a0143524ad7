// The address book's questions and the user's sending from threads of
// their own while stanzas arrive on the manager thread: contactUpdated and
// awaitContact read the stored presences and the list that the presence and
// message handlers change; sendInstantMsg checks the list and posts its send,
// which reads the stored presences. Nothing crashes or races (the
// ThreadSanitizer build), every answer stays within its values and every
// report has its kind's shape.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/StanzaHarness.h"

namespace {

constexpr int kRounds = 300;

TEST(XmppStanzaThreads, QuestionsAndSendsWhileStanzasArrive) {
    StanzaHarness harness("1001@example.com/desk", true, 32);
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.addNode("1002@example.com");
    XmppManagerImpl& manager = harness.manager();

    const std::vector<std::string> peers = {"1002@example.com", "1003@example.com",
                                            "1004@example.com"};
    // What arrives: presences of three resources each, live messages that
    // open conversations, notifications that add and remove them.
    std::vector<std::shared_ptr<xmpp::Stanza>> stanzas;
    for (const std::string& peer : peers) {
        for (const char* resource : {"desk", "phone", "tablet"}) {
            stanzas.push_back(xmpp::parseStanzaText("<presence from='" + peer + "/" + resource +
                                                    "'><priority>1</priority></presence>"));
            stanzas.push_back(xmpp::parseStanzaText(
                "<presence from='" + peer + "/" + resource +
                "'><idle xmlns='urn:xmpp:idle:1' since='2024-03-01T10:00:00Z'/></presence>"));
            stanzas.push_back(xmpp::parseStanzaText("<presence type='unavailable' from='" + peer +
                                                    "/" + resource + "'/>"));
        }
        stanzas.push_back(xmpp::parseStanzaText("<message type='chat' id='m' from='" + peer +
                                                "/desk'><body>hi</body></message>"));
    }
    stanzas.push_back(xmpp::parseStanzaText(StanzaHarness::fixture("msg_pubsub_own_node.xml")));
    for (const auto& stanza : stanzas) ASSERT_TRUE(stanza);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int i = 0; i < kRounds * 4; ++i) {
            const auto stanza = stanzas[i % stanzas.size()];
            manager.eventLoop().post([&manager, stanza] { manager.handleStanzaReceived(stanza); });
            if (i % 16 == 0) std::this_thread::yield();
        }
        stop = true;
    });
    std::vector<std::thread> callers;
    std::atomic<int> sent{0};
    for (int t = 0; t < 3; ++t) {
        // The address book's threads.
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const UniStr jid(peers[(i + t) % peers.size()].c_str());
                int status = 0;
                uint64_t idle = 0;
                bool chat = false;
                EXPECT_TRUE(manager.contactUpdated(jid, status, idle, chat));
                EXPECT_GE(status, 1);
                EXPECT_LE(status, 3);
                if (status != 2) {
                    EXPECT_EQ(idle, 0u);
                }
                manager.awaitContact(jid);
            }
        });
        // The user's sends.
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const UniStr id =
                    manager.sendInstantMsg(peers[(i + t) % peers.size()].c_str(), "from a caller");
                if (!id.isEmpty()) ++sent;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    feeder.join();
    harness.onLoop([] {});
    ASSERT_TRUE(stop.load());
    // 1002's record was there from the start: its sends all got an id.
    EXPECT_GE(sent.load(), kRounds / peers.size());
    int stored = 0;
    harness.onLoop([&] { stored = manager.storedPresenceCount(); });
    EXPECT_LE(stored, 32);
    for (const auto& report : harness.core().reports()) {
        const int n = report.payload->size();
        if (report.kind == XmppReportTarget::XMPP_MESSAGES) {
            EXPECT_EQ(n % 6, 0);
        }
        if (report.kind == XmppReportTarget::XMPP_PRESENCE_BATCH) {
            EXPECT_EQ(n % 4, 0);
        }
    }
}

}  // namespace
