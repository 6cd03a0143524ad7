// What responses to our requests do to the call, the dialog, the
// registration and the subscription, and what an ended client transaction
// reports: the manager's outcome handlers against call-control fakes.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "sip/header/SIPMethods.h"
#include "sip/outcome/SIPCallEnding.h"
#include "sip/outcome/SIPRedirectTargets.h"
#include "support/SIPManualTimerSource.h"
#include "testsupport/ManualClock.h"

namespace {

using sip_manager_test::FakeCall;
using sip_manager_test::FakeDialog;
using sip_manager_test::FakeInstantMessage;
using sip_manager_test::FakeRegClient;
using sip_manager_test::ManagerFixture;
using sip_test::crlf;
using sip_test::parseMessage;
using Call = SIPCallHandler;
using Dialog = SIPManagedDialog;

// Requests, responses and hand-made dialogs share this Call-ID, so the manager can match them by
// their tags alone.
constexpr const char* kCallId = "QB0123456789";
// The offer has one audio stream; requestText sends it when its offer argument is true.
constexpr const char* kOfferBody =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\n";

// A request of ours as the client transaction keeps it.
std::string requestText(const std::string& method, const std::string& toTag = "",
                        bool offer = false, int cseq = 1) {
    // Without a To tag the request stands outside a dialog; with one, such as "b", it belongs to
    // the dialog whose remote tag is "b".
    std::string to = "To: \"Bob\" <sip:bob@127.0.0.1>";
    if (!toTag.empty()) to += ";tag=" + toTag;
    // The branch and the From tag QBalice are fixed and the same as in responseText, so a response
    // fits its request by construction. Only method, CSeq number and To tag vary.
    std::string text =
        crlf({(method + " sip:bob@127.0.0.1 SIP/2.0").c_str(),
              "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-0123456789-QB",
              "From: <sip:alice@127.0.0.1>;tag=QBalice", to.c_str(),
              (std::string("Call-ID: ") + kCallId).c_str(),
              ("CSeq: " + std::to_string(cseq) + " " + method).c_str(), "Max-Forwards: 70"});
    // Both branches finish the header block with an empty line; the length is counted from the
    // body so that the parser finds its end.
    if (offer) {
        text += "Content-Type: application/sdp\r\nContent-Length: " +
                std::to_string(std::string(kOfferBody).size()) + "\r\n\r\n" + kOfferBody;
    } else {
        text += "Content-Length: 0\r\n\r\n";
    }
    return text;
}

// The reason phrases the peers of these tests send.
std::string phraseOf(int status) {
    // The phrases matter beyond looks, since several tests expect them again as the text of a call
    // state or registration status. Statuses that fall to "Other", such as 488, 489 and 491, are
    // used where no text is compared.
    switch (status) {
        case 180:
            return "Ringing";
        case 183:
            return "Session Progress";
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 302:
            return "Moved Temporarily";
        case 305:
            return "Use Proxy";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 486:
            return "Busy Here";
        case 503:
            return "Service Unavailable";
        case 603:
            return "Decline";
        default:
            return "Other";
    }
}

// A response to it with the status, To tag and extra header lines.
std::string responseText(int status, const std::string& method, const std::string& toTag,
                         const std::vector<std::string>& extra = {}, int cseq = 1) {
    // The To tag chooses the dialog that the response speaks for. A new tag stands for another
    // fork, and an empty one leaves the response without a dialog.
    std::string to = "To: \"Bob\" <sip:bob@127.0.0.1>";
    if (!toTag.empty()) to += ";tag=" + toTag;
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + phraseOf(status) + "\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-0123456789-QB\r\n";
    text += "From: <sip:alice@127.0.0.1>;tag=QBalice\r\n" + to + "\r\n";
    text += std::string("Call-ID: ") + kCallId + "\r\n";
    text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    // Extra lines have to come before Content-Length, because the empty line after it ends the
    // headers. The response never has a body, so session handling is seen only through the flags
    // that the fake dialog records.
    for (const std::string& line : extra) text += line + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

// Holds the three values of a recorded state change that the tests compare, so that expected lists
// can be written in braces.
struct Change {
    int state;
    int mode;
    std::string text;
    bool operator==(const Change& other) const {
        return std::tie(state, mode, text) == std::tie(other.state, other.mode, other.text);
    }
};

// GoogleTest prints values through this operator when a comparison fails. It has to be in the
// namespace of Change to be found.
std::ostream& operator<<(std::ostream& out, const Change& change) {
    return out << "(" << change.state << "," << change.mode << ",\"" << change.text << "\")";
}

// Copies the record, so clearing the call's stateChanges later does not alter a list already
// taken. The order of the changes is kept and is part of what tests compare.
std::vector<Change> changesOf(const FakeCall& call) {
    std::vector<Change> changes;
    for (const FakeCall::StateChange& change : call.stateChanges) {
        changes.push_back({change.state, change.mode, change.text});
    }
    return changes;
}

// A manager (no sockets) whose dialogs are fakes that it lists, a call of
// the endpoint, and client transactions on a manual clock.
class SIPOutcome : public ::testing::Test {
protected:
    // timers_ is built from clock_, which therefore has to be declared before it.
    SIPOutcome() : timers_(clock_) {
        call_ = UniRef<FakeCall>::adopt(new FakeCall());
        // The endpoint gets a reference of its own, apart from the one that call_ adopted, so the
        // manager can find the call by its transaction.
        fixture_.endpoint.calls.push_back(UniRef<SIPCallHandler>(call_.get()));
        // Stands in for the creation of real dialogs. A response means that we sent the request:
        // the remote tag is then the To tag and the local one our From tag, so a 180 with tag bob1
        // gives remote "bob1" and local "QBalice". Without a response the peer sent the request,
        // its From tag is the remote one and the local tag is still empty.
        manager()->setDialogFactory([this](SIPManager* manager, SIPMessage* request,
                                           SIPMessage* response) -> SIPManagedDialog* {
            const bool client = response != nullptr;
            auto* dialog = new FakeDialog(
                request->getCallId().c_str(),
                client ? response->getToTag().c_str() : request->getFromTag().c_str(),
                client ? request->getFromTag().c_str() : "");
            dialog->outgoing = client;
            // The dialog is listed before it is returned, so that the next response with the same
            // tag finds it instead of making a second one. dialogs_ keeps it for the checks after
            // the manager has let it go.
            manager->addDialog(dialog);
            dialogs_.push_back(UniRef<FakeDialog>(dialog));
            return dialog;
        });
    }
    // Timers go first, so that no transaction can fire while the dialogs are taken down. Each
    // dialog then lets go of the call, because call and dialog point to each other, and leaves the
    // manager's list before its release is scheduled.
    ~SIPOutcome() override {
        for (UniRef<SIPTransaction>& transaction : transactions_) transaction->deleteTimers();
        for (UniRef<FakeDialog>& dialog : dialogs_) {
            dialog->setCall(nullptr);
            manager()->removeDialog(dialog.get());
            manager()->scheduleDialogRelease(dialog.get());
        }
    }

    SIPManager* manager() { return fixture_.manager; }

    // A client transaction of our request; current transaction of the call
    // unless told otherwise.
    SIPTransaction* send(const std::string& text, bool ofCall = true) {
        // The pointer returned stays valid for the whole test because transactions_ holds the
        // reference. Timers run on timers_, so no time passes unless a test moves the clock. With
        // ofCall false the call does not know the transaction, and the manager can reach the call
        // only by way of a dialog, if at all.
        UniRef<SIPMessage> request = parseMessage(text, manager());
        auto* transaction =
            new SIPTransaction(manager(), request.get(), SIPTransaction::ROLE_CLIENT, &timers_);
        transactions_.push_back(UniRef<SIPTransaction>::adopt(transaction));
        if (ofCall) call_->setTransaction(transaction);
        return transaction;
    }

    // Calls the outcome handler directly, without a socket or the transaction's receive path. The
    // response is stored first, so that a handler which looks at the last response, also later
    // when the transaction ends, finds this one.
    void receive(SIPTransaction* transaction, const std::string& text, bool reInvite = false) {
        UniRef<SIPMessage> response = parseMessage(text, manager());
        transaction->setLastResponse(response.get());
        manager()->onTransactionResponse(transaction, response.get(), reInvite);
    }

    // The dialog the manager lists for our INVITE with this remote tag.
    FakeDialog* dialogWithTag(const char* tag) {
        // Returns null when no dialog has the tag. Dialogs of earlier rows stay in the list, which
        // is why table tests use the row label as the tag: it picks the dialog of the current row.
        for (UniRef<FakeDialog>& dialog : dialogs_) {
            if (dialog->getDialogId().getRemoteTag() == UniStr(tag)) return dialog.get();
        }
        return nullptr;
    }

    // The order of these members matters. They are destroyed from the last to the first, so
    // transactions and dialogs go while the manager, the timers and the clock they use still
    // exist.
    ManualClock clock_;
    SIPManualTimerSource timers_;
    ManagerFixture fixture_;
    UniRef<FakeCall> call_;
    std::vector<UniRef<FakeDialog>> dialogs_;
    std::vector<UniRef<SIPTransaction>> transactions_;
};

// --- the status tables -------------------------------------------------------------------------

TEST(SIPCallEnding, FailureStatusToModeAndText) {
    // ringing says whether the called party was already being alerted. It changes the result for
    // 408, 486 and 600: the same 486 means busy before ringing and rejected after it.
    struct Row {
        const char* label;
        int status;
        bool ringing;
        int mode;
        const char* text;  // null: the reason text
    };
    const Row rows[] = {
        {"400 unknown", 400, false, Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr},
        {"404 unreachable", 404, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"408 before ringing", 408, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"408 while ringing", 408, true, Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED, nullptr},
        {"415 media", 415, false, Call::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr},
        {"480 unavailable", 480, false, Call::CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE,
         nullptr},
        {"481 unreachable", 481, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"486 busy", 486, false, Call::CALLSTATEMODE_DISCONNECTED_BUSY, "Called party is busy"},
        {"486 rejected", 486, true, Call::CALLSTATEMODE_DISCONNECTED_REJECT,
         "Called party rejected the call"},
        {"487 unanswered", 487, false, Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED, nullptr},
        {"488 media", 488, true, Call::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr},
        {"499 unknown", 499, false, Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr},
        {"500 unknown", 500, false, Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr},
        {"503 unreachable", 503, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"504 unreachable", 504, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"600 busy", 600, false, Call::CALLSTATEMODE_DISCONNECTED_BUSY, "Called party is busy"},
        {"600 rejected", 600, true, Call::CALLSTATEMODE_DISCONNECTED_REJECT,
         "Called party rejected the call"},
        {"603 declined", 603, false, Call::CALLSTATEMODE_DISCONNECTED_REJECT, nullptr},
        {"604 unreachable", 604, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"606 media", 606, false, Call::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA, nullptr},
        {"699 unknown", 699, false, Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr},
        {"300 replaced", 300, false, Call::CALLSTATEMODE_DISCONNECTED_REPLACED, nullptr},
        {"302 replaced", 302, false, Call::CALLSTATEMODE_DISCONNECTED_REPLACED, nullptr},
        {"305 unreachable", 305, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"380 unreachable", 380, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, nullptr},
        {"399 unknown", 399, false, Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SIPCallEnding ending;
        // The status class chooses the function, as 302 goes to forRedirect and 408 to
        // forClientError. Redirects and server errors take no ringing argument, so that column has
        // no effect in their rows.
        if (row.status < 400) {
            ending = SIPCallEnding::forRedirect(row.status);
        } else if (row.status < 500) {
            ending = SIPCallEnding::forClientError(row.status, row.ringing);
        } else if (row.status < 600) {
            ending = SIPCallEnding::forServerError(row.status);
        } else {
            ending = SIPCallEnding::forGlobalFailure(row.status, row.ringing);
        }
        EXPECT_EQ(ending.mode, row.mode);
        // textFor gives either a fixed text of the ending or the reason passed in: 486 without
        // ringing gives "Called party is busy", while 404 gives back "the reason".
        EXPECT_EQ(sip_test::str(ending.textFor(UniStr("the reason"))),
                  row.text != nullptr ? row.text : "the reason");
    }
    // Whether a redirect offers targets is a separate question from its mode: 305 and 380 end the
    // call without any, 301 may offer them.
    EXPECT_FALSE(SIPCallEnding::redirectOffersTargets(305));
    EXPECT_FALSE(SIPCallEnding::redirectOffersTargets(380));
    EXPECT_TRUE(SIPCallEnding::redirectOffersTargets(301));
}

// --- INVITE: provisional and final responses
// --------------------------------------------------------

TEST_F(SIPOutcome, RingingThenSessionProgressMakeOneEarlyDialog) {
    // The INVITE carries the offer, so session data in the responses counts as the answer to it.
    SIPTransaction* invite = send(requestText("INVITE", "", true));
    receive(invite, responseText(180, "INVITE", "bob1"));
    FakeDialog* dialog = dialogWithTag("bob1");
    ASSERT_NE(dialog, nullptr);
    // The call and the dialog have to know each other after the first tagged response, so both
    // directions are checked.
    EXPECT_EQ(call_->boundDialog.get(), static_cast<SIPManagedDialog*>(dialog));
    EXPECT_EQ(dialog->call, call_.get());
    EXPECT_EQ(dialog->getState(), Dialog::STATE_EARLY);

    // Tells the fake that one exchange with the remote side is done, which turns the flags for the
    // 183 from 0x1A into 0x2A.
    call_->remoteExchanges = 1;
    receive(invite, responseText(183, "INVITE", "bob1"));
    EXPECT_EQ(dialogs_.size(), 1u) << "the second response finds the early dialog";
    EXPECT_EQ(changesOf(*call_), (std::vector<Change>{{Call::CALLSTATE_RINGBACK, 0, ""},
                                                      {Call::CALLSTATE_PROCEEDING, 0, ""}}));
    // Remote answer (provisional answer setting on), first then later exchange.
    EXPECT_EQ(dialog->sdpFlags, (std::vector<int>{0x1A, 0x2A}));
}

TEST_F(SIPOutcome, ProvisionalWithoutToTagMakesNoDialogAndOfferFlagFollowsTheSetting) {
    // This has to be set before the responses arrive. The same offer and the same 180 gave 0x1A
    // first in the test above; with the setting off they give 0x16.
    fixture_.endpoint.config.provisionalAnswer = false;
    SIPTransaction* invite = send(requestText("INVITE", "", true));
    // A dialog needs a remote tag, so this response cannot make one. The transaction stays usable,
    // and the tagged 180 after it makes the first dialog.
    receive(invite, responseText(183, "INVITE", ""));
    EXPECT_TRUE(dialogs_.empty());
    receive(invite, responseText(180, "INVITE", "bob1"));
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0]->sdpFlags, (std::vector<int>{0x16}));
}

TEST_F(SIPOutcome, SuccessConfirmsTheDialogAndConnectsTheCall) {
    struct Row {
        const char* label;
        bool offerInInvite;
        bool delayedAnswerPending;
        int sdpFlags;
        int mode;
    };
    // The offer is either in our INVITE, and the 2xx connects the call at once, or it comes in the
    // 2xx, and our answer is still owed. The second case reaches CONNECTED too, but in the setup
    // mode.
    const Row rows[] = {
        {"offer in INVITE", true, false, 0x1A, Call::CALLSTATEMODE_CONNECTED_CALL},
        {"offer in 2xx", false, true, 0x16, Call::CALLSTATEMODE_CONNECTED_CALL_SETUP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // All rows use the same call, so its records are emptied to keep the changes of one row
        // out of the next.
        call_->stateChanges.clear();
        call_->events.clear();
        SIPTransaction* invite = send(requestText("INVITE", "", row.offerInInvite));
        receive(invite, responseText(180, "INVITE", row.label));
        FakeDialog* dialog = dialogWithTag(row.label);
        ASSERT_NE(dialog, nullptr);
        // This can be set only now, because the dialog comes into being with the 180.
        dialog->delayedAnswerPending = row.delayedAnswerPending;
        // Drops the flags recorded for the 180, so that the list compared below holds those of the
        // 200 alone.
        dialog->sdpFlags.clear();
        receive(invite, responseText(200, "INVITE", row.label));
        EXPECT_EQ(dialog->getState(), Dialog::STATE_CONFIRMED);
        EXPECT_EQ(dialog->sdpFlags, (std::vector<int>{row.sdpFlags}));
        // Only the last change is compared, since the 180 has already added one in front of it.
        EXPECT_EQ(changesOf(*call_).back(), (Change{Call::CALLSTATE_CONNECTED, row.mode, ""}));
        EXPECT_EQ(call_->events.back(), "mediaChangeDone");
        EXPECT_EQ(dialog->responses, (std::vector<int>{180, 200}))
            << "the dialog takes every response after the class handler";
    }
}

TEST_F(SIPOutcome, SuccessFromAnotherForkCreatesItsOwnDialogWithTheRemoteTag) {
    SIPTransaction* invite = send(requestText("INVITE", "", true));
    // No provisional response came with this tag, so there is no early dialog to confirm. The 2xx
    // makes the dialog itself, which goes straight to the confirmed state and is bound to the
    // call.
    receive(invite, responseText(200, "INVITE", "fork2"));
    FakeDialog* dialog = dialogWithTag("fork2");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getState(), Dialog::STATE_CONFIRMED);
    EXPECT_EQ(call_->boundDialog.get(), static_cast<SIPManagedDialog*>(dialog));
}

TEST_F(SIPOutcome, SuccessWithoutCallOrDialogIsOnlyLogged) {
    // With ofCall false no call owns the transaction. The tagged 2xx would make a dialog if one
    // did, as the test above shows; here neither a dialog nor a state change may result.
    SIPTransaction* invite = send(requestText("INVITE", "", true), false);
    receive(invite, responseText(200, "INVITE", "nobody"));
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(call_->stateChanges.empty());
}

TEST_F(SIPOutcome, FailuresEndTheCallAndItsDialog) {
    struct Row {
        const char* label;
        int status;
        bool earlyDialog;
        std::vector<Change> changes;
    };
    // The lists are compared whole, so they also fix what must not happen. A 486 after ringing
    // leaves out the IDLE change that the 503 after ringing has. Without a dialog IDLE follows in
    // every row, with the reason text for 486 and 404 and with an empty text for 603.
    const Row rows[] = {
        {"486 after ringing",
         486,
         true,
         {{Call::CALLSTATE_RINGBACK, 0, ""},
          {Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_REJECT,
           "Called party rejected the call"}}},
        {"486 before ringing",
         486,
         false,
         {{Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_BUSY,
           "Called party is busy"},
          {Call::CALLSTATE_IDLE, 0, "Busy Here"}}},
        {"404 no dialog",
         404,
         false,
         {{Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, "Not Found"},
          {Call::CALLSTATE_IDLE, 0, "Not Found"}}},
        {"503 after ringing",
         503,
         true,
         {{Call::CALLSTATE_RINGBACK, 0, ""},
          {Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE,
           "Service Unavailable"},
          {Call::CALLSTATE_IDLE, 0, ""}}},
        {"603 no dialog",
         603,
         false,
         {{Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_REJECT, "Decline"},
          {Call::CALLSTATE_IDLE, 0, ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        call_->stateChanges.clear();
        // The call is shared by the rows, so its state is set anew for each of them.
        call_->state = 3;
        SIPTransaction* invite = send(requestText("INVITE", "", true));
        if (row.earlyDialog) {
            receive(invite, responseText(180, "INVITE", row.label));
        } else {
            // Without a 180 the call is put in a state before ringing by hand, which is what makes
            // the 486 of the second row mean busy and not rejected.
            call_->state = Call::CALLSTATE_PROCEEDING;
        }
        // The failure carries a To tag in every row, also when no early dialog exists. A failure
        // must not make a dialog from it, which the check of the pointer below confirms.
        receive(invite, responseText(row.status, "INVITE", row.label));
        EXPECT_EQ(changesOf(*call_), row.changes);
        FakeDialog* dialog = dialogWithTag(row.label);
        ASSERT_EQ(dialog != nullptr, row.earlyDialog);
        if (dialog != nullptr) {
            EXPECT_TRUE(dialog->isTerminated());
            // The dialog keeps both the kind of ending and the status that caused it, for example
            // 486, apart from the text given to the call.
            EXPECT_EQ(dialog->terminateCause, Dialog::CAUSE_TERM_RESPONSE_RECEIVED);
            EXPECT_EQ(dialog->terminateCode, row.status);
        }
    }
}

TEST_F(SIPOutcome, ChallengeWithoutItsFieldEndsTheCallUnauthorized) {
    SIPTransaction* invite = send(requestText("INVITE", "", true));
    receive(invite, responseText(180, "INVITE", "bob1"));
    // Removes the change that the 180 caused, so that the list below starts with the effect of the
    // 407.
    call_->stateChanges.clear();
    // The response has no Proxy-Authenticate line, so there is no challenge to answer and the
    // INVITE cannot be sent again with credentials. The 407 is then treated as a final failure.
    receive(invite, responseText(407, "INVITE", "bob1"));
    EXPECT_EQ(changesOf(*call_),
              (std::vector<Change>{
                  {Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED,
                   "Proxy Authentication Required"},
                  {Call::CALLSTATE_IDLE, 0, ""}}));
    EXPECT_FALSE(call_->boundDialog) << "the challenged dialog is taken from the call";
    // The call has let go of the dialog, but dialogs_ still holds it, so its ending can be
    // checked.
    FakeDialog* dialog = dialogWithTag("bob1");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->terminateCode, 407);
}

// --- redirects ---------------------------------------------------------------------------------

TEST_F(SIPOutcome, RedirectOffersEveryContactButTheRequestUri) {
    SIPTransaction* invite = send(requestText("INVITE", "", true));
    // The first Contact equals the request URI and is left out, since calling it again would lead
    // to the same redirect. The other two become targets in the order in which they came.
    receive(invite, responseText(302, "INVITE", "r1",
                                 {"Contact: <sip:bob@127.0.0.1>",
                                  "Contact: \"Bob Mobile\" <sip:bob@10.0.0.9:5070?Subject=x>",
                                  "Contact: <sip:desk@10.0.0.10>"}));
    // The called party is taken from the To header, including its display name.
    EXPECT_EQ(call_->redirectCalled, "\"Bob\" sip:bob@127.0.0.1");
    // Aliases are for display and lose the headers of the URI, so "?Subject=x" is gone here, while
    // the first target below keeps it for the new call. A Contact without a name gets an empty
    // pair of quotes.
    EXPECT_EQ(call_->redirectAliases,
              (std::vector<std::string>{"\"Bob Mobile\" sip:bob@10.0.0.9:5070",
                                        "\"\" sip:desk@10.0.0.10"}));
    EXPECT_EQ(call_->redirectFirst, "sip:bob@10.0.0.9:5070?Subject=x");
    EXPECT_EQ(call_->redirectParameters, "stack=sip");
    EXPECT_EQ(call_->events.back(), "releaseParent");
    // The first change ends the call as replaced, not as failed.
    EXPECT_EQ(call_->stateChanges.front().mode, Call::CALLSTATEMODE_DISCONNECTED_REPLACED);
    // The handler ends the transaction itself; the test only delivered the response.
    EXPECT_EQ(invite->getState(), SIPTransactionState::TERMINATED);
    // The ended transaction then sets the call IDLE (it has no dialog).
    EXPECT_EQ(changesOf(*call_).back(), (Change{Call::CALLSTATE_IDLE, 0, ""}));
}

// The two rows reach the same result for different reasons: a 302 could offer targets, but the
// call itself replaces another one, while a 305 offers none for any call.
TEST_F(SIPOutcome, RedirectOffersNothingForAReplacingCallOrAUseProxy) {
    struct Row {
        const char* label;
        int status;
        bool replaces;
        int mode;
    };
    const Row rows[] = {
        {"302 of a replacing call", 302, true, Call::CALLSTATEMODE_DISCONNECTED_REPLACED},
        {"305 use proxy", 305, false, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Set in each row, so the 305 is tested with an ordinary call and its empty result comes
        // from the status alone.
        call_->replacesCall = row.replaces;
        call_->stateChanges.clear();
        call_->redirectAliases.clear();
        SIPTransaction* invite = send(requestText("INVITE", "", true));
        // The Contact differs from the request URI, so it would be offered if nothing else stood
        // against it.
        receive(invite, responseText(row.status, "INVITE", "r", {"Contact: <sip:x@10.0.0.9>"}));
        EXPECT_TRUE(call_->redirectAliases.empty());
        ASSERT_FALSE(call_->stateChanges.empty());
        EXPECT_EQ(call_->stateChanges.front().state, Call::CALLSTATE_DISCONNECTED);
        EXPECT_EQ(call_->stateChanges.front().mode, row.mode);
        // The transaction ends even though no target was offered.
        EXPECT_EQ(invite->getState(), SIPTransactionState::TERMINATED);
    }
}

TEST(SIPRedirectTargets, QuotesAreWrittenForEmptyNames) {
    // The collection needs only the two messages, so this test has no manager. The last empty
    // entry of the list gives the blank line that ends the headers.
    UniRef<SIPMessage> invite =
        parseMessage(crlf({"INVITE sip:bob@127.0.0.1 SIP/2.0", "To: <sip:bob@127.0.0.1?X=1>",
                           "Call-ID: a", "CSeq: 1 INVITE", "Content-Length: 0", ""}));
    // Both targets share one Contact line, separated by a comma, and have to be read as two. The
    // second is the request URI and drops out, which leaves one.
    UniRef<SIPMessage> response = parseMessage(
        crlf({"SIP/2.0 301 Moved Permanently", "Contact: <sip:carol@10.0.0.1>, <sip:bob@127.0.0.1>",
              "CSeq: 1 INVITE", "Content-Length: 0", ""}));
    const SIPRedirectTargets targets = SIPRedirectTargets::collect(invite.get(), response.get());
    // The "?X=1" of the To URI is cut off. Unlike the targets, a called party without a display
    // name gets no empty quotes.
    EXPECT_EQ(sip_test::str(targets.calledAlias), "sip:bob@127.0.0.1");
    ASSERT_EQ(targets.aliases.size(), 1u);
    EXPECT_EQ(sip_test::str(targets.aliases[0]), "\"\" sip:carol@10.0.0.1");
    // uris runs parallel to aliases: the same index means the same target.
    EXPECT_EQ(sip_test::str(targets.uris[0]), "sip:carol@10.0.0.1");
}

// --- other methods -------------------------------------------------------------------------------

TEST_F(SIPOutcome, RegisterFailureReportsAndRemovesTheClient) {
    auto client = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "127.0.0.1"));
    client->state = SIPRegistrationClient::STATE_REGISTERING;
    fixture_.endpoint.regClients.push_back(client);
    // A registration has no call, so the transaction is not given to one.
    SIPTransaction* reg = send(requestText("REGISTER"), false);
    receive(reg, responseText(403, "REGISTER", "reg"));
    ASSERT_EQ(fixture_.endpoint.statuses.size(), 1u);
    // The status text is the reason phrase followed by the code in brackets.
    EXPECT_EQ(fixture_.endpoint.statuses[0],
              (std::pair<int, std::string>{SIPRegistrationClient::STATE_UNREGISTERED,
                                           "Forbidden [Code: 403]"}));
    // The failed client is taken out of the endpoint's list; the local reference keeps the object
    // alive until the test ends.
    EXPECT_TRUE(fixture_.endpoint.regClients.empty());
}

// Without a challenge to answer, the 401 ends the registration just like the 403 above, with the
// same form of text.
TEST_F(SIPOutcome, RegisterChallengeThatNobodyAnswersEndsTheRegistration) {
    auto client = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "127.0.0.1"));
    client->state = SIPRegistrationClient::STATE_REGISTERING;
    fixture_.endpoint.regClients.push_back(client);
    SIPTransaction* reg = send(requestText("REGISTER"), false);
    receive(reg, responseText(401, "REGISTER", "reg"));  // no WWW-Authenticate
    ASSERT_EQ(fixture_.endpoint.statuses.size(), 1u);
    EXPECT_EQ(fixture_.endpoint.statuses[0].second, "Unauthorized [Code: 401]");
}

TEST_F(SIPOutcome, MessageResponsesMarkTheInstantMessageAnswered) {
    // Success, client error, a 407 without a challenge and server error all settle the message;
    // done means answered, not delivered.
    for (int status : {202, 404, 407, 503}) {
        SCOPED_TRACE(status);
        auto instantMessage = UniRef<FakeInstantMessage>::adopt(new FakeInstantMessage());
        SIPTransaction* message = send(requestText("MESSAGE"), false);
        instantMessage->setTransaction(message);
        // message() lists the instant message (the manager has no socket:
        // nothing leaves); the test then binds it to its own transaction.
        instantMessage->target = "sip:bob@127.0.0.1";
        // This call puts the message in the manager's list, where the response handler looks for
        // it.
        fixture_.manager->message(instantMessage.get(), nullptr);
        // Cleared after message(), so that isDone() below can come only from the response.
        instantMessage->done = false;
        instantMessage->setTransaction(message);
        receive(message, responseText(status, "MESSAGE", "m"));
        EXPECT_TRUE(instantMessage->isDone());
    }
}

// A subscription that answers to every response of the test.
class FakeSubscription : public ReferencedObject, public SIPSubscriptionHandler {
public:
    SIP_FAKE_COUNTED
    bool isResponseToCurrentRequest(SIPMessage*) override { return true; }
    bool isCurrentRequest(SIPMessage*) override { return true; }
    void setRequest(SIPMessage*) override {}
    // The duration we asked for, used when a 200 has no Expires line; the first response below
    // relies on it.
    int getRequestedDuration() override { return 300; }
    UniRef<SIPManagedDialog> getDialog() override { return dialog; }
    // Takes a reference to the new dialog and gives up the one to the dialog before it.
    void setDialog(SIPManagedDialog* next) override { dialog = UniRef<SIPManagedDialog>(next); }
    // These two only record, so a test can compare the sequence of activations and endings and
    // nothing happens to the dialog.
    void onSubStateACTIVE(int duration) override { active.push_back(duration); }
    void terminate(int reason) override { reasons.push_back(reason); }
    UniRef<SIPManagedDialog> dialog;
    std::vector<int> active;
    std::vector<int> reasons;
};

TEST_F(SIPOutcome, SubscribeResponsesActivateOrEndTheSubscription) {
    auto subscription = UniRef<FakeSubscription>::adopt(new FakeSubscription());
    fixture_.endpoint.subscriptions.push_back(UniRef<SIPSubscriptionHandler>(subscription.get()));

    // The first SUBSCRIBE has no To tag, so the 200 has to make the dialog, with the remote tag
    // n1.
    SIPTransaction* first = send(requestText("SUBSCRIBE"), false);
    receive(first, responseText(200, "SUBSCRIBE", "n1"));  // no Expires: the asked duration
    EXPECT_EQ(subscription->active, (std::vector<int>{300}));
    ASSERT_TRUE(subscription->dialog) << "a dialog is made and given to the subscription";
    EXPECT_EQ(dialogs_.size(), 1u);

    // From here on the requests carry the tag n1 and higher CSeq numbers, as refreshes inside the
    // dialog just made.
    SIPTransaction* second = send(requestText("SUBSCRIBE", "n1", false, 2), false);
    // A 200 with Expires 0 confirms an end, so the subscription terminates for the default reason
    // and is not activated. The 489 after it counts as a rejection.
    receive(second, responseText(200, "SUBSCRIBE", "n1", {"Expires: 0"}, 2));
    SIPTransaction* third = send(requestText("SUBSCRIBE", "n1", false, 3), false);
    receive(third, responseText(489, "SUBSCRIBE", "n1", {}, 3));
    EXPECT_EQ(subscription->reasons, (std::vector<int>{SIPSubscriptionHandler::REASON_DEFAULT,
                                                       SIPSubscriptionHandler::REASON_REJECTED}));
    // The later responses found the dialog by its tag, so the count is still one.
    EXPECT_EQ(dialogs_.size(), 1u);
}

TEST_F(SIPOutcome, UnansweredReferFailsTheTransferAndSubscribeTimesOut) {
    auto subscription = UniRef<FakeSubscription>::adopt(new FakeSubscription());
    fixture_.endpoint.subscriptions.push_back(UniRef<SIPSubscriptionHandler>(subscription.get()));
    // This dialog is neither listed in the manager nor added to dialogs_; the manager gets to it,
    // and through it to the call, by way of the subscription.
    auto dialog = UniRef<FakeDialog>::adopt(new FakeDialog(kCallId, "b", "a"));
    dialog->setCall(call_.get());
    subscription->dialog = UniRef<SIPManagedDialog>(dialog.get());

    SIPTransaction* refer = send(requestText("REFER", "b"), false);
    // Setting the state ends the transaction without any response, which is how the handler sees a
    // timeout. No clock has to move.
    refer->setState(SIPTransactionState::TERMINATED);
    EXPECT_EQ(call_->events.back(), "transfer 5 SIP REFER Timeout");
    SIPTransaction* subscribe = send(requestText("SUBSCRIBE", "b", false, 2), false);
    subscribe->setState(SIPTransactionState::TERMINATED);
    // The two requests end the subscription differently: the REFER with the reason NORESOURCE, the
    // SUBSCRIBE with TIMEOUT.
    EXPECT_EQ(subscription->reasons, (std::vector<int>{SIPSubscriptionHandler::REASON_NORESOURCE,
                                                       SIPSubscriptionHandler::REASON_TIMEOUT}));
    // A final response first: nothing when the transaction ends.
    SIPTransaction* answered = send(requestText("SUBSCRIBE", "b", false, 3), false);
    receive(answered, responseText(200, "SUBSCRIBE", "b", {"Expires: 60"}, 3));
    answered->setState(SIPTransactionState::TERMINATED);
    // The count stays at the two endings from above, so the end of the answered transaction added
    // none.
    EXPECT_EQ(subscription->reasons.size(), 2u);
    // The fixture's destructor unlinks only what is in dialogs_, so the link from this dialog to
    // the call has to be undone here.
    dialog->setCall(nullptr);
}

TEST_F(SIPOutcome, OptionsTimeoutInDialogEndsTheCall) {
    // The remote tag b and the local tag QBalice are those of the request and its response, so the
    // manager finds the dialog by its identity.
    auto dialog = UniRef<FakeDialog>::adopt(new FakeDialog(kCallId, "b", "QBalice"));
    dialog->setCall(call_.get());
    manager()->addDialog(dialog.get());
    // Puts the dialog under the care of the fixture's destructor, which unlinks it from the call
    // and takes it out of the manager.
    dialogs_.push_back(dialog);
    // The OPTIONS is not the call's transaction; the call is reached through the dialog.
    SIPTransaction* options = send(requestText("OPTIONS", "b"), false);
    receive(options, responseText(408, "OPTIONS", "b"));
    // A peer that no longer answers inside the dialog counts as unreachable. The list has no IDLE
    // change, in contrast to the failures without a dialog.
    EXPECT_EQ(changesOf(*call_), (std::vector<Change>{{Call::CALLSTATE_DISCONNECTED,
                                                       Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE,
                                                       "Request Timeout"}}));
    EXPECT_EQ(dialog->terminateCause, Dialog::CAUSE_TERM_RESPONSE_RECEIVED);
    EXPECT_EQ(dialog->terminateCode, 408);
}

// --- failed re-INVITE
// ------------------------------------------------------------------------------

TEST_F(SIPOutcome, FailedReInviteSettlesThePendingNegotiation) {
    struct Row {
        const char* label;
        int status;
        bool retryLeft;
        std::vector<std::string> events;
    };
    // A 491 means that both sides made an offer at once. While attempts are left nothing is
    // reported, so the negotiation stays open; without attempts its result is reported and then
    // the queued one is taken up. The 488 does this at once, even with attempts left, and has the
    // largest int in the second place, where the exhausted 491 has it in the third.
    const Row rows[] = {
        {"491 with attempts left", 491, true, {}},
        {"491 without attempts",
         491,
         false,
         {"negotiationResult 0,0,2147483647", "queuedNegotiation 0,0,2147483647"}},
        {"488 rejects",
         488,
         true,
         {"negotiationResult 0,2147483647,0", "queuedNegotiation 0,2147483647,0"}},
    };
    auto dialog = UniRef<FakeDialog>::adopt(new FakeDialog(kCallId, "b", "QBalice"));
    dialog->setCall(call_.get());
    manager()->addDialog(dialog.get());
    dialogs_.push_back(dialog);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        call_->events.clear();
        call_->capabilityRetryLeft = row.retryLeft;
        // The dialog is shared by the rows, so its responses are emptied to let the check below
        // see one status.
        dialog->responses.clear();
        SIPTransaction* reInvite = send(requestText("INVITE", "b", true, 2), false);
        // The last argument marks the response as one to a re-INVITE, which sends it past the
        // handlers that would change the state of the call.
        receive(reInvite, responseText(row.status, "INVITE", "b", {}, 2), true);
        EXPECT_EQ(call_->events, row.events);
        EXPECT_TRUE(call_->stateChanges.empty()) << "no class handler runs";
        // The dialog still gets the response, whatever became of the negotiation.
        EXPECT_EQ(dialog->responses, (std::vector<int>{row.status}));
    }
}

// --- the end of an INVITE client transaction --------------------------------------------------

TEST_F(SIPOutcome, EndedInviteTellsTheCallHowItEnded) {
    // dialog says whether one is expected in the end, which is so only if a provisional response
    // made it. The cause is compared only in that case, so the -1 in the other rows is never
    // looked at.
    struct Row {
        const char* label;
        int provisional;  // 0: no response at all
        bool cancelPending;
        bool dialog;
        std::vector<Change> changes;
        int cause;
    };
    const Row rows[] = {
        {"no answer",
         0,
         false,
         false,
         {{Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE, ""},
          {Call::CALLSTATE_IDLE, 0, ""}},
         -1},
        {"no answer, cancel pending",
         0,
         true,
         false,
         {{Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_LOCAL, ""},
          {Call::CALLSTATE_IDLE, 0, ""}},
         -1},
        {"only ringing",
         180,
         false,
         true,
         {{Call::CALLSTATE_DISCONNECTED, Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED, ""}},
         Dialog::CAUSE_BYE_SEND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        call_->stateChanges.clear();
        // Takes away the dialog that an earlier row may have bound, so that the end of this INVITE
        // is not applied to it.
        call_->boundDialog = UniRef<SIPManagedDialog>();
        SIPTransaction* invite = send(requestText("INVITE", "", true));
        if (row.provisional != 0)
            receive(invite, responseText(row.provisional, "INVITE", row.label));
        // No provisional response has come yet, so the cancel can only wait. If the INVITE then
        // ends, the call counts as ended by our side and not as unreachable.
        if (row.cancelPending) invite->cancel();
        // Cleared again because a 180 has recorded a change of its own, and only the effect of the
        // ending is compared.
        call_->stateChanges.clear();
        // With no final response stored, the handler has to decide by what it knows: nothing heard
        // gives unreachable, a waiting cancel gives local, ringing gives unanswered.
        invite->setState(SIPTransactionState::TERMINATED);
        EXPECT_EQ(changesOf(*call_), row.changes);
        FakeDialog* dialog = dialogWithTag(row.label);
        ASSERT_EQ(dialog != nullptr, row.dialog);
        if (dialog != nullptr) {
            // A peer that only rang left an early dialog behind. It ends with the cause for a BYE
            // sent by us, and the call gets no IDLE change from the transaction.
            EXPECT_EQ(dialog->terminateCause, row.cause);
        }
    }
}

TEST_F(SIPOutcome, EndedInviteAfterSuccessOrOfAnotherCallSaysNothing) {
    SIPTransaction* answered = send(requestText("INVITE", "", true));
    receive(answered, responseText(200, "INVITE", "ok"));
    // The connect is already reported, so its changes are dropped to show that the end of the
    // transaction adds nothing.
    call_->stateChanges.clear();
    answered->setState(SIPTransactionState::TERMINATED);
    EXPECT_TRUE(call_->stateChanges.empty());

    // This INVITE had no response, which would end its own call as unreachable. The call here
    // still holds the answered transaction, so it must not be touched.
    SIPTransaction* foreign = send(requestText("INVITE", "", true), false);
    foreign->setState(SIPTransactionState::TERMINATED);
    EXPECT_TRUE(call_->stateChanges.empty());
}

}  // namespace
