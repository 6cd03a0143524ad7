// The lists rebuilt from the dispatcher's caches: the coalescing of contact
// bursts on a manual clock, footers, present-to targets, invitation targets,
// recents, the missed-call count and the dock badge.

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "platform/foundation/RunLoopClock.h"
#include "support/StateFixture.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/HistoryEntry.h"

namespace {

using state::DataManager;

struct ListsFacade : state::StateSignInFacadeRole {
    bool supportsPresentToView() const override { return presentTo; }
    bool presentTo = true;
};

struct BadgeShell : state::StateSignInShellRole {
    void setDockBadge(const QString& label) override { badges << label; }
    QStringList badges;
};

// First base: the centre and the clock outlive the state's observations and
// timers.
struct ListsClock {
    fnd::NotificationCenter center;
    fnd::ManualRunLoopClock clock;
};

struct Lists : ListsClock, state_test::StateObjects {
    Lists() {
        data->setClock(&clock);
        data->setSignInFacadeRole(&facade);
        data->setSignInShellRole(&shell2);
        data->initialize(center);
    }
    ~Lists() {
        data->setSignInFacadeRole(nullptr);
        data->setSignInShellRole(nullptr);
    }
    ListsFacade facade;
    BadgeShell shell2;
};

std::shared_ptr<bridge::ContactEntry> contact(const char* id, const char* name,
                                              QJsonObject more = {}) {
    more.insert("id", id);
    more.insert("name", name);
    return bridge::ContactEntry::withContactDict(more);
}

std::shared_ptr<bridge::HistoryEntry> call(const char* type, const QDateTime& at) {
    return bridge::HistoryEntry::withDictionary(
        QJsonObject{{"id", QString::number(at.toMSecsSinceEpoch())},
                    {"call_type", type},
                    {"remote_party", "bob@example.com"},
                    {"start_timestamp", at.toMSecsSinceEpoch()},
                    {"end_timestamp", at.toMSecsSinceEpoch() + 1000}});
}

QStringList names(const DataManager::ContactRefs& list) {
    QStringList out;
    for (const auto& entry : list) out << (entry->isFooter() ? "<footer>" : entry->name());
    return out;
}

// The real dispatcher, its caches emptied and loaded: each rebuild copies
// them under the monitor.
TEST(StateLists, FiveChangesFifthOfASecondApartGiveOneRebuild) {
    Lists s;
    bridge::CoreListenerHandler dispatcher;
    dispatcher.emptyContactsCache();
    const fnd::Notification change{"NotificationContacts", &dispatcher, {}};
    for (int i = 0; i < 5; ++i) {
        s.data->handleContactsChanged(change);
        s.clock.advance(0.2);
    }
    EXPECT_EQ(s.data->contactsRebuilds(), 0);
    s.clock.advance(0.7);
    EXPECT_EQ(s.data->contactsRebuilds(), 0);
    s.clock.advance(0.15);  // 1.05 s after the fifth
    EXPECT_EQ(s.data->contactsRebuilds(), 1);
    s.clock.advance(5.0);
    EXPECT_EQ(s.data->contactsRebuilds(), 1);
    // An empty cache: each list holds only its footer.
    EXPECT_EQ(names(s.data->contacts), QStringList{"<footer>"});
    EXPECT_EQ(names(s.data->meetings), QStringList{"<footer>"});
    EXPECT_EQ(names(s.data->favorites), QStringList{"<footer>"});
    EXPECT_EQ(names(s.data->presentTo), QStringList{"<footer>"});
    EXPECT_TRUE(s.data->inviteTargets.empty());
}

// Changes 0.5 s apart for ever: the timer of the 11th change (the 10th
// restart) is no longer put off, so the first rebuild comes 1.0 s after it.
TEST(StateLists, EndlessBurstStillRebuilds) {
    Lists s;
    bridge::CoreListenerHandler dispatcher;
    dispatcher.emptyContactsCache();
    const fnd::Notification change{"NotificationContactUpdated", &dispatcher, {}};
    double firstAt = -1;
    const double start = s.clock.now();
    for (int i = 0; i < 40 && firstAt < 0; ++i) {
        s.data->handleContactsChanged(change);
        for (int step = 0; step < 5 && firstAt < 0; ++step) {
            s.clock.advance(0.1);
            if (s.data->contactsRebuilds() > 0) firstAt = s.clock.now() - start;
        }
    }
    // The 11th change came at 5.0 s.
    EXPECT_NEAR(firstAt, 6.0, 0.11);
}

TEST(StateLists, RebuildOfUnloadedCachesChangesNothing) {
    Lists s;
    DataManager::ListSource source;
    source.contactsStatus = 3;
    source.contacts = {contact("1", "Ann")};
    s.data->rebuildContacts(&source);
    s.data->rebuildContacts(nullptr);
    EXPECT_EQ(s.data->contactsRebuilds(), 0);
    EXPECT_TRUE(s.data->contacts.empty());
    EXPECT_FALSE(s.data->listsBuilt);
    // A timer whose notification had no object rebuilds nothing either.
    s.data->handleContactsChanged(fnd::Notification{"NotificationContacts", nullptr, {}});
    s.clock.advance(1.1);
    EXPECT_EQ(s.data->contactsRebuilds(), 0);
}

TEST(StateLists, SortedListsPresentToAndInvitationTargets) {
    const struct {
        bool supported, someTo;
        QStringList presentTo;
    } rows[] = {
        {true, true, {"bea", "<footer>"}},
        {false, true, {"<footer>"}},
        {true, false, {"<footer>"}},
    };
    for (const auto& row : rows) {
        Lists s;
        s.facade.presentTo = row.supported;
        const QJsonObject presentable{{"supportsPresentationOnly", true},
                                      {"presenceStatus", "AVAILABLE"}};
        QJsonObject away = presentable;
        away.insert("presenceStatus", "NOT_AVAILABLE");
        DataManager::ListSource source;
        source.contactsStatus = 4;
        source.contacts = {contact("1", "carl", {{"usageType", "SHARED"}}),
                           contact("2", "bea", presentable), contact("3", "Abe", away)};
        source.meetings = {contact("m1", "Zed room"), contact("m2", "alpha")};
        source.someContactsPresentTo = row.someTo;
        source.someMeetingsMine = true;
        s.data->rebuildContacts(&source);
        EXPECT_EQ(names(s.data->contacts), (QStringList{"Abe", "bea", "carl", "<footer>"}));
        EXPECT_EQ(names(s.data->meetings), (QStringList{"alpha", "Zed room", "<footer>"}));
        EXPECT_EQ(names(s.data->presentTo), row.presentTo) << row.supported << row.someTo;
        EXPECT_EQ(names(s.data->inviteTargets), (QStringList{"alpha", "carl", "Zed room"}));
        EXPECT_TRUE(s.data->hasMyMeetings.get());
        EXPECT_EQ(s.data->hasPresentToContacts.get(), row.someTo);
        EXPECT_EQ(s.data->chatsChanged.get(), 1);
        // A forced sign-out returns the lists to their start.
        s.data->forceLogout();
        EXPECT_TRUE(s.data->contacts.empty());
        EXPECT_FALSE(s.data->hasMyMeetings.get());
    }
}

TEST(StateLists, RecentsMissedCallsAndTheBadge) {
    Lists s;
    const QDateTime acked = s.data->missedCallsAckTime.get();
    DataManager::ListSource source;
    source.historyStatus = 4;
    s.data->rebuildRecents(&source);
    // An empty history still ends with its footer.
    ASSERT_EQ(s.data->recents.size(), 1u);
    EXPECT_TRUE(s.data->recents.back()->isFooter());
    EXPECT_TRUE(s.data->hasAnyRecents.get());
    EXPECT_FALSE(s.data->hasAnyMissedCalls.get());

    // One missed call before the acknowledgement time: noted, not counted.
    source.history = {call("missed", acked.addSecs(-60))};
    s.data->rebuildRecents(&source);
    EXPECT_TRUE(s.data->hasAnyMissedCalls.get());
    EXPECT_EQ(s.data->numMissedCalls.get(), 0);
    EXPECT_EQ(s.data->missedCallsLabel.get(), "");

    source.history = {call("missed", acked.addSecs(10)), call("incoming", acked.addSecs(20)),
                      call("missed", acked.addSecs(30)), call("missed", acked.addSecs(40)),
                      call("missed", acked.addSecs(-60))};
    s.data->numUnviewedChatMessages = 2;
    s.data->rebuildRecents(&source);
    EXPECT_EQ(s.data->numMissedCalls.get(), 3);
    EXPECT_EQ(s.data->missedCallsLabel.get(), "3");
    ASSERT_FALSE(s.shell2.badges.isEmpty());
    EXPECT_EQ(s.shell2.badges.back(), "5");
    EXPECT_TRUE(s.data->recents.back()->isFooter());

    s.data->ackMissedCalls();
    EXPECT_EQ(s.data->numMissedCalls.get(), 0);
    EXPECT_EQ(s.data->missedCallsLabel.get(), "");
    EXPECT_EQ(s.shell2.badges.back(), "2");
    EXPECT_GE(s.data->missedCallsAckTime.get(), acked);
    s.data->numUnviewedChatMessages = 0;
    s.data->updateDockTile();
    EXPECT_EQ(s.shell2.badges.back(), "");
}

}  // namespace
