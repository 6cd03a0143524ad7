// The stores under concurrent callers (run under ThreadSanitizer by
// scripts/tsan.sh): lookups during a complete load from the service,
// presence batches while contacts are added, the calls log's loader against
// additions and removals, and concurrent loads of the calls log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "support/BookFixture.h"
#include "support/PositionalForms.h"
#include "testsupport/WaitFor.h"

namespace {

using Request = FakeDataStoreHost::Request;
namespace pf = positional_form;

TEST(AddressBookThreads, LookupsRunAlongsideACompleteLoad) {
    BookFixture f;
    f.host.setApiVersion(14);
    std::atomic<int> lookups{0};
    std::atomic<bool> loading{true};
    // The service answers only once lookups have run while the load waits.
    f.host.answer([&](const Request& request) {
        EXPECT_TRUE(test_wait::waitFor([&] { return lookups.load() >= 50; }, 30000));
        HttpResponse reply;
        reply.setResult(true);
        const bool meetings = request.param("contactType") == "MEETING";
        for (int i = 0; i < 300; ++i) {
            const std::string key = (meetings ? "m" : "c") + std::to_string(1000 + i);
            reply.setValue(key.c_str(),
                           (meetings ? pf::meetingForm(14, i) : pf::form(14, i)).c_str());
        }
        return reply;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            while (loading.load()) {
                if (Contact* found = f.book->findContactByUri(
                        AddressBook::MATCH_SIP_ID | AddressBook::MATCH_EXTENSION,
                        UniStr(std::to_string(10000 + t * 7).c_str()))) {
                    found->toJSON();
                    found->release();
                }
                if (Contact* room =
                        f.book->findContactByJid(UniStr("room3@conference.example.com"))) {
                    room->release();
                }
                f.book->getDialableNames(AddressBook::MATCH_SIP_ID);
                ++lookups;
            }
        });
    }
    f.book->sync(AddressBook::AddressBookMode_Server, &f.listener, nullptr);
    loading = false;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(f.book->getCount(), 600);
    EXPECT_EQ(f.listener.calls().back(), "state 2");
}

TEST(AddressBookThreads, PresenceBatchesWhileContactsAreAdded) {
    BookFixture f;
    f.loadLocal("");
    constexpr int kContacts = 300;
    std::thread adder([&] {
        for (int i = 0; i < kContacts; ++i) {
            UniRef<Contact> contact = BookFixture::contact(("k" + std::to_string(i)).c_str(), "N");
            contact->setText(Contact::TEXT_EXTENSION, std::to_string(i));
            contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
            f.book->addContact(contact.get());
        }
    });
    std::thread presence([&] {
        for (int round = 0; round < 40; ++round) {
            std::vector<ChatPresenceReport> batch;
            for (int i = 0; i < kContacts; i += 7) {
                batch.push_back(
                    {UniStr((std::to_string(i) + "@example.com").c_str()), round % 4, round, true});
            }
            f.book->updateChatPresence(std::move(batch));
        }
    });
    std::thread reader([&] {
        for (int round = 0; round < 200; ++round) {
            if (Contact* found =
                    f.book->findContactByUri(AddressBook::MATCH_EXTENSION, UniStr("21"))) {
                found->toJSON();
                found->release();
            }
        }
    });
    adder.join();
    presence.join();
    reader.join();
    EXPECT_EQ(f.book->getCount(), kContacts);
}

struct ThreadsLoggerFixture {
    ThreadsLoggerFixture() : path(folder / "log.db") {
        logger = UniRef<CallsLogger>::adopt(new CallsLogger(host, UniStr(path.c_str())));
    }
    ScratchFolder folder;
    std::string path;
    FakeDataStoreHost host;
    RecordingCallsLoggerListener listener;
    UniRef<CallsLogger> logger;
};

TEST(CallsLoggerThreads, LoaderAgainstAddAndRemove) {
    ThreadsLoggerFixture f;
    f.folder.write("log.db", "2024-01-01 10:00:00\t2024-01-01 10:01:00\tann\t0\tc1\r\n");
    ASSERT_TRUE(f.logger->start(CallsLogger::MODE_LOCAL, &f.listener, nullptr));
    std::atomic<bool> running{true};
    std::thread writer([&] {
        int n = 0;
        while (running.load()) {
            UniRef<LogLine> entry = UniRef<LogLine>::adopt(new LogLine(&f.host));
            entry->setRemotePartyText(UniStr(("p" + std::to_string(n++)).c_str()));
            f.logger->add(entry.get());
            if (n % 3 == 0) {
                if (UniRecord* first = f.logger->getAt(0)) {
                    f.logger->remove(first);
                    first->release();
                }
            }
        }
    });
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(f.logger->start(CallsLogger::MODE_LOCAL, &f.listener, nullptr));
    running = false;
    writer.join();
    // Whatever the interleaving, the file holds what the table holds.
    ASSERT_TRUE(f.logger->start(CallsLogger::MODE_LOCAL, &f.listener, nullptr));
    const int loaded = f.logger->getCount();
    EXPECT_GE(loaded, 1);
    EXPECT_EQ(f.logger->getState(), CallsLogger::STATE_LOADED);
}

// Starts from several threads at once each get a load of their own and
// return; none waits for ever.
TEST(CallsLoggerThreads, ConcurrentStartsEachReturn) {
    ThreadsLoggerFixture f;
    f.folder.write("log.db", "");
    constexpr int kThreads = 6;
    constexpr int kRounds = 60;
    std::atomic<int> finished{0};
    std::vector<int> contexts(kThreads * kRounds);
    std::vector<std::thread> starters;
    for (int t = 0; t < kThreads; ++t) {
        starters.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_TRUE(f.logger->start(CallsLogger::MODE_LOCAL, &f.listener,
                                            &contexts[t * kRounds + round]));
                ++finished;
            }
        });
    }
    const bool allReturned =
        test_wait::waitFor([&] { return finished.load() == kThreads * kRounds; }, 60000);
    if (!allReturned) {
        // Leave the stuck threads and the logger behind so that the failure
        // can be reported at all.
        for (std::thread& starter : starters) starter.detach();
        (void)f.logger.release();
        FAIL() << finished.load() << " of " << kThreads * kRounds << " starts returned";
    }
    for (std::thread& starter : starters) starter.join();
    // Every start's context came back in a report of its own load.
    std::vector<void*> seen = f.listener.contexts();
    for (int i = 0; i < kThreads * kRounds; ++i) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), &contexts[i]), 2) << "context " << i;
    }
}

}  // namespace
