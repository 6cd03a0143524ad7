// Transaction state machines and timers, driven by a clock the test moves:
// every datagram the transaction asks its owner to send is captured with the
// time it left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "base/event/EvEvent.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPDialogID.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transaction/SIPTransactionOwner.h"
#include "sip/transaction/SIPTransactionRecord.h"
#include "support/SIPManualTimerSource.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using sip_test::crlf;
using sip_test::parseMessage;
using State = SIPTransactionState;

// The owner subtracts this from the clock, so recorded times count from the start of the test: a
// request sent when the clock reads 100500 is listed as 500.
constexpr uint32_t kStartMs = 100000;

// Without toTag the request stands outside a dialog; with one it is in-dialog, which makes an
// INVITE a re-INVITE. The branch is the same for each request. The c_str() pointers refer to
// temporaries that live until the end of the return statement, so crlf() must be done with them by
// then.
std::string request(const char* method, const char* transport, int cseq = 1,
                    const char* toTag = nullptr) {
    const std::string seq = std::to_string(cseq);
    return crlf(
        {(std::string(method) + " sip:bob@example.com SIP/2.0").c_str(),
         (std::string("Via: SIP/2.0/") + transport + " 10.0.0.1:5060;branch=z9hG4bK-0000000001-QB")
             .c_str(),
         "From: <sip:alice@example.com>;tag=QB0000000001",
         toTag != nullptr ? (std::string("To: <sip:bob@example.com>;tag=") + toTag).c_str()
                          : "To: <sip:bob@example.com>",
         "Call-ID: QB00000000aa", (std::string("CSeq: ") + seq + " " + method).c_str(),
         "Max-Forwards: 70", "Content-Length: 0", ""});
}

std::string response(int status, const char* method, int cseq = 1, int vias = 1) {
    std::string text = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n";
    for (int i = 0; i < vias; ++i) {
        text += "Via: SIP/2.0/UDP 10.0.0." + std::to_string(i + 1) +
                ":5060;branch=z9hG4bK-0000000001-QB\r\n";
    }
    text += crlf({"From: <sip:alice@example.com>;tag=QB0000000001",
                  "To: <sip:bob@example.com>;tag=remote", "Call-ID: QB00000000aa",
                  (std::string("CSeq: ") + std::to_string(cseq) + " " + method).c_str(),
                  "Content-Length: 0", ""});
    return text;
}

// The owner of the transactions under test: what they send, with the time it
// left, and what they report. Timer events are handled at once, as the call
// thread would.
class FakeTransactionOwner : public SIPTransactionOwner {
public:
    // One captured message. The time is relative to kStartMs, and the retransmission mark is
    // copied at the moment of sending, because the message object may be marked differently later.
    struct Sent {
        uint32_t atMs;
        std::string method;  // request method or response status
        bool retransmission;
    };

    explicit FakeTransactionOwner(ManualClock& clock) : clock_(clock) {}

    int getInviteTimeoutCount() override { return inviteCount; }
    int getNonInviteTimeoutCount() override { return nonInviteCount; }
    // Nothing leaves the process: the request is noted and reported as sent with 0. The
    // transaction does not call this for its first request, so what appears here is repeats, ACKs
    // and CANCELs.
    int trySendRequest(SIPMessage* message) override {
        requests.push_back({clock_.nowMs() - kStartMs, sip_test::str(message->getMethodName()),
                            message->isRetransmission()});
        return 0;
    }
    bool transmitResponse(SIPMessage*, SIPMessage* message) override {
        responses.push_back({clock_.nowMs() - kStartMs, std::to_string(message->getCode()),
                             message->isRetransmission()});
        return true;
    }
    // With keepsDatagrams, as the manager does for UDP: the text that left.
    bool transmitResponseDatagram(SIPMessage* request, SIPMessage* message, std::string* datagram,
                                  DSocketAddr* destination) override {
        // Goes through transmitResponse(), so the response is listed in responses whether or not a
        // datagram is kept. With keepsDatagrams false, or when the caller passes no place for
        // them, text and destination are left untouched.
        const bool sent = transmitResponse(request, message);
        if (keepsDatagrams && sent && datagram != nullptr && destination != nullptr) {
            *datagram = sip_test::str(message->toString(false));
            destination->setFromIPString("10.0.0.1");
            destination->setPort(5060);
        }
        return sent;
    }
    // Works from the record alone, without a message object. The entry is marked as a
    // retransmission by definition, and the text is stored so that a test can compare it with what
    // was sent first.
    bool retransmitResponseDatagram(SIPMessage*, const SIPTransactionRecord& record) override {
        responses.push_back({clock_.nowMs() - kStartMs, std::to_string(record.status()), true});
        resentDatagrams.emplace_back(record.datagram());
        return true;
    }
    // The ACK takes the CSeq number of the INVITE, as SIP requires. release() gives up the smart
    // pointer's hold, so the caller receives the reference as a raw pointer.
    SIPMessage* createACK(SIPMessage* invite, SIPMessage*) override {
        return parseMessage(request("ACK", "UDP", invite->getCSeqNumber())).release();
    }
    SIPMessage* createCANCEL(SIPMessage* invite) override {
        return parseMessage(request("CANCEL", "UDP", invite->getCSeqNumber())).release();
    }
    // adopt() takes over the reference that release() lets go, so the count stays balanced. The
    // cast holds because the text begins with a status line and is parsed as a response.
    UniRef<SIPResponse> createResponseFor(SIPMessage* message, int status) override {
        return UniRef<SIPResponse>::adopt(static_cast<SIPResponse*>(
            parseMessage(response(status, sip_test::str(message->getMethodName()).c_str(),
                                  message->getCSeqNumber()))
                .release()));
    }
    bool isLoopedRequest(SIPMessage*) override { return looped; }
    void onTransactionCompleted(SIPTransaction*) override { ++completed; }
    // Called before the state changes, so the state read here is the one the transaction ends
    // from. Tests use it to see, for example, that Timer B struck in CALLING.
    void onTransactionTerminated(SIPTransaction* transaction) override {
        ++terminated;
        terminatedAtMs = clock_.nowMs() - kStartMs;
        // The old state is still readable here.
        stateBeforeTermination = transaction->getState();
    }
    // Handled within the call, so by the time timers_.advance() returns, the effects of the
    // expired timers can be checked without waiting.
    void postTransactionTimerEvent(SIPTransaction* transaction, EvEvent* event) override {
        transaction->onTimerEvent(event);
    }
    void onTransactionResponse(SIPTransaction*, SIPMessage* message, bool reInvite) override {
        reported.push_back(message->getCode());
        reInviteFailures += reInvite ? 1 : 0;
    }
    // The test chooses the dialog's reaction through dialogCode: DIALOG_NONE for no dialog, -1 for
    // a failure, 1 for a request the dialog has taken.
    int offerRequestToDialog(SIPTransaction*, SIPMessage*, SIPResponse**) override {
        return dialogCode;
    }
    // With answerWith at 0 the request is noted and stays unanswered, which leaves the transaction
    // in its initial state. Otherwise the answer is sent from within this call, so the transaction
    // must cope with a response while it is still handling the request.
    void answerRequest(SIPTransaction* transaction, SIPMessage* message) override {
        answered.push_back(sip_test::str(message->getMethodName()));
        if (answerWith != 0) {
            const UniRef<SIPResponse> answer = createResponseFor(message, answerWith);
            transaction->sendResponse(message, answer.get());
        }
    }
    void onInviteTimedOut(SIPTransaction*) override { ++inviteTimeouts; }
    void onClientTransactionEnded(SIPTransaction*) override { ++clientEnded; }

    // Both filters have to match. Repeats of a request are found with true, while ACK and CANCEL
    // are queried with false, as each of them is a newly created message.
    std::vector<uint32_t> requestTimes(const std::string& method, bool retransmissions) const {
        std::vector<uint32_t> times;
        for (const Sent& sent : requests) {
            if (sent.method == method && sent.retransmission == retransmissions) {
                times.push_back(sent.atMs);
            }
        }
        return times;
    }
    // Takes first answers and repeats together, so a list for a server transaction starts with the
    // time of the original response.
    std::vector<uint32_t> responseTimes() const {
        std::vector<uint32_t> times;
        for (const Sent& sent : responses) times.push_back(sent.atMs);
        return times;
    }

    // Counts in units of T1 (500 ms): 64 stands for 32 s. Tests change it before make(), because a
    // client transaction starts its timers when it is constructed.
    int inviteCount = 64;
    int nonInviteCount = 64;
    bool keepsDatagrams = false;
    std::vector<std::string> resentDatagrams;
    bool looped = false;
    int dialogCode = SIPTransactionOwner::DIALOG_NONE;
    int answerWith = 0;
    std::vector<Sent> requests;
    std::vector<Sent> responses;
    std::vector<int> reported;
    std::vector<std::string> answered;
    int reInviteFailures = 0;
    int completed = 0;
    int terminated = 0;
    uint32_t terminatedAtMs = 0;
    State stateBeforeTermination = State::NONE;
    int inviteTimeouts = 0;
    int clientEnded = 0;

private:
    ManualClock& clock_;
};

// Runs transactions on a manual clock. A test makes a transaction, feeds it messages with
// receive() or answer(), moves the time with timers_.advance(), and reads the outcome from owner_.
// Tests go to one millisecond before a deadline and then one further, which fixes the deadline
// exactly.
class SIPTransactionTimersTest : public ::testing::Test {
protected:
    // A transaction for the text, held by the fixture (released at the end
    // after deleteTimers, as the manager does).
    SIPTransaction* make(const std::string& text, int role) {
        UniRef<SIPMessage> message = parseMessage(text);
        // Passing timers_ replaces the runtime's timer thread, so nothing expires unless the test
        // advances the time. The transaction keeps its own hold on the message, whose local
        // reference ends with this function.
        auto* transaction = new SIPTransaction(&owner_, message.get(), role, &timers_);
        transactions_.push_back(transaction);
        return transaction;
    }
    // A received message for a transaction.
    bool receive(SIPTransaction* transaction, const std::string& text,
                 bool retransmission = false) {
        UniRef<SIPMessage> message = parseMessage(text);
        // Recognising a repeat is not the transaction's job here: the mark is set by hand, in
        // place of the matching that happens before a message reaches it.
        message->setRetransmission(retransmission);
        return message->isRequest() ? transaction->onIncomingRequest(message.get())
                                    : transaction->onIncomingResponse(message.get());
    }
    // Builds the response from the transaction's own request and returns what sendResponse() says,
    // so false shows that the state no longer allows an answer.
    bool answer(SIPTransaction* transaction, int status) {
        const UniRef<SIPMessage> own = transaction->getRequest();
        const UniRef<SIPResponse> made = owner_.createResponseFor(own.get(), status);
        return transaction->sendResponse(own.get(), made.get());
    }
    // Stops the timers before giving up the reference, since a test may end with timers still
    // running.
    void TearDown() override {
        for (SIPTransaction* transaction : transactions_) {
            transaction->deleteTimers();
            transaction->release();
        }
    }

    // Must come first: timers_ and owner_ keep references to the clock, and members are
    // constructed in this order and destroyed in reverse.
    ManualClock clock_{kStartMs};
    SIPManualTimerSource timers_{clock_};
    FakeTransactionOwner owner_{clock_};
    std::vector<SIPTransaction*> transactions_;
};

TEST_F(SIPTransactionTimersTest, InviteOverUdpRetransmitsWithTimerAAndEndsAtTimerB) {
    SIPTransaction* ict = make(request("INVITE", "UDP"), SIPTransaction::ROLE_CLIENT);
    EXPECT_EQ(ict->getKind(), SIPTransactionKind::ICT);
    EXPECT_EQ(ict->getState(), State::CALLING);
    EXPECT_TRUE(owner_.requests.empty());  // the creator sends the first one

    // The gaps double without a cap: 500, 1000, 2000, 4000, 8000, 16000, which adds up to 31500
    // for the sixth repeat. Timer B is 64 x 500 = 32000, so at 31999 the transaction is still
    // waiting.
    timers_.advance(31999);
    EXPECT_EQ(owner_.requestTimes("INVITE", true),
              (std::vector<uint32_t>{500, 1500, 3500, 7500, 15500, 31500}));
    EXPECT_EQ(ict->getState(), State::CALLING);
    EXPECT_EQ(owner_.terminated, 0);

    timers_.advance(1);
    EXPECT_EQ(ict->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 32000u);
    EXPECT_EQ(owner_.stateBeforeTermination, State::CALLING);
    EXPECT_EQ(owner_.inviteTimeouts, 1);
    EXPECT_EQ(owner_.clientEnded, 1);
    // Ending the transaction must stop Timer A too. The next repeat would fall at 63500, inside
    // the 60 s that follow, and the count of 6 shows that it does not come.
    EXPECT_EQ(timers_.runningCount(), 0);
    timers_.advance(60000);
    EXPECT_EQ(owner_.requests.size(), 6u);
}

TEST_F(SIPTransactionTimersTest, InviteOverTcpIsNeverRetransmitted) {
    owner_.inviteCount = 0;  // not a usable count: 64 x T1 stands
    SIPTransaction* ict = make(request("INVITE", "TCP"), SIPTransaction::ROLE_CLIENT);
    // Over a reliable transport Timer A is not used, but Timer B still limits the wait, and it
    // does so at 32000 even though the owner gave 0 as its count.
    timers_.advance(31999);
    EXPECT_TRUE(owner_.requests.empty());
    timers_.advance(1);
    EXPECT_EQ(ict->getState(), State::TERMINATED);
}

TEST_F(SIPTransactionTimersTest, NonInviteRetransmissionsAreCappedAtT2) {
    SIPTransaction* nict = make(request("OPTIONS", "UDP"), SIPTransaction::ROLE_CLIENT);
    EXPECT_EQ(nict->getKind(), SIPTransactionKind::NICT);
    EXPECT_EQ(nict->getState(), State::TRYING);
    // The gap doubles up to T2 = 4000 and then stays: 500, 1500, 3500, 7500, then 11500 and so on
    // in steps of 4000. After 31500 the next would be 35500, but Timer F ends the transaction at
    // 32000.
    timers_.advance(32000);
    EXPECT_EQ(
        owner_.requestTimes("OPTIONS", true),
        (std::vector<uint32_t>{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    EXPECT_EQ(nict->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 32000u);
}

TEST_F(SIPTransactionTimersTest, ProvisionalResponseSetsTimerEToT2AtOnce) {
    SIPTransaction* nict = make(request("OPTIONS", "UDP"), SIPTransaction::ROLE_CLIENT);
    // The repeat already due at 1500 is not moved by the 100. Only the gap after it becomes 4000,
    // giving 5500 and 9500, where plain doubling would have given 3500 and 7500.
    timers_.advance(600);  // one retransmission at 500, next due at 1500
    ASSERT_TRUE(receive(nict, response(100, "OPTIONS")));
    EXPECT_EQ(nict->getState(), State::PROCEEDING);
    timers_.advance(9400);  // to 10000
    EXPECT_EQ(owner_.requestTimes("OPTIONS", true), (std::vector<uint32_t>{500, 1500, 5500, 9500}));
}

TEST_F(SIPTransactionTimersTest, TimerFFollowsTheNonInviteTimeoutCount) {
    owner_.nonInviteCount = 32;  // the endpoint handler's 16 s
    SIPTransaction* nict = make(request("MESSAGE", "TCP"), SIPTransaction::ROLE_CLIENT);
    // 32 x 500 = 16000, so the last moment before Timer F is 15999. Over TCP nothing is repeated
    // in the meantime.
    timers_.advance(15999);
    EXPECT_EQ(nict->getState(), State::TRYING);
    timers_.advance(1);
    EXPECT_EQ(nict->getState(), State::TERMINATED);
    EXPECT_TRUE(owner_.requests.empty());
}

TEST_F(SIPTransactionTimersTest, TimerKAbsorbsResponseRetransmissionsOverUdp) {
    SIPTransaction* nict = make(request("OPTIONS", "UDP"), SIPTransaction::ROLE_CLIENT);
    // One repeat has gone out at 500 and the next would be due at 1500. The 200 at 1000 must stop
    // Timer E and start Timer K, which ends the transaction at 1000 + 5000 = 6000.
    timers_.advance(1000);
    ASSERT_TRUE(receive(nict, response(200, "OPTIONS")));
    EXPECT_EQ(nict->getState(), State::COMPLETED);
    EXPECT_EQ(owner_.completed, 1);
    EXPECT_EQ(owner_.reported, (std::vector<int>{200}));
    // Returns true because the response belongs to this transaction, yet the list of reported
    // codes does not grow: absorbing repeats is what the COMPLETED state is for.
    ASSERT_TRUE(receive(nict, response(200, "OPTIONS"), true));  // marked by the matching rule
    EXPECT_EQ(owner_.reported.size(), 1u);

    timers_.advance(4999);
    EXPECT_EQ(nict->getState(), State::COMPLETED);
    EXPECT_EQ(owner_.requestTimes("OPTIONS", true), (std::vector<uint32_t>{500}));  // E stopped
    timers_.advance(1);
    EXPECT_EQ(nict->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 6000u);
}

TEST_F(SIPTransactionTimersTest, FinalResponseEndsAReliableClientTransactionAtOnce) {
    struct Case {
        const char* method;
        int status;
    } cases[] = {{"OPTIONS", 200}, {"INVITE", 486}, {"INVITE", 200}};
    // The cases share owner_, so the ACK count after the loop covers the three together. Over TLS
    // there are no repeats to absorb, so the transaction ends without any movement of the clock.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        SIPTransaction* transaction = make(request(c.method, "TLS"), SIPTransaction::ROLE_CLIENT);
        ASSERT_TRUE(receive(transaction, response(c.status, c.method)));
        EXPECT_EQ(transaction->getState(), State::TERMINATED);
    }
    // The 486 was acknowledged, the 2xx was left to the dialog.
    EXPECT_EQ(owner_.requestTimes("ACK", false).size(), 1u);
}

TEST_F(SIPTransactionTimersTest, InviteFailureIsAcknowledgedEachTimeAndEndsAtTimerD) {
    SIPTransaction* ict = make(request("INVITE", "UDP"), SIPTransaction::ROLE_CLIENT);
    ASSERT_TRUE(receive(ict, response(180, "INVITE")));
    EXPECT_EQ(ict->getState(), State::PROCEEDING);
    timers_.advance(2000);
    EXPECT_TRUE(owner_.requestTimes("INVITE", true).empty());  // A stopped by the 1xx
    ASSERT_TRUE(receive(ict, response(486, "INVITE")));
    EXPECT_EQ(ict->getState(), State::COMPLETED);
    // The repeated 486 means that the server has not seen the ACK, so another one goes out. The
    // application hears of the failure just once, as the list of reported codes shows.
    ASSERT_TRUE(receive(ict, response(486, "INVITE"), true));
    EXPECT_EQ(owner_.requestTimes("ACK", false), (std::vector<uint32_t>{2000, 2000}));
    EXPECT_EQ(owner_.reported, (std::vector<int>{180, 486}));

    // 2000 + 29999 = 31999, one millisecond before Timer B. Reaching COMPLETED did not stop that
    // timer, so it still ends the transaction.
    timers_.advance(29999);
    EXPECT_EQ(ict->getState(), State::COMPLETED);
    timers_.advance(1);  // B counts from the INVITE and comes before D (34 s)
    EXPECT_EQ(ict->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 32000u);
}

TEST_F(SIPTransactionTimersTest, TimerDEndsTheCompletedInviteWhenTimerBIsLonger) {
    // 180 x 500 = 90000 moves Timer B out of the way. The 503 arrives at 2000 and Timer D adds
    // 32000, hence the end at 34000. No INVITE time-out is reported, because a final answer had
    // arrived.
    owner_.inviteCount = 180;  // a call establishment time-out of 90 s
    SIPTransaction* ict = make(request("INVITE", "UDP"), SIPTransaction::ROLE_CLIENT);
    timers_.advance(2000);
    ASSERT_TRUE(receive(ict, response(503, "INVITE")));
    timers_.advance(31999);
    EXPECT_EQ(ict->getState(), State::COMPLETED);
    timers_.advance(1);
    EXPECT_EQ(ict->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 34000u);
    EXPECT_EQ(owner_.inviteTimeouts, 0);
}

TEST_F(SIPTransactionTimersTest, ReInviteFailureTakesTheReInvitePath) {
    // The To tag is what marks this as a re-INVITE. The response has to carry the same CSeq
    // number, 2.
    SIPTransaction* ict = make(request("INVITE", "UDP", 2, "remote"), SIPTransaction::ROLE_CLIENT);
    ASSERT_TRUE(receive(ict, response(491, "INVITE", 2)));
    EXPECT_EQ(owner_.reInviteFailures, 1);
}

TEST_F(SIPTransactionTimersTest, InviteServerRetransmitsFailureWithTimerGUntilTheAck) {
    SIPTransaction* ist = make(request("INVITE", "UDP"), SIPTransaction::ROLE_SERVER);
    EXPECT_EQ(ist->getKind(), SIPTransactionKind::IST);
    EXPECT_EQ(ist->getState(), State::PROCEEDING);
    ASSERT_TRUE(answer(ist, 486));
    EXPECT_EQ(ist->getState(), State::COMPLETED);
    // Timer G doubles from 500 and is capped at 4000: repeats at 500, 1500, 3500 and 7500. The
    // first entry, 0, is the original answer.
    timers_.advance(8000);
    EXPECT_EQ(owner_.responseTimes(), (std::vector<uint32_t>{0, 500, 1500, 3500, 7500}));

    // The ACK arrives at 8000. It stops Timer G and starts Timer I, which absorbs repeated ACKs
    // for 5000 ms, so the transaction ends at 13000.
    ASSERT_TRUE(receive(ist, request("ACK", "UDP")));
    EXPECT_EQ(ist->getState(), State::CONFIRMED);
    timers_.advance(4999);
    EXPECT_EQ(ist->getState(), State::CONFIRMED);
    EXPECT_EQ(owner_.responses.size(), 5u);  // G stopped
    timers_.advance(1);                      // Timer I
    EXPECT_EQ(ist->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 13000u);
}

TEST_F(SIPTransactionTimersTest, InviteServerWithoutAckEndsAtTimerH) {
    owner_.nonInviteCount = 10;  // H is 32 s whatever the count
    SIPTransaction* ist = make(request("INVITE", "UDP"), SIPTransaction::ROLE_SERVER);
    ASSERT_TRUE(answer(ist, 603));
    // Without an ACK the repeats go on at the capped gap of 4000, up to 31500. This differs from
    // the INVITE client, whose gaps keep doubling. Timer H runs from the final answer, sent here
    // at 0, and ends the transaction at 32000.
    timers_.advance(31999);
    EXPECT_EQ(ist->getState(), State::COMPLETED);
    EXPECT_EQ(owner_.responseTimes(), (std::vector<uint32_t>{0, 500, 1500, 3500, 7500, 11500, 15500,
                                                             19500, 23500, 27500, 31500}));
    timers_.advance(1);
    EXPECT_EQ(ist->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 32000u);
}

TEST_F(SIPTransactionTimersTest, InviteServerAnswersAndStates) {
    SIPTransaction* ist = make(request("INVITE", "UDP"), SIPTransaction::ROLE_SERVER);
    ASSERT_TRUE(answer(ist, 180));
    EXPECT_EQ(ist->getState(), State::PROCEEDING);
    // A retransmitted INVITE gets the provisional answer again.
    ASSERT_TRUE(receive(ist, request("INVITE", "UDP"), true));
    ASSERT_EQ(owner_.responses.size(), 2u);
    EXPECT_TRUE(owner_.responses[1].retransmission);
    ASSERT_TRUE(answer(ist, 200));
    EXPECT_EQ(ist->getState(), State::TERMINATED);  // the dialog resends the 2xx
    // Once the 2xx has ended the transaction, another answer is refused and nothing is sent, so
    // the count stays at 3: the 180, its repeat and the 200.
    EXPECT_FALSE(answer(ist, 200));
    EXPECT_EQ(owner_.responses.size(), 3u);
}

TEST_F(SIPTransactionTimersTest, NonInviteServerKeepsItsAnswerForTimerJ) {
    // A count of 10 would give 5 s if Timer J followed it. The state checks below show that the
    // answer is kept for the full 32 s regardless.
    owner_.nonInviteCount = 10;
    SIPTransaction* nist = make(request("BYE", "UDP", 1, "remote"), SIPTransaction::ROLE_SERVER);
    ASSERT_TRUE(answer(nist, 200));
    EXPECT_EQ(nist->getState(), State::COMPLETED);
    EXPECT_FALSE(answer(nist, 500));  // a second final answer is refused
    // The request is not marked as a retransmission, but in COMPLETED any copy of it is treated as
    // one and gets the stored answer again.
    ASSERT_TRUE(receive(nist, request("BYE", "UDP", 1, "remote")));  // retransmitted request
    ASSERT_EQ(owner_.responses.size(), 2u);
    EXPECT_TRUE(owner_.responses[1].retransmission);
    timers_.advance(31999);
    EXPECT_EQ(nist->getState(), State::COMPLETED);
    timers_.advance(1);
    EXPECT_EQ(nist->getState(), State::TERMINATED);

    // Over TCP the client does not repeat its request, so there is nothing to keep the answer for
    // and the transaction ends with it.
    SIPTransaction* reliable =
        make(request("BYE", "TCP", 1, "remote"), SIPTransaction::ROLE_SERVER);
    ASSERT_TRUE(answer(reliable, 200));
    EXPECT_EQ(reliable->getState(), State::TERMINATED);
}

TEST_F(SIPTransactionTimersTest, CompletedNonInviteServerOverUdpKeepsOnlyItsRecord) {
    owner_.keepsDatagrams = true;
    // A transaction that only waits for repeats needs the sent bytes, not the parsed messages.
    // recorded is true where the answer went over UDP and the method is not REGISTER; the status
    // plays no part, as 200 and 481 show.
    struct Case {
        const char* label;
        const char* method;
        const char* transport;
        const char* toTag;
        int status;
        bool recorded;
    } cases[] = {
        {"OPTIONS over UDP", "OPTIONS", "UDP", nullptr, 200, true},
        {"in-dialog BYE refused", "BYE", "UDP", "remote", 481, true},
        {"over TCP: ended at once", "OPTIONS", "TCP", nullptr, 200, false},
        {"REGISTER keeps its messages", "REGISTER", "UDP", nullptr, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // owner_ is shared by the cases, and the comparison with exactly two resent datagrams
        // below needs an empty list at the start.
        owner_.responses.clear();
        owner_.resentDatagrams.clear();
        const std::string text = request(c.method, c.transport, 1, c.toTag);
        SIPTransaction* nist = make(text, SIPTransaction::ROLE_SERVER);
        // Holds the request from outside, because the transaction may drop its own reference as
        // soon as the answer is sent. The second sendResponse() below still needs it.
        UniRef<SIPMessage> own = nist->getRequest();
        UniRef<SIPResponse> made = owner_.createResponseFor(own.get(), c.status);
        // Taken before sending, so the recorded datagram can be compared byte for byte with what
        // the response looked like at that time.
        const std::string sentText = sip_test::str(made->toString(false));
        ASSERT_TRUE(nist->sendResponse(own.get(), made.get()));
        EXPECT_EQ(nist->getLastResponseStatus(), c.status);
        EXPECT_FALSE(nist->sendResponse(own.get(), made.get()));  // one final answer only
        const SIPTransactionRecord* record = nist->record();
        ASSERT_EQ(record != nullptr, c.recorded);
        // Either both messages are gone and the record stands in for them, or there is no record
        // and they are still there. From here on the local name hides the helper request(), so
        // later steps use text.
        UniRef<SIPMessage> request = nist->getRequest();
        UniRef<SIPMessage> last = nist->getLastResponse();
        EXPECT_EQ(!request && !last, c.recorded);
        if (!c.recorded) continue;
        EXPECT_EQ(record->datagram(), sentText);
        EXPECT_EQ(record->status(), c.status);
        EXPECT_TRUE(nist->isUnreliable());
        EXPECT_LT(record->footprint(), 1024u);

        // Every retransmitted request gets the recorded datagram back until
        // Timer J ends the transaction.
        ASSERT_TRUE(receive(nist, text));
        ASSERT_TRUE(receive(nist, text));
        EXPECT_EQ(owner_.resentDatagrams, std::vector<std::string>(2, sentText));
        timers_.advance(31999);
        EXPECT_EQ(nist->getState(), State::COMPLETED);
        timers_.advance(1);
        EXPECT_EQ(nist->getState(), State::TERMINATED);
    }
}

TEST_F(SIPTransactionTimersTest, CancelWaitsForTheFirstProvisionalResponse) {
    SIPTransaction* ict = make(request("INVITE", "UDP"), SIPTransaction::ROLE_CLIENT);
    // True means that the wish was accepted, not that a CANCEL was sent. SIP forbids a CANCEL
    // before a provisional response, so it is held back until the 180 arrives at 1000.
    EXPECT_TRUE(ict->cancel());
    EXPECT_TRUE(owner_.requestTimes("CANCEL", false).empty());
    EXPECT_TRUE(ict->isCancelPending());
    timers_.advance(1000);
    ASSERT_TRUE(receive(ict, response(180, "INVITE")));
    EXPECT_EQ(owner_.requestTimes("CANCEL", false), (std::vector<uint32_t>{1000}));
    // A further provisional response must not trigger a second CANCEL.
    ASSERT_TRUE(receive(ict, response(183, "INVITE")));
    EXPECT_EQ(owner_.requestTimes("CANCEL", false).size(), 1u);  // once
    // Timer B was brought to 5 s after the cancel had been asked for.
    timers_.advance(3999);
    EXPECT_EQ(ict->getState(), State::PROCEEDING);
    timers_.advance(1);
    EXPECT_EQ(ict->getState(), State::TERMINATED);
}

TEST_F(SIPTransactionTimersTest, TimerBAfterRingingCancelsAndEndsFiveSecondsLater) {
    SIPTransaction* ict = make(request("INVITE", "UDP"), SIPTransaction::ROLE_CLIENT);
    ASSERT_TRUE(receive(ict, response(180, "INVITE")));
    // At 32000 the call is ringing, so Timer B sends a CANCEL instead of ending the transaction.
    // It then allows 5000 ms for the final answer, so the end comes at 37000.
    timers_.advance(32000);
    EXPECT_EQ(owner_.requestTimes("CANCEL", false), (std::vector<uint32_t>{32000}));
    EXPECT_TRUE(ict->isCancelSent());
    EXPECT_EQ(ict->getState(), State::PROCEEDING);
    EXPECT_EQ(owner_.inviteTimeouts, 0);  // the dialog is ended only in CALLING
    timers_.advance(4999);
    EXPECT_EQ(ict->getState(), State::PROCEEDING);
    timers_.advance(1);
    EXPECT_EQ(ict->getState(), State::TERMINATED);
    EXPECT_EQ(owner_.terminatedAtMs, 37000u);
}

TEST_F(SIPTransactionTimersTest, CancelIsRefusedWhereItCannotApply) {
    LogCapture log("libquenbitsip.SIPTransaction", UniLogger::LEVEL_DEBUG);
    SIPTransaction* nict = make(request("OPTIONS", "UDP"), SIPTransaction::ROLE_CLIENT);
    EXPECT_FALSE(nict->cancel());
    EXPECT_EQ(log.count(": Cannot cancel a NICT."), 1);

    // A final response rules out cancelling as well: the 404 has completed this INVITE, so
    // cancel() returns false and no CANCEL appears among the sent requests.
    SIPTransaction* answered = make(request("INVITE", "UDP", 2), SIPTransaction::ROLE_CLIENT);
    ASSERT_TRUE(receive(answered, response(404, "INVITE", 2)));
    EXPECT_FALSE(answered->cancel());
    EXPECT_TRUE(owner_.requestTimes("CANCEL", false).empty());
}

TEST_F(SIPTransactionTimersTest, ResponsesAreCheckedAndRetransmissionsNotReported) {
    LogCapture log("libquenbitsip.SIPTransaction", UniLogger::LEVEL_DEBUG);
    SIPTransaction* ict = make(request("INVITE", "UDP"), SIPTransaction::ROLE_CLIENT);
    // Remembers the line count, since construction may already have logged something. The rejected
    // response may add one line and no more.
    const int linesBefore = log.total();
    EXPECT_FALSE(receive(ict, response(180, "INVITE", 1, 2)));  // two Vias: not ours
    // Still 0: a response that is turned down must leave no trace in the transaction.
    EXPECT_EQ(ict->getLastResponseStatus(), 0);
    EXPECT_EQ(log.count("Incoming response 180"), 1);  // and no other line
    EXPECT_EQ(log.total(), linesBefore + 1);

    ASSERT_TRUE(receive(ict, response(180, "INVITE")));
    // Accepted but not reported, so the list below goes from 180 straight to 183.
    ASSERT_TRUE(receive(ict, response(180, "INVITE"), true));
    ASSERT_TRUE(receive(ict, response(183, "INVITE")));
    EXPECT_EQ(owner_.reported, (std::vector<int>{180, 183}));
    EXPECT_EQ(ict->getLastResponseStatus(), 183);
    EXPECT_TRUE(owner_.requestTimes("ACK", false).empty());  // never for a 1xx

    // States only move forward. A step back is logged and otherwise ignored, so the transaction
    // stays in PROCEEDING.
    ict->setState(State::CALLING);
    EXPECT_EQ(log.count("Tried to change the transaction state to a prior state (CALLING)."), 1);
    EXPECT_EQ(ict->getState(), State::PROCEEDING);
    // The searched text has 21 characters, so finding it at size - 21 proves that it is the end of
    // the string.
    EXPECT_EQ(sip_test::str(ict->toString()).find("_1_INVITE_PROCEEDING]"),
              sip_test::str(ict->toString()).size() - 21);
}

TEST_F(SIPTransactionTimersTest, ServerRequestsAnsweredByThisLayer) {
    LogCapture log("libquenbitsip.SIPTransaction", UniLogger::LEVEL_DEBUG);
    // A loop: 482.
    owner_.looped = true;
    SIPTransaction* looped = make(request("INVITE", "UDP"), SIPTransaction::ROLE_SERVER);
    // Hands the transaction its own request, as happens on first arrival, unlike receive(), which
    // parses a separate copy. False tells the caller that the request was not passed on.
    EXPECT_FALSE(looped->onIncomingRequest(looped->requestRef()));
    ASSERT_EQ(owner_.responses.size(), 1u);
    EXPECT_EQ(owner_.responses[0].method, "482");
    owner_.looped = false;

    // An in-dialog request for a dialog we do not have: 481.
    SIPTransaction* stray = make(request("BYE", "UDP", 3, "sometag"), SIPTransaction::ROLE_SERVER);
    // dialogCode is still DIALOG_NONE, and a To tag without a matching dialog gives 481. The
    // request is dealt with at this point, so answerRequest() is not called, as the empty answered
    // list shows.
    EXPECT_TRUE(stray->onIncomingRequest(stray->requestRef()));
    EXPECT_EQ(owner_.responses.back().method, "481");
    EXPECT_TRUE(owner_.answered.empty());

    // The dialog failing: 500 "SIPDialog internal error".
    owner_.dialogCode = -1;
    SIPTransaction* failing = make(request("INFO", "UDP", 4, "t"), SIPTransaction::ROLE_SERVER);
    EXPECT_FALSE(failing->onIncomingRequest(failing->requestRef()));
    EXPECT_EQ(owner_.responses.back().method, "500");
    // createResponseFor() supplies the phrase "Whatever", so the text expected below must have
    // been put in by the transaction.
    UniRef<SIPMessage> last = failing->getLastResponse();
    ASSERT_TRUE(last);
    EXPECT_EQ(sip_test::str(static_cast<SIPResponse*>(last.get())->getReasonPhrase()),
              "SIPDialog internal error");

    // The dialog taking it: nothing here.
    owner_.dialogCode = 1;
    SIPTransaction* taken = make(request("INFO", "UDP", 5, "t"), SIPTransaction::ROLE_SERVER);
    const size_t before = owner_.responses.size();
    EXPECT_TRUE(taken->onIncomingRequest(taken->requestRef()));
    EXPECT_EQ(owner_.responses.size(), before);

    // No dialog: the method table of the owner answers.
    owner_.dialogCode = SIPTransactionOwner::DIALOG_NONE;
    // The OPTIONS request has no To tag, so it goes to answerRequest(), which sends the 200 within
    // the call. The transaction is therefore COMPLETED as soon as onIncomingRequest() returns.
    owner_.answerWith = 200;
    SIPTransaction* options = make(request("OPTIONS", "UDP", 6), SIPTransaction::ROLE_SERVER);
    EXPECT_TRUE(options->onIncomingRequest(options->requestRef()));
    EXPECT_EQ(owner_.answered, (std::vector<std::string>{"OPTIONS"}));
    EXPECT_EQ(options->getState(), State::COMPLETED);

    // An early retransmission to a NIST in TRYING is dropped.
    SIPTransaction* trying = make(request("MESSAGE", "UDP", 7), SIPTransaction::ROLE_SERVER);
    EXPECT_TRUE(receive(trying, request("MESSAGE", "UDP", 7)));
    EXPECT_EQ(log.count("NIST in TRYING state. Discarding request."), 1);

    // A retransmitted INVITE before any answer: nothing to resend.
    SIPTransaction* invite = make(request("INVITE", "UDP", 8), SIPTransaction::ROLE_SERVER);
    // The INVITE has no provisional answer yet, so there is nothing to send again. The repeat is
    // still accepted, and the log line gives the reason for the silence.
    const size_t sent = owner_.responses.size();
    EXPECT_TRUE(receive(invite, request("INVITE", "UDP", 8), true));
    EXPECT_EQ(owner_.responses.size(), sent);
    EXPECT_EQ(log.count("Cannot reply to retransmitted request. No previous response found."), 1);
}

TEST(SIPDialogIDTest, EqualsComparesAllThreeTextsExactly) {
    const SIPDialogID id("QBcall", "remote", "local");
    // The arguments are call id, remote and local. Letter case counts, and swapping the last two
    // gives a different dialog, so both ends of one call do not compare as equal.
    struct Case {
        SIPDialogID other;
        bool equal;
    } cases[] = {
        {SIPDialogID("QBcall", "remote", "local"), true},
        {SIPDialogID("QBCALL", "remote", "local"), false},
        {SIPDialogID("QBcall", "local", "remote"), false},
        {SIPDialogID("QBcall", "remote", "local2"), false},
        {SIPDialogID(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(id.equals(c.other), c.equal);
    SIPDialogID copy;
    copy = id;
    EXPECT_TRUE(copy == id);
    // Two identifiers without content are equal to each other, though the table above shows that
    // an empty one does not match a filled one.
    EXPECT_TRUE(SIPDialogID().equals(SIPDialogID()));
}

}  // namespace
