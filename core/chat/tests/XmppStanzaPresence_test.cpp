// The presence handler on fixtures: a contact's summary over its resources
// in any order of arrival, reported only when it changed; the stored
// presences (one per full JID, available ones only); our own reflected
// presence opening the synchronisation and flushing the batch; room
// occupants ignored; and the address book's question about one contact.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/xmpp/DateTime.h"
#include "support/StanzaHarness.h"

namespace {

using Items = StanzaHarness::Items;
using Reports = std::vector<Items>;

// Presences go into the manager one by one, and what comes out is checked in three places: the
// batched summaries posted to the core, the number of presences stored, and the answer of
// contactUpdated. A summary is four items: bare JID, status, idle-since time in milliseconds and
// whether chat is available. The rows show status 3 for an active contact, 2 for an idle one and 1
// for one that is gone. Other tests follow the synchronisation state that our own presence moves,
// and the limit on stored presences.
const char* const kPeer = "1002@example.com";

// Turns microseconds into milliseconds and takes off the server's clock offset, as text because
// reports hold strings. With no offset, 10:00 on 2024-03-01 gives "1709287200000".
std::string idleMillis(const char* since, int64_t offsetMs = 0) {
    return std::to_string(xmpp::datetime::fromString(since) / 1000 - offsetMs);
}

const std::string kPhoneIdle = idleMillis("2024-03-01T10:00:00Z");
const std::string kTabletIdle = idleMillis("2024-03-01T10:30:00Z");

// One active resource outweighs idle ones. Among idle ones the latest idle-since time counts: with
// the tablet at 10:30 stored, the phone at 10:00 changes nothing and only one group is reported. A
// summary equal to the last adds no group, except for an unavailable presence with nothing stored,
// which is reported each time.
TEST(XmppStanzaPresence, SummariesInAnyOrder) {
    const struct {
        const char* name;
        std::vector<const char*> fixtures;
        // The outer list has one entry per report, so several changes in one row are expected
        // together in a single batch.
        Reports reports;  // groups of four: JID, status, idle since, chat available
        int stored;
    } cases[] = {
        {"active then idle",
         {"pres_active_desk.xml", "pres_idle_phone.xml"},
         {{kPeer, "3", "0", "true"}},
         2},
        {"idle then active",
         {"pres_idle_phone.xml", "pres_active_desk.xml"},
         {{kPeer, "2", kPhoneIdle, "false", kPeer, "3", "0", "true"}},
         2},
        {"two idle: the later idle-since time",
         {"pres_idle_tablet.xml", "pres_idle_phone.xml"},
         {{kPeer, "2", kTabletIdle, "false"}},
         2},
        {"one of two goes away",
         {"pres_active_desk.xml", "pres_idle_phone.xml", "pres_unavailable_desk.xml"},
         {{kPeer, "3", "0", "true", kPeer, "2", kPhoneIdle, "false"}},
         1},
        {"the last goes away",
         {"pres_active_desk.xml", "pres_unavailable_desk.xml"},
         {{kPeer, "3", "0", "true", kPeer, "1", "0", "true"}},
         0},
        {"the same full JID replaced",
         {"pres_active_desk.xml", "pres_active_desk.xml", "pres_active_desk_zero.xml"},
         {{kPeer, "3", "0", "true", kPeer, "3", "0", "false"}},
         1},
        {"unavailable from nobody known, each time",
         {"pres_unavailable_tablet.xml", "pres_unavailable_tablet.xml"},
         {{kPeer, "1", "0", "true", kPeer, "1", "0", "true"}},
         0},
        {"room occupant", {"pres_room_occupant.xml"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StanzaHarness harness;
        harness.ready(true, XmppManagerImpl::SyncState_Completed);
        for (const char* fixture : c.fixtures) harness.feed(fixture);
        EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_PRESENCE_BATCH), c.reports);
        // Starts at -1 so that a read that did not happen cannot pass for the expected 0.
        int stored = -1;
        harness.onLoop([&] { stored = harness.manager().storedPresenceCount(); });
        EXPECT_EQ(stored, c.stored);
    }
}

// The offset has to reach both outputs, the batch and the contactUpdated answer.
TEST(XmppStanzaPresence, IdleTimesLessTheServerClockOffset) {
    StanzaHarness harness;
    // A server one hour ahead.
    harness.onLoop([&] { harness.manager().expectLoginAnswers("login-time", "", "pending"); });
    // The clock counts microseconds, so 3600000000 is one hour. The text then replaces the @UTC@
    // mark in the fixture.
    const std::string utc = xmpp::datetime::toString(xmpp::datetime::nowUtc() + 3600000000LL);
    harness.feed("iq_entity_time.xml", {{"@UTC@", utc}});
    // Read back instead of assumed to be 3600000, because some time passes between building the
    // answer and handling it.
    int64_t offset = 0;
    harness.onLoop([&] { offset = harness.manager().getServerClockOffsetMs(); });
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.feed("pres_idle_phone.xml");
    harness.feed("pres_idle_tablet.xml");
    // Phone first, tablet second: the idle-since time moves from 10:00 to 10:30, so there are two
    // groups, unlike the reverse order in the table above.
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_PRESENCE_BATCH),
              (Reports{{kPeer, "2", idleMillis("2024-03-01T10:00:00Z", offset), "false", kPeer, "2",
                        idleMillis("2024-03-01T10:30:00Z", offset), "false"}}));
    int status = 0;
    uint64_t idleSince = 0;
    // Starts as true, so the false expected below must have been written by the call.
    bool chat = true;
    EXPECT_TRUE(harness.manager().contactUpdated(kPeer, status, idleSince, chat));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::to_string(idleSince), idleMillis("2024-03-01T10:30:00Z", offset));
    EXPECT_FALSE(chat);
}

// Only our own reflected presence, with the instant option on, moves Idle to Available. The room
// variants, the missing option and a contact's presence leave the state at Idle.
TEST(XmppStanzaPresence, OwnPresenceOpensTheSynchronisation) {
    const struct {
        const char* fixture;
        bool instant;
        XmppManagerImpl::SyncState after;
    } cases[] = {
        {"pres_own.xml", true, XmppManagerImpl::SyncState_Available},
        {"pres_own.xml", false, XmppManagerImpl::SyncState_Idle},
        {"pres_own_muc.xml", true, XmppManagerImpl::SyncState_Idle},
        {"pres_own_raw_muc.xml", true, XmppManagerImpl::SyncState_Idle},
        // Another resource of ours is not the reflection of our own.
        {"pres_active_desk.xml", true, XmppManagerImpl::SyncState_Idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.instant ? " instant" : ""));
        StanzaHarness harness("1001@example.com/desk", c.instant);
        harness.ready(true, XmppManagerImpl::SyncState_Idle);
        harness.feed(c.fixture);
        EXPECT_EQ(harness.manager().getSyncState(), c.after);
        const Reports reset = {{"reset"}};
        // The "reset" report goes with the move to Available; rows that stay at Idle must post no
        // conversation report.
        EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS),
                  c.after == XmppManagerImpl::SyncState_Available ? reset : Reports());
    }
    // Once available, a second reflection changes nothing.
    StanzaHarness harness;
    // Starting from Completed shows that a repeated reflection does not take the state back to
    // Available.
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.feed("pres_own.xml");
    EXPECT_EQ(harness.manager().getSyncState(), XmppManagerImpl::SyncState_Completed);
}

TEST(XmppStanzaPresence, OwnPresenceFlushesTheBatchAtOnce) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.feed("pres_active_desk.xml");
    // The batch waits for its timer, whose clock does not move.
    EXPECT_TRUE(harness.core().reportsOf(XmppReportTarget::XMPP_PRESENCE_BATCH).empty());
    harness.feed("pres_own.xml");
    const auto batches = harness.core().reportsOf(XmppReportTarget::XMPP_PRESENCE_BATCH);
    // The waiting contact and our own presence leave in one batch, in order of arrival, ours under
    // the bare JID.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(FakeReportTarget::itemsOf(*batches[0].payload),
              (Items{kPeer, "3", "0", "true", "1001@example.com", "3", "0", "true"}));
}

// The answer is worked out from the stored presences and does not depend on their order. With
// nothing stored the call still succeeds and gives status 1, no idle time and chat available, the
// same as after the last resource has gone.
TEST(XmppStanzaPresence, ContactUpdated) {
    const struct {
        const char* name;
        std::vector<const char*> fixtures;
        int status;
        std::string idleSince;
        bool chat;
    } cases[] = {
        {"nothing stored", {}, 1, "0", true},
        {"idle and active", {"pres_idle_phone.xml", "pres_active_desk.xml"}, 3, "0", true},
        {"active and idle", {"pres_active_desk.xml", "pres_idle_phone.xml"}, 3, "0", true},
        {"priority 0 only", {"pres_active_desk_zero.xml"}, 3, "0", false},
        {"two idle", {"pres_idle_phone.xml", "pres_idle_tablet.xml"}, 2, kTabletIdle, false},
        {"all gone", {"pres_idle_phone.xml", "pres_unavailable_phone.xml"}, 1, "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StanzaHarness harness;
        harness.ready(true, XmppManagerImpl::SyncState_Completed);
        for (const char* fixture : c.fixtures) harness.feed(fixture);
        int status = 0;
        // The starting values, 99 and the opposite of the expected flag, make an output that was
        // left unwritten fail.
        uint64_t idleSince = 99;
        bool chat = !c.chat;
        // The address book asks through its own view of the manager.
        AddressBookChatView& view = harness.manager();
        EXPECT_TRUE(view.isActive());
        EXPECT_TRUE(view.contactUpdated(kPeer, status, idleSince, chat));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::to_string(idleSince), c.idleSince);
        EXPECT_EQ(chat, c.chat);
        // Nobody waited for this contact: nothing posted.
        EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS).empty());
    }
}

// The limit is handed to the harness, and the test goes ten past it.
TEST(XmppStanzaPresence, StoredPresencesBounded) {
    constexpr int kBound = 100;
    StanzaHarness harness("1001@example.com/desk", true, kBound);
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.onLoop([&] {
        // Resources r0 to r109 give 110 different full JIDs, so none replaces another and only the
        // limit can hold the count at 100. They go straight to the handler, all within one task on
        // the loop.
        for (int i = 0; i < kBound + 10; ++i) {
            auto presence = std::make_shared<xmpp::Presence>();
            presence->setFrom(xmpp::JID("1002", "example.com", "r" + std::to_string(i)));
            harness.manager().handlePresenceReceived(presence);
        }
    });
    int stored = 0;
    harness.onLoop([&] { stored = harness.manager().storedPresenceCount(); });
    EXPECT_EQ(stored, kBound);
    // A resource already stored is still replaced, and one that left makes room.
    harness.feedText("<presence from='1002@example.com/r5' type='unavailable'/>");
    harness.feedText("<presence from='1002@example.com/new'/>");
    harness.onLoop([&] { stored = harness.manager().storedPresenceCount(); });
    EXPECT_EQ(stored, kBound);
    int status = 0;
    uint64_t idle = 0;
    bool chat = false;
    // The contact still counts as active, whichever of its resources were kept.
    harness.manager().contactUpdated(kPeer, status, idle, chat);
    EXPECT_EQ(status, 3);
}

}  // namespace
