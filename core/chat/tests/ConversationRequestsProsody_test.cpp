// The conversation stanzas as the service takes them (prosody in a private
// network): the own node missing at the first login, created with its
// two-field form and subscribed, found with its member at the second; a
// room's node made by the first member's publish; and 25 archived messages
// read in pages of 10 before the previous page's first id until the archive
// says it is complete, one to one ("with") and in a room ("withroom").

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat/conversation/ConversationRequests.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/Client.h"
#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/PubSubPayloads.h"
#include "support/XmppLiveSupport.h"
#include "support/XmppParty.h"

namespace {

using namespace conversation;

constexpr int kAnswerTimeoutMs = 30000;
const char* const kRoom = "team@conference.localhost";

// The children kept as XML, for the failure messages.
std::string rawOf(const xmpp::Stanza& stanza) {
    std::string text;
    for (const auto& raw : stanza.getPayloads<xmpp::RawXMLPayload>()) text += raw->getRawXML();
    return text;
}

class ConversationRequestsProsody : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        live_ = new xmpp_live::LiveServer;
        ProsodyServer::Settings settings;
        settings.users = {{"1001", "Secret-1001"}, {"1002", "Secret-1002"}};
        settings.admins = {"1001@localhost"};
        live_->problem = live_->start(settings, "localhost");
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    void SetUp() override {
        if (!live_->problem.empty()) GTEST_SKIP() << live_->problem;
    }
    std::unique_ptr<xmpp_live::Party> party(const char* user) {
        auto made = std::make_unique<xmpp_live::Party>(user, live_->pki.path("ca.pem"));
        EXPECT_TRUE(made->connected()) << live_->server->log();
        return made;
    }

    struct Page {
        int results = 0;
        std::vector<std::string> bodies;
        bool complete = false;
        std::string first;
    };
    // Sends one archive request and reads its results and its end.
    static Page readPage(xmpp_live::Party& ours, const std::string& jid,
                         const std::string& cursor) {
        const xmpp::IQRef answer = ours.request(archiveQueryRequest(
            ours.jid().toBare(), jid, xmpp::datetime::nowUtc() + 60000000, 10, cursor));
        Page page;
        EXPECT_TRUE(answer && answer->getType() == xmpp::IQ::Result);
        for (const xmpp::MessageRef& message : ours.takeMessages()) {
            if (auto result = message->getPayload<xmpp::MAMResult>()) {
                EXPECT_EQ(result->queryID.value_or(""), jid);
                auto forwarded = result->forwarded;
                auto inner = forwarded
                                 ? std::dynamic_pointer_cast<xmpp::Message>(forwarded->getStanza())
                                 : nullptr;
                ++page.results;
                if (inner) page.bodies.push_back(inner->getBody().value_or(""));
            }
            if (auto fin = message->getPayload<xmpp::MAMFin>()) {
                EXPECT_EQ(fin->queryID.value_or(""), jid);
                page.complete = fin->complete;
                if (fin->resultSet && fin->resultSet->firstID)
                    page.first = *fin->resultSet->firstID;
            }
        }
        return page;
    }
    // Pages of 10 from the newest, each before the previous page's first id.
    static void readAllPages(xmpp_live::Party& ours, const std::string& jid) {
        std::string cursor = "-1";
        std::vector<int> sizes;
        std::vector<std::string> bodies;
        for (int i = 0; i < 5; ++i) {
            const Page page = readPage(ours, jid, cursor);
            sizes.push_back(page.results);
            bodies.insert(bodies.begin(), page.bodies.begin(), page.bodies.end());
            // The record's cursor after the page: empty once complete.
            cursor = page.complete || page.first.empty() ? "" : page.first;
            if (cursor.empty()) break;
        }
        EXPECT_EQ(sizes, (std::vector<int>{10, 10, 5}));
        ASSERT_EQ(bodies.size(), 25u);
        for (int i = 0; i < 25; ++i) EXPECT_EQ(bodies[i], "message " + std::to_string(i));
    }

    static xmpp_live::LiveServer* live_;
};
xmpp_live::LiveServer* ConversationRequestsProsody::live_ = nullptr;

TEST_F(ConversationRequestsProsody, OwnNodeCreatedAtTheFirstLoginFoundAtTheSecond) {
    {
        auto ours = party("1001");
        const xmpp::JID service = pubSubService(ours->jid());
        const std::string own = ours->jid().toBare().toString();
        auto items = ours->request(requestNodeItemsRequest(service, own));
        ASSERT_TRUE(items);
        EXPECT_EQ(items->getType(), xmpp::IQ::Error);
        auto created = ours->request(createConversationNodeRequest(service, own));
        ASSERT_TRUE(created);
        EXPECT_EQ(created->getType(), xmpp::IQ::Result) << rawOf(*created);
        auto subscribed = ours->request(subscribeNodeRequest(service, own, ours->jid().toBare()));
        ASSERT_TRUE(subscribed);
        EXPECT_EQ(subscribed->getType(), xmpp::IQ::Result);
        auto published = ours->request(publishMemberRequest(service, own, "1002@localhost"));
        ASSERT_TRUE(published);
        EXPECT_EQ(published->getType(), xmpp::IQ::Result) << rawOf(*published);
    }
    auto ours = party("1001");
    const xmpp::JID service = pubSubService(ours->jid());
    const std::string own = ours->jid().toBare().toString();
    auto items = ours->request(requestNodeItemsRequest(service, own));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->getType(), xmpp::IQ::Result);
    auto pubsub = items->getPayload<xmpp::PubSub>();
    auto found = pubsub ? pubsub->getPayload<xmpp::PubSubItems>() : nullptr;
    ASSERT_TRUE(found);
    ASSERT_EQ(found->items.size(), 1u);
    EXPECT_EQ(found->items[0].id, "1002@localhost");
    ASSERT_EQ(found->items[0].data.size(), 1u);
    EXPECT_NE(found->items[0].data[0]->getRawXML().find("<member>1002@localhost</member>"),
              std::string::npos);
    auto subscriptions = ours->request(requestSubscriptionsRequest(service));
    ASSERT_TRUE(subscriptions && subscriptions->getType() == xmpp::IQ::Result);
    auto list = subscriptions->getPayload<xmpp::PubSub>()->getPayload<xmpp::PubSubSubscriptions>();
    ASSERT_TRUE(list);
    bool ownSubscribed = false;
    for (const auto& s : list->subscriptions) ownSubscribed = ownSubscribed || s.node == own;
    EXPECT_TRUE(ownSubscribed);

    // Leaving: the item retracted; the room's node made by our publish and
    // left by the unsubscribe.
    auto retracted = ours->request(retractMemberRequest(service, own, "1002@localhost"));
    ASSERT_TRUE(retracted);
    EXPECT_EQ(retracted->getType(), xmpp::IQ::Result);
    const std::string bare = ours->jid().toBare().toString();
    for (const xmpp::IQRef& step : {publishMemberRequest(service, kRoom, bare),
                                    subscribeNodeRequest(service, kRoom, ours->jid().toBare()),
                                    unsubscribeNodeRequest(service, kRoom, ours->jid().toBare())}) {
        auto answer = ours->request(step);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->getType(), xmpp::IQ::Result);
    }
}

TEST_F(ConversationRequestsProsody, TwentyFiveArchivedInPagesOfTen) {
    auto ours = party("1001");
    auto peer = party("1002");
    // One to one: the peer's messages to us.
    for (int i = 0; i < 25; ++i) {
        auto message = std::make_shared<xmpp::Message>();
        message->setType(xmpp::Message::Chat);
        message->setTo(xmpp::JID("1001@localhost"));
        message->setBody("message " + std::to_string(i));
        peer->send(message);
    }
    // In a room: the peer enters and speaks, we enter to read it back.
    peer->send(roomPresence(kRoom, peer->jid(), true));
    for (int i = 0; i < 25; ++i) {
        auto message = std::make_shared<xmpp::Message>();
        message->setType(xmpp::Message::Groupchat);
        message->setTo(xmpp::JID(kRoom));
        message->setBody("message " + std::to_string(i));
        peer->send(message);
    }
    // A round trip after the sends: the server has stored them all.
    ASSERT_TRUE(peer->request(requestSubscriptionsRequest(pubSubService(peer->jid()))));
    ours->send(roomPresence(kRoom, ours->jid(), true));
    ours->takeMessages();
    {
        SCOPED_TRACE("with");
        readAllPages(*ours, "1002@localhost");
    }
    {
        SCOPED_TRACE("withroom");
        readAllPages(*ours, kRoom);
    }
}

// The manager's own requests: a room joined (its member item published, the
// node subscribed), entered with the quoted nickname, left again.
TEST_F(ConversationRequestsProsody, ManagerJoinsEntersAndLeavesARoom) {
    auto peer = party("1002");
    peer->send(roomPresence(kRoom, peer->jid(), true));
    XmppManagerImpl::Options options;
    options.trustedCAFile = live_->pki.path("ca.pem");
    XmppManagerImpl manager(options);
    FakeReportTarget core;
    XmppManagerCfg cfg;
    cfg.jid = "1001@localhost";
    cfg.password = "Secret-1001";
    cfg.srvAddr = "127.0.0.1";
    cfg.TLS = true;
    cfg.istant = true;
    manager.login(&core, cfg);
    manager.setContactDownloadCompleted();
    ASSERT_TRUE(test_wait::waitFor([&] { return manager.isActive(); }, kAnswerTimeoutMs))
        << live_->server->log();
    int error = 0;
    ASSERT_TRUE(manager.syncConversations(error));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return manager.getSyncState() == XmppManagerImpl::SyncState_Completed; }));
    const xmpp::JID service("pubsub.localhost");
    auto members = [&] {
        std::vector<std::string> ids;
        auto answer = peer->request(requestNodeItemsRequest(service, kRoom));
        auto pubsub = answer ? answer->getPayload<xmpp::PubSub>() : nullptr;
        auto items = pubsub ? pubsub->getPayload<xmpp::PubSubItems>() : nullptr;
        if (items)
            for (const auto& item : items->items) ids.push_back(item.id);
        return ids;
    };

    ASSERT_TRUE(manager.joinConversation(kRoom, error)) << error;
    const std::vector<std::string> joined = {"1001@localhost"};
    EXPECT_TRUE(test_wait::waitFor([&] { return members() == joined; }, kAnswerTimeoutMs));
    // Opened: the room entered under our full JID in quotes.
    manager.setConversationEnabled(kRoom, true);
    std::string occupant;
    std::atomic<bool> known{false};
    manager.eventLoop().post([&] {
        occupant = std::string(kRoom) + "/\"" + manager.ownJID().toString() + "\"";
        known = true;
    });
    ASSERT_TRUE(test_wait::waitFor([&] { return known.load(); }));
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return peer->hadPresence(occupant, xmpp::Presence::Available); }, kAnswerTimeoutMs))
        << occupant;

    ASSERT_TRUE(manager.leaveConversation(kRoom, error, false)) << error;
    EXPECT_TRUE(test_wait::waitFor([&] { return members().empty(); }, kAnswerTimeoutMs));
    manager.logout();
    EXPECT_TRUE(
        test_wait::waitFor([&] { return manager.getState() == XmppState_Idle; }, kAnswerTimeoutMs));
    manager.stop();
}

}  // namespace
