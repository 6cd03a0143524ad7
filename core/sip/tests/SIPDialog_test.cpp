// SIP dialogs end to end: a manager on 127.0.0.1 talks to a scripted peer on
// a UDP socket; calls run their dialog work on threads of their own; the 2xx
// resend timer runs on a clock the test moves. Also the pure pieces: routing
// by the route set and the peer's capabilities.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "sip/api/SIPMessageListener.h"
#include "sip/dialog/SIPDialog.h"
#include "sip/dialog/SIPDialogRouting.h"
#include "sip/dialog/SIPPeerCapabilities.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPExtManager.h"
#include "support/SIPDialogTestSupport.h"
#include "support/SIPManualTimerSource.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_dialog_test::CreatedCalls;
using sip_dialog_test::PeerDialog;
using sip_dialog_test::sdpOffer;
using sip_dialog_test::ThreadedCall;
using sip_dialog_test::UdpPeer;
using sip_manager_test::ManagerFixture;
using sip_test::str;
using test_wait::waitFor;

// Plays the remote side of SIP dialogs over loopback UDP and compares what the peer receives, what
// state and cause the dialog reports, and what the call was told. SIPDialogFlow holds the shared
// setup: its factory makes a ThreadedCall for a new dialog, receiveCall and establishedCall bring
// an incoming call to the offered or the confirmed stage, and placeCall starts an outgoing one.
// Work on a dialog goes through call->run, and advance moves the resend timers by hand. Tests that
// end a call through run can check what it was told without waiting. The last tests use routing
// and peer capabilities directly, without a manager.
constexpr int kDisconnected = SIPCallHandler::CALLSTATE_DISCONNECTED;
constexpr int kIdle = SIPCallHandler::CALLSTATE_IDLE;
constexpr int kConnected = SIPCallHandler::CALLSTATE_CONNECTED;
// Expected with DISCONNECTED when the peer's BYE or CANCEL ended the call, and when it was refused
// with CAUSE_TERM_RESPONSE_SEND. Ending with CAUSE_BYE_SEND gives kModeLocal instead.
constexpr int kModeNormal = 4;
constexpr int kModeLocal = SIPCallHandler::CALLSTATEMODE_DISCONNECTED_LOCAL;
constexpr int kModeReplaced = SIPCallHandler::CALLSTATEMODE_DISCONNECTED_REPLACED;
constexpr const char* kDialogCategory = "libquenbitsip.SIPDialog";

// A call of the endpoint as the test sees it: the call, its dialog and the
// INVITE that created it, and the peer's side of the dialog.
struct Call {
    UniRef<ThreadedCall> call;
    // Null when receiveCall could not get as far as a pending INVITE, so a test asserts on it
    // before going on.
    UniRef<SIPDialog> dialog;
    UniRef<SIPMessage> invite;
    // Its toTag is filled from the 100 Trying. Requests built from it before that carry no tag of
    // the endpoint and so do not name the dialog.
    PeerDialog peer;
};

// Looks the field up by kind and gives its values as one string; a Route of two entries comes back
// joined by a comma without a blank, which is the form the comparisons below expect.
std::string header(SIPMessage* message, const char* name) {
    return str(message->getFieldValues(SIPHeaderField::kindFromName(UniStr(name))));
}

class SIPDialogFlow : public ::testing::Test {
protected:
    // The timer source and the factory are both installed before start(), so the first INVITE
    // already meets the manual timers and a factory that can answer it.
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        fixture_ = std::make_unique<ManagerFixture>(true, true, false, port_);
        manager()->setDialogTimerSource(&timers_);
        fixture_->endpoint.callFactory = [this](SIPManagedDialog* dialog) -> SIPCallHandler* {
            if (refuseCalls_) return nullptr;
            auto* call = new ThreadedCall(manager());
            // Set before the factory returns the call, so it is in force by the time the call is
            // offered its INVITE.
            if (!acceptMedia_) call->mediaAccepted = 0;
            call->setSIPDialog(dialog);
            created_.add(UniRef<ThreadedCall>(call), dialog);
            return call;
        };
        ASSERT_EQ(fixture_->start(), 0);
    }

    // The calls hold the manager's pointer, so they are ended before the fixture that owns the
    // manager goes away.
    void TearDown() override {
        created_.endAll();
        fixture_.reset();
    }

    SIPManager* manager() { return fixture_->manager; }

    int createdCount() { return created_.count(); }

    // The peer calls: INVITE, 100 Trying, the call offered on its thread.
    Call receiveCall(const std::string& callId, const std::string& extra = "",
                     const std::string& fromUser = "bob") {
        Call made;
        made.peer.port = port_;
        made.peer.peerPort = peer_.port();
        made.peer.callId = callId;
        std::string invite = made.peer.request("INVITE", 1, "inv-" + callId, extra, sdpOffer());
        if (fromUser != "bob") {
            const std::string from = "<sip:bob@";
            invite.replace(invite.find(from), from.size(), "<sip:" + fromUser + "@");
        }
        // Counted before the INVITE leaves, so the wait below notices this call and not an earlier
        // one. created_.last() is then the right call as long as a test sets up one call at a
        // time.
        const int before = createdCount();
        peer_.send(invite, port_);
        UniRef<SIPMessage> trying = peer_.nextResponse(100, "INVITE");
        EXPECT_TRUE(trying) << callId;
        if (!trying) return made;
        // From here on the peer's requests carry the endpoint's tag, which is what makes an ACK or
        // BYE belong to this dialog.
        made.peer.toTag = str(trying->getToTag());
        if (!waitFor([&] { return createdCount() > before; })) return made;
        made.call = created_.last();
        EXPECT_TRUE(waitFor([&] { return made.call->acceptedInvites() == 1; }));
        // The pending INVITE and the dialog are fetched on the call's thread, and run() has
        // finished before the results are checked.
        made.call->run([&] {
            made.invite = made.call->pendingInvite;
            made.dialog = UniRef<SIPDialog>(static_cast<SIPDialog*>(made.call->getDialog().get()));
        });
        EXPECT_TRUE(made.invite) << callId;
        // Clears the dialog when the INVITE is missing, so one check of c.dialog in a test covers
        // both; ring() needs both.
        if (!made.invite) made.dialog = UniRef<SIPDialog>();
        return made;
    }

    // 180 Ringing through the dialog, on the call's thread.
    void ring(Call& c) {
        c.call->run([&] {
            UniRef<SIPResponse> ringing = manager()->createResponseFor(c.invite.get(), 180);
            c.dialog->sendResponse(c.invite.get(), ringing.get(), false, false);
        });
        EXPECT_TRUE(peer_.nextResponse(180, "INVITE"));
    }

    // Answered (200), acknowledged: a confirmed call.
    Call establishedCall(const std::string& callId) {
        Call c = receiveCall(callId);
        // Hands the incomplete call back, so that the caller's own ASSERT on the dialog stops the
        // test.
        if (!c.dialog) return c;
        bool accepted = false;
        c.call->run([&] { accepted = c.dialog->accept(); });
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(peer_.nextResponse(200, "INVITE"));
        peer_.send(c.peer.request("ACK", 1, "ack-" + callId), port_);
        // An ACK gets no response, so the peer cannot see from the socket that it was taken; the
        // dialog has to be polled.
        EXPECT_TRUE(waitFor([&] { return c.dialog->isAckReceived(); }));
        return c;
    }

    void advance(Call& c, uint32_t ms) {
        // Due timer steps run on the call's thread, in turn with its other dialog work. When run()
        // returns, the resend or the ending that fell due has been carried out, and the test can
        // look for its effects.
        c.call->run([&] { timers_.advance(ms); });
    }

    // Nothing the predicate accepts arrives for a while.
    bool quiet(int code, const char* method, int ms = 300) {
        // This waits in real time although the resend timer follows the manual clock. A test
        // therefore moves the clock first and then uses a short quiet() to show that the move
        // caused nothing.
        return !peer_.nextResponse(code, method, ms);
    }

    // Clock and timer source are declared before fixture_, so they are destroyed after it: the
    // manager keeps a pointer to timers_.
    ManualClock clock_;
    SIPManualTimerSource timers_{clock_};
    int port_ = 0;
    UdpPeer peer_;
    std::unique_ptr<ManagerFixture> fixture_;
    CreatedCalls created_;
    std::atomic<bool> refuseCalls_{false};
    // Read by the factory while the manager runs, hence atomic. A test has to clear it before
    // sending the INVITE, since the factory looks at it once, when it creates the call.
    std::atomic<bool> acceptMedia_{true};
};

TEST_F(SIPDialogFlow, IncomingCallIsAnsweredTwoHundredRepeatsUntilAckThenByeEndsIt) {
    Call c = receiveCall("in-1");
    ASSERT_TRUE(c.dialog);
    EXPECT_FALSE(c.dialog->isOutgoing());
    EXPECT_EQ(c.call->sdpFlags(), std::vector<int>{0x16});  // first remote offer
    EXPECT_TRUE(c.call->wasTold(SIPCallHandler::CALLSTATE_OFFERING));

    ring(c);
    // The 180 sent through the dialog is what moves it to EARLY; the 200 below takes it on to
    // CONFIRMED.
    EXPECT_EQ(str(UniStr(c.dialog->getStateName())), "EARLY");
    bool accepted = false;
    c.call->run([&] { accepted = c.dialog->accept(); });
    EXPECT_TRUE(accepted);
    UniRef<SIPMessage> ok = peer_.nextResponse(200, "INVITE");
    ASSERT_TRUE(ok);
    // The 200 must repeat the tag of the 100, as a different one would name another dialog to the
    // peer.
    EXPECT_EQ(str(ok->getToTag()), c.peer.toTag);
    EXPECT_EQ(str(ok->getContentType()), "application/sdp");
    EXPECT_NE(header(ok.get(), "Contact").find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(header(ok.get(), "Allow"), SIPManager::kAllowedMethods);
    EXPECT_EQ(c.dialog->getState(), SIPManagedDialog::STATE_CONFIRMED);

    // Unacknowledged: again after 0.5 s and after a further 1 s.
    advance(c, 499);
    // One millisecond short of the first resend. The step of 1 ms that follows triggers it, which
    // pins the time to 500 ms exactly; the next resend then needs a full 1000 ms.
    EXPECT_TRUE(quiet(200, "INVITE", 200));
    advance(c, 1);
    EXPECT_TRUE(peer_.nextResponse(200, "INVITE", 1000));
    advance(c, 1000);
    EXPECT_TRUE(peer_.nextResponse(200, "INVITE", 1000));

    peer_.send(c.peer.request("ACK", 1, "ack-in-1"), port_);
    ASSERT_TRUE(waitFor([&] { return c.dialog->isAckReceived(); }));
    EXPECT_TRUE(waitFor(
        [&] { return c.call->wasTold(kConnected, SIPCallHandler::CALLSTATEMODE_CONNECTED_CALL); }));
    // The clock stood at 1.5 s, so this takes it to 11.5 s, past the steps due at 3.5, 7.5 and
    // 11.5 s. Silence shows that the ACK ended the schedule and did not just delay it.
    advance(c, 10000);
    EXPECT_TRUE(quiet(200, "INVITE"));

    peer_.send(c.peer.request("BYE", 2, "bye-in-1"), port_);
    EXPECT_TRUE(peer_.nextResponse(200, "BYE"));
    EXPECT_TRUE(quiet(200, "BYE"));
    // IDLE is the last thing a call is told, so once it is there the DISCONNECTED before it can be
    // checked without another wait.
    ASSERT_TRUE(waitFor([&] { return c.call->wasTold(kIdle); }));
    EXPECT_TRUE(c.call->wasTold(kDisconnected, kModeNormal));
    EXPECT_EQ(c.dialog->getTerminationCause(), SIPManagedDialog::CAUSE_BYE_RECEIVED);
    EXPECT_TRUE(c.dialog->isTerminated());
}

TEST_F(SIPDialogFlow, UnacknowledgedTwoHundredFollowsTheScheduleThenTheDialogEndsWithBye) {
    Call c = receiveCall("in-2");
    ASSERT_TRUE(c.dialog);
    c.call->run([&] { c.dialog->accept(); });
    ASSERT_TRUE(peer_.nextResponse(200, "INVITE"));
    // Resent at 0.5, 1.5, 3.5, 7.5 s and then every 4 s up to 31.5 s.
    const uint32_t schedule[] = {500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};
    // advance() takes a difference, not a time: the steps are 500, 1000, 2000 and 4000 ms, then
    // 4000 ms six more times. The gap doubles until it reaches 4 s, which makes ten resends after
    // the first 200.
    uint32_t now = 0;
    for (uint32_t at : schedule) {
        advance(c, at - now);
        now = at;
        // The resend is collected before the clock moves on, so a missing one is reported with its
        // own time and cannot be covered by the next.
        EXPECT_TRUE(peer_.nextResponse(200, "INVITE", 1000)) << at;
    }
    EXPECT_TRUE(quiet(200, "INVITE", 100));
    EXPECT_FALSE(c.dialog->isTerminated());
    advance(c, 35500 - now);  // the step at 35.5 s gives up
    UniRef<SIPMessage> bye = peer_.nextRequest("BYE");
    ASSERT_TRUE(bye);
    // The endpoint sends this request, so its own tag stands in From and the peer's in To, the
    // reverse of what the peer's requests carry.
    EXPECT_EQ(str(bye->getFromTag()), c.peer.toTag);
    EXPECT_EQ(str(bye->getToTag()), c.peer.fromTag);
    EXPECT_EQ(bye->getCSeqNumber(), 1);  // a server dialog's first request
    EXPECT_TRUE(quiet(200, "INVITE", 100));
    // No wait is needed here: the giving up happened inside advance(), on the call's thread, and
    // the call was told before it returned. The mode is local because this side ended the dialog.
    EXPECT_TRUE(c.call->wasTold(kDisconnected, kModeLocal));
    EXPECT_TRUE(c.call->wasTold(kIdle));
    EXPECT_EQ(c.dialog->getTerminationCause(), SIPManagedDialog::CAUSE_BYE_SEND);
}

TEST_F(SIPDialogFlow, CancelBeforeTheAnswerGetsTwoHundredAndTheInviteFourEightySeven) {
    Call c = receiveCall("in-3");
    ASSERT_TRUE(c.dialog);
    ring(c);
    // A CANCEL must look like the INVITE it cancels: no To tag, the same CSeq number 1 and the
    // same branch "inv-in-3". The copy leaves c.peer with its tag for the ACK that follows.
    PeerDialog cancel = c.peer;
    cancel.toTag.clear();
    peer_.send(cancel.request("CANCEL", 1, "inv-in-3"), port_);
    EXPECT_TRUE(peer_.nextResponse(200, "CANCEL"));
    // Two answers belong to this: the 200 closes the CANCEL's own transaction, while the 487 is
    // the final answer to the INVITE.
    UniRef<SIPMessage> terminated = peer_.nextResponse(487, "INVITE");
    ASSERT_TRUE(terminated);
    EXPECT_EQ(str(terminated->getToTag()), c.peer.toTag);
    // The ACK of a refusal belongs to the INVITE's transaction and so reuses the INVITE's branch,
    // unlike the "ack-" branches used after a 200. It stops the repeats of the 487, which the next
    // line checks.
    peer_.send(c.peer.request("ACK", 1, "inv-in-3"), port_);
    EXPECT_TRUE(quiet(487, "INVITE"));
    ASSERT_TRUE(waitFor([&] { return c.call->wasTold(kIdle); }));
    EXPECT_TRUE(c.call->wasTold(kDisconnected, kModeNormal));
    EXPECT_EQ(c.dialog->getTerminationCause(), SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND);
    EXPECT_TRUE(c.dialog->isTerminated());
}

// The dialog's Call-ID with a wrong To or From tag, or with the right From
// tag and no To tag at all: none names the dialog, none ends it.
TEST_F(SIPDialogFlow, ByeWithWrongOrMissingTagsGets481AndTheCallStays) {
    Call c = establishedCall("in-4");
    ASSERT_TRUE(c.dialog);
    PeerDialog wrongTo = c.peer;
    wrongTo.toTag = "QB0000000000";
    PeerDialog wrongFrom = c.peer;
    wrongFrom.fromTag = "x9";
    PeerDialog noTo = c.peer;
    noTo.toTag.clear();
    // The three forged requests use 2, 3 and 4 and the real BYE uses 5. With the number rising,
    // and a new branch for each request, the 481 can come from the tags alone.
    int cseq = 2;
    for (const PeerDialog* forged : {&wrongTo, &wrongFrom, &noTo}) {
        peer_.send(forged->request("BYE", cseq, "bye-forged-" + std::to_string(cseq)), port_);
        EXPECT_TRUE(peer_.nextResponse(481, "BYE")) << cseq;
        ++cseq;
    }
    // A refused BYE must leave no trace: the dialog stays confirmed and the call has heard
    // nothing.
    EXPECT_EQ(c.dialog->getState(), SIPManagedDialog::STATE_CONFIRMED);
    EXPECT_FALSE(c.call->wasTold(kDisconnected));

    // The same request with the right tags ends the call, so the refusals above did not depend on
    // anything else in the BYE.
    peer_.send(c.peer.request("BYE", cseq, "bye-real"), port_);
    EXPECT_TRUE(peer_.nextResponse(200, "BYE"));
    EXPECT_TRUE(waitFor([&] { return c.call->wasTold(kDisconnected, kModeNormal); }));
}

TEST_F(SIPDialogFlow, ReInviteFromThePeerIsAnsweredWithoutResendAndMovesTheTarget) {
    Call c = establishedCall("in-5");
    ASSERT_TRUE(c.dialog);
    std::string reInvite = c.peer.request("INVITE", 2, "reinv-in-5", "", sdpOffer());
    const std::string oldContact = "<sip:bob@127.0.0.1:" + std::to_string(peer_.port());
    reInvite.replace(reInvite.find(oldContact), oldContact.size(),
                     "<sip:bob2@127.0.0.1:" + std::to_string(peer_.port()));
    peer_.send(reInvite, port_);
    UniRef<SIPMessage> ok = peer_.nextResponse(200, "INVITE");
    ASSERT_TRUE(ok);
    // Shows that this is the answer to the re-INVITE and not a repeat of the first 200, whose CSeq
    // number was 1.
    EXPECT_EQ(ok->getCSeqNumber(), 2);
    EXPECT_EQ(str(ok->getContentType()), "application/sdp");
    EXPECT_EQ(c.call->sdpFlags(), (std::vector<int>{0x16, 0x26}));  // later remote offer
    // Four seconds would cover the steps at 0.5, 1.5 and 3.5 s if a resend timer had been started
    // for this 200.
    advance(c, 4000);
    EXPECT_TRUE(quiet(200, "INVITE"));  // no resend timer for a re-INVITE's 200

    // The next request of this side goes to the new target.
    c.call->run([&] { c.dialog->terminate(SIPManagedDialog::CAUSE_BYE_SEND, 0); });
    UniRef<SIPMessage> bye = peer_.nextRequest("BYE");
    ASSERT_TRUE(bye);
    // The Request-URI follows the Contact of the re-INVITE. Had the dialog kept its first target,
    // the BYE would still name bob.
    EXPECT_EQ(str(static_cast<SIPRequest*>(bye.get())->getRequestURI().getUser()), "bob2");
}

TEST_F(SIPDialogFlow, GlareIsRefusedWith491AndOurReInviteIsRetriedAfterOurs491) {
    Call c = establishedCall("in-6");
    ASSERT_TRUE(c.dialog);
    int sent = -1;
    c.call->run([&] { sent = c.dialog->sendReInvite(); });
    EXPECT_EQ(sent, SIPDialog::REINVITE_SENT);
    UniRef<SIPMessage> ours = peer_.nextRequest("INVITE");
    ASSERT_TRUE(ours);
    // Each side counts its own requests. The peer has used 1 for its INVITE, yet the endpoint's
    // first request in the dialog also starts at 1.
    EXPECT_EQ(ours->getCSeqNumber(), 1);
    EXPECT_EQ(str(ours->getToTag()), c.peer.fromTag);
    EXPECT_EQ(str(ours->getFromTag()), c.peer.toTag);

    // While ours is unanswered the peer's own re-INVITE meets glare.
    peer_.send(c.peer.request("INVITE", 2, "reinv-in-6", "", sdpOffer()), port_);
    // Nothing has answered the endpoint's INVITE yet, so its transaction is still open when the
    // peer's one arrives. The peer's request is turned away and the endpoint's own stays in
    // progress.
    UniRef<SIPMessage> glare = peer_.nextResponse(491, "INVITE");
    ASSERT_TRUE(glare);
    EXPECT_NE(peer_.lastText().find("491 ANOTHER ICT PENDING"), std::string::npos);
    // A second attempt is turned down on this side with a return value while the first is
    // unanswered.
    c.call->run([&] { sent = c.dialog->sendReInvite(); });
    EXPECT_EQ(sent, SIPDialog::REINVITE_LAST_PENDING);

    // The peer refuses ours the same way; once that transaction has its
    // final answer this side may try again, with the next CSeq.
    peer_.send(c.peer.response(ours.get(), 491, "Request Pending"), port_);
    // The endpoint acknowledges the 491 as it does other final answers to an INVITE, and the retry
    // has to wait until that transaction is finished.
    EXPECT_TRUE(peer_.nextRequest("ACK"));
    // Polled through run() so that the dialog is asked on the call's thread. pending starts as
    // true, so the wait goes on unless the dialog itself says otherwise.
    ASSERT_TRUE(waitFor([&] {
        bool pending = true;
        c.call->run([&] { pending = c.dialog->isLastInvitePending(); });
        return !pending;
    }));
    c.call->run([&] { sent = c.dialog->sendReInvite(); });
    EXPECT_EQ(sent, SIPDialog::REINVITE_SENT);
    UniRef<SIPMessage> retry = peer_.nextRequest("INVITE");
    ASSERT_TRUE(retry);
    // The refused INVITE has used up number 1, so the retry takes 2 even though the first one
    // changed nothing.
    EXPECT_EQ(retry->getCSeqNumber(), 2);
}

TEST_F(SIPDialogFlow, UpdateBeforeTheDialogIsConfirmedIsAskedToRetryLater) {
    Call c = receiveCall("in-7");
    ASSERT_TRUE(c.dialog);
    ring(c);
    // The first INVITE has been rung but not answered, so its transaction is still open when the
    // UPDATE with a new offer arrives. That open transaction is what the refusal's phrase names.
    peer_.send(c.peer.request("UPDATE", 2, "upd-in-7", "", sdpOffer()), port_);
    UniRef<SIPMessage> later = peer_.nextResponse(500, "UPDATE");
    ASSERT_TRUE(later);
    EXPECT_NE(peer_.lastText().find("500 ANOTHER IST PENDING"), std::string::npos);
    const std::string retryAfter = header(later.get(), "Retry-After");
    // The length is asserted first because the character is read by index below. One digit from 0
    // to 3 is accepted instead of a fixed value, so the test does not depend on which delay is
    // chosen.
    ASSERT_EQ(retryAfter.size(), 1u) << retryAfter;
    EXPECT_GE(retryAfter[0], '0');
    EXPECT_LE(retryAfter[0], '3');
    // The refused UPDATE must not disturb the call that is still ringing.
    EXPECT_EQ(c.dialog->getState(), SIPManagedDialog::STATE_EARLY);
}

TEST_F(SIPDialogFlow, RefusingAnIncomingCallAnswersWithTheCodeOfTheCause) {
    // The rows differ in how the call is ended and what the peer must see for it. Dropping the
    // call with no code becomes 603, 486 is passed on, and 200 cannot refuse a call and turns into
    // 500. A 302 is sent as it is with a redirect target to put in Contact; the row labelled as
    // having none ends in 500.
    struct Case {
        const char* label;
        int cause;
        int code;
        const char* redirect;
        int sentCode;
        int mode;
        const char* contact;  // expected Contact text, or null
    } cases[] = {
        {"drop before answer", SIPManagedDialog::CAUSE_BYE_SEND, 0, "", 603, kModeLocal, nullptr},
        {"busy", SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND, 486, "", 486, kModeNormal, nullptr},
        {"invalid code", SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND, 200, "", 500, kModeNormal,
         nullptr},
        {"redirect", SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND, 302, "carol@192.0.2.9", 302,
         kModeNormal, "\"carol\" <sip:carol@192.0.2.9>"},
        {"redirect without target", SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND, 302, "", 500,
         kModeNormal, nullptr},
    };
    int serial = 0;
    for (const Case& k : cases) {
        // Created afresh for each row, so a warning logged for one row cannot satisfy the check of
        // the next.
        LogCapture log(kDialogCategory, UniLogger::LEVEL_WARN);
        Call c = receiveCall("refuse-" + std::to_string(++serial));
        ASSERT_TRUE(c.dialog) << k.label;
        ring(c);
        c.call->run([&] {
            // The target has to be there before terminate(), which builds and sends the refusal.
            c.dialog->setRedirectTarget(UniStr(k.redirect));
            c.dialog->terminate(k.cause, k.code);
        });
        UniRef<SIPMessage> refusal = peer_.nextResponse(k.sentCode, "INVITE");
        ASSERT_TRUE(refusal) << k.label;
        EXPECT_EQ(str(refusal->getToTag()), c.peer.toTag) << k.label;
        if (k.contact != nullptr) {
            EXPECT_NE(peer_.lastText().find(std::string("Contact: ") + k.contact),
                      std::string::npos)
                << k.label << "\n"
                << peer_.lastText();
        }
        // Expected for the row with code 200 alone. The 302 that also ends as 500 must not produce
        // this message.
        EXPECT_EQ(log.has("Invalid local dialog termination code 200, replaced with 500."),
                  k.code == 200)
            << k.label;
        // No wait is needed, as terminate() ran inside run(). The mode follows the cause: local
        // for CAUSE_BYE_SEND, normal for the rows that send a chosen response.
        EXPECT_TRUE(c.call->wasTold(kDisconnected, k.mode)) << k.label;
        int idle = 0;
        for (const ThreadedCall::Change& change : c.call->changes()) idle += change.state == kIdle;
        EXPECT_EQ(idle, 1) << k.label;  // told once, though refusal and ending both end it
        EXPECT_EQ(c.call->changes().back().state, kIdle) << k.label;
        // Uses the INVITE's branch, as the ACK of a refusal must. It ends the repeats of the
        // refusal, which a later row expecting the same code, such as 500, could otherwise read as
        // its own.
        peer_.send(c.peer.request("ACK", 1, "inv-" + c.peer.callId), port_);
    }
}

TEST_F(SIPDialogFlow, AcceptReportsATwoHundredThatCouldNotBeSent) {
    // The INVITE came on a TCP connection that the peer closed before the
    // answer: a response goes back on its request's connection only, so
    // there is nothing to answer on.
    Call c;
    // receiveCall does not fit here, since it waits for the 100 on the peer's UDP socket and this
    // INVITE comes over a TCP connection.
    c.peer.port = port_;
    c.peer.peerPort = peer_.port();
    c.peer.callId = "in-tcp";
    std::string invite = c.peer.request("INVITE", 1, "inv-tcp", "", sdpOffer());
    // Both texts are 11 characters long, and the Via must name the transport that really carries
    // the request.
    invite.replace(invite.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
    const int stream = loopback_test::connectRaw(port_);
    ASSERT_GE(stream, 0);
    ASSERT_TRUE(loopback_test::sendAll(stream, invite));
    ASSERT_TRUE(waitFor([&] { return createdCount() == 1; }));
    c.call = created_.last();
    // The call must have taken the INVITE before the connection is closed, so that it is the
    // answer that fails and not the receiving of the request.
    ASSERT_TRUE(waitFor([&] { return c.call->acceptedInvites() == 1; }));
    close(stream);
    // Closing the socket is noticed by the manager some time later. Without this wait the 200
    // might still be written to a connection that looks open.
    ASSERT_TRUE(waitFor([&] { return manager()->getConnectionCount() == 0; }));
    // Starts as true, so the check below passes only if accept() ran and reported the failure.
    bool accepted = true;
    c.call->run([&] {
        c.dialog = UniRef<SIPDialog>(static_cast<SIPDialog*>(c.call->getDialog().get()));
        accepted = c.dialog->accept();
    });
    EXPECT_FALSE(accepted);
    // The states are compared by order: a 200 that was not sent must leave the dialog below
    // CONFIRMED.
    EXPECT_LT(c.dialog->getState(), SIPManagedDialog::STATE_CONFIRMED);
}

TEST_F(SIPDialogFlow, AnInviteByUdpNamingTcpIsAnsweredByUdpAtItsSource) {
    // The peer's Via names TCP although the INVITE came by UDP: the answers
    // go the way it came, to the address it came from.
    Call c;
    c.peer.port = port_;
    c.peer.peerPort = peer_.port();
    c.peer.callId = "in-udp-naming-tcp";
    std::string invite = c.peer.request("INVITE", 1, "inv-udp-tcp", "", sdpOffer());
    invite.replace(invite.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
    peer_.send(invite, port_);
    // The first sign of the rule: the 100 already arrives on the UDP socket although the Via asks
    // for TCP. The 200 below has to take the same way.
    EXPECT_TRUE(peer_.nextResponse(100, "INVITE"));
    ASSERT_TRUE(waitFor([&] { return createdCount() == 1; }));
    c.call = created_.last();
    ASSERT_TRUE(waitFor([&] { return c.call->acceptedInvites() == 1; }));
    bool accepted = false;
    c.call->run([&] {
        c.dialog = UniRef<SIPDialog>(static_cast<SIPDialog*>(c.call->getDialog().get()));
        accepted = c.dialog->accept();
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(peer_.nextResponse(200, "INVITE"));
    // The manager must not have opened a TCP connection to the peer because of the Via. Zero
    // connections also rules out one that was opened and left unused.
    EXPECT_EQ(manager()->getConnectionCount(), 0);
}

TEST_F(SIPDialogFlow, InfoPayloadsReachTheCallOrGetTheirAnswer) {
    Call c = establishedCall("in-8");
    ASSERT_TRUE(c.dialog);
    c.call->run([&] {
        // Bit masks indexed by medium number. Three media exist in the call, but video alone is
        // being sent, which decides below which bit rate request is passed on.
        c.call->mediaPresent = (1 << SIPCallHandler::MEDIUM_VIDEO) |
                               (1 << SIPCallHandler::MEDIUM_PRESENTATION) |
                               (1 << SIPCallHandler::MEDIUM_AUDIO);
        c.call->mediaSending = 1 << SIPCallHandler::MEDIUM_VIDEO;
    });
    // The rows share one call and its recorded lists, which are compared after the loop. Each INFO
    // gets a 200 whether or not the call makes use of it; what differs is the type of the answer's
    // body and what the call records.
    struct Case {
        const char* label;
        bool zivoHandler;
        const char* type;
        const char* body;
        const char* answerType;  // the 200's body type; "" without body
    } cases[] = {
        {"in-call text", true, "Application/X-ZIVO", "1 hello\r\n", "application/x-zivo"},
        {"in-call text without handler", false, "application/x-zivo", "1 hello\r\n", ""},
        {"token request", false, "application/presentation_token_control+xml",
         "<pres_token_request symmetryBreaking=\"17\"/>", ""},
        {"fast update", false, "application/media_control+xml",
         "<media_control><vc_primitive><to_encoder><picture_fast_update/></to_encoder>"
         "</vc_primitive></media_control>",
         ""},
        {"video bit rate", false, "application/media_control+xml",
         "<vc_primitive><change_bitrate>384000</change_bitrate></vc_primitive>", ""},
        {"audio bit rate while not sending", false, "application/media_control+xml",
         "<ac_primitive><change_bitrate>32000</change_bitrate></ac_primitive>", ""},
    };
    LogCapture log(kDialogCategory, UniLogger::LEVEL_WARN);
    // The INVITE used number 1, so the six INFO requests run from 2 to 7. A repeated number would
    // not count as a new request of the dialog.
    int cseq = 1;
    for (const Case& k : cases) {
        // The handler is switched on the call's thread before the INFO is sent, so the row's
        // setting holds when the payload arrives.
        c.call->run([&] { c.call->hasZivo = k.zivoHandler; });
        ++cseq;
        std::string info = c.peer.request("INFO", cseq, "info-" + std::to_string(cseq), "", k.body);
        // A request with a body is built as application/sdp, whose 15 characters are replaced by
        // the row's type. Changing the header leaves the body as it is.
        info.replace(info.find("application/sdp"), 15, k.type);
        peer_.send(info, port_);
        UniRef<SIPMessage> ok = peer_.nextResponse(200, "INFO");
        ASSERT_TRUE(ok) << k.label;
        EXPECT_EQ(str(ok->getContentType()), k.answerType) << k.label;
    }
    std::vector<std::string> zivo;
    std::vector<std::pair<int, std::vector<std::pair<int, int>>>> tokens;
    std::vector<int> updates;
    std::vector<std::pair<int, int>> bitrates;
    // The records are filled on the call's thread, so they are copied there and compared from the
    // copies.
    c.call->run([&] {
        zivo = c.call->zivoRequests;
        tokens = c.call->tokenMessages;
        updates = c.call->fastUpdates;
        bitrates = c.call->bitrates;
    });
    // One entry from two rows: the text sent while the call had no handler was answered but not
    // delivered.
    EXPECT_EQ(zivo, std::vector<std::string>{"1 hello\r\n"});
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].first, SIPTokenMessage::KIND_REQUEST);
    // The second number, 17, is the symmetryBreaking value of the request's body.
    EXPECT_EQ(tokens[0].second, (std::vector<std::pair<int, int>>{{43, 17}}));
    // The fast update names no medium, so it reaches both picture media of the call, video first.
    // Audio is present too but is left out.
    EXPECT_EQ(updates, (std::vector<int>{SIPCallHandler::MEDIUM_VIDEO,
                                         SIPCallHandler::MEDIUM_PRESENTATION}));
    // Video is being sent, so 384000 is passed on. Audio is present but not sent, so its 32000 is
    // dropped and leaves the warning checked next.
    EXPECT_EQ(bitrates, (std::vector<std::pair<int, int>>{{SIPCallHandler::MEDIUM_VIDEO, 384000}}));
    EXPECT_TRUE(
        log.has("Ignoring INFO bitrate request 32000 received while medium TX status is off."));
}

TEST_F(SIPDialogFlow, ReplacesFromAnotherPartyIsRefusedAndFromTheRemotePartyEndsTheOldCall) {
    Call old = establishedCall("in-9");
    ASSERT_TRUE(old.dialog);
    const std::string replaces =
        "Replaces: in-9;from-tag=" + old.peer.fromTag + ";to-tag=" + old.peer.toTag + "\r\n";

    // Someone who learnt the identifiers but is not the dialog's remote party.
    PeerDialog intruder = old.peer;
    // A Call-ID of its own and no To tag make this a new INVITE, so the Replaces field is its one
    // link to the old dialog.
    intruder.callId = "in-9-intruder";
    intruder.toTag.clear();
    std::string forged = intruder.request("INVITE", 1, "inv-intruder", replaces, sdpOffer());
    // The 19 characters of the party's address are exchanged while both tags in Replaces stay
    // right. The refusal can therefore come from the identity alone.
    forged.replace(forged.find("<sip:bob@127.0.0.1>"), 19, "<sip:mallory@127.0.0.1>");
    const int before = createdCount();
    peer_.send(forged, port_);
    UniRef<SIPMessage> refused = peer_.nextResponse(403, "INVITE");
    ASSERT_TRUE(refused);
    // The refusal comes before a call is made: the factory was not asked, and the old call has
    // noticed nothing.
    EXPECT_EQ(createdCount(), before);
    EXPECT_EQ(old.dialog->getState(), SIPManagedDialog::STATE_CONFIRMED);
    EXPECT_FALSE(old.call->wasTold(kDisconnected));

    // The remote party itself replaces its call.
    Call replacing = receiveCall("in-9-new", replaces);
    ASSERT_TRUE(replacing.dialog);
    ASSERT_FALSE(fixture_->endpoint.createCallRequests.empty());
    // The endpoint is told which call is to be replaced: the second half of its latest request is
    // the old call itself, compared by address.
    EXPECT_EQ(fixture_->endpoint.createCallRequests.back().second.get(),
              static_cast<SIPCallHandler*>(old.call.get()));
    bool accepted = false;
    replacing.call->run([&] { accepted = replacing.dialog->accept(); });
    EXPECT_TRUE(accepted);
    // Accepting the new call is what ends the old one. Up to then the old dialog stays as it was,
    // and its Call-ID in the BYE shows which dialog is ended.
    UniRef<SIPMessage> bye = peer_.nextRequest("BYE");
    ASSERT_TRUE(bye);
    EXPECT_EQ(str(bye->getCallId()), "in-9");
    // The old call learns that it was replaced and not simply hung up, both in the mode it is told
    // and in the dialog's cause.
    EXPECT_TRUE(waitFor([&] { return old.call->wasTold(kDisconnected, kModeReplaced); }));
    EXPECT_EQ(old.dialog->getTerminationCause(), SIPManagedDialog::CAUSE_REPLACED);
    EXPECT_TRUE(peer_.nextResponse(200, "INVITE"));
}

TEST_F(SIPDialogFlow, ReplacesNamingNoDialogOrTwiceIsRefused) {
    struct Case {
        const char* label;
        std::string extra;
        int code;
        const char* phrase;
    } cases[] = {
        {"unknown dialog", "Replaces: nobody;from-tag=a;to-tag=b\r\n", 481,
         "481  (No matching dialog to replace)"},
        {"two fields", "Replaces: x;from-tag=a;to-tag=b\r\nReplaces: y;from-tag=a;to-tag=b\r\n",
         400, "400 BAD REQUEST"},
    };
    int serial = 0;
    for (const Case& k : cases) {
        PeerDialog d;
        d.port = port_;
        d.peerPort = peer_.port();
        d.callId = "replaces-" + std::to_string(++serial);
        // Sent without receiveCall, which expects a 100 and a call, while these INVITEs must be
        // refused without creating one.
        peer_.send(d.request("INVITE", 1, "inv-" + d.callId, k.extra, sdpOffer()), port_);
        ASSERT_TRUE(peer_.nextResponse(k.code, "INVITE")) << k.label;
        EXPECT_NE(peer_.lastText().find(std::string("SIP/2.0 ") + k.phrase), std::string::npos)
            << k.label << "\n"
            << peer_.lastText();
    }
    EXPECT_EQ(createdCount(), 0);
}

TEST_F(SIPDialogFlow, RegisteredSenderIsBoundAndAuthenticatedWhenItHasDigestSettings) {
    using sip_dialog_test::FakeRemoteEndpoint;
    using sip_dialog_test::FixedAuthenticator;
    const std::string contact = "sip:bob@127.0.0.1:" + std::to_string(peer_.port());
    // Lets the endpoint act as registrar, so that the sender of an INVITE can be matched with the
    // remote endpoints listed below.
    fixture_->endpoint.builtinRegistrar = true;
    // digest says whether the registered sender has credentials to check, verdict what the
    // authenticator returns. Without Digest settings the call is offered unasked. With them and
    // nothing to check them the answer is 403, a verdict of 401 becomes a challenge, and 200 lets
    // the call through.
    struct Case {
        const char* label;
        bool digest;
        int verdict;  // 0: no authenticator installed
        int answer;   // the INVITE's final answer, 0 when the call is offered
    } cases[] = {
        {"no Digest settings", false, 0, 0},
        {"Digest settings, nothing can check them", true, 0, 403},
        {"Digest settings, challenged", true, 401, 401},
        {"Digest settings, verified", true, 200, 0},
    };
    int serial = 0;
    for (const Case& k : cases) {
        UniRef<FakeRemoteEndpoint> registered = UniRef<FakeRemoteEndpoint>::adopt(
            new FakeRemoteEndpoint((contact + ";transport=udp;expires=60").c_str(), k.digest));
        // Replaces the whole list, so the sender can match the endpoint of this row alone. Its
        // contact holds the port of the peer's socket.
        fixture_->endpoint.remoteEndpoints = {UniRef<SIPRemoteEndpoint>(registered.get())};
        FixedAuthenticator authenticator(k.verdict);
        manager()->setRequestAuthenticator(k.verdict != 0 ? &authenticator : nullptr);
        const int before = createdCount();
        const std::string callId = "registered-" + std::to_string(++serial);
        if (k.answer == 0) {
            Call c = receiveCall(callId);
            ASSERT_TRUE(c.call) << k.label;
            UniRef<SIPRemoteEndpoint> bound = c.call->getRemoteEndpoint();
            // The call must be bound to this very object and not to an equal one, which is why the
            // addresses are compared.
            EXPECT_EQ(bound.get(), static_cast<SIPRemoteEndpoint*>(registered.get())) << k.label;
        } else {
            PeerDialog d;
            d.port = port_;
            d.peerPort = peer_.port();
            d.callId = callId;
            peer_.send(d.request("INVITE", 1, "inv-" + callId, "", sdpOffer()), port_);
            ASSERT_TRUE(peer_.nextResponse(k.answer, "INVITE")) << k.label;
            // The challenge belongs to the 401 and must be absent from the 403, since there is
            // nothing that could check an answer to it.
            EXPECT_EQ(peer_.lastText().find("WWW-Authenticate: Digest") != std::string::npos,
                      k.answer == 401)
                << k.label << "\n"
                << peer_.lastText();
            peer_.send(d.request("ACK", 1, "inv-" + callId), port_);
            EXPECT_EQ(createdCount(), before) << k.label;
        }
        // Asked once where there are both Digest settings and an authenticator, that is in the
        // last two rows, and not at all in the first two.
        EXPECT_EQ(authenticator.asked.load(), k.digest && k.verdict != 0 ? 1 : 0) << k.label;
        // The authenticator lives on the stack of this iteration, so the manager has to let go of
        // it before the row ends.
        manager()->setRequestAuthenticator(nullptr);
    }
}

TEST_F(SIPDialogFlow, OfferWithoutAnyAcceptedMediumIsRefusedWith488) {
    // Cleared before the INVITE is sent, because the factory copies it into the call when it
    // creates it.
    acceptMedia_ = false;
    PeerDialog d;
    d.port = port_;
    d.peerPort = peer_.port();
    d.callId = "no-media";
    peer_.send(d.request("INVITE", 1, "inv-no-media", "", sdpOffer()), port_);
    ASSERT_TRUE(peer_.nextResponse(488, "INVITE"));
    peer_.send(d.request("ACK", 1, "inv-no-media"), port_);
    UniRef<ThreadedCall> call;
    // The call exists even though the INVITE was refused, and since the 488 has arrived it can be
    // counted without waiting. It is the call itself that turned the media down.
    ASSERT_EQ(created_.count(), 1);
    call = created_.last();
    ASSERT_TRUE(waitFor([&] { return call->wasTold(kIdle); }));
    EXPECT_TRUE(call->wasTold(kIdle, SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA));
    // The user must not hear of a call that cannot work: it goes to IDLE with the reason but is
    // not offered first.
    EXPECT_FALSE(call->wasTold(SIPCallHandler::CALLSTATE_OFFERING));
}

TEST_F(SIPDialogFlow, CallInfoOfOwnProductsComesFromTheCallId) {
    struct Case {
        const char* agent;
        const char* callId;
        std::vector<std::string> info;
    } cases[] = {
        {"Korvanta Softphone 3.0", "QB12-room 7@host.example", {"|room 7"}},
        {"Quenbit Tavesh/2", "abc-def@x", {"|def"}},
        {"Korvanta Softphone 3.0", "nohyphen@host", {}},
        {"Korvanta Softphone 3.0", "no-at-sign", {}},
        {"Korvanta Softphone 3.0", "late@first-hyphen", {}},
        {"Other Phone", "oth-def@x", {}},
    };
    for (const Case& k : cases) {
        Call c = receiveCall(k.callId, std::string("User-Agent: ") + k.agent + "\r\n");
        ASSERT_TRUE(c.call) << k.callId;
        std::vector<std::string> info;
        // Copied on the call's thread, which is where the call handles its INVITE.
        c.call->run([&] { info = c.call->callInfo; });
        EXPECT_EQ(info, k.info) << k.agent << " " << k.callId;
    }
}

// An outgoing call placed through the manager on its call's thread: the
// INVITE as the peer received it.
UniRef<SIPMessage> placeCall(SIPManager* manager, UdpPeer& peer, int port, ThreadedCall* call,
                             const std::string& callId, bool withOffer) {
    // The request is written out by hand so that its values are known to the tests: From tag a1,
    // CSeq 1, a Via branch made of the Call-ID and a Contact at the manager's port. The later ACK,
    // CANCEL and BYE are checked against these.
    const std::string peerHost = "127.0.0.1:" + std::to_string(peer.port());
    std::string invite = "INVITE sip:bob@" + peerHost +
                         ";transport=udp SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:" +
                         std::to_string(port) + ";branch=z9hG4bK-" + callId +
                         "\r\n"
                         "From: <sip:alice@127.0.0.1>;tag=a1\r\n"
                         "To: <sip:bob@" +
                         peerHost +
                         ">\r\n"
                         "Call-ID: " +
                         callId +
                         "\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
                         "Contact: <sip:alice@127.0.0.1:" +
                         std::to_string(port) + ";transport=udp>\r\n";
    // Without an offer the blank line ends the message, and the peer's 200 then has to bring the
    // offer.
    invite += withOffer ? "Content-Type: application/sdp\r\n\r\n" + sdpOffer() : "\r\n";
    UniRef<SIPMessage> request = sip_test::parseMessage(invite, manager);
    int result = -1;
    // Sent from the call's thread, like the other work of a call. result starts below zero, so the
    // check also fails if the request was not handed over.
    call->run([&] {
        result = manager->sendRequest(static_cast<SIPRequest*>(request.get()), call, nullptr);
    });
    EXPECT_GE(result, 0);
    return peer.nextRequest("INVITE");
}

TEST_F(SIPDialogFlow, OutgoingCallIsAcknowledgedThroughTheRouteSetAndEndedWithBye) {
    UniRef<ThreadedCall> call = UniRef<ThreadedCall>::adopt(new ThreadedCall(manager()));
    // Outgoing calls do not pass through the factory, so the test registers the call itself;
    // TearDown then ends it with the others.
    created_.add(call);
    fixture_->endpoint.calls.push_back(UniRef<SIPCallHandler>(call.get()));
    UniRef<SIPMessage> received = placeCall(manager(), peer_, port_, call.get(), "out-1", true);
    ASSERT_TRUE(received);

    const std::string peerHost = "127.0.0.1:" + std::to_string(peer_.port());
    PeerDialog bob;
    bob.peerPort = peer_.port();
    // The peer is now the called side, so this tag appears as the To tag of its responses and of
    // the endpoint's later requests.
    bob.fromTag = "b7";
    const std::string routes = "Record-Route: <sip:p1@" + peerHost +
                               ";transport=udp;lr>, <sip:p2@" + peerHost + ";transport=udp;lr>\r\n";
    // The 180 has no Record-Route while the 200 has one, so the route set must be the one from the
    // final answer.
    peer_.send(bob.response(received.get(), 180, "Ringing"), port_);
    peer_.send(bob.response(received.get(), 200, "OK", routes, sdpOffer()), port_);
    UniRef<SIPMessage> ack = peer_.nextRequest("ACK");
    ASSERT_TRUE(ack);
    // Both routers are loose (lr), so the Request-URI stays the peer's own address and the routers
    // go into Route.
    EXPECT_EQ(str(static_cast<SIPRequest*>(ack.get())->getRequestURI().toString()),
              "sip:bob@" + peerHost + ";transport=udp");
    // The caller uses the Record-Route entries in reverse: p1, p2 in the response become p2, p1 in
    // the requests it sends.
    EXPECT_EQ(header(ack.get(), "Route"), "<sip:p2@" + peerHost + ";transport=udp;lr>,<sip:p1@" +
                                              peerHost + ";transport=udp;lr>");
    EXPECT_EQ(str(ack->getToTag()), "b7");
    EXPECT_EQ(str(ack->getFromTag()), "a1");
    EXPECT_EQ(header(ack.get(), "CSeq"), "1 ACK");
    // The ACK of a 200 is a transaction of its own and needs a new branch, but it keeps the number
    // of the INVITE, hence "1 ACK" above.
    EXPECT_NE(str(ack->getViaBranch()), str(received->getViaBranch()));
    // The offer went out in the INVITE and the answer came in the 200, so the ACK has nothing left
    // to carry.
    EXPECT_FALSE(ack->hasBody());

    UniRef<SIPDialog> dialog = UniRef<SIPDialog>(static_cast<SIPDialog*>(call->getDialog().get()));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isOutgoing());
    EXPECT_EQ(dialog->getState(), SIPManagedDialog::STATE_CONFIRMED);
    call->run([&] { dialog->terminate(SIPManagedDialog::CAUSE_BYE_SEND, 0); });
    UniRef<SIPMessage> bye = peer_.nextRequest("BYE");
    ASSERT_TRUE(bye);
    // The ACK did not use up a number, so the BYE follows the INVITE's 1 with 2.
    EXPECT_EQ(header(bye.get(), "CSeq"), "2 BYE");
    EXPECT_EQ(header(bye.get(), "Route"), header(ack.get(), "Route"));
    peer_.send(bob.response(bye.get(), 200, "OK"), port_);
    EXPECT_TRUE(call->wasTold(kDisconnected, kModeLocal));
    EXPECT_TRUE(call->wasTold(kIdle));
}

TEST_F(SIPDialogFlow, EndingAnEarlyOutgoingDialogCancelsTheInvite) {
    UniRef<ThreadedCall> call = UniRef<ThreadedCall>::adopt(new ThreadedCall(manager()));
    created_.add(call);
    fixture_->endpoint.calls.push_back(UniRef<SIPCallHandler>(call.get()));
    UniRef<SIPMessage> received = placeCall(manager(), peer_, port_, call.get(), "out-3", true);
    ASSERT_TRUE(received);
    PeerDialog bob;
    bob.peerPort = peer_.port();
    peer_.send(bob.response(received.get(), 180, "Ringing"), port_);
    UniRef<SIPDialog> dialog;
    // The dialog is fetched again in each round, since the call may not have one until the 180 has
    // been handled.
    ASSERT_TRUE(waitFor([&] {
        dialog = UniRef<SIPDialog>(static_cast<SIPDialog*>(call->getDialog().get()));
        return dialog && dialog->getState() == SIPManagedDialog::STATE_EARLY;
    }));
    {
        // The block limits the capture to this one setState call. Going back from EARLY to
        // PROCEEDING must be refused with false and must not be logged as a change.
        LogCapture log(kDialogCategory, UniLogger::LEVEL_DEBUG);
        bool raised = true;
        call->run([&] { raised = dialog->setState(SIPManagedDialog::STATE_PROCEEDING); });
        EXPECT_FALSE(raised);
        EXPECT_FALSE(log.has("State changed"));
    }
    call->run([&] { dialog->terminate(SIPManagedDialog::CAUSE_BYE_SEND, 0); });
    UniRef<SIPMessage> cancel = peer_.nextRequest("CANCEL");
    ASSERT_TRUE(cancel);
    // A CANCEL is matched to its INVITE by the branch, so it repeats that branch and the number 1
    // and changes nothing but the method.
    EXPECT_EQ(str(cancel->getViaBranch()), str(received->getViaBranch()));
    EXPECT_EQ(header(cancel.get(), "CSeq"), "1 CANCEL");
    // A dialog that was not yet answered is ended by CANCEL alone; the wait shows that no BYE
    // follows it.
    EXPECT_FALSE(peer_.nextRequest("BYE", 300));
    EXPECT_TRUE(call->wasTold(kDisconnected, kModeLocal));
}

TEST_F(SIPDialogFlow, DelayedOfferHoldsTheAckUntilTheCallHasItsAnswer) {
    UniRef<ThreadedCall> call = UniRef<ThreadedCall>::adopt(new ThreadedCall(manager()));
    created_.add(call);
    fixture_->endpoint.calls.push_back(UniRef<SIPCallHandler>(call.get()));
    UniRef<SIPMessage> received = placeCall(manager(), peer_, port_, call.get(), "out-2", false);
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->hasBody());
    PeerDialog bob;
    bob.peerPort = peer_.port();
    // Kept as text so that the same 200 can be sent again at the end, as a peer does that has
    // missed the ACK.
    const std::string ok = bob.response(received.get(), 200, "OK", "", sdpOffer());
    peer_.send(ok, port_);
    // The offer came in the 200, so the ACK has to carry the answer. It is held back until the
    // call has one, even though the 200 has arrived.
    EXPECT_FALSE(peer_.nextRequest("ACK", 400));

    UniRef<SIPDialog> dialog = UniRef<SIPDialog>(static_cast<SIPDialog*>(call->getDialog().get()));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isDelayedAnswerPending());
    // Marks how much the call has been told so far, so that the count below covers just what
    // sendPendingAcks() causes.
    const size_t connectedBefore = call->changes().size();
    call->run([&] { dialog->sendPendingAcks(); });
    UniRef<SIPMessage> ack = peer_.nextRequest("ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ(str(ack->getContentType()), "application/sdp");
    EXPECT_FALSE(dialog->isDelayedAnswerPending());
    int connected = 0;
    const std::vector<ThreadedCall::Change> changes = call->changes();
    for (size_t i = connectedBefore; i < changes.size(); ++i) {
        if (changes[i].state == kConnected &&
            changes[i].mode == SIPCallHandler::CALLSTATEMODE_CONNECTED_CALL) {
            ++connected;
        }
    }
    // Sending the held ACK is the moment the call becomes connected, and it must be told so
    // exactly once.
    EXPECT_EQ(connected, 1);

    // A repeated 200 is acknowledged at once now.
    peer_.send(ok, port_);
    // The dialog no longer waits for an answer, so a repeat needs no further step from the call.
    EXPECT_TRUE(peer_.nextRequest("ACK"));
}

// What the endpoint sent and what its call did, in the order it happened.
class StepLog : public SIPMessageListener {
public:
    void onSIPMessage(const SIPTracedMessage& traced) override {
        // Received messages are left out, so the peer's 200 does not appear between the steps.
        if (traced.direction != SIPTracedMessage::Direction::SENT) return;
        const std::string_view text = traced.text;
        // Takes the first word of the message: "INVITE sip:bob@..." is noted as "INVITE sent". A
        // response would be noted by its protocol version instead.
        add(std::string(text.substr(0, text.find(' '))) + " sent");
    }
    void add(const std::string& step) {
        // Sent messages and the call's own steps are added from different threads while the test
        // may read them. The lock keeps the list whole and gives the steps one order.
        std::lock_guard<std::mutex> guard(lock_);
        steps_.push_back(step);
    }
    std::vector<std::string> steps() const {
        // Returns a copy made under the lock, so the caller can compare it while further steps are
        // added.
        std::lock_guard<std::mutex> guard(lock_);
        return steps_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> steps_;
};

// A call that notes when it applies a description, and that, told to, ends
// the call over the answer it cannot use, as call control does.
class AnswerLoggingCall : public ThreadedCall {
public:
    AnswerLoggingCall(SIPManager* manager, StepLog& log, bool failAnswer)
        : ThreadedCall(manager), log_(log), failAnswer_(failAnswer) {}
    void processRemoteDescription(SDPDescSession* description, int flags) override {
        // Noted before the base class does the work, so an ACK that left during that work would
        // appear after this step and fail the comparison.
        log_.add("answer applied");
        ThreadedCall::processRemoteDescription(description, flags);
        if (!failAnswer_) return;
        // Call control drops the call in a step of its own, after the one
        // that took the answer.
        post([this] {
            // The dialog may be gone by the time this later step runs, so it is fetched here and
            // tested.
            if (UniRef<SIPManagedDialog> dialog = getDialog())
                dialog->terminate(SIPManagedDialog::CAUSE_BYE_SEND, 0);
        });
    }

private:
    StepLog& log_;
    const bool failAnswer_;
};

// One outgoing call per test: the fake endpoint's list of calls is not
// changed while its manager runs.
class SIPAnswerOrder : public SIPDialogFlow, public ::testing::WithParamInterface<bool> {};

TEST_P(SIPAnswerOrder, TheAckOfTheAnswerLeavesBeforeTheAnswerIsApplied) {
    const bool failAnswer = GetParam();
    StepLog log;
    // Installed before the call is placed, because the INVITE is the first step the test expects
    // to see.
    manager()->setMessageListener(&log);
    UniRef<ThreadedCall> call =
        UniRef<ThreadedCall>::adopt(new AnswerLoggingCall(manager(), log, failAnswer));
    created_.add(call);
    fixture_->endpoint.calls.push_back(UniRef<SIPCallHandler>(call.get()));
    UniRef<SIPMessage> received = placeCall(manager(), peer_, port_, call.get(), "out-order", true);
    ASSERT_TRUE(received);
    PeerDialog bob;
    bob.peerPort = peer_.port();
    peer_.send(bob.response(received.get(), 200, "OK", "", sdpOffer()), port_);
    ASSERT_TRUE(peer_.nextRequest("ACK"));
    // The ACK reaches the peer first by design, so the applied answer has to be waited for
    // separately.
    ASSERT_TRUE(waitFor([&] { return call->sdpFlags().size() == 1; }));
    call->run([] {});  // the 2xx's work on the call's thread is done
    // The ACK has to leave before the answer is applied: a call that cannot use the answer ends
    // with a BYE, and that BYE must come after the ACK.
    std::vector<std::string> expected = {"INVITE sent", "ACK sent", "answer applied"};
    if (failAnswer) {
        // The call still ends: BYE, and the call is told DISCONNECTED.
        UniRef<SIPMessage> bye = peer_.nextRequest("BYE");
        ASSERT_TRUE(bye);
        expected.push_back("BYE sent");
        peer_.send(bob.response(bye.get(), 200, "OK"), port_);
        EXPECT_TRUE(call->wasTold(kDisconnected));
        EXPECT_TRUE(waitFor([&] { return call->wasTold(kIdle); }));
    } else {
        EXPECT_TRUE(call->wasTold(kConnected));
        EXPECT_FALSE(peer_.nextRequest("BYE", 300));
    }
    // The lists must be equal, so an additional message sent in between fails the test just as a
    // wrong order does.
    EXPECT_EQ(log.steps(), expected);
    // One ACK, not one per layer that took the 2xx.
    EXPECT_FALSE(peer_.nextRequest("ACK", 300));
    // The log is a local of this test, so the listener is removed before it goes away. The BYE
    // that ends the usable case below is no longer noted.
    manager()->setMessageListener(nullptr);
    // With the failing answer the call has already ended itself; with the usable one it is still
    // up and has to be ended here.
    if (failAnswer) return;
    UniRef<SIPManagedDialog> dialog = call->getDialog();
    ASSERT_TRUE(dialog);
    call->run([&] { dialog->terminate(SIPManagedDialog::CAUSE_BYE_SEND, 0); });
    UniRef<SIPMessage> bye = peer_.nextRequest("BYE");
    ASSERT_TRUE(bye);
    peer_.send(bob.response(bye.get(), 200, "OK"), port_);
    EXPECT_TRUE(waitFor([&] { return call->wasTold(kIdle); }));
}

// Bool() runs the test with false and true, and the generator gives the two runs readable names
// instead of numbers.
INSTANTIATE_TEST_SUITE_P(UsableAndFailingAnswers, SIPAnswerOrder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AnswerTheCallCannotUse" : "UsableAnswer";
                         });

TEST_F(SIPDialogFlow, PeerAcceptAndProductChooseTheH239EmulationMode) {
    // A peer that accepts the token control type gets that mode, whatever its product. Without it,
    // the endpoint's own product leads to the RFC 4796 mode and another one to BFCP.
    struct Case {
        const char* label;
        const char* accept;
        const char* product;
        int mode;
    } cases[] = {
        {"token control accepted",
         "Accept: application/sdp, application/presentation_token_control+xml\r\n", "Other",
         SIPCallHandler::H239_EMU_MODE_KV_TOKEN_CONTROL},
        {"own product", "", "Korvanta Room 2.1", SIPCallHandler::H239_EMU_MODE_RFC_4796},
        {"other product", "", "Acme Phone", SIPCallHandler::H239_EMU_MODE_BFCP},
    };
    int serial = 0;
    for (const Case& k : cases) {
        Call c = receiveCall("h239-" + std::to_string(++serial), k.accept);
        ASSERT_TRUE(c.dialog) << k.label;
        int mode = 0;
        c.call->run([&] {
            // The product has to be known before accept(), which chooses the mode. h239Mode starts
            // as BFCP, so the first two rows pass only if accept() really changes it.
            c.call->remoteProduct = UniStr(k.product);
            c.call->h239Mode = SIPCallHandler::H239_EMU_MODE_BFCP;
            c.dialog->accept();
            mode = c.call->h239Mode;
        });
        EXPECT_EQ(mode, k.mode) << k.label;
        EXPECT_TRUE(peer_.nextResponse(200, "INVITE")) << k.label;
        peer_.send(c.peer.request("ACK", 1, "ack-" + c.peer.callId), port_);
    }
}

// --- pure pieces -------------------------------------------------------------------------------

TEST(SIPDialogRouting, RequestUriAndRouteFollowTheRouteSet) {
    // With a loose first router the target stays the Request-URI and Route holds the whole set. A
    // strict one takes the Request-URI itself and the target moves to the end of Route: p1, p2
    // with target bob gives p1 as Request-URI and p2, bob as Route. With p1 alone, Route is just
    // bob.
    struct Case {
        const char* label;
        const char* routeSet;
        const char* target;
        const char* requestUri;
        const char* route;  // "" when the request keeps no Route
        bool loose;
    } cases[] = {
        {"no route set", "", "sip:bob@192.0.2.2:5070", "sip:bob@192.0.2.2:5070", "", true},
        {"loose router", "<sip:p1@192.0.2.5;lr>,<sip:p2@192.0.2.6;lr>", "sip:bob@192.0.2.2",
         "sip:bob@192.0.2.2", "<sip:p1@192.0.2.5;lr>,<sip:p2@192.0.2.6;lr>", true},
        {"strict router", "<sip:p1@192.0.2.5>,<sip:p2@192.0.2.6;lr>", "sip:bob@192.0.2.2",
         "sip:p1@192.0.2.5", "<sip:p2@192.0.2.6;lr>,<sip:bob@192.0.2.2>", false},
        {"strict router alone", "<sip:p1@192.0.2.5>", "sip:bob@192.0.2.2", "sip:p1@192.0.2.5",
         "<sip:bob@192.0.2.2>", false},
    };
    for (const Case& c : cases) {
        auto* request = new SIPRequest(nullptr, sip_method::BYE, URI("sip:old@192.0.2.1", "sip"));
        UniRef<SIPRequest> held = UniRef<SIPRequest>::adopt(request);
        // The request starts with an old Route entry, which must not turn up in any row:
        // applyRouteSet() replaces the field and does not add to it.
        SIPRouteList stale;
        stale.append(URI("sip:stale@192.0.2.9;lr", "sip"));
        auto* field = new SIPHeaderField_routeset(SIPHeaderField::KIND_ROUTE, stale);
        request->addField(field);
        // The request has the field now, so the test gives up its own reference.
        field->release();
        sip_dialog::applyRouteSet(request, SIPRouteList(UniStr(c.routeSet)), URI(c.target, "sip"));
        EXPECT_EQ(str(request->getRequestURI().toString()), c.requestUri) << c.label;
        EXPECT_EQ(str(request->getFieldValues(SIPHeaderField::KIND_ROUTE)), c.route) << c.label;
        // Without a route set the request counts as loosely routed as well, since its Request-URI
        // is the target.
        EXPECT_EQ(request->isLooseRouting(), c.loose) << c.label;
    }
}

TEST(SIPDialogRouting, RecordRouteIsReversedForTheClientSide) {
    UniRef<SIPMessage> response = sip_test::parseMessage(sip_test::crlf(
        {"SIP/2.0 200 OK", "Record-Route: <sip:p1@192.0.2.5;lr>, <sip:p2@192.0.2.6;lr>",
         "Record-Route: <sip:p3@192.0.2.7;lr>", "CSeq: 1 INVITE", ""}));
    // Entries of several Record-Route fields form one list, in the order of the fields and within
    // them.
    EXPECT_EQ(str(sip_dialog::routeSetOf(response.get(), false).toString()),
              "<sip:p1@192.0.2.5;lr>,<sip:p2@192.0.2.6;lr>,<sip:p3@192.0.2.7;lr>");
    // The list is reversed as a whole: p3 comes first, and p1 and p2 of the first field change
    // places too.
    EXPECT_EQ(str(sip_dialog::routeSetOf(response.get(), true).toString()),
              "<sip:p3@192.0.2.7;lr>,<sip:p2@192.0.2.6;lr>,<sip:p1@192.0.2.5;lr>");
}

TEST(SIPDialogPeer, CapabilitiesGrowWithEveryMessage) {
    SIPPeerCapabilities peer;
    // -1 means that the peer has not said anything about this yet, which is different from the 0
    // for a method it left out.
    EXPECT_EQ(peer.isMethodAllowed(sip_method::REFER), -1);
    EXPECT_EQ(peer.optionTagSupport(SIPExtManager::TAG_TIMER), -1);
    // The expected sets add up from step to step. The second step skips the blank entry in Allow
    // and adds BYE and INFO to the INVITE of the first. The third has no Allow and leaves that set
    // alone, and its "TIMER" is recognised in capitals while replaces is kept. A set stays at -1
    // until its field first appears.
    struct Step {
        const char* fields;
        int allow;
        int require;
        int supported;
    } steps[] = {
        {"Allow: invite", sip_method::INVITE, -1, -1},
        {"Allow: BYE , , INFO\r\nSupported: timer, replaces",
         sip_method::INVITE | sip_method::BYE | sip_method::INFO, -1,
         SIPExtManager::TAG_TIMER | SIPExtManager::TAG_REPLACES},
        {"Require: 100rel\r\nSupported: TIMER",
         sip_method::INVITE | sip_method::BYE | sip_method::INFO, SIPExtManager::TAG_100REL,
         SIPExtManager::TAG_TIMER | SIPExtManager::TAG_REPLACES},
    };
    for (const Step& step : steps) {
        UniRef<SIPMessage> message = sip_test::parseMessage(
            std::string("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n") + step.fields + "\r\n\r\n");
        peer.update(message.get());
        EXPECT_EQ(peer.getAllowSet(), step.allow) << step.fields;
        EXPECT_EQ(peer.getRequireSet(), step.require) << step.fields;
        EXPECT_EQ(peer.getSupportedSet(), step.supported) << step.fields;
    }
    EXPECT_EQ(peer.isMethodAllowed(sip_method::BYE), 1);
    // The same question gave -1 before the first message. Now that an Allow is known, a method
    // missing from it counts as not allowed.
    EXPECT_EQ(peer.isMethodAllowed(sip_method::REFER), 0);
    // Three levels once something is known: 2 for a tag the peer requires, 1 for one it supports,
    // 0 for one it has not named.
    EXPECT_EQ(peer.optionTagSupport(SIPExtManager::TAG_100REL), 2);
    EXPECT_EQ(peer.optionTagSupport(SIPExtManager::TAG_REPLACES), 1);
    EXPECT_EQ(peer.optionTagSupport(SIPExtManager::TAG_PATH), 0);

    // Unlike the sets above, the accepted types are replaced: the second call drops the token
    // control type that the first had brought. Types are compared without regard to case.
    peer.setAcceptedTypes(UniStr("application/sdp, application/presentation_token_control+xml"));
    EXPECT_TRUE(peer.accepts("Application/Presentation_Token_Control+XML"));
    peer.setAcceptedTypes(UniStr("application/sdp"));
    EXPECT_FALSE(peer.accepts("application/presentation_token_control+xml"));
}

}  // namespace
