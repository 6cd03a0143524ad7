// Credentials requests of the SIP stack: the table of earlier answers, the
// configured account, the application's answer and its refusals, and the
// wait for the application, which ends at its time-out or at once at uninit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/endpoint/AnswerWait.h"
#include "calls/endpoint/CredentialsTable.h"
#include "calls/endpoint/EndpointCredentials.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using Outcome = AnswerWait<int>::Outcome;
using CT = CredentialsTable;

// Waits (real time, bounded) until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(AnswerWaitThreads, EndsWithTheAnswerTheTimeOutOrTheAbort) {
    ManualClock clock;
    AnswerWait<int> wait(&clock);
    int got = 0;

    // An answer given while the request is put is kept.
    EXPECT_EQ(wait.wait(1000, &got, [&] { EXPECT_TRUE(wait.answer(7)); }), Outcome::ANSWERED);
    EXPECT_EQ(got, 7);
    EXPECT_FALSE(wait.answer(8)) << "nobody waits";

    // An answer from another thread; a second request meanwhile is refused.
    std::atomic<int> outcome{-1};
    std::thread waiter([&] { outcome = static_cast<int>(wait.wait(1000, &got)); });
    ASSERT_TRUE(eventually([&] { return wait.isWaiting(); }));
    EXPECT_EQ(wait.wait(1000, nullptr), Outcome::BUSY);
    EXPECT_TRUE(wait.answer(9));
    waiter.join();
    EXPECT_EQ(outcome, static_cast<int>(Outcome::ANSWERED));
    EXPECT_EQ(got, 9);

    // The time-out is the clock's, not real time.
    outcome = -1;
    std::thread timing([&] { outcome = static_cast<int>(wait.wait(30000, &got)); });
    ASSERT_TRUE(eventually([&] { return wait.isWaiting(); }));
    clock.advance(29999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(outcome, -1) << "ended before its time-out";
    clock.advance(1);
    timing.join();
    EXPECT_EQ(outcome, static_cast<int>(Outcome::TIMED_OUT));
    EXPECT_FALSE(wait.answer(10)) << "an answer after the time-out is dropped";

    // cancel() ends only the wait that is open: the next one is accepted.
    EXPECT_FALSE(wait.cancel()) << "nobody waits";
    outcome = -1;
    std::thread cancelled([&] { outcome = static_cast<int>(wait.wait(30000, &got)); });
    ASSERT_TRUE(eventually([&] { return wait.isWaiting(); }));
    EXPECT_TRUE(wait.cancel());
    EXPECT_FALSE(wait.answer(11)) << "a cancelled request takes no answer";
    if (!eventually([&] { return outcome != -1; })) clock.advance(30000);
    cancelled.join();
    EXPECT_EQ(outcome, static_cast<int>(Outcome::CANCELLED));
    EXPECT_EQ(wait.wait(1000, &got, [&] { wait.answer(12); }), Outcome::ANSWERED);
    EXPECT_EQ(got, 12);

    // abort() ends a wait at once and refuses later ones until reset().
    outcome = -1;
    std::thread aborted([&] { outcome = static_cast<int>(wait.wait(30000, &got)); });
    ASSERT_TRUE(eventually([&] { return wait.isWaiting(); }));
    wait.abort();
    // Without the abort the wait would last until its time-out: end it so
    // that the failure shows instead of a hang.
    if (!eventually([&] { return outcome != -1; })) clock.advance(30000);
    aborted.join();
    EXPECT_EQ(outcome, static_cast<int>(Outcome::ABORTED));
    EXPECT_EQ(wait.wait(30000, &got), Outcome::ABORTED);
    wait.reset();
    EXPECT_EQ(wait.wait(0, &got), Outcome::TIMED_OUT);
}

// The clock may move as soon as the wait shows as open (here from the ask,
// as a test that sees it waiting advances its clock): the time-out counts
// from before that, so the move ends it.
TEST(AnswerWaitThreads, TheTimeOutCountsFromBeforeTheWaitShowsOpen) {
    ManualClock clock;
    AnswerWait<int> wait(&clock);
    std::atomic<int> outcome{-1};
    std::thread waiter([&] {
        outcome = static_cast<int>(wait.wait(1000, nullptr, [&] {
            EXPECT_TRUE(wait.isWaiting());
            clock.advance(1000);
        }));
    });
    // Without the right start the wait would last for ever: end it so that
    // the failure shows instead of a hang.
    const bool ended = eventually([&] { return outcome != -1; });
    if (!ended) wait.abort();
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(outcome, static_cast<int>(Outcome::TIMED_OUT));
}

TEST(AnswerWaitThreads, MonotonicTimeOutEndsTheWait) {
    AnswerWait<int> wait;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait.wait(30, nullptr), Outcome::TIMED_OUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(CredentialsTable, KeepsOneEntryPerRealmAndAccount) {
    CT table;
    EXPECT_TRUE(table.add("r1", "alice"));
    EXPECT_FALSE(table.add("r1", "alice"));
    EXPECT_TRUE(table.add("r1", "bob"));
    EXPECT_TRUE(table.add("r2", "alice"));
    EXPECT_EQ(table.findState("r1", "alice"), CT::STATE_PENDING);
    EXPECT_EQ(table.findState("r1", "carol"), CT::STATE_ABSENT);
    EXPECT_EQ(table.findState("R1", "alice"), CT::STATE_ABSENT) << "realms compare exactly";

    // The verdicts: accepted is never turned into rejected.
    struct Verdict {
        bool accepted;
        int stateAfter;
    };
    const Verdict verdicts[] = {
        {false, CT::STATE_REJECTED}, {true, CT::STATE_ACCEPTED}, {false, CT::STATE_ACCEPTED}};
    for (const Verdict& v : verdicts) {
        EXPECT_TRUE(table.setResult("r1", "alice", v.accepted));
        EXPECT_EQ(table.findState("r1", "alice"), v.stateAfter);
    }
    EXPECT_FALSE(table.setResult("r9", "alice", true));
    EXPECT_FALSE(table.removeUnlessAccepted("r1", "alice")) << "an accepted entry stays";
    EXPECT_TRUE(table.removeUnlessAccepted("r1", "bob"));
    EXPECT_EQ(table.size(), 2);
    table.clear();
    EXPECT_EQ(table.size(), 0);

    for (int i = 0; i < CT::kMaxEntries; ++i) EXPECT_TRUE(table.add(std::to_string(i).c_str(), ""));
    EXPECT_FALSE(table.add("one more", "")) << "a server cannot grow the table without bound";
}

TEST(CredentialsTable, SplitsDomainAndUserName) {
    struct Case {
        const char* stored;
        const char* user;
        const char* domain;
    };
    const Case cases[] = {
        {"CORP\\alice", "alice", "CORP"}, {"alice", "alice", "(kept)"}, {"A\\b\\c", "b", "A"},
        {"\\alice", "alice", ""},         {"", "", "(kept)"},
    };
    for (const Case& c : cases) {
        UniStr user;
        UniStr domain("(kept)");
        CT::splitDomain(c.stored, &user, &domain);
        EXPECT_STREQ(user.c_str(), c.user) << c.stored;
        EXPECT_STREQ(domain.c_str(), c.domain) << c.stored;
    }
}

TEST(CredentialsTable, WaitsForAPendingEntryAtMostFourSeconds) {
    ManualClock clock;
    CT table;
    table.add("r", "a");
    int pauses = 0;
    auto step = [&](uint32_t ms) {
        EXPECT_EQ(ms, CT::kPendingPollMs);
        ++pauses;
        clock.advance(ms);
    };
    EXPECT_EQ(table.waitWhilePending("r", "a", &clock, step), CT::STATE_PENDING);
    EXPECT_EQ(pauses, 200);

    pauses = 0;
    auto settle = [&](uint32_t ms) {
        if (++pauses == 3) table.setResult("r", "a", false);
        clock.advance(ms);
    };
    EXPECT_EQ(table.waitWhilePending("r", "a", &clock, settle), CT::STATE_REJECTED);
    EXPECT_EQ(pauses, 3);
}

// A credentials request run on its own thread, as the stack's
// authentication thread runs it.
struct Asked {
    std::string realm;
    std::string user;
    std::string password;
};

class EndpointCredentialsThreads : public ::testing::Test {
protected:
    EndpointCredentialsThreads() : logger_(UniLogger::getLogger("EndpointCredentialsThreads")) {
        logger_->setLevel(UniLogger::LEVEL_DEBUG);
        logger_->addAppender(&appender_);
    }
    ~EndpointCredentialsThreads() override { logger_->removeAppender(&appender_); }

    struct Result {
        bool ok = false;
        std::string user;
        std::string password;
        std::string domain;
    };

    Result request(EndpointCredentials& credentials, const EndpointCredentials::Request& r) {
        Result result;
        UniStr user;
        UniStr password;
        UniStr domain;
        result.ok = credentials.onCredentialsRequest(
            r,
            [&](const UniStr& realm, const UniStr& u, const UniStr& p) {
                asked_.push_back({realm.c_str(), u.c_str(), p.c_str()});
            },
            user, password, domain);
        result.user = user.c_str();
        result.password = password.c_str();
        result.domain = domain.c_str();
        return result;
    }

    // Runs the request on a thread; the answer is given once it waits.
    Result answered(EndpointCredentials& credentials, const EndpointCredentials::Request& r,
                    bool given, const char* user, const char* password) {
        Result result;
        std::thread stack([&] { result = request(credentials, r); });
        EXPECT_TRUE(eventually([&] { return credentials.isWaiting(); }));
        credentials.setUSernameAndPassword(given, user, password);
        stack.join();
        return result;
    }

    static EndpointCredentials::Request req(const char* realm) {
        EndpointCredentials::Request r;
        r.realm = realm;
        r.account = "alice@example.com";
        r.alias = "alice@example.com";
        return r;
    }

    UniLogger* logger_;
    CapturingAppender appender_;
    std::vector<Asked> asked_;
    ManualClock clock_;
};

TEST_F(EndpointCredentialsThreads, AnswersFromConfigurationTableOrApplication) {
    EndpointCredentials credentials(logger_, &clock_, [&](uint32_t ms) { clock_.advance(ms); });

    // The configured account answers without asking.
    EndpointCredentials::Request configured = req("cfg");
    configured.configuredUser = "CORP\\alice";
    configured.configuredPassword = "pw";
    Result r = request(credentials, configured);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.user, "alice");
    EXPECT_EQ(r.domain, "CORP");
    EXPECT_EQ(r.password, "pw");
    EXPECT_TRUE(asked_.empty());

    // Asked: hints are the alias and an empty password; the answer is stored.
    r = answered(credentials, req("app"), true, "DOM\\bob", "secret");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.user, "bob");
    EXPECT_EQ(r.domain, "DOM");
    EXPECT_EQ(r.password, "secret");
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].realm, "app");
    EXPECT_EQ(asked_[0].user, "alice@example.com");
    EXPECT_EQ(asked_[0].password, "");

    // Accepted: answered from the table. Still pending: the same after 4 s.
    credentials.onCredentialsResult("app", "alice@example.com", true);
    r = request(credentials, req("app"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.user, "bob");
    EXPECT_EQ(asked_.size(), 1u);
    const uint32_t before = clock_.nowMs();
    r = request(credentials, configured);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.password, "pw");
    EXPECT_EQ(clock_.nowMs() - before, CT::kPendingWaitMs);

    // Rejected: asked again, with the stored pair as hints; a declined answer
    // removes the entry.
    credentials.onCredentialsResult("cfg", "alice@example.com", false);
    r = answered(credentials, configured, false, "", "");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[1].user, "CORP\\alice");
    EXPECT_EQ(asked_[1].password, "pw");
    EXPECT_EQ(credentials.table().findState("cfg", "alice@example.com"), CT::STATE_ABSENT);

    // Declining an accepted realm's new challenge keeps the entry.
    credentials.onCredentialsResult("app", "alice@example.com", false);
    EXPECT_EQ(credentials.table().findState("app", "alice@example.com"), CT::STATE_ACCEPTED);
}

TEST_F(EndpointCredentialsThreads, OverlappedUnansweredAndLateRequests) {
    EndpointCredentials credentials(logger_, &clock_);

    // Two requests at once: the second gets false at once, the first the answer.
    Result first;
    std::thread stack([&] { first = request(credentials, req("r1")); });
    ASSERT_TRUE(eventually([&] { return credentials.isWaiting(); }));
    const Result second = request(credentials, req("r2"));
    EXPECT_FALSE(second.ok);
    credentials.setUSernameAndPassword(true, "u", "p");
    stack.join();
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.user, "u");
    EXPECT_EQ(appender_.count("Ignoring overlapped credentials requests (wait count = 2).",
                              UniLogger::LEVEL_ERROR),
              1);

    // Nobody answers: after the time-out the request is answered without
    // credentials and the stack's thread is free again.
    Result unanswered;
    unanswered.ok = true;
    std::thread waiting([&] { unanswered = request(credentials, req("r3")); });
    ASSERT_TRUE(eventually([&] { return credentials.isWaiting(); }));
    clock_.advance(EndpointCredentials::kAnswerTimeoutMs);
    waiting.join();
    EXPECT_FALSE(unanswered.ok);
    EXPECT_EQ(appender_.count("not answered within 60000 ms", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(credentials.table().findState("r3", "alice@example.com"), CT::STATE_ABSENT);

    // An answer nobody asked for.
    credentials.setUSernameAndPassword(true, "late", "late");
    EXPECT_EQ(appender_.count("Ignoring given username and password (not requested).",
                              UniLogger::LEVEL_ERROR),
              1);
}

TEST_F(EndpointCredentialsThreads, UninitEndsTheWaitAtOnce) {
    EndpointCredentials credentials(logger_, &clock_);
    Result result;
    result.ok = true;
    std::thread stack([&] { result = request(credentials, req("r")); });
    ASSERT_TRUE(eventually([&] { return credentials.isWaiting(); }));
    credentials.uninit();
    if (!eventually([&] { return !credentials.isWaiting(); })) {
        ADD_FAILURE() << "uninit left the request waiting";
        clock_.advance(EndpointCredentials::kAnswerTimeoutMs);
    }
    stack.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(appender_.count("Aborting credentials request because of endpoint uninitialization."),
              1);
    EXPECT_EQ(credentials.table().size(), 0);

    // While uninitialising nothing is asked and answers are ignored.
    EXPECT_FALSE(request(credentials, req("again")).ok);
    EXPECT_EQ(asked_.size(), 1u);
    credentials.setUSernameAndPassword(true, "u", "p");
    EXPECT_EQ(appender_.count("Ignoring given username and password (destroying)."), 1);

    credentials.init();
    EXPECT_TRUE(answered(credentials, req("again"), true, "u", "p").ok);
}

// The start of a shut-down: the waiting request ends at once and the
// application is asked no more, while the configured account and accepted
// entries still answer (the unregistration's challenge).
TEST_F(EndpointCredentialsThreads, StopAskingKeepsTheTableAnswering) {
    EndpointCredentials credentials(logger_, &clock_);
    EXPECT_TRUE(answered(credentials, req("accepted"), true, "u", "p").ok);
    credentials.onCredentialsResult("accepted", "alice@example.com", true);

    Result waiting;
    waiting.ok = true;
    std::thread stack([&] { waiting = request(credentials, req("r")); });
    ASSERT_TRUE(eventually([&] { return credentials.isWaiting(); }));
    credentials.stopAsking();
    if (!eventually([&] { return !credentials.isWaiting(); })) {
        ADD_FAILURE() << "stopAsking left the request waiting";
        clock_.advance(EndpointCredentials::kAnswerTimeoutMs);
    }
    stack.join();
    EXPECT_FALSE(waiting.ok);
    const size_t asked = asked_.size();

    EndpointCredentials::Request configured = req("cfg");
    configured.configuredUser = "alice";
    configured.configuredPassword = "pw";
    const Result fromConfiguration = request(credentials, configured);
    EXPECT_TRUE(fromConfiguration.ok);
    EXPECT_EQ(fromConfiguration.password, "pw");
    const Result fromTable = request(credentials, req("accepted"));
    EXPECT_TRUE(fromTable.ok);
    EXPECT_EQ(fromTable.user, "u");
    // A request that needs the application gets false at once.
    EXPECT_FALSE(request(credentials, req("new")).ok);
    EXPECT_EQ(asked_.size(), asked);

    credentials.uninit();
    EXPECT_FALSE(request(credentials, configured).ok);
    EXPECT_EQ(credentials.table().size(), 0);
}

}  // namespace
