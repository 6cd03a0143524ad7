// Every payload type of the layer exchanged for real with prosody and a
// second client (slixmpp): delayed (offline) messages, archive queries in
// version 0 with paging (through the test server's module), carbons of what a
// second resource sent, idle presence, entity time, software version (the
// server's and our own answer), room presence and the room's archive, and a
// pubsub node's life: create with its configuration, subscribe, publish,
// items, retract, with the events.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/Client.h"
#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/FormPayloads.h"
#include "chat/xmpp/PresencePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"
#include "support/XmppLiveSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

namespace {

using namespace xmpp;

constexpr int kAnswerTimeoutMs = 30000;
constexpr const char* kOurs = "1001";
constexpr const char* kOursPassword = "Secret-1001";
constexpr const char* kPeer = "1002";
constexpr const char* kPeerPassword = "Secret-1002";

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Our client on a loop thread of its own, keeping what it receives.
class Session {
public:
    explicit Session(const std::string& caFile) {
        loop_.onCleanup([this] { client_.reset(); });
        loop_.run([&] {
            std::string password = kOursPassword;
            client_ = std::make_unique<Client>(JID(std::string(kOurs) + "@localhost/ours"),
                                               password, loop_.loop());
            client_->setSoftwareVersion("Korvanta", "9.15.375", "Linux");
            client_->onConnected = [this] { connected_ = true; };
            client_->onDisconnected = [this](std::optional<ClientError>) { ended_ = true; };
            client_->onMessageReceived = [this](MessageRef message) {
                messages_.push_back(message);
            };
            client_->onPresenceReceived = [this](PresenceRef presence) {
                presences_.push_back(presence);
            };
            client_->onIQReceived = [this](IQRef iq) { iqs_.push_back(iq); };
            ClientOptions options;
            options.useTLS = ClientOptions::RequireTLS;
            options.manualHostname = "127.0.0.1";
            options.trustedCAFile = caFile;
            client_->connect(options);
        });
    }

    ~Session() {
        loop_.run([this] { client_.reset(); });
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool waitConnected() {
        return test_wait::waitFor([&] { return onLoop([&] { return connected_ || ended_; }); },
                                  kAnswerTimeoutMs) &&
               onLoop([&] { return connected_; });
    }

    JID jid() {
        return onLoop([&] { return client_->getJID(); });
    }

    // Sends the IQ and waits for its answer (null without one).
    IQRef request(const IQRef& iq) {
        const std::string id = onLoop([&] { return client_->sendIQ(iq); });
        if (id.empty()) return nullptr;
        IQRef answer;
        test_wait::waitFor(
            [&] {
                answer = onLoop([&]() -> IQRef {
                    for (const IQRef& received : iqs_) {
                        if (received->getID() == id) return received;
                    }
                    return nullptr;
                });
                return answer != nullptr;
            },
            kAnswerTimeoutMs);
        return answer;
    }
    bool send(const MessageRef& message) {
        return onLoop([&] { return client_->sendMessage(message); });
    }
    bool send(const PresenceRef& presence) {
        return onLoop([&] { return client_->sendPresence(presence); });
    }

    // The first message (presence) received that the predicate accepts,
    // waited for.
    MessageRef waitMessage(const std::function<bool(const Message&)>& accept) {
        return waitFor(messages_, accept);
    }
    PresenceRef waitPresence(const std::function<bool(const Presence&)>& accept) {
        return waitFor(presences_, accept);
    }
    std::vector<MessageRef> messages() {
        return onLoop([&] { return messages_; });
    }

private:
    template <typename Call>
    std::invoke_result_t<Call> onLoop(Call call) {
        std::invoke_result_t<Call> result{};
        loop_.run([&] { result = call(); });
        return result;
    }
    template <typename T>
    std::shared_ptr<T> waitFor(const std::vector<std::shared_ptr<T>>& received,
                               const std::function<bool(const T&)>& accept) {
        std::shared_ptr<T> found;
        test_wait::waitFor(
            [&] {
                found = onLoop([&]() -> std::shared_ptr<T> {
                    for (const auto& stanza : received) {
                        if (accept(*stanza)) return stanza;
                    }
                    return nullptr;
                });
                return found != nullptr;
            },
            kAnswerTimeoutMs);
        return found;
    }

    xmpp_live::LoopThread loop_;
    std::unique_ptr<Client> client_;
    bool connected_ = false;
    bool ended_ = false;
    std::vector<MessageRef> messages_;
    std::vector<PresenceRef> presences_;
    std::vector<IQRef> iqs_;
};

IQRef iqOf(IQ::Type type, const std::string& to, PayloadRef payload) {
    auto iq = std::make_shared<IQ>(type);
    if (!to.empty()) iq->setTo(JID(to));
    iq->addPayload(std::move(payload));
    return iq;
}

std::shared_ptr<MAMQuery> archiveQuery(const std::string& queryID, const std::string& field,
                                       const std::string& with, int max, const std::string& after) {
    auto query = std::make_shared<MAMQuery>();
    query->queryID = queryID;
    query->form = std::make_shared<Form>(Form::SubmitType);
    query->form->addField(FormField("FORM_TYPE", "urn:xmpp:mam:0"));
    query->form->addField(FormField(field, with));
    query->resultSet = std::make_shared<ResultSet>();
    query->resultSet->maxItems = max;
    if (!after.empty()) query->resultSet->after = after;
    return query;
}

std::string bodyOf(const Stanza* stanza) {
    auto* message = dynamic_cast<const Message*>(stanza);
    return message != nullptr && message->getBody() ? *message->getBody() : std::string();
}

// Debian's python, where python3-slixmpp is installed, before another one
// that PATH may name first.
std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

class XmppPayloadExchange : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        live_ = new xmpp_live::LiveServer;
        ProsodyServer::Settings settings;
        settings.users = {{kOurs, kOursPassword}, {kPeer, kPeerPassword}};
        settings.admins = {std::string(kOurs) + "@localhost"};
        live_->problem = live_->start(settings, "localhost");
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    void SetUp() override {
        if (!live_->problem.empty()) GTEST_SKIP() << live_->problem;
        int status = -1;
        loopback_test::runCommand(python() + " -c 'import slixmpp' 2>&1", &status);
        if (status != 0) GTEST_SKIP() << "python3-slixmpp is missing (scripts/install-deps.sh)";
    }

    // The second client logs in as jid, sends these stanzas and logs out.
    ::testing::AssertionResult peerSends(const std::string& jid, const std::string& password,
                                         const std::vector<std::string>& stanzas) {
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
        const int status = peer.wait(90000);
        if (status != 0) {
            return ::testing::AssertionFailure()
                   << "xmpp_peer.py ended with " << status << ": "
                   << test_files::readFile(folder / "peer.log") << "\n"
                   << live_->server->log().substr(0, 20000);
        }
        return ::testing::AssertionSuccess();
    }

    static xmpp_live::LiveServer* live_;
};
xmpp_live::LiveServer* XmppPayloadExchange::live_ = nullptr;

// Messages sent while we were away arrive with their delay; the archive
// then pages through them one at a time.
TEST_F(XmppPayloadExchange, DelayedMessagesThenArchivePages) {
    const int64_t before = nowUs();
    ASSERT_TRUE(peerSends(std::string(kPeer) + "@localhost/py", kPeerPassword,
                          {"<message to='1001@localhost' type='chat' id='a1'><body>first while "
                           "away</body></message>",
                           "<message to='1001@localhost' type='chat' id='a2'><body>second while "
                           "away</body></message>"}));
    Session session(live_->pki.path("ca.pem"));
    ASSERT_TRUE(session.waitConnected()) << live_->server->log();

    for (const char* body : {"first while away", "second while away"}) {
        SCOPED_TRACE(body);
        MessageRef message = session.waitMessage(
            [&](const Message& m) { return m.getBody() && *m.getBody() == body; });
        ASSERT_TRUE(message);
        EXPECT_EQ(message->getType(), Message::Chat);
        EXPECT_EQ(message->getFrom().toBare().toString(), "1002@localhost");
        auto delay = message->getPayload<Delay>();
        ASSERT_TRUE(delay) << "no delay on an offline message";
        // The server's stamps have whole seconds.
        EXPECT_GE(delay->getStamp(), before - 1000000);
        EXPECT_LE(delay->getStamp(), nowUs());
    }

    // Page 1 of 2, then page 2 from the first page's last id.
    std::string after;
    std::vector<std::string> bodies;
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        const std::string queryID = "q" + std::to_string(page);
        IQRef answer = session.request(
            iqOf(IQ::Set, "", archiveQuery(queryID, "with", "1002@localhost", 1, after)));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->getType(), IQ::Result);
        MessageRef fin = session.waitMessage([&](const Message& m) {
            auto payload = m.getPayload<MAMFin>();
            return payload && payload->queryID == queryID;
        });
        ASSERT_TRUE(fin);
        auto finPayload = fin->getPayload<MAMFin>();
        EXPECT_EQ(finPayload->complete, page == 1);
        ASSERT_TRUE(finPayload->resultSet && finPayload->resultSet->lastID);
        EXPECT_EQ(finPayload->resultSet->count, 2);
        after = *finPayload->resultSet->lastID;
        std::vector<MessageRef> results;
        for (const MessageRef& m : session.messages()) {
            auto result = m->getPayload<MAMResult>();
            if (result && result->queryID == queryID) results.push_back(m);
        }
        ASSERT_EQ(results.size(), 1u);
        auto result = results[0]->getPayload<MAMResult>();
        EXPECT_EQ(result->id, after);
        ASSERT_TRUE(result->forwarded && result->forwarded->getDelay());
        EXPECT_GE(result->forwarded->getDelay()->getStamp(), before - 1000000);
        bodies.push_back(bodyOf(result->forwarded->getStanza().get()));
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"first while away", "second while away"}));
}

// What another resource of ours sends comes back as a carbon; its directed
// presence carries its idle time.
TEST_F(XmppPayloadExchange, CarbonsAndIdlePresenceFromASecondResource) {
    Session session(live_->pki.path("ca.pem"));
    ASSERT_TRUE(session.waitConnected()) << live_->server->log();
    IQRef enabled = session.request(iqOf(IQ::Set, "", std::make_shared<CarbonsEnable>()));
    ASSERT_TRUE(enabled);
    ASSERT_EQ(enabled->getType(), IQ::Result);

    const std::string ours = session.jid().toString();
    ASSERT_EQ(ours, "1001@localhost/ours");
    ASSERT_TRUE(peerSends(std::string(kOurs) + "@localhost/other", kOursPassword,
                          {"<presence to='" + ours +
                               "'><show>away</show><idle xmlns='urn:xmpp:idle:1' "
                               "since='2026-12-18T10:20:30.500Z'/></presence>",
                           "<message to='1002@localhost' type='chat' id='c1'><body>sent "
                           "elsewhere</body></message>"}));

    PresenceRef presence = session.waitPresence(
        [](const Presence& p) { return p.getFrom().getResource() == "other"; });
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->getShow(), Presence::Away);
    auto idle = presence->getPayload<Idle>();
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->getSince(), datetime::fromString("2026-12-18T10:20:30.500Z"));

    MessageRef carbon = session.waitMessage(
        [](const Message& m) { return m.getPayload<CarbonsSent>() != nullptr; });
    ASSERT_TRUE(carbon);
    EXPECT_EQ(carbon->getFrom().toString(), "1001@localhost");
    auto forwarded = carbon->getPayload<CarbonsSent>()->getForwarded();
    ASSERT_TRUE(forwarded && forwarded->getStanza());
    EXPECT_EQ(bodyOf(forwarded->getStanza().get()), "sent elsewhere");
    EXPECT_EQ(forwarded->getStanza()->getTo().toString(), "1002@localhost");
    EXPECT_EQ(forwarded->getStanza()->getFrom().toString(), "1001@localhost/other");
}

// Entity time and software version: the server's answers, and our own
// version answer read back through the server.
TEST_F(XmppPayloadExchange, EntityTimeAndSoftwareVersion) {
    Session session(live_->pki.path("ca.pem"));
    ASSERT_TRUE(session.waitConnected()) << live_->server->log();

    IQRef time = session.request(iqOf(IQ::Get, "localhost", std::make_shared<EntityTime>()));
    ASSERT_TRUE(time);
    auto entityTime = time->getPayload<EntityTime>();
    ASSERT_TRUE(entityTime) << "no time in the answer";
    EXPECT_LT(std::llabs(entityTime->utc - nowUs()), 60LL * 1000000);
    EXPECT_FALSE(entityTime->tzo.empty());

    IQRef server = session.request(iqOf(IQ::Get, "localhost", std::make_shared<SoftwareVersion>()));
    ASSERT_TRUE(server);
    auto serverVersion = server->getPayload<SoftwareVersion>();
    ASSERT_TRUE(serverVersion);
    EXPECT_EQ(serverVersion->name, "Prosody");
    EXPECT_FALSE(serverVersion->version.empty());

    IQRef own = session.request(
        iqOf(IQ::Get, session.jid().toString(), std::make_shared<SoftwareVersion>()));
    ASSERT_TRUE(own);
    auto ownVersion = own->getPayload<SoftwareVersion>();
    ASSERT_TRUE(ownVersion);
    EXPECT_EQ(ownVersion->name, "Korvanta");
    EXPECT_EQ(ownVersion->version, "9.15.375");
    EXPECT_EQ(ownVersion->os, "Linux");
}

// Entering a room: our own presence comes back with the occupant's view
// (status 110, and 201 for a room we made); a message to the room is in the
// room's archive ("withroom").
TEST_F(XmppPayloadExchange, RoomPresenceAndTheRoomsArchive) {
    Session session(live_->pki.path("ca.pem"));
    ASSERT_TRUE(session.waitConnected()) << live_->server->log();
    auto enter = std::make_shared<Presence>();
    enter->setTo(JID("team@conference.localhost/alice"));
    auto muc = std::make_shared<MUCPayload>();
    muc->maxStanzas = 0;
    enter->addPayload(muc);
    ASSERT_TRUE(session.send(enter));

    PresenceRef self = session.waitPresence([](const Presence& p) {
        return p.getFrom().toString() == "team@conference.localhost/alice";
    });
    ASSERT_TRUE(self) << live_->server->log();
    auto user = self->getPayload<MUCUserPayload>();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->affiliation, "owner");
    EXPECT_EQ(user->role, "moderator");
    EXPECT_NE(std::find(user->statusCodes.begin(), user->statusCodes.end(), 110),
              user->statusCodes.end());
    EXPECT_NE(std::find(user->statusCodes.begin(), user->statusCodes.end(), 201),
              user->statusCodes.end());

    auto said = std::make_shared<Message>();
    said->setTo(JID("team@conference.localhost"));
    said->setType(Message::Groupchat);
    said->setBody("hello room");
    ASSERT_TRUE(session.send(said));
    ASSERT_TRUE(session.waitMessage([](const Message& m) {
        return m.getType() == Message::Groupchat && m.getBody() && *m.getBody() == "hello room";
    }));

    IQRef answer = session.request(
        iqOf(IQ::Set, "", archiveQuery("room", "withroom", "team@conference.localhost", 10, "")));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->getType(), IQ::Result);
    MessageRef fin = session.waitMessage([](const Message& m) {
        auto payload = m.getPayload<MAMFin>();
        return payload && payload->queryID == "room";
    });
    ASSERT_TRUE(fin);
    EXPECT_TRUE(fin->getPayload<MAMFin>()->complete);
    MessageRef result = session.waitMessage([](const Message& m) {
        auto payload = m.getPayload<MAMResult>();
        return payload && payload->queryID == "room";
    });
    ASSERT_TRUE(result);
    auto forwarded = result->getPayload<MAMResult>()->forwarded;
    ASSERT_TRUE(forwarded && forwarded->getStanza());
    EXPECT_EQ(bodyOf(forwarded->getStanza().get()), "hello room");
}

// A pubsub node's life on the service: create (with its configuration),
// subscribe, publish (event with the item), items, retract (event with the
// retraction).
TEST_F(XmppPayloadExchange, PubSubNodeLife) {
    Session session(live_->pki.path("ca.pem"));
    ASSERT_TRUE(session.waitConnected()) << live_->server->log();
    const std::string service = "pubsub.localhost";
    const std::string node = "contacts-of-1001";
    auto pubsubOf = [](std::shared_ptr<PubSubPayload> operation) {
        auto pubsub = std::make_shared<PubSub>();
        pubsub->setPayload(std::move(operation));
        return pubsub;
    };

    auto create = std::make_shared<PubSubCreate>();
    create->node = node;
    create->configure = std::make_shared<Form>(Form::SubmitType);
    create->configure->addField(
        FormField("FORM_TYPE", "http://jabber.org/protocol/pubsub#node_config"));
    create->configure->addField(FormField("pubsub#notify_retract", "1"));
    create->configure->addField(FormField("pubsub#max_items", "10"));
    IQRef created = session.request(iqOf(IQ::Set, service, pubsubOf(create)));
    ASSERT_TRUE(created);
    ASSERT_EQ(created->getType(), IQ::Result) << live_->server->log();

    auto subscribe = std::make_shared<PubSubSubscribe>();
    subscribe->node = node;
    subscribe->jid = JID("1001@localhost");
    IQRef subscribed = session.request(iqOf(IQ::Set, service, pubsubOf(subscribe)));
    ASSERT_TRUE(subscribed);
    ASSERT_EQ(subscribed->getType(), IQ::Result);
    auto pubsub = subscribed->getPayload<PubSub>();
    ASSERT_TRUE(pubsub);
    auto subscription = pubsub->getPayload<PubSubSubscription>();
    ASSERT_TRUE(subscription);
    EXPECT_EQ(subscription->subscription, PubSubSubscription::Subscribed);
    EXPECT_EQ(subscription->node, node);

    auto publish = std::make_shared<PubSubPublish>();
    publish->node = node;
    PubSubItem item;
    item.id = "1002@localhost";
    item.data.push_back(
        std::make_shared<RawXMLPayload>("<member xmlns='urn:example:contacts'>1002</member>"));
    publish->items.push_back(item);
    IQRef published = session.request(iqOf(IQ::Set, service, pubsubOf(publish)));
    ASSERT_TRUE(published);
    ASSERT_EQ(published->getType(), IQ::Result);

    MessageRef event = session.waitMessage([&](const Message& m) {
        auto payload = m.getPayload<PubSubEvent>();
        auto items = payload ? payload->getPayload<PubSubEventItems>() : nullptr;
        return items && !items->items.empty();
    });
    ASSERT_TRUE(event);
    auto eventItems = event->getPayload<PubSubEvent>()->getPayload<PubSubEventItems>();
    EXPECT_EQ(eventItems->node, node);
    ASSERT_EQ(eventItems->items.size(), 1u);
    EXPECT_EQ(eventItems->items[0].id, "1002@localhost");
    ASSERT_EQ(eventItems->items[0].data.size(), 1u);
    EXPECT_NE(eventItems->items[0].data[0]->getRawXML().find(">1002</member>"), std::string::npos)
        << eventItems->items[0].data[0]->getRawXML();

    auto items = std::make_shared<PubSubItems>();
    items->node = node;
    IQRef listed = session.request(iqOf(IQ::Get, service, pubsubOf(items)));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->getType(), IQ::Result);
    ASSERT_TRUE(listed->getPayload<PubSub>());
    auto listedItems = listed->getPayload<PubSub>()->getPayload<PubSubItems>();
    ASSERT_TRUE(listedItems);
    ASSERT_EQ(listedItems->items.size(), 1u);
    EXPECT_EQ(listedItems->items[0].id, "1002@localhost");

    auto retract = std::make_shared<PubSubRetract>();
    retract->node = node;
    retract->notify = true;
    PubSubItem gone;
    gone.id = "1002@localhost";
    retract->items.push_back(gone);
    IQRef retracted = session.request(iqOf(IQ::Set, service, pubsubOf(retract)));
    ASSERT_TRUE(retracted);
    ASSERT_EQ(retracted->getType(), IQ::Result);
    MessageRef retraction = session.waitMessage([&](const Message& m) {
        auto payload = m.getPayload<PubSubEvent>();
        auto eventPayload = payload ? payload->getPayload<PubSubEventItems>() : nullptr;
        return eventPayload && !eventPayload->retracts.empty();
    });
    ASSERT_TRUE(retraction);
    auto retracts = retraction->getPayload<PubSubEvent>()->getPayload<PubSubEventItems>();
    ASSERT_EQ(retracts->retracts.size(), 1u);
    EXPECT_EQ(retracts->retracts[0].id, "1002@localhost");
}

}  // namespace
