// What a flood of requests may hold: completed non-INVITE server transactions
// over UDP keep a slim record for Timer J, at most the manager's record limit
// of them; the oldest leave first, counted and logged once per minute, and
// retransmissions are still absorbed from the slim record.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "sip/manager/detail/SIPFloodGuard.h"
#include "sip/transaction/SIPTransactionRecord.h"
#include "support/SIPUdpPeer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace sip_flood_bound_test {

using sip_manager_test::ManagerFixture;
using sip_test::crlf;
using sip_test::UdpPeer;

constexpr const char* kManagerCategory = "libquenbitsip.SIPManager";
constexpr const char* kOverLimitText = "Completed transactions over the limit of 3 records";

std::string optionsFrom(int viaPort, const std::string& branch) {
    return crlf(
        {"OPTIONS sip:manager@127.0.0.1 SIP/2.0",
         ("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(viaPort) + ";branch=" + branch + ";rport")
             .c_str(),
         "From: <sip:flood@127.0.0.1>;tag=flood1", "To: <sip:manager@127.0.0.1>",
         ("Call-ID: flood-" + branch).c_str(), "CSeq: 7 OPTIONS", "Max-Forwards: 70",
         "Content-Length: 0", ""});
}

class SIPFloodBound : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        fixture_ = std::make_unique<ManagerFixture>(true, false, false, port_);
        manager()->setCompletedRecordLimit(3);
        ASSERT_EQ(fixture_->start(), 0);
    }
    SIPManager* manager() { return fixture_->manager; }

    // Sends the OPTIONS of the branch and returns the answer's bytes.
    std::string ask(const std::string& branch) {
        peer_.send(port_, optionsFrom(peer_.port(), branch));
        return peer_.receive();
    }

    // The branches of the server transactions that keep a record.
    std::set<std::string> recordedBranches() {
        std::set<std::string> branches;
        for (SIPTransaction* t : manager()->transactionTable().collect([](SIPTransaction* t) {
                 return t->record() != nullptr && t->getState() != SIPTransactionState::TERMINATED;
             })) {
            branches.insert(std::string(t->record()->branch()));
            t->release();
        }
        return branches;
    }

    int port_ = 0;
    std::unique_ptr<ManagerFixture> fixture_;
    UdpPeer peer_;
};

TEST_F(SIPFloodBound, TheOldestRecordsLeaveFirstCountedAndLoggedOncePerMinute) {
    LogCapture log(kManagerCategory, UniLogger::LEVEL_WARN);
    const std::vector<std::string> branches = {"z9hG4bK-f1", "z9hG4bK-f2", "z9hG4bK-f3",
                                               "z9hG4bK-f4", "z9hG4bK-f5", "z9hG4bK-f6"};
    for (const std::string& branch : branches) ASSERT_EQ(ask(branch).rfind("SIP/2.0 200", 0), 0u);
    // The helper's purge (every 50 ms) ends what is over the limit; a purge
    // here only makes it sooner.
    manager()->purgeTransactions(true);
    ASSERT_TRUE(test_wait::waitFor([&] {
        manager()->purgeTransactions(true);
        return manager()->getTransactionCount(SIPTransactionTable::SIDE_SERVER) == 3;
    }));
    EXPECT_EQ(manager()->getRecordsEndedEarly(), 3u);
    EXPECT_EQ(recordedBranches(),
              (std::set<std::string>{"z9hG4bK-f4", "z9hG4bK-f5", "z9hG4bK-f6"}));

    // Two more: two more leave, and the minute's one line already said so.
    for (const char* branch : {"z9hG4bK-f7", "z9hG4bK-f8"}) ask(branch);
    ASSERT_TRUE(test_wait::waitFor([&] {
        manager()->purgeTransactions(true);
        return manager()->getRecordsEndedEarly() == 5u;
    }));
    EXPECT_EQ(recordedBranches(),
              (std::set<std::string>{"z9hG4bK-f6", "z9hG4bK-f7", "z9hG4bK-f8"}));
    EXPECT_EQ(log.count(kOverLimitText, UniLogger::LEVEL_WARN), 1) << log.text();
    EXPECT_EQ(manager()->transactionTable().recordCount(), 3);
}

TEST_F(SIPFloodBound, ASlimRecordAbsorbsRetransmissionsAndAnEndedOneIsAnsweredAnew) {
    const std::string first = ask("z9hG4bK-r1");
    ASSERT_EQ(first.rfind("SIP/2.0 200", 0), 0u) << first;
    UniRef<SIPTransaction> kept;
    ASSERT_TRUE(test_wait::waitFor([&] {
        for (SIPTransaction* t : manager()->transactionTable().collect(
                 [](SIPTransaction* t) { return t->record() != nullptr; })) {
            kept = UniRef<SIPTransaction>::adopt(t);
        }
        return static_cast<bool>(kept);
    }));
    // The record holds the answer's bytes and the match key, not the messages.
    const SIPTransactionRecord* record = kept->record();
    EXPECT_FALSE(kept->getRequest());
    EXPECT_FALSE(kept->getLastResponse());
    EXPECT_EQ(record->datagram(), first);
    EXPECT_EQ(record->branch(), "z9hG4bK-r1");
    EXPECT_LE(record->footprint(), first.size() + 256) << record->footprint();

    // Retransmitted: the same bytes, no new transaction.
    EXPECT_EQ(ask("z9hG4bK-r1"), first);
    EXPECT_EQ(manager()->getTransactionCount(SIPTransactionTable::SIDE_SERVER), 1);

    // Pushed out by three newer ones, its retransmission is a new request,
    // answered again (with a fresh To tag) by a new transaction.
    for (const char* branch : {"z9hG4bK-r2", "z9hG4bK-r3", "z9hG4bK-r4"}) ask(branch);
    ASSERT_TRUE(test_wait::waitFor([&] {
        manager()->purgeTransactions(true);
        return kept->getState() == SIPTransactionState::TERMINATED &&
               manager()->getTransactionCount(SIPTransactionTable::SIDE_SERVER) == 3;
    }));
    const std::string again = ask("z9hG4bK-r1");
    EXPECT_EQ(again.rfind("SIP/2.0 200", 0), 0u) << again;
    EXPECT_NE(again, first);
}

// The guard's clock is the manager's wrapping millisecond tick.
TEST(SIPFloodGuardAlone, ReportsAtMostOncePerMinuteAndTrimsAfterManyReleases) {
    CapturingLogger logger("test.flood");
    sip_detail::SIPFloodGuard guard(logger.logger());
    const uint32_t start = UINT32_MAX - 1000;  // the minute spans the wrap
    struct Step {
        size_t ended;
        uint32_t atMs;
        int linesAfter;
    } steps[] = {
        {3, start, 1}, {2, start + 59999, 1}, {1, start + 60000, 2}, {4, start + 60001, 2}};
    for (const Step& step : steps) {
        guard.onEndedEarly(step.ended, 16, step.atMs);
        EXPECT_EQ(static_cast<int>(logger.lines().size()), step.linesAfter) << step.atMs;
    }
    ASSERT_EQ(logger.lines().size(), 2u);
    EXPECT_NE(logger.lines()[0].find("over the limit of 16 records: 3 ended"), std::string::npos);
    EXPECT_NE(logger.lines()[1].find(": 3 ended before Timer J since the last report (6 in all)"),
              std::string::npos)
        << logger.lines()[1];
    EXPECT_EQ(guard.endedEarly(), 10u);

    using Guard = sip_detail::SIPFloodGuard;
    guard.onReleased(Guard::kTrimAfterReleases - 1, 0);
    EXPECT_EQ(guard.trims(), 0u);
    guard.onReleased(1, 10);
    EXPECT_EQ(guard.trims(), 1u);
    guard.onReleased(Guard::kTrimAfterReleases, 10 + Guard::kTrimPeriodMs - 1);  // too soon
    EXPECT_EQ(guard.trims(), 1u);
    guard.onReleased(0, 10 + Guard::kTrimPeriodMs);
    EXPECT_EQ(guard.trims(), 2u);
}

}  // namespace sip_flood_bound_test
