// The history rows' time texts and the contact record's announcements to its
// key-value observers.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <atomic>
#include <thread>

#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/MainQueue.h"
#include "support/BridgeTestApp.h"
#include "support/FakeRoles.h"
#include "support/Replay.h"
#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/DateTexts.h"
#include "ui/bridge/records/HistoryEntry.h"

using namespace bridge;
using bridge_test::event;

namespace {

// The texts under a fixed locale for the test's life.
class EnglishLocale {
public:
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

QDateTime local(int y, int m, int d, int h, int min) {
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

QString timeOf(const QDateTime& date) {
    return QLocale().toString(date.time(), QLocale::ShortFormat);
}

HistoryEntry::Ref history(const char* text) {
    return HistoryEntry::withDictionary(QJsonDocument::fromJson(text).object());
}

}  // namespace

TEST(BridgeRecordTexts, FriendlyDurations) {
    const EnglishLocale english;
    const struct {
        int64_t seconds;
        const char* text;
    } rows[] = {
        {-1, ""},
        {0, "0 seconds"},
        {1, "1 second"},
        {2, "2 seconds"},
        {90, "90 seconds"},
        {91, "2 minutes"},
        {149, "2 minutes"},
        {150, "3 minutes"},
        {5429, "90 minutes"},
        {5430, "1.5 hours"},
        {7200, "2 hours"},
        // 99 minutes is 1.65 hours: half to even on the exact quotient.
        {5940, "1.6 hours"},
        {6300, "1.8 hours"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DateTexts::friendlySeconds(row.seconds).toStdString(), row.text) << row.seconds;
}

// Against a Wednesday afternoon, in the local calendar.
TEST(BridgeRecordTexts, HistoryTimestampsByHowFarBack) {
    const EnglishLocale english;
    const QDateTime now = local(2026, 6, 17, 15, 0);
    const struct {
        QDateTime date;
        QString text;
    } rows[] = {
        {local(2026, 6, 17, 9, 5), timeOf(local(2026, 6, 17, 9, 5))},
        {local(2026, 6, 16, 23, 30), "Tue " + timeOf(local(2026, 6, 16, 23, 30))},
        {local(2026, 6, 12, 8, 0), "Fri " + timeOf(local(2026, 6, 12, 8, 0))},
        // Six days back: the month and day, not a weekday.
        {local(2026, 6, 11, 8, 0), "Jun 11, " + timeOf(local(2026, 6, 11, 8, 0))},
        {local(2025, 7, 17, 10, 0), "Jul 17, " + timeOf(local(2025, 7, 17, 10, 0))},
        // Twelve months back: the medium date alone.
        {local(2025, 6, 17, 10, 0), "Jun 17, 2025"},
        // Thirteen days ahead: within the month, a weekday.
        {local(2026, 6, 30, 10, 0), "Tue " + timeOf(local(2026, 6, 30, 10, 0))},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DateTexts::historyTimestamp(row.date, now), row.text)
            << row.date.toString(Qt::ISODate).toStdString();
    }
    // Ninety minutes back across midnight is yesterday: the weekday.
    EXPECT_EQ(DateTexts::historyTimestamp(local(2026, 6, 16, 23, 0), local(2026, 6, 17, 0, 30)),
              "Tue " + timeOf(local(2026, 6, 16, 23, 0)));
}

TEST(BridgeRecordTexts, HistoryRowDurationsAndAnsweredTime) {
    const EnglishLocale english;
    const struct {
        const char* record;
        const char* duration;
    } rows[] = {
        {R"({"start_timestamp":1000})", ""},
        {R"({"start_timestamp":1000,"end_timestamp":1000})", ""},
        {R"({"start_timestamp":5000,"end_timestamp":1000})", ""},
        // Whole seconds each: 1.999 s to 2.5 s is one second.
        {R"({"start_timestamp":1999,"end_timestamp":2500})", "1 second"},
        {R"({"start_timestamp":"1000","end_timestamp":"92000"})", "2 minutes"},
        {R"({"start_timestamp":0,"end_timestamp":7200000})", "2 hours"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(history(row.record)->displayableDuration().toStdString(), row.duration)
            << row.record;

    const QDateTime answered = local(2026, 6, 17, 9, 5);
    const auto entry = history(
        QString(R"({"start_timestamp":%1})").arg(answered.toMSecsSinceEpoch()).toUtf8().data());
    EXPECT_EQ(entry->displayableAnsweredTime(local(2026, 6, 17, 15, 0)), timeOf(answered));
    EXPECT_EQ(entry->displayableAnsweredTime(local(2026, 6, 18, 15, 0)), "Wed " + timeOf(answered));
    // The footer has no time: its start date, empty.
    const auto footer = HistoryEntry::asFooter();
    EXPECT_FALSE(footer->answeredTime().isValid());
    EXPECT_EQ(footer->displayableAnsweredTime(), footer->startDate());
    // A contact row has none of these.
    const auto contact = ContactEntry::withContactDict(QJsonObject{{"name", "Carol"}});
    EXPECT_EQ(contact->displayableDuration(), "");
    EXPECT_EQ(contact->displayableAnsweredTime(), "");
}

// Each setter announces its key, also when the value stays; the keys that
// depend on it are told too.
TEST(BridgeRecordTexts, ContactSettersAnnounceTheirKeys) {
    const auto entry = ContactEntry::withContactDict(
        QJsonObject{{"id", "c1"}, {"name", "Carol"}, {"ownerID", "o1"}});
    fnd::KeyPathObserver observer;
    std::vector<std::pair<QString, QVariant>> told;
    for (const char* key : {"IsFavorite", "isFavorite", "PresenceStatus", "isAvailable", "ID",
                            "owner", "moderator", "lecturer", "Name"}) {
        observer.observe(&entry->observation(), key,
                         [&told, key](const QVariant& value) { told.emplace_back(key, value); });
    }
    EXPECT_TRUE(told.empty());

    entry->toggleFavorite();
    EXPECT_EQ(told, (decltype(told){{"IsFavorite", true}, {"isFavorite", true}}));
    told.clear();
    entry->setPresenceStatus(ContactEntry::AVAILABLE);
    entry->setPresenceStatus(ContactEntry::AVAILABLE);
    EXPECT_EQ(told, (decltype(told){{"PresenceStatus", 1},
                                    {"isAvailable", true},
                                    {"PresenceStatus", 1},
                                    {"isAvailable", true}}));
    told.clear();
    entry->resetPresence();
    entry->resetID();
    EXPECT_EQ(told, (decltype(told){{"PresenceStatus", 0}, {"isAvailable", false}, {"ID", ""}}));
    told.clear();

    // An update from the core: only the related contacts' reset is told,
    // though the name and the favourite changed.
    entry->setFromContactDict(QJsonObject{
        {"id", "c1"}, {"name", "Caroline"}, {"favorite", "false"}, {"moderatorID", "m1"}});
    EXPECT_EQ(told, (decltype(told){{"owner", ""}, {"moderator", "m1"}, {"lecturer", ""}}));
    EXPECT_EQ(entry->observation().valueForKey("Name"), QVariant("Caroline"));
}

// A change on another thread is told on the main thread, once the main queue
// runs; the record may go on that thread meanwhile.
TEST(BridgeRecordTexts, ChangesOffTheMainThreadAreToldOnIt) {
    auto entry = ContactEntry::withContactDict(QJsonObject{{"id", "c2"}, {"name", "Dave"}});
    fnd::KeyPathObserver observer;
    std::vector<QVariant> told;
    bool offMain = false;
    observer.observe(&entry->observation(), "PresenceStatus", [&](const QVariant& value) {
        offMain = offMain || !fnd::MainQueue::isMainThread();
        told.push_back(value);
    });
    std::thread([&] {
        entry->setPresenceStatus(ContactEntry::NOT_AVAILABLE);
        entry->setPresenceStatus(ContactEntry::AVAILABLE);
    }).join();
    EXPECT_TRUE(told.empty());
    ASSERT_TRUE(bridge_test::runEventsUntil([&] { return told.size() == 2; }, 10));
    EXPECT_EQ(told, (std::vector<QVariant>{1, 1}));
    EXPECT_FALSE(offMain);

    // The last holder lets go on another thread after a change: nothing is
    // told of a record that is gone.
    told.clear();
    std::thread([moved = std::move(entry)]() mutable {
        moved->setPresenceStatus(ContactEntry::NOT_AVAILABLE);
        moved.reset();
    }).join();
    bridge_test::runEventsUntil([] { return false; }, 0.2);
    EXPECT_TRUE(told.empty());
}

// The core's own calls log has date texts (local time, digits) and no
// milliseconds: they give the times; the milliseconds win when both come.
TEST(BridgeRecordTexts, CallsLogDateTexts) {
    const EnglishLocale english;
    const QDateTime start = local(2026, 12, 30, 0, 4);
    const struct {
        const char* record;
        QDateTime answered;
        const char* duration;
    } rows[] = {
        {R"({"start_date":"20261230000400123","end_date":"20261230000531000"})", start,
         "2 minutes"},
        {R"({"start_date":"20261230000400"})", start, ""},
        {R"({"start_date":"202612300004"})", start, ""},
        {R"({"start_date":"20261230"})", local(2026, 12, 30, 0, 0), ""},
        // An end before the start, or none readable, is the start.
        {R"({"start_date":"20261230000400","end_date":"20261229000000"})", start, ""},
        {R"({"start_date":"20261230000400","end_date":"soon"})", start, ""},
        {R"({"start_timestamp":2000,"start_date":"20261230000400"})",
         QDateTime::fromSecsSinceEpoch(2, QTimeZone::utc()), ""},
        // Not the layout: no time, as without any.
        {R"({"start_date":"2026-12-30 00:04"})", QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()),
         ""},
        {R"({"start_date":"20261340000400"})", QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()),
         ""},
    };
    for (const auto& row : rows) {
        const auto entry = history(row.record);
        EXPECT_EQ(entry->answeredTime(), row.answered) << row.record;
        EXPECT_EQ(entry->displayableDuration().toStdString(), row.duration) << row.record;
    }
}

// The dispatchers update an observed record in place on the delivery thread
// and a refill drops another observed one there, while the main thread
// toggles the first and runs its observers: every announcement is told on
// the main thread, one per update, and the dropped record's face goes on the
// main thread.
TEST(BridgeContactObservationThreads, UpdatesOnTheDeliveryThreadAreToldOnTheMainOne) {
    bridge_test::FakeRoles roles;
    bridge_test::Replay replay;
    auto reply = [](int count) {
        QByteArray text = "{\"appID\":1,\"seqN\":1,\"result\":{\"contacts\":[";
        for (int i = 0; i < count; ++i) {
            if (i) text += ',';
            text += QStringLiteral(R"({"id":"c%1","name":"Name %1","sip_id":"u%1@example.com"})")
                        .arg(i)
                        .toUtf8();
        }
        return text + "]}}";
    };
    replay.deliver(
        {event("authenticationNotification", R"({"notification":"authenticationSuccessful"})"),
         event("endpointNotification", R"({"type":"STATUS_REGISTERED"})")});
    replay.handler->setContactsStatus(2);
    replay.listener.onResponse("getContacts", reply(50));
    replay.drain();
    const auto first = replay.handler->getContactByID("c1");
    ASSERT_TRUE(first);
    fnd::KeyPathObserver observer;
    int owners = 0, favourites = 0;
    bool offMain = false;
    observer.observe(&first->observation(), "owner", [&](const QVariant&) {
        offMain = offMain || !fnd::MainQueue::isMainThread();
        ++owners;
    });
    observer.observe(&first->observation(), "IsFavorite", [&](const QVariant&) { ++favourites; });
    {
        // Held by the cache alone from here on.
        const auto dropped = replay.handler->getContactByID("c49");
        ASSERT_TRUE(dropped);
        observer.observe(&dropped->observation(), "owner", [&](const QVariant&) { ++owners; });
    }

    constexpr int UPDATES = 200;
    std::atomic<bool> done{false};
    std::thread pump([&] {
        for (int i = 0; i < UPDATES; ++i) {
            const auto message =
                event("contactNotification",
                      QStringLiteral(R"({"type":"updated","contact":{"id":"c1","name":"Name 1 %1",)"
                                     R"("sip_id":"u1@example.com","ownerID":"o%1"}})")
                          .arg(i)
                          .toUtf8()
                          .constData());
            replay.listener.onEvent(message.name, message.json);
        }
        // The refill without c49.
        replay.listener.onResponse("getContacts", reply(49));
        done = true;
    });
    int toggles = 0;
    while (!done) {
        first->toggleFavorite();
        ++toggles;
        EXPECT_FALSE(first->observation().valueForKey("Name").toString().isEmpty());
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    pump.join();
    replay.drain();
    EXPECT_FALSE(replay.handler->getContactByID("c49"));
    EXPECT_EQ(owners, UPDATES);
    EXPECT_EQ(favourites, toggles);
    EXPECT_FALSE(offMain);
}
