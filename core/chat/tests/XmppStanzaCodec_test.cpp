// The layer's one reading of received elements and its writing of stanzas:
// every payload type the manager reads, from the texts servers send, and
// what it writes read back the same; bad input answered with null.

#include <gtest/gtest.h>

#include <functional>

#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/FormPayloads.h"
#include "chat/xmpp/PresencePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"
#include "chat/xmpp/StanzaText.h"
#include "chat/xmpp/detail/StanzaCodec.h"
#include "chat/xmpp/detail/XmlElementText.h"

#include <gloox/tag.h>

namespace {

using namespace xmpp;

TEST(XmppStanzaCodec, CarbonOfASentMessageWithDelay) {
    auto message = parseMessageText(
        "<message xmlns='jabber:client' from='alice@localhost' to='alice@localhost/a' id='c1'>"
        "<sent xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
        "<delay xmlns='urn:xmpp:delay' stamp='2024-03-01T10:20:30.250Z'/>"
        "<message xmlns='jabber:client' type='chat' from='alice@localhost/b' to='bob@localhost' "
        "id='m7'><body>hi &amp; bye</body></message></forwarded></sent></message>");
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->getBody());
    auto sent = message->getPayload<CarbonsSent>();
    ASSERT_TRUE(sent && sent->getForwarded());
    auto inner = std::dynamic_pointer_cast<Message>(sent->getForwarded()->getStanza());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getTo().toString(), "bob@localhost");
    EXPECT_EQ(inner->getFrom().getResource(), "b");
    EXPECT_EQ(*inner->getBody(), "hi & bye");
    EXPECT_EQ(inner->getType(), Message::Chat);
    ASSERT_TRUE(sent->getForwarded()->getDelay());
    EXPECT_EQ(datetime::toString(sent->getForwarded()->getDelay()->getStamp()),
              "2024-03-01T10:20:30.25Z");
}

// A carbon of a message another resource of ours received: read as such
// (not as one we sent), and written back the same.
TEST(XmppStanzaCodec, CarbonOfAReceivedMessage) {
    const std::string text =
        "<message xmlns='jabber:client' from='alice@localhost' to='alice@localhost/a' id='c2'>"
        "<received xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
        "<message xmlns='jabber:client' type='chat' from='bob@localhost/p' "
        "to='alice@localhost/b' id='m9'><body>for your phone</body></message></forwarded>"
        "</received></message>";
    auto message = parseMessageText(text);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->getPayload<CarbonsSent>());
    auto received = message->getPayload<CarbonsReceived>();
    ASSERT_TRUE(received && received->getForwarded());
    EXPECT_FALSE(received->getForwarded()->getDelay());
    auto inner = std::dynamic_pointer_cast<Message>(received->getForwarded()->getStanza());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getFrom().toString(), "bob@localhost/p");
    EXPECT_EQ(inner->getTo().getResource(), "b");
    EXPECT_EQ(inner->getID(), "m9");
    EXPECT_EQ(inner->getType(), Message::Chat);
    EXPECT_EQ(*inner->getBody(), "for your phone");

    std::unique_ptr<gloox::Tag> written(codec::writeStanza(*message));
    ASSERT_TRUE(written);
    auto back = parseMessageText(written->xml());
    ASSERT_TRUE(back && back->getPayload<CarbonsReceived>()) << written->xml();
    auto again = std::dynamic_pointer_cast<Message>(
        back->getPayload<CarbonsReceived>()->getForwarded()->getStanza());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->getBody(), "for your phone");
    EXPECT_EQ(again->getFrom().toString(), "bob@localhost/p");
}

TEST(XmppStanzaCodec, ArchiveResultAndFin) {
    auto result = parseMessageText(
        "<message to='alice@localhost/a'><result xmlns='urn:xmpp:mam:0' queryid='bob@localhost' "
        "id='28482'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
        "stamp='2010-07-10T23:08:25Z'/><message xmlns='jabber:client' from='bob@localhost/x' "
        "to='alice@localhost'><body>old</body></message></forwarded></result></message>");
    ASSERT_TRUE(result);
    auto mam = result->getPayload<MAMResult>();
    ASSERT_TRUE(mam && mam->forwarded && mam->forwarded->getStanza());
    EXPECT_EQ(mam->id, "28482");
    EXPECT_EQ(*mam->queryID, "bob@localhost");
    EXPECT_EQ(mam->forwarded->getDelay()->getStamp(), 1278803305LL * 1000000);

    auto fin = parseMessageText(
        "<message><fin xmlns='urn:xmpp:mam:0' queryid='q' complete='true'><set "
        "xmlns='http://jabber.org/protocol/rsm'><first index='0'>28482</first><last>09af3</last>"
        "<count>20</count></set></fin></message>");
    ASSERT_TRUE(fin);
    auto end = fin->getPayload<MAMFin>();
    ASSERT_TRUE(end && end->resultSet);
    EXPECT_TRUE(end->complete);
    EXPECT_EQ(*end->resultSet->firstID, "28482");
    EXPECT_EQ(*end->resultSet->firstIDIndex, 0);
    EXPECT_EQ(*end->resultSet->lastID, "09af3");
    EXPECT_EQ(*end->resultSet->count, 20);
}

TEST(XmppStanzaCodec, PubSubEventItemsAndRetracts) {
    auto message = parseMessageText(
        "<message from='pubsub.localhost' to='alice@localhost'><event "
        "xmlns='http://jabber.org/protocol/pubsub#event'><items node='room1@conference.localhost'>"
        "<item id='bob@localhost'><member>bob@localhost</member></item>"
        "<retract id='carol@localhost'/></items></event></message>");
    ASSERT_TRUE(message);
    auto event = message->getPayload<PubSubEvent>();
    ASSERT_TRUE(event);
    auto items = event->getPayload<PubSubEventItems>();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->node, "room1@conference.localhost");
    ASSERT_EQ(items->items.size(), 1u);
    EXPECT_EQ(*items->items[0].id, "bob@localhost");
    ASSERT_EQ(items->items[0].data.size(), 1u);
    EXPECT_EQ(items->items[0].data[0]->getRawXML(), "<member>bob@localhost</member>");
    ASSERT_EQ(items->retracts.size(), 1u);
    EXPECT_EQ(items->retracts[0].id, "carol@localhost");
}

TEST(XmppStanzaCodec, PresenceWithIdleAndMuc) {
    auto stanza = parseStanzaText(
        "<presence from='bob@localhost/p' xmlns='jabber:client'><priority>5</priority>"
        "<show>away</show><idle xmlns='urn:xmpp:idle:1' since='1969-07-21T02:56:15Z'/>"
        "<x xmlns='http://jabber.org/protocol/muc'/><c xmlns='http://jabber.org/protocol/caps' "
        "node='n' ver='v'/></presence>");
    auto presence = std::dynamic_pointer_cast<Presence>(stanza);
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->getType(), Presence::Available);
    EXPECT_EQ(presence->getPriority(), 5);
    EXPECT_EQ(presence->getShow(), Presence::Away);
    ASSERT_TRUE(presence->getPayload<Idle>());
    EXPECT_EQ(presence->getPayload<Idle>()->getSince(), -14159025LL * 1000000);
    EXPECT_TRUE(presence->getPayload<MUCPayload>());
    auto raw = presence->getPayload<RawXMLPayload>();
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->getRawXML().find("caps"), std::string::npos);
}

TEST(XmppStanzaCodec, IqAnswersOfTheLoginPhase) {
    auto time = std::dynamic_pointer_cast<IQ>(
        parseStanzaText("<iq type='result' id='t1' from='localhost'><time xmlns='urn:xmpp:time'>"
                        "<tzo>-06:00</tzo><utc>2006-12-19T17:58:35Z</utc></time></iq>"));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->getType(), IQ::Result);
    ASSERT_TRUE(time->getPayload<EntityTime>());
    EXPECT_EQ(datetime::toString(time->getPayload<EntityTime>()->utc), "2006-12-19T17:58:35Z");

    auto subscriptions = std::dynamic_pointer_cast<IQ>(parseStanzaText(
        "<iq type='result' id='s1' from='pubsub.localhost'><pubsub "
        "xmlns='http://jabber.org/protocol/pubsub'><subscriptions>"
        "<subscription node='alice@localhost' jid='alice@localhost' subscription='subscribed'/>"
        "<subscription node='r@conference.localhost' jid='alice@localhost' "
        "subscription='subscribed'/></subscriptions></pubsub></iq>"));
    ASSERT_TRUE(subscriptions);
    auto list = subscriptions->getPayload<PubSub>()->getPayload<PubSubSubscriptions>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->subscriptions.size(), 2u);
    EXPECT_EQ(list->subscriptions[1].node, "r@conference.localhost");
    EXPECT_EQ(list->subscriptions[1].subscription, PubSubSubscription::Subscribed);
}

// Requests built from our types, written and read back.
TEST(XmppStanzaCodec, WrittenRequestsReadBack) {
    auto query = std::make_shared<IQ>(IQ::Set);
    query->setTo(JID("alice@localhost"));
    query->setID("q1");
    auto mam = std::make_shared<MAMQuery>();
    mam->queryID = "bob@localhost";
    mam->form = std::make_shared<Form>(Form::FormType);
    mam->form->addField(FormField("FORM_TYPE", "urn:xmpp:mam:0"));
    mam->form->addField(FormField("with", "bob@localhost"));
    mam->form->addField(FormField("end", datetime::toString(1700000000123000LL)));
    mam->resultSet = std::make_shared<ResultSet>();
    mam->resultSet->maxItems = 10;
    mam->resultSet->before = "";
    query->addPayload(mam);

    std::unique_ptr<gloox::Tag> tag(codec::writeStanza(*query));
    ASSERT_TRUE(tag);
    const std::string xml = tag->xml();
    EXPECT_NE(xml.find("<before/>"), std::string::npos) << xml;
    // The iq's type and the form's, none on the fields.
    size_t types = 0;
    for (size_t at = xml.find("type='"); at != std::string::npos; at = xml.find("type='", at + 1)) {
        ++types;
    }
    EXPECT_EQ(types, 2u) << xml;
    auto back = std::dynamic_pointer_cast<IQ>(parseStanzaText(xml));
    ASSERT_TRUE(back);
    auto read = back->getPayload<MAMQuery>();
    ASSERT_TRUE(read && read->form && read->resultSet);
    EXPECT_EQ(read->form->getField("end")->getValue(), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(*read->resultSet->maxItems, 10);
    EXPECT_EQ(*read->resultSet->before, "");

    auto publish = std::make_shared<IQ>(IQ::Set);
    auto pubsub = std::make_shared<PubSub>();
    auto operation = std::make_shared<PubSubPublish>();
    operation->node = "alice@localhost";
    PubSubItem item;
    item.id = "bob@localhost";
    item.data.push_back(std::make_shared<RawXMLPayload>("<member>bob@localhost</member>"));
    operation->items.push_back(item);
    pubsub->setPayload(operation);
    publish->addPayload(pubsub);
    std::unique_ptr<gloox::Tag> written(codec::writeStanza(*publish));
    ASSERT_TRUE(written);
    EXPECT_NE(written->xml().find("<item id='bob@localhost'><member>bob@localhost</member></item>"),
              std::string::npos)
        << written->xml();

    // A raw payload that is not one element is refused, not sent half-made.
    item.data[0] = std::make_shared<RawXMLPayload>("<member>open");
    operation->items[0] = item;
    EXPECT_EQ(codec::writeStanza(*publish), nullptr);
}

// The publish-subscribe requests of the conversation list, each written in
// the wire form the server expects (the configure form of a new node as a
// submitted form of two untyped fields in order, without FORM_TYPE), read
// back and written again the same.
TEST(XmppStanzaCodec, PubSubRequestsOfTheConversationList) {
    const JID own("alice@localhost");
    auto unsubscribe = [&] {
        auto operation = std::make_shared<PubSubUnsubscribe>();
        operation->node = "room1@conference.localhost";
        operation->jid = own;
        return std::shared_ptr<PubSubPayload>(operation);
    };
    auto createConfigured = [&] {
        auto operation = std::make_shared<PubSubCreate>();
        operation->node = own.toString();
        operation->configure = std::make_shared<Form>(Form::SubmitType);
        operation->configure->addField(FormField("pubsub#send_last_published_item", "never"));
        operation->configure->addField(FormField("pubsub#publish_model", "publishers"));
        return std::shared_ptr<PubSubPayload>(operation);
    };
    auto subscribe = [&] {
        auto operation = std::make_shared<PubSubSubscribe>();
        operation->node = "room1@conference.localhost";
        operation->jid = own;
        return std::shared_ptr<PubSubPayload>(operation);
    };
    auto retract = [&] {
        auto operation = std::make_shared<PubSubRetract>();
        operation->node = own.toString();
        operation->notify = true;
        PubSubItem item;
        item.id = "bob@localhost";
        operation->items.push_back(item);
        return std::shared_ptr<PubSubPayload>(operation);
    };
    auto subscriptions = [] {
        return std::shared_ptr<PubSubPayload>(std::make_shared<PubSubSubscriptions>());
    };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<PubSubPayload>()> operation;
        const char* wire;
    };
    const Case kCases[] = {
        {"unsubscribe", unsubscribe,
         "<pubsub xmlns='http://jabber.org/protocol/pubsub'><unsubscribe "
         "node='room1@conference.localhost' jid='alice@localhost'/></pubsub>"},
        {"create and configure", createConfigured,
         "<pubsub xmlns='http://jabber.org/protocol/pubsub'><create node='alice@localhost'/>"
         "<configure><x xmlns='jabber:x:data' type='submit'>"
         "<field var='pubsub#send_last_published_item'><value>never</value></field>"
         "<field var='pubsub#publish_model'><value>publishers</value></field></x></configure>"
         "</pubsub>"},
        {"subscribe", subscribe,
         "<pubsub xmlns='http://jabber.org/protocol/pubsub'><subscribe "
         "node='room1@conference.localhost' jid='alice@localhost'/></pubsub>"},
        {"retract", retract,
         "<pubsub xmlns='http://jabber.org/protocol/pubsub'><retract node='alice@localhost' "
         "notify='true'><item id='bob@localhost'/></retract></pubsub>"},
        {"subscriptions", subscriptions,
         "<pubsub xmlns='http://jabber.org/protocol/pubsub'><subscriptions/></pubsub>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        IQ request(IQ::Set);
        request.setTo(JID("pubsub.localhost"));
        request.setID("p1");
        auto pubsub = std::make_shared<PubSub>();
        pubsub->setPayload(c.operation());
        request.addPayload(pubsub);
        std::unique_ptr<gloox::Tag> written(codec::writeStanza(request));
        ASSERT_TRUE(written);
        const std::string xml = written->xml();
        EXPECT_NE(xml.find(c.wire), std::string::npos) << xml;
        auto back = std::dynamic_pointer_cast<IQ>(parseStanzaText(xml));
        ASSERT_TRUE(back && back->getPayload<PubSub>()) << xml;
        std::unique_ptr<gloox::Tag> again(codec::writeStanza(*back));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->xml(), xml);
    }

    // Read back as the types they were made of.
    auto readBack = [](const std::shared_ptr<PubSubPayload>& operation) {
        IQ request(IQ::Set);
        auto pubsub = std::make_shared<PubSub>();
        pubsub->setPayload(operation);
        request.addPayload(pubsub);
        std::unique_ptr<gloox::Tag> written(codec::writeStanza(request));
        auto back = std::dynamic_pointer_cast<IQ>(parseStanzaText(written->xml()));
        return back ? back->getPayload<PubSub>() : nullptr;
    };
    auto left = readBack(unsubscribe());
    ASSERT_TRUE(left && left->getPayload<PubSubUnsubscribe>());
    EXPECT_EQ(left->getPayload<PubSubUnsubscribe>()->node, "room1@conference.localhost");
    EXPECT_EQ(left->getPayload<PubSubUnsubscribe>()->jid.toString(), "alice@localhost");
    EXPECT_FALSE(left->getPayload<PubSubUnsubscribe>()->subscriptionID);
    auto created = readBack(createConfigured());
    ASSERT_TRUE(created && created->getPayload<PubSubCreate>());
    EXPECT_EQ(created->getPayload<PubSubCreate>()->node, "alice@localhost");
    auto form = created->getPayload<PubSubCreate>()->configure;
    ASSERT_TRUE(form);
    EXPECT_EQ(form->getType(), Form::SubmitType);
    ASSERT_EQ(form->getFields().size(), 2u);
    EXPECT_EQ(form->getFields()[0].getName(), "pubsub#send_last_published_item");
    EXPECT_EQ(form->getFields()[0].getValue(), "never");
    EXPECT_EQ(form->getFields()[1].getName(), "pubsub#publish_model");
    EXPECT_EQ(form->getFields()[1].getValue(), "publishers");
    EXPECT_EQ(form->getFields()[1].getType(), "");
}

TEST(XmppStanzaCodec, RefusedTexts) {
    const char* const kRefused[] = {
        "",
        "   ",
        "<message><body>unfinished",
        "<message/><message/>",
        "<iq type='bogus' id='x'/>",
        "<stream:features xmlns:stream='http://etherx.jabber.org/streams'/>",
        "<message xmlns='jabber:server:other'/>",
        "not xml at all",
    };
    for (const char* text : kRefused) EXPECT_EQ(parseStanzaText(text), nullptr) << text;

    std::string huge = "<message><body>";
    huge.append(codec::kMaxElementBytes, 'a');
    huge += "</body></message>";
    EXPECT_EQ(parseStanzaText(huge), nullptr);
}

TEST(XmppStanzaCodec, ForwardNestingIsBounded) {
    std::string text;
    const int depth = codec::kMaxForwardDepth + 3;
    for (int i = 0; i < depth; ++i) {
        text += "<message xmlns='jabber:client'><forwarded xmlns='urn:xmpp:forward:0'>";
    }
    for (int i = 0; i < depth; ++i) text += "</forwarded></message>";
    std::shared_ptr<Stanza> stanza = parseStanzaText(text);
    int levels = 0;
    while (stanza) {
        auto forwarded = stanza->getPayload<Forwarded>();
        stanza = forwarded ? forwarded->getStanza() : nullptr;
        ++levels;
    }
    EXPECT_EQ(levels, codec::kMaxForwardDepth + 1);
}

TEST(XmppDateTime, Texts) {
    struct Case {
        const char* text;
        int64_t micros;
    };
    const Case kCases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T23:59:59.999999Z", 1709251199999999LL},
        {"2000-01-01T01:00:00+01:00", 946684800LL * 1000000},
        {"2000-01-01T00:00:00.5-00:30", 946686600LL * 1000000 + 500000},
    };
    for (const Case& c : kCases) EXPECT_EQ(datetime::fromString(c.text), c.micros) << c.text;
    EXPECT_EQ(datetime::toString(1709251199999999LL), "2024-02-29T23:59:59.999999Z");
    EXPECT_EQ(datetime::toString(1500LL), "1970-01-01T00:00:00.0015Z");
    for (const char* bad : {"", "2024-02-29", "2024-13-01T00:00:00Z", "2024-01-01T00:00:00",
                            "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zjunk"}) {
        EXPECT_EQ(datetime::fromString(bad), datetime::kNotATime) << bad;
    }
}

TEST(XmppJID, PartsAndComparisons) {
    const JID full("Alice@LocalHost/Phone");
    EXPECT_EQ(full.getNode(), "alice");
    EXPECT_EQ(full.getDomain(), "localhost");
    EXPECT_EQ(full.getResource(), "Phone");
    EXPECT_EQ(full.toBare().toString(), "alice@localhost");
    EXPECT_TRUE(full.equals(JID("alice@localhost/other"), JID::WithoutResource));
    EXPECT_FALSE(full.equals(JID("alice@localhost/other"), JID::WithResource));
    EXPECT_EQ(JID("conference.localhost").getNode(), "");
    EXPECT_FALSE(JID("").isValid());
    EXPECT_FALSE(JID("a@").isValid());
}

}  // namespace
