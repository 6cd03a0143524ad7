// The stored presences kept per contact: a contact's resources found from any
// of its JIDs and no other contact's, a full JID's presence dropped alone,
// and every presence given back in its order of arrival across contacts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/manager/StoredPresences.h"

namespace {

xmpp::Presence from(const char* jid) {
    xmpp::Presence presence;
    presence.setFrom(xmpp::JID(jid));
    return presence;
}

std::vector<std::string> fromTexts(const StoredPresences::Resources* resources) {
    std::vector<std::string> texts;
    if (resources == nullptr) return texts;
    for (const StoredPresences::Stored& stored : *resources)
        texts.push_back(stored.presence->getFrom().toString());
    return texts;
}

TEST(StoredPresences, ResourcesOfOneContactInOrderOfArrival) {
    StoredPresences stored;
    stored.add(from("ann@example.com/desk"));
    stored.add(from("bob@example.com/desk"));
    stored.add(from("ann@example.com/phone"));
    stored.add(from("ann@example.org/desk"));
    EXPECT_EQ(stored.size(), 4);
    const std::vector<std::string> ann = {"ann@example.com/desk", "ann@example.com/phone"};
    EXPECT_EQ(fromTexts(stored.find(xmpp::JID("ann@example.com"))), ann);
    EXPECT_EQ(fromTexts(stored.find(xmpp::JID("ann@example.com/other"))), ann);
    // Node and domain compare case-folded, as the JIDs do.
    EXPECT_EQ(fromTexts(stored.find(xmpp::JID("Ann@Example.COM/desk"))), ann);
    EXPECT_EQ(stored.find(xmpp::JID("carl@example.com")), nullptr);
    EXPECT_EQ(stored.find(xmpp::JID("example.com")), nullptr);
}

TEST(StoredPresences, RemovalIsByFullJidAndTakeAllKeepsTheArrivalOrder) {
    StoredPresences stored;
    for (const char* jid : {"ann@example.com/desk", "bob@example.com/desk", "ann@example.com/phone",
                            "carl@example.com/desk"})
        stored.add(from(jid));
    EXPECT_FALSE(stored.remove(xmpp::JID("ann@example.com")));
    EXPECT_FALSE(stored.remove(xmpp::JID("ann@example.com/tablet")));
    // A presence received again replaces the stored one: it is the newest.
    EXPECT_TRUE(stored.remove(xmpp::JID("ann@example.com/desk")));
    stored.add(from("ann@example.com/desk"));
    EXPECT_TRUE(stored.remove(xmpp::JID("bob@example.com/desk")));
    EXPECT_EQ(stored.find(xmpp::JID("bob@example.com")), nullptr);
    EXPECT_EQ(stored.size(), 3);

    std::vector<std::string> order;
    for (const auto& presence : stored.takeAll()) order.push_back(presence->getFrom().toString());
    EXPECT_EQ(order, (std::vector<std::string>{"ann@example.com/phone", "carl@example.com/desk",
                                               "ann@example.com/desk"}));
    EXPECT_EQ(stored.size(), 0);
    EXPECT_EQ(stored.find(xmpp::JID("ann@example.com")), nullptr);
}

}  // namespace
