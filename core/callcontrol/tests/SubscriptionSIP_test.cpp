// SIP subscriptions and instant messages: the NOTIFY a subscription sends
// (Subscription-State and PIDF, XPIDF or sipfrag body), how it matches
// requests, and SUBSCRIBE, NOTIFY and MESSAGE exchanges between a real SIP
// manager on 127.0.0.1 and a scripted UDP peer.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EndpointFakes.h"
#include "callcontrol/sip/TlcInstantMsgSIP.h"
#include "callcontrol/sip/TlcNotifyBody.h"
#include "callcontrol/sip/TlcSubscriptionSIP.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/tests/SIPManagerFakes.h"
#include "sip/tests/SipTestSupport.h"
#include "sip/tests/support/SIPUdpPeer.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_test::crlf;
using sip_test::str;
using sip_test::UdpPeer;

constexpr int kSubscriber = TlcSubscription::ROLE_SUBSCRIBER;
constexpr int kNotifier = TlcSubscription::ROLE_NOTIFIER;

// The value of the first header line with that name ("" when none).
std::string headerValue(const std::string& message, const std::string& name) {
    // The line break in front ties the name to the start of a header line, so it is not found
    // inside another header's value. The comparison is case-sensitive and expects exactly one
    // space after the colon.
    const std::string key = "\r\n" + name + ": ";
    const size_t at = message.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    // The value runs up to the next line break: for "Expires: 600" followed by a line break it is
    // "600".
    return message.substr(start, message.find("\r\n", start) - start);
}

std::string bodyOf(const std::string& message) {
    // The first empty line ends the headers, and the 4 skips its two line breaks. Text without one
    // counts as having no body.
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? "" : message.substr(at + 4);
}

int statusOf(const std::string& response) {
    // Position 8 is just past "SIP/2.0 ", so atoi reads the code and stops at the space after it:
    // "SIP/2.0 200 OK" gives 200. Text that is not a response, an empty one included, gives 0.
    return response.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(response.c_str() + 8) : 0;
}

// A dialog that keeps every request sent in it.
class RecordingDialog : public sip_manager_test::FakeDialog {
public:
    // The initial method tells what opened the dialog, and that decides its end: one opened by
    // SUBSCRIBE ends with the subscription, one opened by INVITE belongs to a call and stays.
    explicit RecordingDialog(int initial = sip_method::SUBSCRIBE)
        : FakeDialog("sub-call-1", "watcher-tag", "own-tag") {
        initialMethod = initial;
    }
    // Stores the printed text and not the request, so what is checked later is the message as it
    // stood at the moment of sending. Returning true makes the subscription treat it as sent.
    bool sendRequest(SIPRequest* request) override {
        std::lock_guard<std::mutex> guard(mutex);
        sentRequests.push_back(str(request->toString(false)));
        return true;
    }
    // Hands out a copy made under the lock, so it stays unchanged if another request is sent
    // meanwhile.
    std::vector<std::string> sentNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return sentRequests;
    }
    std::vector<std::string> sentRequests;
};

// A call-control endpoint on a manual clock and a SIP manager (not opened):
// enough to build requests and NOTIFY bodies.
class SubscriptionSIPTest : public ::testing::Test {
protected:
    SubscriptionSIPTest() { endpoint.setListener(&listener); }
    ~SubscriptionSIPTest() override {
        // The subscriptions were made with a pointer to the manager, so they are let go before it
        // is shut down; leaving it to the member destructors would put that after the shutdown.
        subscriptions.clear();
        manager.shutdown();
    }

    // The vector owns the subscription and the caller gets a plain pointer, valid until the
    // fixture goes. Later calls may move the references within the vector but not the objects they
    // refer to.
    TlcSubscriptionSIP* make(int role, const char* event, const char* local = "sip:me@127.0.0.1",
                             const char* remote = "sip:you@127.0.0.1") {
        subscriptions.push_back(UniRef<TlcSubscriptionSIP>::adopt(
            new TlcSubscriptionSIP(&endpoint, &manager, role, URI(local, "sip"), URI(remote, "sip"),
                                   UniStr(event), false)));
        return subscriptions.back().get();
    }
    UniRef<SIPMessage> parse(const std::string& text) {
        return sip_test::parseMessage(text, &manager);
    }

    // The order of declaration matters here and below: the endpoint is built on the clock, and the
    // manager on the SIP endpoint, so each must exist before its user.
    ManualClock clock;
    endpoint_fakes::FakeEndpoint endpoint{clock};
    endpoint_fakes::RecordingListener listener;
    sip_manager_test::FakeEndpoint sipEndpoint;
    SIPManager manager{&sipEndpoint};
    std::vector<UniRef<TlcSubscriptionSIP>> subscriptions;
};

// NOTIFY bodies and Subscription-State by package, accepted types, state
// and presence; the document counter runs on from 1024.
TEST_F(SubscriptionSIPTest, NotifyCarriesStateAndTheBodyOfItsPackage) {
    // A presence of 0 means that none is set. The body parts must appear in the given order; what
    // lies between two parts, such as the contact's address, is not compared.
    struct Case {
        const char* label;
        const char* event;
        const char* accepted;
        int presence;
        const char* note;
        bool terminate;
        const char* state;
        const char* type;
        std::vector<std::string> bodyParts;
    } cases[] = {
        {"pidf inuse is closed",
         "presence",
         "application/pidf+xml",
         TlcSubscription::PRESENCE_INUSE,
         "",
         false,
         "active;expires=3000",
         "application/pidf+xml",
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><presence "
          "xmlns=\"urn:ietf:params:xml:ns:pidf\" "
          "entity=\"sip:me@127.0.0.1\"><tuple id=\"1024\"><status><basic>closed</basic></status>"
          "<contact priority=\"1.0\">sip:",
          "</contact></tuple></presence>"}},
        {"pidf open",
         "presence",
         "",
         TlcSubscription::PRESENCE_OPEN,
         "",
         false,
         "active;expires=3000",
         "application/pidf+xml",
         {"tuple id=\"1024\"", "<basic>open</basic>"}},
        {"xpidf when accepted (any case)",
         "presence",
         "application/pidf+xml, Application/XPIDF+xml",
         TlcSubscription::PRESENCE_INUSE,
         "busy",
         false,
         "active;expires=3000",
         "application/xpidf+xml",
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE presence PUBLIC \"-//IETF//DTD "
          "RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\r\n<presence>\r\n<presentity "
          "uri=\"sip:me@127.0.0.1\"/>\r\n<atom id=\"1024\">\r\n<address uri=\"sip:",
          "\" priority=\"0.8\">\r\n<status status=\"inuse\"/>\r\n<msnsubstatus substatus=\"busy\"/>"
          "\r\n</address>\r\n</atom>\r\n</presence>\r\n"}},
        {"refer without a call is trying",
         "refer",
         "",
         0,
         "",
         false,
         "active;expires=3000",
         "message/sipfrag",
         {"SIP/2.0 100 TRYING\r\n"}},
        {"terminated names its reason",
         "refer",
         "",
         0,
         "",
         true,
         "terminated;reason=noresource",
         "message/sipfrag",
         {"SIP/2.0 100 TRYING\r\n"}},
        {"other packages carry no body",
         "x-tavesh-server",
         "",
         0,
         "",
         false,
         "active;expires=3000",
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Granted 600 s ago for 3600 s; the dialog comes last, so that the
        // NOTIFY looked at is the only one.
        TlcSubscriptionSIP* subscription = make(kNotifier, c.event);
        // The accepted types have to be known before a NOTIFY is built, as they choose the format:
        // XPIDF when listed in any letter case, otherwise PIDF, also for an empty list.
        subscription->setAcceptedTypes(UniStr(c.accepted));
        // The time left is worked out when the NOTIFY is built: 3600 s granted less the 600 s by
        // which the clock then moves gives the expires=3000 of the table.
        subscription->onSubStateACTIVE(3600);
        clock.advance(600000);
        // setPresence() sends a NOTIFY of its own once a dialog is bound. Without one it only
        // stores the values, which keeps the count of sent requests at one.
        if (c.presence != 0) subscription->setPresence(c.presence, UniStr(c.note));
        auto dialog = UniRef<RecordingDialog>::adopt(new RecordingDialog());
        subscription->setDialog(dialog.get());
        if (c.terminate) {
            // Ending the subscription sends the final NOTIFY by itself, so sendNotify() is not
            // called for this row.
            subscription->unsubscribe(0);
        } else {
            EXPECT_TRUE(subscription->sendNotify());
        }
        const std::vector<std::string> sent = dialog->sentNow();
        ASSERT_EQ(sent.size(), 1u);
        const std::string& notify = sent.back();
        EXPECT_EQ(notify.rfind("NOTIFY sip:you@127.0.0.1 SIP/2.0\r\n", 0), 0u) << notify;
        EXPECT_EQ(headerValue(notify, "Subscription-State"), c.state) << notify;
        // Only the start is compared, because the header may carry parameters such as an id after
        // the package name.
        EXPECT_EQ(headerValue(notify, "Event").rfind(c.event, 0), 0u) << notify;
        EXPECT_EQ(headerValue(notify, "Content-Type"), c.type) << notify;
        const std::string body = bodyOf(notify);
        // For a package without a body the loop below has nothing to look for, so the empty body
        // needs a check of its own.
        if (c.bodyParts.empty()) {
            EXPECT_EQ(body, "");
        }
        // Each search starts where the part before it ended, so parts in the wrong order or
        // overlapping ones are not accepted.
        size_t from = 0;
        for (const std::string& part : c.bodyParts) {
            const size_t at = body.find(part, from);
            EXPECT_NE(at, std::string::npos) << part << "\nin\n" << body;
            if (at != std::string::npos) from = at + part.size();
        }
        // A terminating NOTIFY of a SUBSCRIBE's dialog ends the dialog after it.
        EXPECT_EQ(dialog->isTerminated(), c.terminate);
    }
}

TEST_F(SubscriptionSIPTest, PresenceDocumentsCountAndEscapeEveryText) {
    // The five characters that XML text or attribute values need escaped, used both in the note
    // and in the local URI.
    const char* hostile = "<&\"'>";
    TlcSubscriptionSIP* subscription =
        make(kNotifier, "presence", "sip:a%3C@127.0.0.1;x=<&\"'>", "sip:you@127.0.0.1");
    // Makes sure that the URI still holds the raw characters; had parsing changed them, the checks
    // for escaped text below would show nothing.
    ASSERT_NE(subscription->getLocalUri().indexOf("x=<&\"'>"), -1)
        << "the URI keeps the characters: " << subscription->getLocalUri().c_str();
    auto dialog = UniRef<RecordingDialog>::adopt(new RecordingDialog());
    subscription->setDialog(dialog.get());
    subscription->setAcceptedTypes(UniStr("application/xpidf+xml"));
    // With the dialog bound, each setPresence() sends a NOTIFY at once, so these two calls give
    // one XPIDF and one PIDF document without a call of sendNotify().
    subscription->setPresence(TlcSubscription::PRESENCE_OPEN, UniStr(hostile));
    subscription->setAcceptedTypes(UniStr("application/pidf+xml"));
    subscription->setPresence(TlcSubscription::PRESENCE_OPEN, UniStr(hostile));
    const std::vector<std::string> sent = dialog->sentNow();
    ASSERT_EQ(sent.size(), 2u);
    const std::string xpidf = bodyOf(sent[0]);
    const std::string pidf = bodyOf(sent[1]);
    // Both formats draw on one counter: the first document gets 1024, the second 1025, and the
    // counter then stands at 1026 for the next.
    EXPECT_NE(xpidf.find("<atom id=\"1024\">"), std::string::npos) << xpidf;
    EXPECT_NE(pidf.find("<tuple id=\"1025\">"), std::string::npos) << pidf;
    EXPECT_EQ(subscription->getDocumentCounter(), 1026);
    EXPECT_NE(xpidf.find("substatus=\"&lt;&amp;&quot;&apos;&gt;\""), std::string::npos) << xpidf;
    // Checks both documents for the raw and the escaped form, since the two formats place the URI
    // in different elements.
    for (const std::string& document : {xpidf, pidf}) {
        EXPECT_EQ(document.find(hostile), std::string::npos) << document;
        EXPECT_EQ(document.find("x=<"), std::string::npos) << document;
        EXPECT_NE(document.find("x=&lt;&amp;&quot;&apos;&gt;"), std::string::npos) << document;
    }
    // What a watcher reads back is the note as it was set.
    const tlc_notify::Presence read = tlc_notify::readPresence("application/xpidf+xml", xpidf);
    // Reading the XPIDF document back undoes the escaping exactly once: the status and the note
    // come out as they went in.
    EXPECT_EQ(read.status, TlcSubscription::PRESENCE_OPEN);
    EXPECT_EQ(read.note, hostile);
    // Each character is escaped once: the ampersand of the input becomes an entity, while the
    // ampersands of the entities written for the other characters are left alone.
    EXPECT_EQ(tlc_notify::xmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
}

// Peers write notes with character references as well as entities: those of
// ASCII characters are read, anything else stays as written.
TEST_F(SubscriptionSIPTest, ReceivedNotesDecodeAsciiCharacterReferences) {
    // In the first body &#39; gives an apostrophe, &#x44; a D and &#060; a less-than sign, but a
    // capital X is not read. The second holds only forms that stay: code 0, codes above 127, no
    // semicolon, no digits, eight digits. The third shows the limits that still work: seven digits
    // with leading zeros, and 7F, which is 127.
    struct Case {
        const char* type;
        const char* body;
        const char* note;
    } cases[] = {
        {"application/pidf+xml",
         "<presence><tuple><status><basic>open</basic></status></tuple>"
         "<note>Don&#39;t &#x44;isturb &amp;&#X3c;&#060;</note></presence>",
         "Don't Disturb &&#X3c;<"},
        {"application/xpidf+xml",
         "<presence><atom><address><status status=\"inuse\"/>"
         "<msnsubstatus substatus=\"&#0; &#200; &#65 &#; &#x; &#00000065; &#x1F600;\"/>",
         "&#0; &#200; &#65 &#; &#x; &#00000065; &#x1F600;"},
        {"application/xpidf+xml",
         "<presence><status status=\"open\"/><msnsubstatus substatus=\"&#0000065;&#x7F;\"/>",
         "A\x7F"},
    };
    // The last two bodies stop in the middle of the document, so the note must be found without
    // the closing tags being there.
    for (const Case& c : cases) {
        EXPECT_EQ(tlc_notify::readPresence(c.type, c.body).note, c.note) << c.body;
    }
}

TEST_F(SubscriptionSIPTest, TransferStatusesBecomeSipfragLinesAndBack) {
    // The status given, the line written for it and the status read back. For 0 and 9 the way back
    // is not the inverse: both are written as 100, which reads as 2.
    struct Case {
        int transferStatus;
        const char* line;
        int readBack;
    } cases[] = {
        {0, "SIP/2.0 100 TRYING\r\n", 2},
        {2, "SIP/2.0 100 TRYING\r\n", 2},
        {3, "SIP/2.0 180 RINGING\r\n", 3},
        {4, "SIP/2.0 200 OK\r\n", 4},
        {5, "SIP/2.0 503 SERVICE UNAVAILABLE\r\n", 5},
        {9, "SIP/2.0 100 TRYING\r\n", 2},
    };
    // Goes through all four conversions: 5 becomes code 503, the 503 line is written, 503 is read
    // from that line, and it turns into 5 again.
    for (const Case& c : cases) {
        const std::string line =
            tlc_notify::sipfrag(tlc_notify::sipfragCodeOfTransferStatus(c.transferStatus));
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(tlc_notify::transferStatusOfSipfragCode(tlc_notify::readSipfragCode(line)),
                  c.readBack);
    }
    // A code counts only as exactly three digits after "SIP/2.0 ": one digit, a letter among them,
    // a fourth digit, another protocol or empty text all give 0.
    for (const char* bad : {"", "SIP/2.0 2", "SIP/2.0 20x OK", "HTTP/1.1 200 OK", "SIP/2.0 2000"}) {
        EXPECT_EQ(tlc_notify::readSipfragCode(bad), 0) << bad;
    }
}

TEST_F(SubscriptionSIPTest, NothingIsSentWithoutADialogOrForAFreshReferSubscriber) {
    TlcSubscriptionSIP* notifier = make(kNotifier, "presence");
    // A notifier with no dialog has nowhere to send to and says so with false.
    EXPECT_FALSE(notifier->sendNotify());
    notifier->setPresence(TlcSubscription::PRESENCE_OPEN, UniStr("x"));  // no crash, nothing sent

    // The REFER is the subscription: subscribing sends nothing and succeeds.
    TlcSubscriptionSIP* refer = make(kSubscriber, "refer");
    EXPECT_TRUE(refer->subscribe(120));
    EXPECT_EQ(refer->getState(), TlcSubscription::STATE_PENDING);
    // The subscription succeeds, yet it holds no request and the manager has started no client
    // transaction, which together show that nothing went out.
    EXPECT_FALSE(refer->getRequest());
    EXPECT_EQ(manager.getTransactionCount(SIPTransactionTable::SIDE_CLIENT), 0);

    // A second dialog does not replace the first.
    auto first = UniRef<RecordingDialog>::adopt(new RecordingDialog());
    auto second = UniRef<RecordingDialog>::adopt(new RecordingDialog());
    notifier->setDialog(first.get());
    notifier->setDialog(second.get());
    UniRef<SIPManagedDialog> bound = notifier->getDialog();
    // The cast brings the recording dialog to the base type that getDialog() returns, so the two
    // pointers can be compared.
    EXPECT_EQ(bound.get(), static_cast<SIPManagedDialog*>(first.get()));
}

TEST_F(SubscriptionSIPTest, IdsAndMatchingOfRequestsAndNotifies) {
    // Subscribers of packages other than presence number themselves.
    TlcSubscriptionSIP* winfo = make(kSubscriber, "x-tavesh-server");
    // Made right after the one before, so its number must be exactly one higher; the test compares
    // the two and does not rely on where the numbering starts.
    TlcSubscriptionSIP* next = make(kSubscriber, "x-tavesh-server");
    EXPECT_FALSE(winfo->getEventId().isEmpty());
    EXPECT_EQ(next->getEventId().toInt(), winfo->getEventId().toInt() + 1);
    // A presence subscriber and a notifier get no id of their own, so both stay empty until a
    // request supplies one.
    EXPECT_TRUE(make(kSubscriber, "presence")->getEventId().isEmpty());
    EXPECT_TRUE(make(kNotifier, "refer")->getEventId().isEmpty());

    // Builds a request from the fields that matter for matching. An empty To tag leaves the
    // parameter out, and an empty event leaves out the whole Event header.
    auto request = [](const char* method, const char* callId, const char* fromTag, int cseq,
                      const char* toTag, const char* event) {
        std::string text = std::string(method) + " sip:you@127.0.0.1 SIP/2.0\r\n" +
                           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-" + callId + "\r\n" +
                           "From: <sip:a@127.0.0.1>;tag=" + fromTag + "\r\n" +
                           "To: <sip:b@127.0.0.1>" + (*toTag ? std::string(";tag=") + toTag : "") +
                           "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
                           method + "\r\n";
        if (*event) text += std::string("Event: ") + event + "\r\n";
        return text + "Content-Length: 0\r\n\r\n";
    };
    TlcSubscriptionSIP* presence = make(kSubscriber, "presence");
    // Binding the request takes over the id from its Event header, here 5, and makes Call-ID c1,
    // From tag ours and CSeq 7 the values that later messages are compared with.
    presence->setRequest(parse(request("SUBSCRIBE", "c1", "ours", 7, "", "presence;id=5")).get());
    EXPECT_EQ(str(presence->getEventId()), "5");
    // The same request means equal Call-ID, From tag and CSeq number: the first row still matches
    // although it has a To tag and no event id. A NOTIFY comes from the other side, so our tag
    // must be in its To; its package and id must agree as well, unless the Event header is
    // missing.
    struct Case {
        std::string text;
        bool sameRequest;
        bool notify;
    } cases[] = {
        {request("SUBSCRIBE", "c1", "ours", 7, "theirs", "presence"), true, false},
        {request("SUBSCRIBE", "c1", "ours", 8, "", "presence"), false, false},
        {request("SUBSCRIBE", "c2", "ours", 7, "", "presence"), false, false},
        {request("SUBSCRIBE", "c1", "other", 7, "", "presence"), false, false},
        {request("NOTIFY", "c1", "theirs", 1, "ours", "presence;id=5"), false, true},
        {request("NOTIFY", "c1", "theirs", 1, "ours", "presence"), false, false},  // id differs
        {request("NOTIFY", "c1", "theirs", 1, "ours", "dialog;id=5"), false, false},
        {request("NOTIFY", "c1", "theirs", 1, "ours", ""), false, true},  // no Event: taken
        {request("NOTIFY", "c1", "theirs", 1, "else", "presence;id=5"), false, false},
        {request("NOTIFY", "c9", "theirs", 1, "ours", "presence;id=5"), false, false},
    };
    for (const Case& c : cases) {
        UniRef<SIPMessage> message = parse(c.text);
        // Both questions must get the same answer for a message; a NOTIFY is neither the same nor
        // the current request, even where it matches the subscription.
        EXPECT_EQ(presence->matchesRequest(message.get()), c.sameRequest) << c.text;
        EXPECT_EQ(presence->isCurrentRequest(message.get()), c.sameRequest) << c.text;
        EXPECT_EQ(presence->matchesNotify(message.get()), c.notify) << c.text;
    }

    // A REFER's id is its CSeq; any NOTIFY of the refer package matches it.
    TlcSubscriptionSIP* refer = make(kSubscriber, "refer");
    // The REFER is built without an Event header, so the id can only come from its CSeq number,
    // 42.
    refer->setRequest(parse(request("REFER", "c3", "ours", 42, "t", "")).get());
    EXPECT_EQ(str(refer->getEventId()), "42");
    EXPECT_TRUE(
        refer->matchesNotify(parse(request("NOTIFY", "c3", "t", 2, "ours", "refer;id=42")).get()));
    // Without an id the NOTIFY is still taken. The presence subscription above refuses one in the
    // same situation, so this leniency holds for the refer package.
    EXPECT_TRUE(
        refer->matchesNotify(parse(request("NOTIFY", "c3", "t", 2, "ours", "refer")).get()));
    EXPECT_FALSE(
        refer->matchesNotify(parse(request("NOTIFY", "c3", "t", 2, "ours", "presence")).get()));

    // matchesRemote compares the printed SIP URI of the text.
    TlcSubscriptionSIP* remote = make(kNotifier, "presence", "sip:me@h", "sip:bob@example.org");
    // Text without a scheme is read as a SIP URI before the comparison, so both spellings give the
    // same printed form; a different host does not match.
    EXPECT_TRUE(remote->matchesRemote(UniStr("bob@example.org")));
    EXPECT_TRUE(remote->matchesRemote(UniStr("sip:bob@example.org")));
    EXPECT_FALSE(remote->matchesRemote(UniStr("sip:bob@example.com")));
}

// The implicit subscription of our REFER: each sipfrag NOTIFY tells the call
// of the dialog how the transfer goes; the last one ends the subscription.
TEST_F(SubscriptionSIPTest, ReferNotifiesReportTheTransferToTheCall) {
    TlcSubscriptionSIP* refer = make(kSubscriber, "refer");
    auto request = [](const char* method, int cseq, const char* toTag, const char* extra,
                      const char* body) {
        // The sender's tag depends on the method: the REFER comes from us and a NOTIFY from the
        // other side, so ours and theirs change places. The CSeq is part of the branch, which
        // keeps the transactions apart.
        std::string text = std::string(method) + " sip:you@127.0.0.1 SIP/2.0\r\n" +
                           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-r" +
                           std::to_string(cseq) + "\r\nFrom: <sip:a@127.0.0.1>;tag=" +
                           (std::string(method) == "REFER" ? "ours" : "theirs") +
                           "\r\nTo: <sip:b@127.0.0.1>;tag=" + toTag +
                           "\r\nCall-ID: call-1\r\nCSeq: " + std::to_string(cseq) + " " + method +
                           "\r\n" + extra;
        // The length is taken from the body itself, so it stays right for each of the rows.
        return text + "Content-Length: " + std::to_string(std::string(body).size()) + "\r\n\r\n" +
               body;
    };
    // CSeq 5 becomes the id of the subscription, which the "refer;id=5" in each NOTIFY below
    // refers to.
    refer->setRequest(parse(request("REFER", 5, "theirs", "", "")).get());
    auto call = UniRef<sip_manager_test::FakeCall>::adopt(new sip_manager_test::FakeCall());
    // Opened by INVITE, so this is a call's dialog that the REFER merely uses; the check near the
    // end, that it is still alive, rests on this.
    auto dialog = UniRef<RecordingDialog>::adopt(new RecordingDialog(sip_method::INVITE));
    dialog->setCall(call.get());
    refer->setDialog(dialog.get());
    ASSERT_TRUE(refer->subscribe(120));  // the REFER is the subscription: nothing sent

    // The event is what the fake call records: the transfer status and the sipfrag line without
    // its line break. A null state leaves out the Subscription-State header, and a null event
    // means that the call must hear nothing.
    struct Case {
        const char* state;
        const char* body;
        int status;
        const char* event;
    } cases[] = {
        {"active;expires=60", "SIP/2.0 100 Trying\r\n", 200, "transfer 2 SIP/2.0 100 Trying"},
        {"active;expires=60", "SIP/2.0 180 Ringing\r\n", 200, "transfer 3 SIP/2.0 180 Ringing"},
        {"terminated;reason=noresource", "SIP/2.0 200 OK\r\n", 200, "transfer 4 SIP/2.0 200 OK"},
        {nullptr, "SIP/2.0 503 Service Unavailable\r\n", 400, nullptr},
    };
    // Goes up with each NOTIFY, as the numbers of requests within one dialog must.
    int cseq = 1;
    for (const Case& c : cases) {
        const std::string extra =
            std::string("Event: refer;id=5\r\n") +
            (c.state ? std::string("Subscription-State: ") + c.state + "\r\n" : std::string()) +
            "Content-Type: message/sipfrag\r\n";
        UniRef<SIPMessage> notify = parse(request("NOTIFY", cseq++, "ours", extra.c_str(), c.body));
        // A precondition of each row, the refused one included: that NOTIFY is turned down for its
        // missing header and not because it belongs to another subscription.
        ASSERT_TRUE(refer->matchesNotify(notify.get()));
        EXPECT_EQ(refer->onIncomingNotify(notify.get()), c.status) << c.body;
        if (c.event != nullptr) {
            ASSERT_FALSE(call->events.empty());
            EXPECT_EQ(call->events.back(), c.event);
        }
    }
    // Four NOTIFYs were handled and three reached the call, so the sipfrag body of the refused one
    // was not passed on either.
    EXPECT_EQ(call->events.size(), 3u) << "a NOTIFY without Subscription-State is refused whole";
    // State and reason come from the third row, terminated;reason=noresource; the refused NOTIFY
    // after it leaves them as they are.
    EXPECT_EQ(refer->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(refer->getReason(), TlcSubscription::REASON_NORESOURCE);
    EXPECT_FALSE(dialog->isTerminated()) << "the call's dialog outlives the transfer";
    // The dialog is also bound to the subscription, which lives until the fixture goes, while the
    // call is a local of this test; the link is cut before the call goes.
    dialog->setCall(nullptr);
}

TEST(InstantMsgSIP, TransactionAndReceivedMessage) {
    sip_manager_test::FakeEndpoint sipEndpoint;
    SIPManager manager(&sipEndpoint);
    auto message = UniRef<TlcInstantMsgSIP>::adopt(
        new TlcInstantMsgSIP(UniStr("sip:bob@127.0.0.1"), UniStr("sip:al@127.0.0.1"), UniStr("Al"),
                             UniBody("text/plain", "hi")));
    EXPECT_EQ(str(message->getTarget()), "sip:bob@127.0.0.1");
    EXPECT_EQ(str(message->getSenderDisplayName()), "Al");
    // A message without a transaction must not match a null one, although a plain comparison of
    // the two pointers would say they are equal.
    EXPECT_FALSE(message->isForTransaction(nullptr));
    UniRef<SIPMessage> request = sip_test::parseMessage(
        crlf({"MESSAGE sip:bob@127.0.0.1 SIP/2.0",
              "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-m",
              "From: \"Al\" <sip:al@127.0.0.1>;tag=1", "To: <sip:bob@127.0.0.1>", "Call-ID: im-1",
              "CSeq: 1 MESSAGE", "Content-Type: text/plain", "Content-Length: 5", "", "hello"}),
        &manager);
    // Two transactions made from the same request have the same contents, so the checks below show
    // that a message is tied to one particular object and not to equal values.
    auto* first = new SIPTransaction(&manager, request.get(), SIPTransaction::ROLE_CLIENT);
    auto* second = new SIPTransaction(&manager, request.get(), SIPTransaction::ROLE_CLIENT);
    message->setTransaction(first);
    EXPECT_TRUE(message->isForTransaction(first));
    // A later transaction takes the place of the earlier one, which then no longer matches.
    message->setTransaction(second);
    EXPECT_FALSE(message->isForTransaction(first));
    EXPECT_TRUE(message->isForTransaction(second));
    // The message lets go of the transaction before the test releases its own references to both.
    message->setTransaction(nullptr);
    EXPECT_FALSE(message->isForTransaction(second));
    first->setState(SIPTransactionState::TERMINATED);
    second->setState(SIPTransactionState::TERMINATED);
    first->release();
    second->release();

    // fromRequest() makes a new message whose reference the caller takes over. The sender comes
    // without its display name and tag, as a plain URI.
    auto received = UniRef<TlcInstantMsgSIP>::adopt(TlcInstantMsgSIP::fromRequest(request.get()));
    ASSERT_TRUE(received);
    EXPECT_EQ(str(received->from), "sip:al@127.0.0.1");
    EXPECT_EQ(str(received->to), "sip:bob@127.0.0.1");
    EXPECT_EQ(str(received->body.getContent()), "hello");
    EXPECT_EQ(str(received->body.getContentType()), "text/plain");
    UniRef<SIPMessage> options = sip_test::parseMessage(
        crlf({"OPTIONS sip:bob@127.0.0.1 SIP/2.0", "Call-ID: o", "CSeq: 1 OPTIONS", ""}), &manager);
    // For a method other than MESSAGE there is no instant message, and the answer is null.
    EXPECT_EQ(TlcInstantMsgSIP::fromRequest(options.get()), nullptr);
}

// --- over UDP with a scripted peer -----------------------------------------------------------

// The SIP side of an endpoint whose subscriptions are call control's: it
// lists them and makes a notifier for a watcher's SUBSCRIBE.
class SubscribingSipEndpoint : public sip_manager_test::FakeEndpoint {
public:
    // Returns a copy of the list: its references keep the subscriptions alive while the manager
    // goes through them, and the lock is not held meanwhile.
    std::vector<UniRef<SIPSubscriptionHandler>> getSubscriptions() override {
        std::lock_guard<std::mutex> guard(listLock);
        return list;
    }
    // Makes the notifier that answers a watcher's SUBSCRIBE. Without an Event header, or before
    // the fixture has set tlc, it answers null and no subscription is made.
    UniRef<SIPSubscriptionHandler> createNotifier(SIPMessage* subscribe) override {
        UniRef<UniHeaderField> event =
            UniRef<UniHeaderField>::adopt(subscribe->getFieldByType(SIPHeaderField::KIND_EVENT, 0));
        if (!event || tlc == nullptr) return nullptr;
        // Local and remote change places against the request: the watcher's To names us and its
        // From names the watcher, to whom the NOTIFYs go.
        auto* notifier = new TlcSubscriptionSIP(tlc, sipManager, TlcSubscription::ROLE_NOTIFIER,
                                                subscribe->getToURI(), subscribe->getFromURI(),
                                                event->getValue(), false);
        // The list takes a reference of its own here, and the one from new passes to the caller in
        // the next line, so each holds one. add() takes the lock itself, so it must not be called
        // with the lock held.
        add(notifier);
        return UniRef<SIPSubscriptionHandler>::adopt(notifier);
    }
    bool onIncomingMessage(SIPRequest* request) override {
        std::lock_guard<std::mutex> guard(listLock);
        // Turns the request into a message right away, so the test can look at it after the
        // request is gone. Returning true tells the manager that it was accepted.
        received.push_back(UniRef<TlcInstantMsgSIP>::adopt(TlcInstantMsgSIP::fromRequest(request)));
        return true;
    }
    void add(TlcSubscriptionSIP* subscription) {
        std::lock_guard<std::mutex> guard(listLock);
        list.push_back(UniRef<SIPSubscriptionHandler>(subscription));
    }
    // Null past the end, which TearDown() uses to stop its loop. The cast holds because add()
    // takes nothing but call-control subscriptions.
    TlcSubscriptionSIP* at(size_t index) {
        std::lock_guard<std::mutex> guard(listLock);
        return index < list.size() ? static_cast<TlcSubscriptionSIP*>(list[index].get()) : nullptr;
    }
    size_t receivedCount() {
        std::lock_guard<std::mutex> guard(listLock);
        return received.size();
    }

    // Both pointers stay null until SetUp() fills them, since the manager can only be made after
    // this object.
    TlcEndpoint* tlc = nullptr;
    SIPManager* sipManager = nullptr;
    std::mutex listLock;
    std::vector<UniRef<SIPSubscriptionHandler>> list;
    std::vector<UniRef<TlcInstantMsgSIP>> received;
};

class SubscriptionSIPLoopbackThreads : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        sipEndpoint_.config.bindAddress.setFromIPString("127.0.0.1");
        sipEndpoint_.config.localPort = port_;
        // Only UDP is opened and no registrar is used, so everything the manager sends arrives at
        // the peer's one socket and no REGISTER gets in between.
        sipEndpoint_.config.udpServerSocket = true;
        sipEndpoint_.config.tcpServerSocket = false;
        sipEndpoint_.config.tlsServerSocket = false;
        sipEndpoint_.config.useTCP = false;
        sipEndpoint_.config.useTLS = false;
        sipEndpoint_.config.useRegistrar = false;
        sipEndpoint_.config.alias = "me";
        sipEndpoint_.config.productText = "Korvanta";
        sipEndpoint_.config.versionText = "1.0";
        manager_ = new SIPManager(&sipEndpoint_);
        sipEndpoint_.attach(manager_);
        // The pointers and the listener are set before the sockets open, because from then on a
        // SUBSCRIBE can arrive and createNotifier() uses them.
        sipEndpoint_.tlc = &endpoint_;
        sipEndpoint_.sipManager = manager_;
        endpoint_.setListener(&listener_);
        ASSERT_EQ(manager_->openSignalingSockets(), 0);
    }
    void TearDown() override {
        // Subscriptions end their dialogs, then let go of them, before the
        // manager that owns the dialogs goes.
        for (size_t i = 0; TlcSubscriptionSIP* s = sipEndpoint_.at(i); ++i) {
            // One that has already ended is left alone, so that ending it twice does not disturb
            // the state a test has reached.
            if (s->getState() != TlcSubscription::STATE_TERMINATED) s->terminate(0);
        }
        {
            // The lock is held only for clearing the lists. It must be free again when the manager
            // shuts down, as the callbacks of the endpoint take the same lock.
            std::lock_guard<std::mutex> guard(sipEndpoint_.listLock);
            sipEndpoint_.list.clear();
            sipEndpoint_.received.clear();
        }
        manager_->shutdown();
        // The endpoint's thread stops while the manager still exists; the manager is deleted last,
        // when nothing runs on its behalf any more.
        sipEndpoint_.stopThread();
        delete manager_;
    }

    // The next request or response from the manager, skipping repeats of
    // the one read last (UDP retransmissions).
    std::string next(const std::string& startsWith) {
        // Returns the first text that begins with the given words and drops up to nine others
        // before it. What is dropped cannot be read later, so a test has to ask in the order in
        // which messages arrive.
        for (int i = 0; i < 10; ++i) {
            const std::string text = peer_.receive();
            // Nothing received ends the search at once, so a missing message shows as empty text
            // and does not cost ten waits.
            if (text.empty()) return text;
            if (text.rfind(startsWith, 0) == 0) return text;
        }
        return "";
    }
    std::string answer(const std::string& request, int status, const std::string& toTag,
                       const std::vector<std::string>& extra = {}) {
        // The reason phrase is OK for any status; the number is what the tests choose.
        std::string text = "SIP/2.0 " + std::to_string(status) + " OK\r\n";
        // These four are copied unchanged, because the Via branch and the CSeq are how the manager
        // finds the transaction that the response belongs to.
        for (const char* name : {"Via", "From", "Call-ID", "CSeq"}) {
            text += std::string(name) + ": " + headerValue(request, name) + "\r\n";
        }
        std::string to = headerValue(request, "To");
        // A tag is added only where the request had none, that is, where the answer creates the
        // dialog. Within a dialog the tag already in place is kept and the argument is not used.
        if (to.find(";tag=") == std::string::npos) to += ";tag=" + toTag;
        text += "To: " + to + "\r\n";
        // Later requests of the dialog go to this address, so it must name the peer's real port.
        text += "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer_.port()) + ">\r\n";
        for (const std::string& line : extra) text += line + "\r\n";
        return text + "Content-Length: 0\r\n\r\n";
    }
    std::string peerRequest(const std::string& method, const std::string& callId,
                            const std::string& fromTag, const std::string& toTag, int cseq,
                            const std::vector<std::string>& extra, const std::string& type = "",
                            const std::string& body = "") {
        std::string text = method + " sip:me@127.0.0.1:" + std::to_string(port_) + " SIP/2.0\r\n";
        // Call-ID and CSeq together form the branch, such as z9hG4bK-watch-1-2, so two requests of
        // one dialog are different transactions and the second is not taken for a repeat of the
        // first.
        text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.port()) + ";branch=z9hG4bK-" +
                callId + "-" + std::to_string(cseq) + "\r\n";
        text += "From: <sip:peer@127.0.0.1>;tag=" + fromTag + "\r\n";
        // An empty tag leaves the parameter out, which makes this a request outside any dialog.
        text += "To: <sip:me@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n";
        text += "Call-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
        text += "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer_.port()) + ">\r\n";
        text += "Max-Forwards: 70\r\n";
        for (const std::string& line : extra) text += line + "\r\n";
        if (!type.empty()) text += "Content-Type: " + type + "\r\n";
        return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // A presence subscriber of the peer, listed with the endpoint (the list
    // keeps it).
    TlcSubscriptionSIP* newPresenceSubscriber() {
        auto* subscription = new TlcSubscriptionSIP(
            &endpoint_, manager_, kSubscriber, URI("sip:me@127.0.0.1", "sip"),
            URI(("sip:peer@127.0.0.1:" + std::to_string(peer_.port())).c_str(), "sip"),
            UniStr("presence"), true);
        // The list takes a reference of its own and the release below gives back the one from new,
        // so the list is what keeps the subscription; the returned pointer is valid until
        // TearDown() clears the list.
        sipEndpoint_.add(subscription);
        subscription->release();
        return subscription;
    }
    static std::string tagOf(const std::string& field) {
        const size_t at = field.find(";tag=");
        // Cuts out the text between ";tag=" and the next semicolon or the end: "<sip:a@h>;tag=x;y"
        // gives x. With no semicolon the count becomes very large, and substr stops at the end of
        // the text.
        return at == std::string::npos ? ""
                                       : field.substr(at + 5, field.find(';', at + 5) - at - 5);
    }

    int port_ = 0;
    ManualClock clock_;
    endpoint_fakes::FakeEndpoint endpoint_{clock_};
    endpoint_fakes::RecordingListener listener_;
    SubscribingSipEndpoint sipEndpoint_;
    SIPManager* manager_ = nullptr;
    UdpPeer peer_;
};

TEST_F(SubscriptionSIPLoopbackThreads, SubscriberGetsGrantPresenceAndTermination) {
    TlcSubscriptionSIP* subscription = newPresenceSubscriber();
    ASSERT_TRUE(subscription->subscribe(600));

    const std::string subscribe = next("SUBSCRIBE ");
    ASSERT_FALSE(subscribe.empty());
    EXPECT_EQ(headerValue(subscribe, "Event"), "presence") << subscribe;
    EXPECT_EQ(headerValue(subscribe, "Expires"), "600") << subscribe;
    EXPECT_EQ(headerValue(subscribe, "Accept"),
              "application/pidf+xml, application/xpidf+xml, text/xml+msrtc.pidf")
        << subscribe;
    EXPECT_EQ(headerValue(subscribe, "Supported"), "com.microsoft.autoextend") << subscribe;
    peer_.send(port_, answer(subscribe, 200, "srv", {"Expires: 300"}));
    // The response is handled on another thread, so the state is waited for. The grant of 300 s
    // from the answer then replaces the 600 s asked for.
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return subscription->getState() == TlcSubscription::STATE_ACTIVE; }));
    EXPECT_EQ(subscription->getGrantedDuration(), 300u);

    // A NOTIFY of the peer must fit the dialog seen from its side: the same Call-ID, its own tag
    // srv in the From and our From tag in the To.
    const std::string callId = headerValue(subscribe, "Call-ID");
    const std::string ours = tagOf(headerValue(subscribe, "From"));
    const std::string pidf =
        "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
        "entity=\"sip:peer\">"
        "<tuple id=\"t\"><status><basic>open</basic></status></tuple><note>in &amp; out</note>"
        "</presence>";
    peer_.send(port_, peerRequest("NOTIFY", callId, "srv", ours, 1,
                                  {"Event: presence", "Subscription-State: active;expires=300"},
                                  "application/pidf+xml", pidf));
    EXPECT_EQ(statusOf(next("SIP/2.0")), 200);
    // Read without waiting: the 200 has arrived, and the test expects the manager to have taken in
    // the NOTIFY before it answers.
    EXPECT_EQ(subscription->getPresenceStatus(), TlcSubscription::PRESENCE_OPEN);
    EXPECT_EQ(str(subscription->getPresenceNote()), "in & out");

    // A NOTIFY that belongs to no subscription is not taken.
    peer_.send(port_, peerRequest("NOTIFY", "someone-else", "srv", "x", 1,
                                  {"Event: presence", "Subscription-State: active"}));
    EXPECT_EQ(statusOf(next("SIP/2.0")), 501);

    // Same dialog, next CSeq. The header alone ends the subscription; no body is needed for that.
    peer_.send(port_, peerRequest(
                          "NOTIFY", callId, "srv", ours, 2,
                          {"Event: presence", "Subscription-State: terminated;reason=noresource"}));
    EXPECT_EQ(statusOf(next("SIP/2.0")), 200);
    EXPECT_EQ(subscription->getState(), TlcSubscription::STATE_TERMINATED);
    EXPECT_EQ(subscription->getReason(), TlcSubscription::REASON_NORESOURCE);
    // Counted, so that a second report of the same end would fail the test as well.
    EXPECT_EQ(listener_.trace.count("onSubscriptionStateChanged 4 9"), 1);
}

// The notifier's first NOTIFY may be handled before the 2xx of the SUBSCRIBE:
// it makes the dialog, so an unsubscription sent before the 2xx is handled
// goes in that dialog (the notifier's tag, the next CSeq, the NOTIFY's
// Record-Route), not as a new subscription the notifier would keep; the late
// 2xx finds the dialog and makes no second one.
TEST_F(SubscriptionSIPLoopbackThreads, ANotifyBeforeThe2xxMakesTheDialogTheUnsubscriptionUses) {
    TlcSubscriptionSIP* subscription = newPresenceSubscriber();
    ASSERT_TRUE(subscription->subscribe(600));
    const std::string subscribe = next("SUBSCRIBE ");
    ASSERT_FALSE(subscribe.empty());
    const std::string callId = headerValue(subscribe, "Call-ID");
    const std::string ours = tagOf(headerValue(subscribe, "From"));
    // Reads the number in front of the method name and stops at the space. The unsubscription is
    // expected to use exactly the next one.
    const int firstCSeq = std::stoi(headerValue(subscribe, "CSeq"));

    // The proxy named here is the peer's own address, so a request routed through it still arrives
    // at the test's socket.
    const std::string proxy = "<sip:127.0.0.1:" + std::to_string(peer_.port()) + ";lr>";
    // Sent while the SUBSCRIBE is still unanswered, so the dialog can only come from this NOTIFY,
    // its From tag and its Record-Route.
    peer_.send(port_, peerRequest("NOTIFY", callId, "srv", ours, 1,
                                  {"Event: presence", "Subscription-State: active;expires=300",
                                   "Record-Route: " + proxy}));
    EXPECT_EQ(statusOf(next("SIP/2.0")), 200);
    EXPECT_EQ(subscription->getState(), TlcSubscription::STATE_ACTIVE);
    // Holding a reference keeps this dialog alive to the end, so the comparison in the last line
    // cannot be fooled by a new dialog at the same address.
    UniRef<SIPManagedDialog> dialog = subscription->getDialog();
    ASSERT_TRUE(dialog);

    ASSERT_TRUE(subscription->unsubscribe(0));
    const std::string unsubscribe = next("SUBSCRIBE ");
    ASSERT_FALSE(unsubscribe.empty());
    EXPECT_EQ(headerValue(unsubscribe, "Call-ID"), callId) << unsubscribe;
    EXPECT_EQ(tagOf(headerValue(unsubscribe, "From")), ours) << unsubscribe;
    // The tag srv is known only from the NOTIFY at this point; finding it in the To shows that the
    // request was sent within that dialog.
    EXPECT_EQ(tagOf(headerValue(unsubscribe, "To")), "srv") << unsubscribe;
    EXPECT_EQ(headerValue(unsubscribe, "CSeq"), std::to_string(firstCSeq + 1) + " SUBSCRIBE")
        << unsubscribe;
    EXPECT_EQ(headerValue(unsubscribe, "Expires"), "0") << unsubscribe;
    EXPECT_EQ(headerValue(unsubscribe, "Route"), proxy) << unsubscribe;

    // The late 2xx of the first SUBSCRIBE, then the one of the unsubscription.
    peer_.send(port_, answer(subscribe, 200, "srv", {"Expires: 300"}));
    // The first SUBSCRIBE still has its own transaction, so its late answer is accepted too. Only
    // the answer with Expires: 0 belongs to the unsubscription that ends it all.
    peer_.send(port_, answer(unsubscribe, 200, "srv", {"Expires: 0"}));
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return subscription->getState() == TlcSubscription::STATE_TERMINATED; }));
    EXPECT_EQ(subscription->getDialog().get(), dialog.get());
}

TEST_F(SubscriptionSIPLoopbackThreads, NotifierAnswersNotifiesAndEndsOnUnsubscribe) {
    peer_.send(port_,
               peerRequest("SUBSCRIBE", "watch-1", "w1", "", 1,
                           {"Event: presence", "Expires: 120", "Accept: application/pidf+xml"}));
    const std::string ok = next("SIP/2.0");
    EXPECT_EQ(statusOf(ok), 200) << ok;
    // The watcher asked for 120 s and gets them in full; the same number appears in the first
    // NOTIFY, since the manual clock does not move in between.
    EXPECT_EQ(headerValue(ok, "Expires"), "120") << ok;
    const std::string notifierTag = tagOf(headerValue(ok, "To"));
    ASSERT_FALSE(notifierTag.empty()) << ok;

    const std::string first = next("NOTIFY ");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(headerValue(first, "Subscription-State"), "active;expires=120") << first;
    EXPECT_EQ(headerValue(first, "Content-Type"), "application/pidf+xml") << first;
    // In a NOTIFY the watcher stands in the To and the notifier in the From, whose tag must be the
    // one given in the 200, or the watcher could not match it to its dialog.
    EXPECT_EQ(tagOf(headerValue(first, "To")), "w1") << first;
    EXPECT_EQ(tagOf(headerValue(first, "From")), notifierTag) << first;
    EXPECT_NE(bodyOf(first).find("<tuple id=\"1024\">"), std::string::npos) << first;
    // Over UDP an unanswered request is sent again; answering keeps a repeat of this NOTIFY from
    // being read in place of the next one.
    peer_.send(port_, answer(first, 200, "w1"));

    // The first entry is the notifier that createNotifier() made for the SUBSCRIBE above.
    TlcSubscriptionSIP* notifier = sipEndpoint_.at(0);
    ASSERT_NE(notifier, nullptr);
    // The dialog is in place, so changing the presence sends the next NOTIFY by itself, with the
    // document number going from 1024 to 1025.
    notifier->setPresence(TlcSubscription::PRESENCE_OPEN, UniStr("here"));
    const std::string second = next("NOTIFY ");
    EXPECT_NE(bodyOf(second).find("<tuple id=\"1025\"><status><basic>open</basic>"),
              std::string::npos)
        << second;
    peer_.send(port_, answer(second, 200, "w1"));

    // Unsubscribing inside the dialog: 200, then the terminating NOTIFY.
    peer_.send(port_, peerRequest("SUBSCRIBE", "watch-1", "w1", notifierTag, 2,
                                  {"Event: presence", "Expires: 0"}));
    // The tags and the higher CSeq place this SUBSCRIBE in the existing dialog, and Expires: 0
    // ends the subscription. The 200 is read first because next() would drop it while looking for
    // the NOTIFY.
    EXPECT_EQ(statusOf(next("SIP/2.0")), 200);
    const std::string last = next("NOTIFY ");
    EXPECT_EQ(headerValue(last, "Subscription-State"), "terminated;reason=timeout") << last;
    peer_.send(port_, answer(last, 200, "w1"));
    EXPECT_EQ(notifier->getState(), TlcSubscription::STATE_TERMINATED);
    UniRef<SIPManagedDialog> dialog = notifier->getDialog();
    ASSERT_TRUE(dialog);
    // The dialog ends right after its last NOTIFY left.
    EXPECT_TRUE(test_wait::waitFor([&] { return dialog->isTerminated(); }));
}

TEST_F(SubscriptionSIPLoopbackThreads, MessagesBothWays) {
    // The target is the peer's socket and the sender is left empty, so only the display name is
    // the test's own; it has to show up in the From.
    auto message = UniRef<TlcInstantMsgSIP>::adopt(new TlcInstantMsgSIP(
        UniStr(("sip:peer@127.0.0.1:" + std::to_string(peer_.port())).c_str()), UniStr(),
        UniStr("Me"), UniBody("text/plain; charset=utf-8", "hello there")));
    ASSERT_TRUE(manager_->message(message.get(), nullptr));
    const std::string sent = next("MESSAGE ");
    EXPECT_EQ(bodyOf(sent), "hello there") << sent;
    EXPECT_NE(headerValue(sent, "From").find("\"Me\""), std::string::npos) << sent;
    // Sending alone does not complete the message. It is done once the final answer has come back,
    // which is sent next and handled on another thread.
    EXPECT_FALSE(message->isDone());
    peer_.send(port_, answer(sent, 200, "im"));
    EXPECT_TRUE(test_wait::waitFor([&] { return message->isDone(); }));

    peer_.send(port_, peerRequest("MESSAGE", "im-in", "p", "", 1, {}, "text/plain", "ping"));
    EXPECT_EQ(statusOf(next("SIP/2.0")), 200);
    // Asked before the lock is taken below: receivedCount() locks the same mutex, and a std::mutex
    // cannot be locked twice by one thread.
    ASSERT_EQ(sipEndpoint_.receivedCount(), 1u);
    std::lock_guard<std::mutex> guard(sipEndpoint_.listLock);
    EXPECT_EQ(str(sipEndpoint_.received[0]->body.getContent()), "ping");
    EXPECT_EQ(str(sipEndpoint_.received[0]->from), "sip:peer@127.0.0.1");
    // The contact is kept as host and port without a scheme. It comes from the Contact header with
    // the peer's real port, while the sender's URI has none.
    EXPECT_EQ(str(sipEndpoint_.received[0]->contact), "127.0.0.1:" + std::to_string(peer_.port()));
}

}  // namespace
