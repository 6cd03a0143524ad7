// The SIP manager's builders: Allow, Supported, Accept, User-Agent, epid,
// Contact, session lines, offers, ACK and CANCEL, and the masking of logged
// message texts.

#include <gtest/gtest.h>

#include <string>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/manager/detail/SIPLogMask.h"

namespace {

using sip_manager_test::FakeCall;
using sip_manager_test::FakeEndpoint;
using sip_manager_test::FakeRegClient;
using sip_test::crlf;
using sip_test::str;

// A manager on a fake endpoint, with product, version and alias filled in before it is built. The
// manager is a plain pointer so that a test can delete it and build another after changing the
// configuration; the destructor then deletes whichever one is current.
struct BuilderFixture {
    BuilderFixture() {
        endpoint.config.productText = "Korvanta";
        endpoint.config.versionText = "2.1";
        endpoint.config.alias = "carol";
        manager = new SIPManager(&endpoint);
    }
    ~BuilderFixture() { delete manager; }

    // Builds a request from alice to dave and parses it with the manager. The extra text may hold
    // several fields joined by CRLF, but must not end in one, since the loop adds it and a second
    // would close the header early.
    UniRef<SIPMessage> request(const char* method, const char* extra = nullptr) {
        // This text and the CSeq line are named variables because the list below stores only their
        // character pointers, which have to stay valid until the text is joined.
        std::string head = std::string(method) + " sip:dave@127.0.0.1 SIP/2.0";
        std::string cseq = std::string("CSeq: 7 ") + method;
        std::vector<const char*> lines = {head.c_str(),
                                          "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-b1",
                                          "From: <sip:alice@example.org>;tag=f1",
                                          "To: <sip:dave@127.0.0.1>",
                                          "Call-ID: builder-1",
                                          cseq.c_str()};
        if (extra) lines.push_back(extra);
        lines.push_back("Content-Length: 0");
        // Turns into a bare CRLF, the blank line that ends the header.
        lines.push_back("");
        std::string text;
        for (const char* line : lines) text += std::string(line) + "\r\n";
        return sip_test::parseMessage(text, manager);
    }
    std::string text(SIPMessage* message) { return str(message->toString(false)); }

    // Declared before the manager, which points to it, and still alive when the destructor deletes
    // the manager.
    FakeEndpoint endpoint;
    SIPManager* manager;
};

// The builders treat existing fields differently: Allow is replaced, Supported removed, Accept
// extended, and User-Agent added only if there is none.
TEST(SIPBuilderFields, AllowSupportedAcceptAndUserAgent) {
    BuilderFixture f;
    UniRef<SIPMessage> m = f.request("INVITE",
                                     "Allow: INVITE\r\nAllow: BYE\r\nSupported: timer\r\n"
                                     "Accept: text/plain");
    EXPECT_TRUE(f.manager->setAllow(m.get()));
    // The request came with two Allow fields; replacing only the first would leave BYE behind as a
    // second one.
    EXPECT_EQ(m->countFieldsOfType(SIPHeaderField::KIND_ALLOW), 1);
    EXPECT_EQ(str(m->getFieldValues(SIPHeaderField::KIND_ALLOW)),
              "INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH");
    EXPECT_TRUE(f.manager->removeSupported(m.get()));
    EXPECT_FALSE(m->hasFieldType(SIPHeaderField::KIND_SUPPORTED));
    EXPECT_TRUE(f.manager->addAccept(m.get()));
    EXPECT_EQ(m->countFieldsOfType(SIPHeaderField::KIND_ACCEPT), 1);
    // The type that was already there stays in front, and the manager's own are appended in the
    // same field.
    EXPECT_NE(f.text(m.get()).find("Accept: text/plain, application/sdp, "
                                   "application/media_control+xml, "
                                   "application/presentation_token_control+xml\r\n"),
              std::string::npos)
        << f.text(m.get());
    EXPECT_TRUE(f.manager->addUserAgent(m.get()));
    // False means that the message already had the field and was left as it is.
    EXPECT_FALSE(f.manager->addUserAgent(m.get()));
    EXPECT_EQ(str(m->getUserAgent()), "Korvanta 2.1");
}

// The client is looked up by the local party, which is From in a request and To in a response. Its
// epid is added as a parameter of that field.
TEST(SIPBuilderFields, EpidComesFromTheRegistrationClient) {
    BuilderFixture f;
    UniRef<FakeRegClient> client =
        UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "example.org"));
    f.endpoint.regClients.push_back(client);
    UniRef<SIPMessage> m = f.request("MESSAGE");
    EXPECT_TRUE(f.manager->addEpid(m.get()));
    EXPECT_NE(f.text(m.get()).find(";epid=" + str(client->getEpid())), std::string::npos)
        << f.text(m.get());

    // A response carries it on To; a party without a client is left alone.
    UniRef<SIPMessage> response = sip_test::parseMessage(
        crlf({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-b1",
              "From: <sip:x@y>;tag=1", "To: <sip:alice@example.org>;tag=2", "Call-ID: e",
              "CSeq: 1 OPTIONS", "Content-Length: 0", ""}),
        f.manager);
    EXPECT_TRUE(f.manager->addEpid(response.get()));
    EXPECT_NE(f.text(response.get()).find("To: <sip:alice@example.org>;tag=2;epid="),
              std::string::npos);
    UniRef<SIPMessage> stranger = f.request("OPTIONS");
    // The parsed From names alice, who has a client. It is removed first, as adding alone would
    // leave two From fields.
    stranger->removeFieldByType(SIPHeaderField::KIND_FROM, 0);
    stranger->getHeader()->addFieldText(SIPHeaderField::KIND_FROM,
                                        UniStr("<sip:nobody@example.org>;tag=9"));
    const std::string before = f.text(stranger.get());
    // Having no matching client is not an error: the call still returns true, and the text stays
    // the same to the letter.
    EXPECT_TRUE(f.manager->addEpid(stranger.get()));
    EXPECT_EQ(f.text(stranger.get()), before);
}

// Security 1 gives a sips address, 2 a sip address with transport=tls, both on port 5061. With 0
// the port is 5060 and the switches decide: UDP alone names udp, UDP and TCP together name none,
// and with both of them off tcp is still named.
TEST(SIPBuilderFields, ContactBySecurityAndTransports) {
    struct Case {
        int security;
        bool udp, tcp, tls;
        const char* expected;
    } cases[] = {
        {1, true, true, true, "Contact: \"carol\" <sips:carol@127.0.0.1:5061>"},
        {2, true, true, true, "Contact: \"carol\" <sip:carol@127.0.0.1:5061;transport=tls>"},
        {0, true, false, false, "Contact: \"carol\" <sip:carol@127.0.0.1:5060;transport=udp>"},
        {0, false, false, true, "Contact: \"carol\" <sip:carol@127.0.0.1:5060;transport=tcp>"},
        {0, true, true, false, "Contact: \"carol\" <sip:carol@127.0.0.1:5060>"},
    };
    for (const Case& c : cases) {
        BuilderFixture f;
        f.endpoint.config.bindAddress.setFromIPString("127.0.0.1");
        f.endpoint.config.useUDP = c.udp;
        f.endpoint.config.useTCP = c.tcp;
        f.endpoint.config.useTLS = c.tls;
        // The transports have just changed, so the manager is built again and starts from this
        // row's configuration.
        delete f.manager;
        f.manager = new SIPManager(&f.endpoint);
        UniRef<SIPMessage> m = f.request("INVITE");
        EXPECT_TRUE(f.manager->addContact(m.get(), c.security, nullptr));
        // The expected text runs up to the closing bracket, so an additional URI parameter would
        // make the search fail.
        EXPECT_NE(f.text(m.get()).find(c.expected), std::string::npos) << c.expected << "\n"
                                                                       << f.text(m.get());
        // A second call finds the Contact in place, adds nothing and says so with false.
        EXPECT_FALSE(f.manager->addContact(m.get(), c.security, nullptr));
        EXPECT_EQ(m->countFieldsOfType(SIPHeaderField::KIND_CONTACT), 1);
    }
}

// For a REGISTER the user part comes from the account, alice, although the alias is carol. The
// method list matches the one written to Allow, and proxy=replace follows from the client's flag.
TEST(SIPBuilderFields, RegisterContactCarriesMethodsAndProxyReplace) {
    BuilderFixture f;
    f.endpoint.config.bindAddress.setFromIPString("127.0.0.1");
    UniRef<FakeRegClient> client =
        UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "example.org"));
    client->proxyReplace = true;
    f.endpoint.regClients.push_back(client);
    UniRef<SIPMessage> m = f.request("REGISTER");
    EXPECT_TRUE(f.manager->addContact(m.get(), 0, "+sip.instance=1"));
    const std::string text = f.text(m.get());
    // The extra text lands inside the angle brackets, which makes it part of the URI and not a
    // parameter of the Contact field.
    EXPECT_NE(text.find("<sip:alice@127.0.0.1:5060;+sip.instance=1>"), std::string::npos) << text;
    EXPECT_NE(text.find("methods=\"INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("proxy=replace"), std::string::npos) << text;
}

// The call's bandwidth is divided by 1000 and rounded down for the b= line: 384000 gives 384 and
// 1999 gives 1. At 999 the result is 0, and the line is left out, since announcing zero would ask
// for no media at all.
TEST(SIPBuilderSdp, SessionLinesAndBandwidth) {
    struct Case {
        int bandwidth;
        const char* line;  // null: no b= line
    } cases[] = {{384000, "b=AS:384\r\n"}, {999, nullptr}, {1999, "b=AS:1\r\n"}};
    for (const Case& c : cases) {
        BuilderFixture f;
        UniRef<FakeCall> call = UniRef<FakeCall>::adopt(new FakeCall());
        call->bandwidth = c.bandwidth;
        UniRef<SDPDescSession> sdp =
            UniRef<SDPDescSession>::adopt(f.manager->createSessionDescription(call.get()));
        const std::string text = str(sdp->toString());
        EXPECT_NE(text.find("c=IN IP4 192.0.2.7\r\n"), std::string::npos) << text;
        // The leading space keeps this from matching the c= line, where IN follows the equals sign
        // directly, so it checks the address in the origin line.
        EXPECT_NE(text.find(" IN IP4 192.0.2.7\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("i=Korvanta 2.1\r\n"), std::string::npos) << text;
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else {
            // Searches the whole description, so it relies on no other line containing "b=".
            EXPECT_EQ(text.find("b="), std::string::npos) << text;
        }
    }
}

// A call without media gives no description at all unless it is forced; then one is created for
// the caller to own.
TEST(SIPBuilderSdp, OfferNeedsMediaUnlessForced) {
    BuilderFixture f;
    UniRef<FakeCall> call = UniRef<FakeCall>::adopt(new FakeCall());
    EXPECT_EQ(f.manager->createOffer(call.get(), false), nullptr);
    UniRef<SDPDescSession> forced =
        UniRef<SDPDescSession>::adopt(f.manager->createOffer(call.get(), true));
    ASSERT_TRUE(forced);
    // Compared as one exact value, so a bit added and a bit dropped both show up.
    EXPECT_EQ(call->descriptionFlags, 0x15);
}

// The ACK of a failure belongs to the INVITE's own transaction: it repeats its branch, CSeq number
// and Route, but takes To with its tag from the response. The CANCEL is built from the INVITE
// alone.
TEST(SIPBuilderRequests, AckAndCancelOfAnInvite) {
    BuilderFixture f;
    UniRef<SIPMessage> invite = f.request("INVITE", "Route: <sip:proxy.example.org;lr>");
    UniRef<SIPMessage> response = sip_test::parseMessage(
        crlf({"SIP/2.0 486 Busy Here", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-b1",
              "From: <sip:alice@example.org>;tag=f1", "To: <sip:dave@127.0.0.1>;tag=t9",
              "Call-ID: builder-1", "CSeq: 7 INVITE", "Content-Length: 0", ""}),
        f.manager);
    UniRef<SIPMessage> ack =
        UniRef<SIPMessage>::adopt(f.manager->createACK(invite.get(), response.get()));
    const std::string ackText = f.text(ack.get());
    // Searching backwards from position 0 can only match at the start, so this tests the request
    // line itself.
    EXPECT_EQ(ackText.rfind("ACK sip:dave@127.0.0.1 SIP/2.0\r\n", 0), 0u) << ackText;
    EXPECT_NE(ackText.find("CSeq: 7 ACK"), std::string::npos) << ackText;
    EXPECT_NE(ackText.find("tag=t9"), std::string::npos) << ackText;
    EXPECT_NE(ackText.find("branch=z9hG4bK-b1"), std::string::npos) << ackText;
    EXPECT_NE(ackText.find("Route: <sip:proxy.example.org;lr>"), std::string::npos) << ackText;

    UniRef<SIPMessage> cancel = UniRef<SIPMessage>::adopt(f.manager->createCANCEL(invite.get()));
    const std::string cancelText = f.text(cancel.get());
    EXPECT_NE(cancelText.find("CSeq: 7 CANCEL"), std::string::npos) << cancelText;
    // The server finds the INVITE to cancel by this branch; a new one would match nothing.
    EXPECT_NE(cancelText.find("branch=z9hG4bK-b1"), std::string::npos) << cancelText;
    // The INVITE had no To tag, and the tag learned from the 486 must not turn up here.
    EXPECT_EQ(cancel->getToTag().length(), 0);
}

// Masking goes by kind: credentials lose all that follows the scheme, a challenge only its
// gssapi-data, the token field its whole value and a MESSAGE its body. What is needed to follow a
// call, such as the Call-ID, stays readable.
TEST(SIPBuilderLog, SecretsAndMessageBodiesAreMasked) {
    BuilderFixture f;
    const std::string message = crlf(
        {"MESSAGE sip:dave@127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-m",
         "From: <sip:alice@example.org>;tag=f1", "To: <sip:dave@127.0.0.1>", "Call-ID: mask-1",
         "CSeq: 1 MESSAGE",
         "Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"n\", "
         "response=\"0123456789abcdef0123456789abcdef\"",
         "Proxy-Authorization: NTLM qop=\"auth\", realm=\"r\", targetname=\"t\", "
         "gssapi-data=\"TlRMTVNTUAADAAAAGAAYAH\"",
         "WWW-Authenticate: Kerberos realm=\"r\", gssapi-data=\"YIIFSECRETTOKEN\"",
         "X-Quenbit-TCS-Token: svc-token-4711", "Content-Type: text/plain", "Content-Length: 15",
         "", "secret words!!!"});
    UniRef<SIPMessage> m = sip_test::parseMessage(message, f.manager);
    UniStrBuf line;
    f.manager->appendMessageForLog(m.get(), line);
    const std::string logged = str(line);
    // Mostly the beginnings of the values, so that a mask covering only the tail of a secret is
    // noticed too.
    for (const char* secret : {"0123456789abcdef", "TlRMTVNTUAAD", "YIIFSECRETTOKEN",
                               "svc-token-4711", "secret words"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << "\n" << logged;
    }
    EXPECT_NE(logged.find("Authorization: Digest ***"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Proxy-Authorization: NTLM ***"), std::string::npos) << logged;
    // The quotes belong to the challenge: in the NTLM credentials this parameter has disappeared
    // behind the mask together with the rest.
    EXPECT_NE(logged.find("gssapi-data=\"***\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("X-Quenbit-TCS-Token: ***\r\n"), std::string::npos) << logged;
    // The blank line followed by the mask shows that the body was replaced and not simply cut off.
    EXPECT_NE(logged.find("\r\n\r\n***"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Call-ID: mask-1"), std::string::npos) << logged;

    // Other bodies (SDP of an INVITE) are kept, apart from SRTP master keys.
    const std::string sdp =
        "v=0\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
        "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9Cn0K|2^31|1:4\r\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n";
    // Taken from the text itself, as a wrong length would make the parser cut the body or wait for
    // more of it.
    const std::string length = "Content-Length: " + std::to_string(sdp.size());
    UniRef<SIPMessage> invite = sip_test::parseMessage(
        crlf({"INVITE sip:dave@127.0.0.1 SIP/2.0",
              "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-i",
              "From: <sip:alice@example.org>;tag=f1", "To: <sip:dave@127.0.0.1>", "Call-ID: mask-2",
              "CSeq: 1 INVITE", "Content-Type: application/sdp", length.c_str(), "", sdp.c_str()}),
        f.manager);
    UniStrBuf inviteLine;
    f.manager->appendMessageForLog(invite.get(), inviteLine);
    const std::string inviteLogged = str(inviteLine);
    EXPECT_NE(inviteLogged.find("v=0"), std::string::npos) << inviteLogged;
    // The mask ends at the first bar, so lifetime and key index remain in the log.
    EXPECT_NE(inviteLogged.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^31|1:4\r\n"),
              std::string::npos)
        << inviteLogged;
    // With no bar after the key, the mask reaches to the end of the line, and the line break is
    // kept.
    EXPECT_NE(inviteLogged.find("a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:***\r\n"),
              std::string::npos)
        << inviteLogged;
    for (const char* key : {"WVNfX19zZW1j", "PS1uQCVeeCFC"}) {
        EXPECT_EQ(inviteLogged.find(key), std::string::npos) << key << "\n" << inviteLogged;
    }
}

}  // namespace
