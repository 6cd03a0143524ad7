// The stanza handlers and the sending against prosody in a private network,
// with our layer's client and slixmpp as the other parties: the manager
// logs in to Active, a peer's message reaches the core as a message report
// and ours reaches the peer (at its resource that takes chat), one to one
// and in a room with its events; carbons of a second resource of ours; a
// peer's idle presence reported with its idle time; our idle presence sent
// once for two calls; a carbon forged by a peer dropped; messages kept while
// we were away arriving with their delay, then read back from the archive in
// pages of 10 to its end marker.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "chat/conversation/ConversationRequests.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/PresencePayloads.h"
#include "support/XmppLiveSupport.h"
#include "support/XmppParty.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

namespace {

using Items = std::vector<std::string>;

constexpr int kTimeoutMs = 30000;
const char* const kRoom = "team@conference.localhost";

std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

class XmppStanzaProsody : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        live_ = new xmpp_live::LiveServer;
        ProsodyServer::Settings settings;
        settings.users = {
            {"1001", "Secret-1001"}, {"1002", "Secret-1002"}, {"1003", "Secret-1003"}};
        // The service lets only a node's owner publish on it; as admins both
        // users may take their place on each other's room nodes.
        settings.admins = {"1001@localhost", "1002@localhost"};
        live_->problem = live_->start(settings, "localhost");
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    void SetUp() override {
        if (!live_->problem.empty()) GTEST_SKIP() << live_->problem;
        logIn();
    }
    // The manager logged in, active and synchronised.
    void logIn() {
        XmppManagerImpl::Options options;
        options.trustedCAFile = live_->pki.path("ca.pem");
        manager_ = std::make_unique<XmppManagerImpl>(options);
        XmppManagerCfg cfg;
        cfg.jid = "1001@localhost";
        cfg.password = "Secret-1001";
        cfg.srvAddr = "127.0.0.1";
        cfg.TLS = true;
        cfg.istant = true;
        manager_->login(&core_, cfg);
        manager_->setContactDownloadCompleted();
        ASSERT_TRUE(test_wait::waitFor([&] { return manager_->isActive(); }, kTimeoutMs))
            << live_->server->log();
        int error = 0;
        ASSERT_TRUE(manager_->syncConversations(error));
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return manager_->getSyncState() == XmppManagerImpl::SyncState_Completed; }));
        own_ = onManager([&] { return manager_->ownJID().toString(); });
    }
    void TearDown() override {
        if (!manager_) return;
        manager_->logout();
        EXPECT_TRUE(
            test_wait::waitFor([&] { return manager_->getState() == XmppState_Idle; }, kTimeoutMs));
        manager_->stop();
    }

    template <typename F>
    auto onManager(F call) -> decltype(call()) {
        decltype(call()) result{};
        std::atomic<bool> done{false};
        manager_->eventLoop().post([&] {
            result = call();
            done = true;
        });
        test_wait::waitFor([&] { return done.load(); });
        return result;
    }

    std::unique_ptr<xmpp_live::Party> party(const char* user, const char* resource = "desk") {
        auto made = std::make_unique<xmpp_live::Party>(user, live_->pki.path("ca.pem"), resource);
        EXPECT_TRUE(made->connected()) << live_->server->log();
        return made;
    }

    // The message reports so far, one group of six each.
    std::vector<Items> messages() {
        std::vector<Items> groups;
        for (const auto& report : core_.reportsOf(XmppReportTarget::XMPP_MESSAGES)) {
            const Items items = FakeReportTarget::itemsOf(*report.payload);
            for (size_t i = 0; i + 6 <= items.size(); i += 6)
                groups.emplace_back(items.begin() + i, items.begin() + i + 6);
        }
        return groups;
    }
    // The first message report with this body, waiting for it.
    Items waitMessage(const std::string& body, int timeoutMs = kTimeoutMs) {
        Items found;
        test_wait::waitFor(
            [&] {
                for (const Items& group : messages()) {
                    if (group[1] == body) found = group;
                }
                return !found.empty();
            },
            timeoutMs);
        return found;
    }
    std::vector<Items> reportsOf(int kind) {
        std::vector<Items> found;
        for (const auto& report : core_.reportsOf(kind))
            found.push_back(FakeReportTarget::itemsOf(*report.payload));
        return found;
    }
    bool hasReport(int kind, const Items& wanted) {
        for (const Items& items : reportsOf(kind)) {
            if (items == wanted) return true;
        }
        return false;
    }

    // slixmpp logs in as jid, sends these stanzas, pings the server and
    // logs out.
    ::testing::AssertionResult slixmppSends(const std::string& jid, const std::string& password,
                                            const std::vector<std::string>& stanzas) {
        int status = -1;
        loopback_test::runCommand(python() + " -c 'import slixmpp' 2>&1", &status);
        if (status != 0) return ::testing::AssertionFailure() << "python3-slixmpp is missing";
        ScratchFolder folder;
        std::string lines;
        for (const std::string& stanza : stanzas) lines += stanza + "\n";
        const std::string file = folder.write("stanzas.xml", lines);
        ChildProcess peer;
        if (!peer.start({python(), UNI_TEST_SOURCE_DIR "/xmpp_peer.py", jid, password,
                         live_->pki.path("ca.pem"), file},
                        folder / "peer.log")) {
            return ::testing::AssertionFailure() << "xmpp_peer.py did not start";
        }
        status = peer.wait(90000);
        if (status != 0) {
            return ::testing::AssertionFailure() << "xmpp_peer.py ended with " << status << ": "
                                                 << test_files::readFile(folder / "peer.log");
        }
        return ::testing::AssertionSuccess();
    }
    bool slixmppAvailable() {
        int status = -1;
        loopback_test::runCommand(python() + " -c 'import slixmpp' 2>&1", &status);
        return status == 0;
    }

    // The archived message reports so far, one group of six each, in the
    // order of their pages.
    std::vector<Items> archived() {
        std::vector<Items> found;
        for (const Items& group : messages()) {
            if (group[5] == "true") found.push_back(group);
        }
        return found;
    }

    static xmpp_live::LiveServer* live_;
    FakeReportTarget core_;
    std::unique_ptr<XmppManagerImpl> manager_;
    std::string own_;
};
xmpp_live::LiveServer* XmppStanzaProsody::live_ = nullptr;

TEST_F(XmppStanzaProsody, OneToOneBothWays) {
    EXPECT_EQ(xmpp_live::availabilityOf(core_), (std::vector<Items>{{"true"}}));
    auto peer = party("1002");
    // Available, but without a priority above 0.
    auto presence = std::make_shared<xmpp::Presence>();
    presence->setTo(xmpp::JID("1001@localhost"));
    peer->send(presence);

    auto message = std::make_shared<xmpp::Message>();
    message->setType(xmpp::Message::Chat);
    message->setTo(xmpp::JID("1001@localhost"));
    message->setID("p1");
    message->setBody("hello from 1002");
    const auto sentAt = std::chrono::steady_clock::now();
    peer->send(message);
    const Items got = waitMessage("hello from 1002");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - sentAt)
                            .count();
    ASSERT_FALSE(got.empty());
    // Reported with the batch of its first 500 ms.
    EXPECT_LT(waited, 1500);
    EXPECT_EQ(got[0], "1002@localhost");
    EXPECT_EQ(got[3], "p1");
    EXPECT_EQ(got[4], "false");
    EXPECT_EQ(got[5], "false");
    const int64_t at = std::stoll(got[2]);
    const int64_t now = xmpp::datetime::nowUtc() / 1000;
    EXPECT_LE(at, now);
    EXPECT_GT(at, now - 5000);
    // Its first message opened the conversation.
    EXPECT_TRUE(hasReport(XmppReportTarget::XMPP_CONVERSATIONS, {"created", "1002@localhost"}));

    // The address book's question, answered from the peer's presence.
    auto chatPresence = [&](int& status) {
        uint64_t idle = 0;
        bool chat = false;
        manager_->contactUpdated("1002@localhost", status, idle, chat);
        return chat;
    };
    int status = 0;
    ASSERT_TRUE(test_wait::waitFor([&] { return !chatPresence(status) && status == 3; }));
    // Without a resource that takes chat, ours goes to the bare JID; with
    // one, to that resource.
    for (int priority : {0, 1}) {
        SCOPED_TRACE(priority);
        if (priority == 1) {
            presence->setPriority(1);
            peer->send(presence);
            ASSERT_TRUE(test_wait::waitFor([&] { return chatPresence(status) && status == 3; }));
        }
        const std::string body = "hello from 1001 at priority " + std::to_string(priority);
        const std::string id = manager_->sendInstantMsg("1002@localhost", body.c_str()).c_str();
        ASSERT_FALSE(id.empty());
        xmpp::MessageRef answer = peer->waitMessage(
            [&](const xmpp::Message& m) { return m.getBody().value_or("") == body; });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->getID(), id);
        EXPECT_EQ(answer->getFrom().toString(), own_);
        EXPECT_EQ(answer->getTo().toString(),
                  priority == 1 ? "1002@localhost/desk" : "1002@localhost");
        EXPECT_EQ(answer->getType(), xmpp::Message::Chat);
    }
}

TEST_F(XmppStanzaProsody, RoomJoinMessagesParticipantsAndLeave) {
    auto peer = party("1002");
    peer->send(conversation::roomPresence(kRoom, peer->jid(), true));
    int error = 0;
    ASSERT_TRUE(manager_->joinConversation(kRoom, error)) << error;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            return hasReport(XmppReportTarget::XMPP_PARTICIPANTS, {kRoom, "selfJoined", ""});
        },
        kTimeoutMs));
    // Entered under our full JID in quotes.
    const std::string occupant = std::string(kRoom) + "/\"" + own_ + "\"";
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return peer->hadPresence(occupant, xmpp::Presence::Available); }, kTimeoutMs))
        << occupant;

    // The peer takes its place on the room's node: we hear of it.
    const xmpp::JID service("pubsub.localhost");
    auto published =
        peer->request(conversation::publishMemberRequest(service, kRoom, "1002@localhost"));
    ASSERT_TRUE(published && published->getType() == xmpp::IQ::Result);
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return hasReport(XmppReportTarget::XMPP_PARTICIPANTS,
                             {kRoom, "joined", "", "1002@localhost"});
        },
        kTimeoutMs));
    ASSERT_TRUE(manager_->getConversationParticipants(kRoom, error)) << error;
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return hasReport(XmppReportTarget::XMPP_PARTICIPANTS,
                             {kRoom, "gotParticipants", "", "1002@localhost"});
        },
        kTimeoutMs));

    const std::string id = manager_->sendInstantMsg(kRoom, "to the room").c_str();
    ASSERT_FALSE(id.empty());
    xmpp::MessageRef heard = peer->waitMessage(
        [](const xmpp::Message& m) { return m.getBody().value_or("") == "to the room"; });
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->getType(), xmpp::Message::Groupchat);
    EXPECT_EQ(heard->getFrom().toString(), occupant);

    auto message = std::make_shared<xmpp::Message>();
    message->setType(xmpp::Message::Groupchat);
    message->setTo(xmpp::JID(kRoom));
    message->setBody("from the peer in the room");
    peer->send(message);
    const Items got = waitMessage("from the peer in the room");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], std::string(kRoom) + "/1002");
    EXPECT_EQ(got[4], "false");
    // Our own words came back from the room too, and were left out.
    for (const Items& group : messages()) EXPECT_NE(group[1], "to the room");

    ASSERT_TRUE(manager_->leaveConversation(kRoom, error, false)) << error;
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return hasReport(XmppReportTarget::XMPP_PARTICIPANTS, {kRoom, "selfLeft", ""});
        },
        kTimeoutMs));
    EXPECT_TRUE(onManager([&] { return manager_->findConversation(kRoom) == nullptr; }));
}

TEST_F(XmppStanzaProsody, CarbonsOfASecondResource) {
    auto phone = party("1001", "phone");
    auto message = std::make_shared<xmpp::Message>();
    message->setType(xmpp::Message::Chat);
    message->setTo(xmpp::JID("1002@localhost"));
    message->setID("c1");
    message->setBody("sent from the phone");
    phone->send(message);
    Items got = waitMessage("sent from the phone");
    EXPECT_EQ(got, (Items{"1002@localhost", "sent from the phone", got.empty() ? "" : got[2], "c1",
                          "true", "false"}));

    // A message to the phone alone comes to us as a carbon of a received one.
    auto peer = party("1002");
    auto toPhone = std::make_shared<xmpp::Message>();
    toPhone->setType(xmpp::Message::Chat);
    toPhone->setTo(phone->jid());
    toPhone->setID("c2");
    toPhone->setBody("for the phone");
    peer->send(toPhone);
    got = waitMessage("for the phone");
    EXPECT_EQ(got, (Items{"1002@localhost", "for the phone", got.empty() ? "" : got[2], "c2",
                          "false", "false"}));
}

TEST_F(XmppStanzaProsody, PeersIdlePresenceAndAForgedCarbon) {
    if (!slixmppAvailable()) GTEST_SKIP() << "python3-slixmpp is missing (scripts/install-deps.sh)";
    const char* const since = "2026-12-18T10:20:30.500Z";
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(slixmppSends(
        "1002@localhost/py", "Secret-1002",
        {"<presence to='1001@localhost'><idle xmlns='urn:xmpp:idle:1' since='" +
             std::string(since) + "'/></presence>",
         "<message to='1001@localhost' type='chat' id='f1'><sent xmlns='urn:xmpp:carbons:2'>"
         "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' type='chat' "
         "from='1001@localhost/phone' to='1003@localhost' id='f2'><body>never said</body>"
         "</message></forwarded></sent></message>",
         "<message to='1001@localhost' type='chat' id='f3'><body>after the forgery</body>"
         "</message>"}));
    const Items after = waitMessage("after the forgery");
    ASSERT_FALSE(after.empty());
    for (const Items& group : messages()) EXPECT_NE(group[1], "never said");
    // It reached us, and went no further.
    EXPECT_EQ(log.count("PRIM carbon from 1002@localhost/py dropped"), 1);
    EXPECT_TRUE(onManager([&] { return manager_->findConversation("1003@localhost") == nullptr; }));

    const int64_t offset = onManager([&] { return manager_->getServerClockOffsetMs(); });
    const Items idle = {"1002@localhost", "2",
                        std::to_string(xmpp::datetime::fromString(since) / 1000 - offset), "false"};
    Items batch;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            for (const Items& items : reportsOf(XmppReportTarget::XMPP_PRESENCE_BATCH)) {
                for (size_t i = 0; i + 4 <= items.size(); i += 4) {
                    if (items[i] == "1002@localhost" && items[i + 1] == "2")
                        batch.assign(items.begin() + i, items.begin() + i + 4);
                }
            }
            return !batch.empty();
        },
        kTimeoutMs));
    EXPECT_EQ(batch, idle);
}

TEST_F(XmppStanzaProsody, OurIdlePresenceOnceForTwoCalls) {
    auto phone = party("1001", "phone");
    // Available itself, the phone hears our presences.
    phone->send(std::make_shared<xmpp::Presence>());
    // The server tells the phone of our available presence first.
    ASSERT_TRUE(
        test_wait::waitFor([&] { return !phone->presencesFrom(own_).empty(); }, kTimeoutMs));
    const size_t before = phone->presencesFrom(own_).size();
    manager_->notifyIdle(XmppManager::Presence_Idle, 60000);
    manager_->notifyIdle(XmppManager::Presence_Idle, 120000);
    manager_->notifyIdle(XmppManager::Presence_Active, 0);
    ASSERT_TRUE(test_wait::waitFor([&] { return phone->presencesFrom(own_).size() >= before + 2; },
                                   kTimeoutMs));
    // A round trip of the phone's: whatever else was coming has come.
    phone->request(conversation::requestSubscriptionsRequest(xmpp::JID("pubsub.localhost")));
    const std::vector<xmpp::PresenceRef> heard = phone->presencesFrom(own_);
    ASSERT_EQ(heard.size(), before + 2);
    auto idle = heard[before]->getPayload<xmpp::Idle>();
    ASSERT_TRUE(idle);
    const int64_t sinceMs = idle->getSince() / 1000;
    const int64_t nowMs = xmpp::datetime::nowUtc() / 1000;
    EXPECT_GT(sinceMs, nowMs - 60000 - 10000);
    EXPECT_LE(sinceMs, nowMs - 60000 + 1000);
    EXPECT_FALSE(heard[before + 1]->getPayload<xmpp::Idle>());
    EXPECT_EQ(heard[before + 1]->getPriority(), 1);
}

// The archive read through the manager: the results and ends of each page
// go through the message handler, one page's reports at its end.
class XmppStanzaProsodyArchive : public XmppStanzaProsody {
protected:
    void SetUp() override {
        if (!live_->problem.empty()) GTEST_SKIP() << live_->problem;
    }
    // Pages of 10 until the end marker (a report without a body): the
    // bodies of each page in order.
    std::vector<std::vector<std::string>> readPages(const char* jid) {
        std::vector<std::vector<std::string>> pages;
        size_t seen = 0;
        for (int page = 0; page < 5; ++page) {
            int error = 0;
            if (!manager_->getConversation(jid, 10, error)) {
                EXPECT_EQ(error, 0) << "page " << page;
                break;
            }
            if (!test_wait::waitFor([&] { return archived().size() > seen; }, kTimeoutMs)) break;
            const std::vector<Items> all = archived();
            std::vector<std::string> bodies;
            bool end = false;
            for (size_t i = seen; i < all.size(); ++i) {
                EXPECT_EQ(all[i][0], jid);
                if (all[i][1].empty()) {
                    end = true;
                } else {
                    bodies.push_back(all[i][1]);
                }
            }
            seen = all.size();
            pages.push_back(bodies);
            if (end) break;
        }
        return pages;
    }
    static std::vector<std::vector<std::string>> expectedPages() {
        std::vector<std::vector<std::string>> pages(3);
        for (int i = 0; i < 25; ++i) {
            pages[i < 5 ? 2 : (i < 15 ? 1 : 0)].push_back("archived " + std::to_string(i));
        }
        return pages;
    }
};

// One to one only: the test server's room archive hands its messages over
// with their senders' own JIDs, where a room's archive names the room and
// the member; the room's archived messages are checked on fixtures.
TEST_F(XmppStanzaProsodyArchive, TwentyFiveInPagesOfTen) {
    {
        // Sent while we are away: kept for us, and archived.
        auto peer = party("1003");
        for (int i = 0; i < 25; ++i) {
            auto message = std::make_shared<xmpp::Message>();
            message->setType(xmpp::Message::Chat);
            message->setTo(xmpp::JID("1001@localhost"));
            message->setBody("archived " + std::to_string(i));
            peer->send(message);
        }
        // A round trip: the server has stored them all.
        ASSERT_TRUE(peer->request(
            conversation::requestSubscriptionsRequest(xmpp::JID("pubsub.localhost"))));
    }
    ASSERT_NO_FATAL_FAILURE(logIn());
    // The offline messages came live, with their delay, and opened the
    // conversation.
    const Items last = waitMessage("archived 24");
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last[5], "false");
    EXPECT_TRUE(onManager([&] { return manager_->findConversation("1003@localhost") != nullptr; }));
    EXPECT_EQ(readPages("1003@localhost"), expectedPages());
    // Read to its end: no more pages.
    int error = 0;
    EXPECT_FALSE(manager_->getConversation("1003@localhost", 10, error));
    EXPECT_EQ(error, 4);
}

}  // namespace
