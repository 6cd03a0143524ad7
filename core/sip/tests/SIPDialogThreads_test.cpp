// Dialogs of concurrent calls: each call has its thread, the 2xx resend
// timers run on the runtime's timer thread, the monitor thread looks dialogs
// up while the calls change them; two threads ending one dialog at once; and
// two threads taking answers of one dialog at once.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "sip/dialog/SIPDialog.h"
#include "sip/dialog/SIPPeerCapabilities.h"
#include "sip/header/SIPMethods.h"
#include "support/SIPDialogTestSupport.h"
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

// Runs real threads against a manager on a loopback port and checks that dialogs keep their state
// under concurrent use. The fixture's factory puts a ThreadedCall for a new dialog into created_,
// and peer threads find their call there by Call-ID. Peers drive the signalling over UDP sockets,
// while accepting a call goes through call->run, on the call's own thread. Worker threads report
// through atomics, and the tests check the outcome after joining them. The last test needs no
// manager and works on one shared SIPPeerCapabilities.
constexpr int kCalls = 4;

class SIPDialogThreads : public ::testing::Test {
protected:
    // The factory has to be in place before start(), since an INVITE can arrive as soon as the
    // manager runs.
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        fixture_ = std::make_unique<ManagerFixture>(true, false, false, port_);
        fixture_->endpoint.callFactory = [this](SIPManagedDialog* dialog) -> SIPCallHandler* {
            auto* call = new ThreadedCall(fixture_->manager);
            call->setSIPDialog(dialog);
            created_.add(UniRef<ThreadedCall>(call), dialog);
            return call;
        };
        ASSERT_EQ(fixture_->start(), 0);
    }
    // Calls are ended while the manager still exists, because each ThreadedCall was built with a
    // pointer to it.
    void TearDown() override {
        created_.endAll();
        fixture_.reset();
    }

    // The call whose dialog has the Call-ID, once created (null on time-out).
    UniRef<ThreadedCall> callOf(const std::string& callId) {
        // Matching by Call-ID rather than taking the newest call matters here: with four INVITEs
        // in flight, the last call created may belong to another peer.
        UniRef<ThreadedCall> found;
        waitFor([&] {
            for (const UniRef<ThreadedCall>& call : created_.all()) {
                UniRef<SIPManagedDialog> dialog = call->getDialog();
                if (dialog && str(dialog->getDialogId().getCallId()) == callId) {
                    found = call;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    int port_ = 0;
    std::unique_ptr<ManagerFixture> fixture_;
    CreatedCalls created_;
};

// A step that fails makes its peer thread return without counting, so a failure shows as completed
// staying below kCalls.
TEST_F(SIPDialogThreads, ConcurrentCallsAreAnsweredResentAcknowledgedAndEnded) {
    std::atomic<int> completed{0};
    std::vector<std::thread> peers;
    for (int i = 0; i < kCalls; ++i) {
        peers.emplace_back([this, i, &completed] {
            UdpPeer peer;
            PeerDialog d;
            d.port = port_;
            d.peerPort = peer.port();
            d.callId = "threads-" + std::to_string(i);
            peer.send(d.request("INVITE", 1, "inv-" + d.callId, "", sdpOffer()), port_);
            UniRef<SIPMessage> trying = peer.nextResponse(100, "INVITE");
            if (!trying) return;
            // The tag from the 100 goes into the later ACK and BYE, which name the dialog by it.
            d.toTag = str(trying->getToTag());
            UniRef<ThreadedCall> call = callOf(d.callId);
            if (!call || !waitFor([&] { return call->acceptedInvites() == 1; })) return;
            bool accepted = false;
            // accepted is a plain bool read right after run(), so this relies on run() returning
            // once the work is done.
            call->run([&] {
                UniRef<SIPDialog> dialog =
                    UniRef<SIPDialog>(static_cast<SIPDialog*>(call->getDialog().get()));
                accepted = dialog && dialog->accept();
            });
            if (!accepted) return;
            // The first 200 and its resend by the timer thread after 0.5 s.
            if (!peer.nextResponse(200, "INVITE") || !peer.nextResponse(200, "INVITE", 3000))
                return;
            // The ACK waits for the second 200 because an earlier one would stop the resend that
            // this test wants from the timer thread.
            peer.send(d.request("ACK", 1, "ack-" + d.callId), port_);
            peer.send(d.request("BYE", 2, "bye-" + d.callId), port_);
            if (!peer.nextResponse(200, "BYE")) return;
            if (!waitFor([&] {
                    return call->wasTold(SIPCallHandler::CALLSTATE_CONNECTED) &&
                           call->wasTold(SIPCallHandler::CALLSTATE_IDLE);
                })) {
                return;
            }
            completed.fetch_add(1);
        });
    }
    for (std::thread& peer : peers) peer.join();
    EXPECT_EQ(completed.load(), kCalls);
}

// Both threads call terminate() directly instead of through call->run, which would put the two
// endings one after the other.
TEST_F(SIPDialogThreads, TwoThreadsEndingOneDialogSendOneBye) {
    UdpPeer peer;
    PeerDialog d;
    d.port = port_;
    d.peerPort = peer.port();
    d.callId = "threads-end";
    peer.send(d.request("INVITE", 1, "inv-end", "", sdpOffer()), port_);
    UniRef<SIPMessage> trying = peer.nextResponse(100, "INVITE");
    ASSERT_TRUE(trying);
    d.toTag = str(trying->getToTag());
    UniRef<ThreadedCall> call = callOf(d.callId);
    ASSERT_TRUE(call);
    ASSERT_TRUE(waitFor([&] { return call->acceptedInvites() == 1; }));
    UniRef<SIPDialog> dialog = UniRef<SIPDialog>(static_cast<SIPDialog*>(call->getDialog().get()));
    call->run([&] { dialog->accept(); });
    ASSERT_TRUE(peer.nextResponse(200, "INVITE"));
    peer.send(d.request("ACK", 1, "ack-end"), port_);
    ASSERT_TRUE(waitFor([&] { return dialog->isAckReceived(); }));

    // Holds both threads in a spin until both exist. Without it the first could finish before the
    // second starts, and the two endings would not overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> enders;
    const int causes[] = {SIPManagedDialog::CAUSE_BYE_SEND, SIPManagedDialog::CAUSE_CALL_DESTROYED};
    for (int cause : causes) {
        enders.emplace_back([&, cause] {
            while (!go.load()) std::this_thread::yield();
            dialog->terminate(cause, 0);
        });
    }
    go.store(true);
    for (std::thread& ender : enders) ender.join();
    UniRef<SIPMessage> bye = peer.nextRequest("BYE");
    ASSERT_TRUE(bye);
    // The first nextRequest took the one BYE, so a second within 300 ms would come from the losing
    // thread. The wait stays under the 500 ms after which SIP by default repeats an unanswered
    // request over UDP.
    EXPECT_FALSE(peer.nextRequest("BYE", 300));
    // The thread that loses must not tell the call again, so exactly one DISCONNECTED is expected
    // from the two causes.
    int disconnected = 0;
    for (const ThreadedCall::Change& change : call->changes()) {
        if (change.state == SIPCallHandler::CALLSTATE_DISCONNECTED) ++disconnected;
    }
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(dialog->isTerminated());
}

// The endpoint's threads can take two answers of one dialog at once (a
// provisional and a final one): what the peer says of itself is kept whole,
// every Allow bit of both, and the accepted types are read while replaced.
TEST(SIPDialogPeerThreads, AnswersTakenAtOnceKeepEveryCapability) {
    SIPPeerCapabilities peer;
    const UniRef<SIPMessage> ringing = sip_test::parseMessage(
        "SIP/2.0 180 Ringing\r\nCSeq: 1 INVITE\r\nAllow: INVITE, INFO\r\n"
        "Accept: application/sdp, application/presentation_token_control+xml\r\n\r\n");
    const UniRef<SIPMessage> answer = sip_test::parseMessage(
        "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\nAllow: BYE\r\n"
        "Accept: application/sdp, text/plain, application/pidf+xml\r\n\r\n");
    std::atomic<bool> stop{false};
    std::atomic<int> readsWithoutSdp{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Both messages list application/sdp, so a list that was once filled must contain it
            // whichever message came last. The size check skips the time before the first update.
            if (peer.getAcceptedTypes().size() > 0 && !peer.accepts("application/sdp"))
                readsWithoutSdp.fetch_add(1);
        }
    });
    std::vector<std::thread> takers;
    for (const UniRef<SIPMessage>& message : {ringing, answer}) {
        // message is captured by value: the initializer list it refers into ends with the loop,
        // while the threads run on until they are joined.
        takers.emplace_back([&peer, message] {
            for (int i = 0; i < 2000; ++i) peer.update(message.get());
        });
    }
    for (std::thread& taker : takers) taker.join();
    // Stopped after the takers are joined, so the reader overlaps their updates to the end.
    stop = true;
    reader.join();
    // The union of both Allow fields: INVITE and INFO from the 180, BYE from the 200.
    EXPECT_EQ(peer.getAllowSet(), sip_method::INVITE | sip_method::INFO | sip_method::BYE);
    EXPECT_EQ(readsWithoutSdp.load(), 0);
    EXPECT_TRUE(peer.accepts("application/sdp"));
}

}  // namespace
