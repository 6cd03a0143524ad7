/*
 * Loads a handler from a second thread with three replies of 10000 contacts, each followed by 40
 * single updates, while the test thread keeps reading. Checks made during the run hold at any
 * moment of a refill; exact sizes and notification counts are compared only after the thread is
 * joined and the queue drained.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <atomic>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "support/FakeRoles.h"
#include "support/Replay.h"

using namespace bridge;
using bridge_test::event;
using bridge_test::response;

namespace {

constexpr int CONTACTS = 10000;

// The generation appears in the name alone, so each reply refills the same ids. The remainders mix
// the kinds: c35 is a favourite meeting with 2 participants, c10 a meeting that is no favourite
// with 1.
QByteArray contactsReply(int generation) {
    QByteArray text = "{\"contacts\":[";
    for (int i = 0; i < CONTACTS; ++i) {
        if (i) text += ',';
        text += QStringLiteral(R"({"id":"c%1","name":"Name %1 g%2","sip_id":"user%1@example.com",)"
                               R"("favorite":%3,"contactType":"%4","participantsCount":%5})")
                    .arg(i)
                    .arg(generation)
                    .arg(i % 7 == 0 ? "true" : "false")
                    .arg(i % 5 == 0 ? "MEETING" : "STANDARD")
                    .arg(i % 3)
                    .toUtf8();
    }
    return text + "]}";
}

}  // namespace

// The dispatchers refill and update the caches on the delivery thread while
// the main thread looks contacts up, copies the lists under the monitor and
// reads the records; every notification runs on the main thread.
TEST(BridgeDispatchThreads, RefillsAndUpdatesWhileTheMainThreadReads) {
    bridge_test::FakeRoles roles;
    roles.presentTo = true;
    bridge_test::Replay replay;
    std::atomic<int> offMain{0};
    fnd::NotificationObservations watch;
    // The counter is atomic because a notification posted on the wrong thread would run this
    // callback there.
    watch.observe(QString(), nullptr, [&](const fnd::Notification&) {
        if (!fnd::MainQueue::isMainThread()) ++offMain;
    });
    replay.deliver(
        {event("authenticationNotification", R"({"notification":"authenticationSuccessful"})"),
         event("endpointNotification", R"({"type":"STATUS_REGISTERED"})")});
    // Set once for all three replies; the later two are accepted as well, as the final count of 3
    // shows.
    replay.handler->setContactsStatus(2);
    replay.clear();

    const std::vector<QByteArray> replies = {contactsReply(0), contactsReply(1), contactsReply(2)};
    std::atomic<bool> done{false};
    // The thread uses locals by reference and must be joined before they go. Until then only
    // EXPECT is used: an ASSERT would return early and destroy a joinable thread, which calls
    // std::terminate.
    std::thread pump([&] {
        for (const auto& reply : replies) {
            replay.listener.onResponse("getContacts",
                                       "{\"appID\":1,\"seqN\":1,\"result\":" + reply + "}");
            // 37 times i reaches at most 1443, so the 40 ids are distinct and already cached, and
            // the updates leave the cache size unchanged.
            for (int i = 0; i < 40; ++i) {
                const QByteArray details =
                    QStringLiteral(R"({"type":"updated","contact":{"id":"c%1","name":"Updated %1",)"
                                   R"("sip_id":"user%1@example.com","favorite":%2}})")
                        .arg(i * 37 % CONTACTS)
                        .arg(i % 2 ? "true" : "false")
                        .toUtf8();
                const auto message = event("contactNotification", details.constData());
                replay.listener.onEvent(message.name, message.json);
            }
        }
        done = true;
    });

    int lookups = 0, found = 0;
    size_t longestCopy = 0;
    while (!done) {
        const auto entry = replay.handler->getContactByIDOrNumber(
            QString("c%1").arg(lookups * 13 % CONTACTS), QString());
        ++lookups;
        // Before the first refill lands a lookup may find nothing, so hits are counted and not
        // required.
        if (entry) {
            ++found;
            // A snapshot is whole: the name and the number belong together.
            const auto data = entry->data();
            EXPECT_TRUE(data->text(ContactData::SIP_ID).startsWith("user"));
            EXPECT_FALSE(entry->displayableName().isEmpty());
        }
        if (lookups % 16 == 0) {
            const auto lists = replay.handler->contactLists();
            longestCopy = std::max(longestCopy, lists.contactsCache.size());
            for (const auto& favourite : lists.favorites) {
                EXPECT_GE(favourite->sortType(), 0);
            }
        }
        if (lookups % 8 == 0) replay.handler->getContactByNumber("sip:user9@example.com");
        replay.handler->flags();
        // Lets queued notifications run on this thread while the refills are still going on.
        QCoreApplication::processEvents();
        // Readers leave the monitor free most of the time, as the views do.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pump.join();
    replay.drain();

    EXPECT_EQ(offMain.load(), 0);
    EXPECT_GT(lookups, 0);
    // A copy taken in the middle of a refill must not hold two generations together.
    EXPECT_LE(longestCopy, static_cast<size_t>(CONTACTS));
    const auto lists = replay.handler->contactLists();
    EXPECT_EQ(lists.contactsCache.size(), static_cast<size_t>(CONTACTS));
    for (const auto* list :
         {&lists.contacts, &lists.meetings, &lists.favorites, &lists.contactsNotFavorites,
          &lists.meetingsNotFavorites, &lists.meetingsActive}) {
        // Each listed entry must be the very one the cache holds, so no list may keep an entry
        // from an earlier generation.
        for (const auto& entry : *list) {
            ASSERT_TRUE(std::find(lists.contactsCache.begin(), lists.contactsCache.end(), entry) !=
                        lists.contactsCache.end());
        }
    }
    EXPECT_EQ(replay.names().count("NotificationContacts"), 3);
    // Three rounds of 40 updates, with none merged or lost.
    EXPECT_EQ(replay.names().count("NotificationContactUpdated"), 120);
    std::printf("lookups on the main thread during the refills: %d (found %d)\n", lookups, found);
}
