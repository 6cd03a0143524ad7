// The presentation token between a call and its H.239 handler: requests from
// both sides, crossing requests, the user's answer, and the call's sending
// rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callcontrol/call/TlcCall.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "support/TestProtocol.h"
#include "testsupport/LogCapture.h"

using namespace test_protocol;
using S = TlcCallState;
using M = TlcCallStateMode;

namespace {

// SendingRules hands this name to LogCapture, so its message counts depend on it matching the
// logger the call writes to.
constexpr const char* kCallLogger = "libquenbittlc.TlcCall";

// Only the symmetry-breaking value varies between tests. Terminal label 3 and channel 239 are
// fixed because CrossingRequests expects the same two numbers back in the response.
H239Message remoteRequest(int symmetryBreaking) {
    H239Message request(H239Message::PRESENTATION_TOKEN_REQUEST);
    request.setParameter(H239Message::PARAM_TERMINAL_LABEL, 3);
    request.setParameter(H239Message::PARAM_CHANNEL_ID, 239);
    request.setParameter(H239Message::PARAM_SYMMETRY_BREAKING, symmetryBreaking);
    return request;
}

// Just one of the two parameters is set, so the answer lies in which one is present. The value 1
// is the same for both.
H239Message remoteResponse(bool acknowledge) {
    H239Message response(H239Message::PRESENTATION_TOKEN_RESPONSE);
    response.setParameter(acknowledge ? H239Message::PARAM_ACKNOWLEDGE : H239Message::PARAM_REJECT,
                          1);
    return response;
}

// gtest builds a new fixture for each test, so the sent messages and the listener trace start
// empty. Tests that loop over cases build a CallHarness per case for the same reason, as both
// lists grow over a call's life.
class CallH239 : public ::testing::Test {
protected:
    void SetUp() override { harness.reachState(S::CONNECTED, M::CONNECTED_CALL); }

    // The lambda holds the message by reference and callers check results straight afterwards, so
    // this relies on runOnCallThread returning after the lambda has run. A failed ASSERT_TRUE
    // leaves only this helper; the calling test goes on.
    void receive(const H239Message& message) {
        ASSERT_TRUE(
            harness.call->runOnCallThread([&] { harness.call->onH239MessageReceived(message); }));
    }
    // Starts presenting: the negotiation sends our request.
    void requestToken(int symmetryBreaking) {
        // The arguments are bitrate, hold and token. -1 leaves an element unset, so this proposal
        // asks for the token and nothing else.
        TlcCallNegotiableState proposal(-1, -1, 1);
        // This becomes the symmetry-breaking value of the request we send. Fixing it makes the
        // outcome of a crossing predictable: 40 loses to a remote 90, and 90 beats a remote 40.
        proposal.presentationTokenArg = symmetryBreaking;
        harness.call->proposeNegotiableState(proposal);
        harness.call->negotiateProposed();
        harness.sync();
    }
    std::vector<H239Message> sent() const { return harness.call->sentH239(); }
    // sent() returns a temporary vector, so it is kept in last_ to give the returned reference
    // something to point into. The reference holds until the next call of lastSent.
    const H239Message& lastSent() {
        last_ = sent();
        EXPECT_FALSE(last_.empty());
        // back() on an empty vector is undefined behaviour. The expectation above has already
        // failed the test, and the default message lets it run on to its end.
        if (last_.empty()) last_.emplace_back();
        return last_.back();
    }

    CallHarness harness;
    std::vector<H239Message> last_;
};

// Crossing requests: the larger symmetry-breaking value wins; on equal values
// we ask again and leave the remote's request unanswered.
TEST_F(CallH239, CrossingRequests) {
    struct Case {
        int local;
        int remote;
        int expectedSubMessage;
        int expectedParameter;  // acknowledge or reject in the response; -1 for a new request
    };
    // With 40 against 90 the remote wins and gets an acknowledge; with 90 against 40 we win and
    // send a reject. With 57 on both sides nobody wins, so the second message must be a new
    // request.
    const Case cases[] = {
        {40, 90, H239Message::PRESENTATION_TOKEN_RESPONSE, H239Message::PARAM_ACKNOWLEDGE},
        {90, 40, H239Message::PRESENTATION_TOKEN_RESPONSE, H239Message::PARAM_REJECT},
        {57, 57, H239Message::PRESENTATION_TOKEN_REQUEST, -1},
    };
    for (const Case& c : cases) {
        CallHarness local;
        local.reachState(S::CONNECTED, M::CONNECTED_CALL);
        TlcCallNegotiableState proposal(-1, -1, 1);
        proposal.presentationTokenArg = c.local;
        local.call->proposeNegotiableState(proposal);
        local.call->negotiateProposed();
        local.sync();
        // Our request has to be out before the remote's arrives, otherwise the requests do not
        // cross and the remote's would go to the user instead.
        ASSERT_EQ(1u, local.call->sentH239().size());
        EXPECT_EQ(c.local,
                  local.call->sentH239()[0].getParameter(H239Message::PARAM_SYMMETRY_BREAKING));

        const H239Message request = remoteRequest(c.remote);
        ASSERT_TRUE(
            local.call->runOnCallThread([&] { local.call->onH239MessageReceived(request); }));
        const std::vector<H239Message> sent = local.call->sentH239();
        // Entry 0 is our own request and entry 1 the reaction to the remote's. A count of exactly
        // 2 also shows that a tie does not produce both a response and a new request.
        ASSERT_EQ(2u, sent.size()) << c.local << " vs " << c.remote;
        EXPECT_EQ(c.expectedSubMessage, sent[1].getSubMessageId()) << c.local << " vs " << c.remote;
        if (c.expectedParameter != -1) {
            EXPECT_EQ(1, sent[1].getParameter(c.expectedParameter));
            EXPECT_EQ(3, sent[1].getParameter(H239Message::PARAM_TERMINAL_LABEL));
            EXPECT_EQ(239, sent[1].getParameter(H239Message::PARAM_CHANNEL_ID));
        } else {
            // The new value is not fixed by the test as the first one was, so only its range is
            // checked, 1 to 127 inclusive.
            const int fresh = sent[1].getParameter(H239Message::PARAM_SYMMETRY_BREAKING);
            EXPECT_GE(fresh, 1);
            EXPECT_LE(fresh, 127);
        }
        // The remote's request never reaches the user while ours is out.
        EXPECT_FALSE(local.listener.trace.contains("onPresentationTokenRequest(" +
                                                   std::to_string(c.remote) + ")"));
    }
}

// Giving the token to a remote that wins the crossing ends our token element
// as rejected (we do not own it).
TEST_F(CallH239, LosingTheCrossingRejectsOurTokenElement) {
    requestToken(40);
    receive(remoteRequest(90));
    EXPECT_FALSE(harness.call->isPresentationTokenOwned());
    // The first number is the mask of refused elements and the second the mask of retriable ones.
    // 4 is the token's bit, so losing counts as a refusal and not as something to retry.
    EXPECT_TRUE(harness.listener.trace.contains("onNegotiableElementRejected(4,0)"));
    EXPECT_EQ(-1, harness.call->getNegotiatingState().presentationToken);
}

// Winning the crossing: we reject theirs, then their answer to ours gives us
// the token.
TEST_F(CallH239, WinningTheCrossingThenTheResponseGrantsTheToken) {
    requestToken(90);
    receive(remoteRequest(40));
    // Rejecting the remote's request does not end our own: the token element stays open until the
    // response to our request arrives.
    EXPECT_EQ(1, harness.call->getNegotiatingState().presentationToken);
    receive(remoteResponse(true));
    EXPECT_TRUE(harness.call->isPresentationTokenOwned());
    EXPECT_TRUE(harness.listener.trace.contains("onPresentationTokenOwned(1)"));
    // The same negotiation end is reported with both masks empty when the element was accepted.
    EXPECT_TRUE(harness.listener.trace.contains("onNegotiableElementRejected(0,0)"));
    EXPECT_EQ(H239Message::PRESENTATION_TOKEN_INDICATE_OWNER, lastSent().getSubMessageId());

    // Stopping the presentation releases it through a negotiation of its own.
    harness.call->proposeNegotiableState(TlcCallNegotiableState(-1, -1, 0));
    harness.call->negotiateProposed();
    harness.sync();
    EXPECT_EQ(H239Message::PRESENTATION_TOKEN_RELEASE, lastSent().getSubMessageId());
    EXPECT_FALSE(harness.call->isPresentationTokenOwned());
    // No remote message is fed in after the release, so this element closes without waiting for an
    // answer.
    EXPECT_EQ(-1, harness.call->getNegotiatingState().presentationToken);
    EXPECT_EQ(tlc_call_element::PRESENTATION_TOKEN, harness.call->getAcceptedMask());
}

// A remote request while we ask for nothing goes to the user; the answer is
// queued to the call and sent by the handler.
TEST_F(CallH239, UserAnswersARemoteRequest) {
    const struct {
        bool accept;
        int parameter;
    } cases[] = {{true, H239Message::PARAM_ACKNOWLEDGE}, {false, H239Message::PARAM_REJECT}};
    for (const auto& c : cases) {
        CallHarness local;
        local.reachState(S::CONNECTED, M::CONNECTED_CALL);
        const H239Message request = remoteRequest(77);
        ASSERT_TRUE(
            local.call->runOnCallThread([&] { local.call->onH239MessageReceived(request); }));
        EXPECT_TRUE(local.listener.trace.contains("onPresentationTokenRequest(77)"));
        // Nothing may go out on our behalf before the user has decided.
        EXPECT_TRUE(local.call->sentH239().empty());
        if (c.accept) {
            local.call->sendPresentationTokenAck();
        } else {
            local.call->sendPresentationTokenReject();
        }
        // The answer is queued to the call, so the sent list is complete only after this sync.
        local.sync();
        const std::vector<H239Message> sent = local.call->sentH239();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(H239Message::PRESENTATION_TOKEN_RESPONSE, sent[0].getSubMessageId());
        EXPECT_EQ(1, sent[0].getParameter(c.parameter));
    }
}

TEST_F(CallH239, AnswersAreDiscardedOnceTheCallEnded) {
    // The request is left unanswered, so the acknowledgement below has something to answer and
    // only the ended call can hold it back.
    receive(remoteRequest(77));
    harness.reachState(S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    harness.call->sendPresentationTokenAck();
    harness.call->sendRemotePresentationTokenOwnershipMessage();
    // Without this sync the list could be empty merely because the queued sends had not been
    // handled yet.
    harness.sync();
    EXPECT_TRUE(harness.call->sentH239().empty());
}

TEST_F(CallH239, RemoteReleaseAndOwnerReachTheListener) {
    receive(H239Message(H239Message::PRESENTATION_TOKEN_RELEASE));
    receive(H239Message(H239Message::PRESENTATION_TOKEN_INDICATE_OWNER));
    EXPECT_TRUE(harness.listener.trace.contains("onPresentationTokenRelease"));
    EXPECT_TRUE(harness.listener.trace.contains("onPresentationTokenIndicateOwner"));
    // We do not own the token: the ownership message may go out.
    harness.call->sendRemotePresentationTokenOwnershipMessage();
    harness.sync();
    EXPECT_EQ(H239Message::PRESENTATION_TOKEN_INDICATE_OWNER, lastSent().getSubMessageId());
}

TEST_F(CallH239, SendingRules) {
    LogCapture log(kCallLogger, UniLogger::LEVEL_ERROR);
    // Neither switch has been changed yet, so the refusal comes from the default-constructed
    // message itself.
    EXPECT_FALSE(harness.call->sendH239Message(H239Message()));
    EXPECT_EQ(1, log.count("Cannot send invalid H.239 message."));

    harness.call->h239SendSucceeds.store(false);
    EXPECT_FALSE(
        harness.call->sendH239Message(H239Message(H239Message::PRESENTATION_TOKEN_RELEASE)));
    EXPECT_EQ(1, log.count("Failed to send H.239 message."));

    // Sending is still set to fail here, so the report of missing support shows that this
    // condition is decided before a send is tried.
    harness.call->h239Supported.store(false);
    EXPECT_FALSE(
        harness.call->sendH239Message(H239Message(H239Message::PRESENTATION_TOKEN_RELEASE)));
    EXPECT_EQ(1, log.count("Cannot send H.239 message (not supported by remote)."));
    // None of the three refused messages may be recorded as sent, including the one whose send
    // failed.
    EXPECT_TRUE(harness.call->sentH239().empty());
}

}  // namespace
