#include <gtest/gtest.h>

#include "SipTestSupport.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/message/SIPExtManager.h"
#include "sip/message/SIPReceived.h"
#include "sip/message/SIPRequestACK.h"
#include "testsupport/LogCapture.h"

namespace {

using sip_test::crlf;
using sip_test::parseMessage;
using sip_test::readData;
using sip_test::str;
using F = SIPHeaderField;

std::vector<int> kinds(SIPMessage* message) {
    std::vector<int> result;
    for (int i = 0; i < message->getFieldCount(); ++i) {
        UniHeaderField* field = message->getFieldAt(i);
        result.push_back(field->getType());
        field->release();
    }
    return result;
}

TEST(SipMessageTables, MethodsPhrasesTags) {
    EXPECT_STREQ(SIPResponse::reasonPhraseFor(199), "?");
    EXPECT_STREQ(SIPResponse::reasonPhraseFor(481), "CALL OR TRANSACTION DOES NOT EXIST");
    EXPECT_STREQ(SIPMessage::methodName(3), "?");
    EXPECT_STREQ(SIPMessage::methodName(16384), "PUBLISH");
    EXPECT_EQ(SIPMessage::methodFromName("invite"), 16);
    EXPECT_EQ(SIPMessage::methodFromName("IN%56ITE"), 0);
    EXPECT_EQ(SIPExtManager::optionTagFromName("Timer"), 0);
    EXPECT_EQ(SIPExtManager::optionTagFromName("timer"), 65536);
    EXPECT_STREQ(SIPExtManager::optionTagName(2048), "replaces");
    EXPECT_STREQ(SIPExtManager::optionTagName(3), "?");
}

TEST(SipMessageParse, InviteWithSdpRoundTrips) {
    const std::string text = readData("invite_sdp.sip");
    bool ok = false;
    auto message = parseMessage(text, nullptr, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(message->getMethod(), 16);
    EXPECT_TRUE(message->isComplete());
    auto* request = static_cast<SIPRequest*>(message.get());
    EXPECT_EQ(str(request->getRequestURI().toString(false)), "sip:bob@biloxi.example.com");
    EXPECT_EQ(str(message->getCallId()), "a84b4c76e66710@pc33.atlanta.example.com");
    EXPECT_EQ(message->getCSeqNumber(), 314159);
    EXPECT_EQ(str(message->getViaBranch()), "z9hG4bK-776asdhds-QB");
    EXPECT_EQ(str(message->getViaTransport()), "UDP");
    EXPECT_EQ(str(message->getFromTag()), "1928301774");
    EXPECT_EQ(str(message->getToTag()), "");
    EXPECT_EQ(str(message->getUserAgent()), "Example UA/1.0");
    EXPECT_EQ(message->countFieldsOfType(F::KIND_RECORD_ROUTE), 2);
    EXPECT_EQ(str(message->getFieldValues(F::KIND_SUPPORTED)), "timer,replaces");
    EXPECT_FALSE(request->isReInvite());
    auto sdp = message->getSDP();
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->countMedia(), 2);
    EXPECT_EQ(str(sdp->toString()), readData("offer_av.sdp"));
    // Printed back, list values stand one per line; everything else is the
    // text received.
    const std::string printed = str(message->toString(false));
    std::string expected = text;
    expected.replace(expected.find("Record-Route: <sip:p1.example.com;lr>, "), 39,
                     "Record-Route: <sip:p1.example.com;lr>\r\nRecord-Route: ");
    expected.replace(expected.find("Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE"), 48,
                     "Allow: INVITE\r\nAllow: ACK\r\nAllow: CANCEL\r\nAllow: BYE\r\n"
                     "Allow: OPTIONS\r\nAllow: UPDATE");
    expected.replace(expected.find("Supported: timer, replaces"), 26,
                     "Supported: timer\r\nSupported: replaces");
    EXPECT_EQ(printed, expected);
    // Parsed again from its print (full or compact names), it prints the same.
    EXPECT_EQ(str(parseMessage(printed)->toString(false)), printed);
    EXPECT_EQ(str(parseMessage(str(message->toString(true)))->toString(false)), printed);
}

TEST(SipMessageParse, ResponsesAndCompactForms) {
    auto ok200 = parseMessage(readData("ok_200.sip"));
    auto* response = static_cast<SIPResponse*>(ok200.get());
    EXPECT_EQ(response->getStatusCode(), 200);
    EXPECT_EQ(str(response->getReasonPhrase()), "OK");
    EXPECT_EQ(response->getMethod(), 16);
    EXPECT_TRUE(response->isFinal());
    EXPECT_TRUE(response->isSuccess());
    EXPECT_EQ(str(ok200->getToTag()), "a6c85cf");
    EXPECT_EQ(str(ok200->toString(false)), readData("ok_200.sip"));

    auto noReason = parseMessage(readData("response_noreason.sip"));
    EXPECT_EQ(noReason->getCode(), 100);
    EXPECT_EQ(str(static_cast<SIPResponse*>(noReason.get())->getReasonPhrase()), "TRYING");
    auto unReason = parseMessage(readData("response_unreason.sip"));
    EXPECT_EQ(str(static_cast<SIPResponse*>(unReason.get())->getReasonPhrase()),
              "= 2**3 * 5**2 but 100 = 2**2 * 5**2");
    EXPECT_EQ(str(unReason->getFromTag()), "11141343");

    auto reg = parseMessage(readData("register_compact.sip"));
    EXPECT_EQ(reg->getMethod(), sip_method::REGISTER);
    EXPECT_EQ(str(reg->getCallId()), "843817637684230@998sdasdh09");
    EXPECT_EQ(reg->countFieldsOfType(F::KIND_CONTACT), 2);
    EXPECT_EQ(reg->countFieldsOfType(F::KIND_SUPPORTED), 2);
    EXPECT_EQ(str(reg->getFromTag()), "456248");
    EXPECT_TRUE(reg->isComplete());
    const std::string printed = str(reg->toString(false));
    EXPECT_NE(printed.find("Contact: \"Bob, at home\" <sip:bob@192.0.2.4>;expires=7200\r\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Via: SIP/2.0/TCP bobspc.biloxi.example.com:5060;"), std::string::npos);

    auto lws = parseMessage(readData("options_lws.sip"));
    EXPECT_EQ(str(lws->getFromTag()), "323");
    EXPECT_EQ(str(lws->getFromURI().toString(false)), "sip:caller@example.com");
}

TEST(SipMessageParse, StartLinesAndCodes) {
    const struct {
        const char* line;
        int code;
        const char* phrase;
    } table[] = {{"SIP/2.0 200 OK", 200, "OK"},
                 {"SIP/2.0 486", 486, "BUSY HERE"},
                 {"SIP/2.0 299   Two    Words", 299, "Two Words"},
                 {"SIP/2.0", 0, "?"}};
    for (const auto& row : table) {
        auto message = parseMessage(std::string(row.line) + "\r\n");
        EXPECT_EQ(message->getCode(), row.code) << row.line;
        EXPECT_EQ(str(static_cast<SIPResponse*>(message.get())->getReasonPhrase()), row.phrase);
    }
    auto noCseq = parseMessage("SIP/2.0 404 Not Found\r\n");
    EXPECT_EQ(noCseq->getMethod(), 0);
    EXPECT_EQ(str(noCseq->getMethodName()), "?");
    UniStrBuf summary;
    noCseq->getSummary(summary);
    EXPECT_NE(str(summary).find("|?_404|"), std::string::npos);
}

TEST(SipMessageParse, BodyCutFilledAndOrdered) {
    const std::string text =
        crlf({"INVITE sip:b@h SIP/2.0", "Via: SIP/2.0/UDP h", "Content-Type: application/sdp",
              "Content-Length: 4", "To: <sip:b@h>", ""}) +
        "v=0\r\n";
    auto message = parseMessage(text);
    EXPECT_EQ(message->getMethod(), 16);
    EXPECT_EQ(str(message->getBodyText()), "v=0\r");
    EXPECT_EQ(kinds(message.get()), (std::vector<int>{92, 89, 18, 17}));
    auto sdp = message->getSDP();
    ASSERT_TRUE(sdp);
    EXPECT_EQ(str(sdp->toString()), "v=0\r\n");

    auto noBody = parseMessage(crlf({"BYE sip:b@h SIP/2.0", "Content-Length: 0", "To: <sip:b@h>"}));
    EXPECT_FALSE(noBody->hasBody());
    EXPECT_EQ(kinds(noBody.get()), (std::vector<int>{17, 89}));

    auto lfOnly = parseMessage("BYE sip:b@h SIP/2.0\nTo: <sip:b@h>\n\nCall-ID: x\nbody\n");
    EXPECT_FALSE(lfOnly->hasBody());
    EXPECT_EQ(kinds(lfOnly.get()), (std::vector<int>{89, 11}));

    auto shortBody = parseMessage(
        crlf({"MESSAGE sip:b@h SIP/2.0", "Content-Type: text/plain", "Content-Length: 10", ""}) +
        "hi");
    EXPECT_EQ(str(shortBody->getBodyText()), "hi        ");
    EXPECT_EQ(shortBody->getContentLength(), 10);
}

TEST(SipMessageParse, HugeContentLengthRefused) {
    LogCapture log("libquenbitsip.SIPMessage", UniLogger::LEVEL_WARN);
    for (const char* length : {"2000000000", "1048577"}) {
        bool ok = true;
        auto message = parseMessage(crlf({"MESSAGE sip:b@h SIP/2.0", "Content-Type: text/plain",
                                          (std::string("Content-Length: ") + length).c_str(), ""}) +
                                        "hi",
                                    nullptr, &ok);
        EXPECT_FALSE(ok) << length;
        EXPECT_FALSE(message->hasBody());
    }
    EXPECT_EQ(log.count("body refused"), 2);
    // At the limit the body is filled as before.
    bool ok = false;
    auto atLimit = parseMessage(
        crlf({"MESSAGE sip:b@h SIP/2.0", "Content-Length: 1048576", ""}) + "x", nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(atLimit->getBodyText().length(), 1048576);
    // The limit is a setting.
    SIPMessage::setMaxBodyLength(16);
    auto small =
        parseMessage(crlf({"MESSAGE sip:b@h SIP/2.0", ""}) + std::string(17, 'x'), nullptr, &ok);
    EXPECT_FALSE(ok);
    SIPMessage::setMaxBodyLength(SIPMessage::kDefaultMaxBodyLength);
}

TEST(SipMessageParse, HeaderFieldCountBounded) {
    std::string text = "OPTIONS sip:a@b SIP/2.0\r\n";
    for (int i = 0; i < SIPMessage::kMaxHeaderFields + 50; ++i) text += "X-A: 1\r\n";
    bool ok = true;
    auto message = parseMessage(text, nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message->getFieldCount(), SIPMessage::kMaxHeaderFields);
}

TEST(SipMessageParse, MultipartSdp) {
    const std::string part0 = "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\ns=first\r\n";
    const std::string part1 = "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\ns=second\r\n";
    const std::string text0 =
        crlf({"INVITE sip:b@h SIP/2.0", "Content-Type: multipart/mixed;boundary=b1", ""}) + part0 +
        "--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1--\r\n";
    EXPECT_FALSE(parseMessage(text0)->getSDP());
    const std::string text1 =
        crlf({"INVITE sip:b@h SIP/2.0", "Content-Type: multipart/mixed;boundary=b1", ""}) +
        "--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n" + part1 + "--b1--\r\n";
    auto second = parseMessage(text1)->getSDP();
    ASSERT_TRUE(second);
    EXPECT_EQ(str(second->getSessionName()), "second");
    const std::string session =
        crlf({"INVITE sip:b@h SIP/2.0", "Content-Type: multipart/mixed;boundary=b1",
              "Content-Disposition: session", ""}) +
        part0 + "--b1--\r\n";
    EXPECT_TRUE(parseMessage(session)->getSDP());
}

TEST(SipMessageParse, TortuousInviteFromRfc4475) {
    const std::string text = readData("rfc4475_wsinv.sip");
    ASSERT_FALSE(text.empty());
    auto message = parseMessage(text);
    EXPECT_EQ(message->getMethod(), 16);
    EXPECT_EQ(str(static_cast<SIPRequest*>(message.get())->getRequestURI().toString(false)),
              "sip:vivekg@chair-dnrc.example.com;unknownparam");
    EXPECT_EQ(str(message->getCallId()), "wsinv.ndaksdj@192.0.2.1");
    EXPECT_EQ(message->getCSeqNumber(), 9);
    auto cseq = UniRef<SIPHeaderField_CSeq>::adopt(
        static_cast<SIPHeaderField_CSeq*>(message->getFieldByType(F::KIND_CSEQ, 0)));
    EXPECT_EQ(cseq->getMethod(), 16);
    auto maxForwards = UniRef<SIPHeaderField_integer>::adopt(
        static_cast<SIPHeaderField_integer*>(message->getFieldByType(F::KIND_MAX_FORWARDS, 0)));
    EXPECT_EQ(maxForwards->getInt(), 68);
    // Names written with blanks before the colon ("TO :", "Via  :") are the
    // named fields, and a sent protocol with blanks around its slashes keeps
    // its transport and host.
    EXPECT_EQ(message->countFieldsOfType(F::KIND_VIA), 3);
    EXPECT_EQ(str(message->getViaBranch()), "390skdjuw");
    EXPECT_EQ(str(message->getViaTransport()), "UDP");
    EXPECT_EQ(str(message->getToURI().toString(false)), "sip:vivekg@chair-dnrc.example.com");
    EXPECT_EQ(str(message->getToTag()), "1918181833n");
    EXPECT_EQ(str(message->getFromURI().toString(false)), "sip:jdrosen@example.com");
    EXPECT_EQ(str(message->getFromTag()), "98asjd8");
    EXPECT_EQ(message->getContentLength(), 150);
    // The display names lose the backslashes of their escaped quotes, and
    // the empty Subject is a field.
    auto contact = message->getFieldAs<SIPHeaderField_uri>(F::KIND_CONTACT);
    ASSERT_TRUE(contact);
    EXPECT_EQ(str(contact->getDisplayName()), "Quoted string \"\"");
    EXPECT_EQ(str(message->getFieldAs<SIPHeaderField_uri>(F::KIND_FROM)->getDisplayName()),
              "J Rosenberg \\\\\"");
    EXPECT_EQ(message->countFieldsOfType(F::KIND_SUBJECT), 1);
    // Unchanged fields print as received (folded lines joined), under the
    // names of their kinds.
    const std::string printed = str(message->toString(false));
    for (const char* line : {
             "\r\nTo: sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\r\n",
             "\r\nFrom: \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>  ;  tag = "
             "98asjd8\r\n",
             "\r\nVia: SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw\r\n",
             "\r\nVia: SIP  / 2.0  / TCP     spindle.example.com   ;  branch  =   z9hG4bK9ikj8\r\n",
             "\r\nVia: SIP  /    2.0   / UDP  192.168.255.111   ; branch= z9hG4bK30239\r\n",
             "\r\nContact: \"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =      "
             "newvalue ;  secondparam ; q = 0.33\r\n",
         }) {
        EXPECT_NE(printed.find(line), std::string::npos) << line;
    }
    // A changed field prints from what was read.
    auto from = message->getFieldAs<SIPHeaderField_ToFrom>(F::KIND_FROM);
    from->setTag(UniStr("98asjd8"));
    EXPECT_NE(
        str(message->toString(false))
            .find("\r\nFrom: \"J Rosenberg \\\\\\\"\" <sip:jdrosen@example.com>;tag=98asjd8\r\n"),
        std::string::npos);
    EXPECT_NE(printed.find("NewFangledHeader: newfangled value continued newfangled value\r\n"),
              std::string::npos);
    auto sdp = message->getSDP();
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->countMedia(), 2);
    // Printed and parsed again, every field reads the same.
    auto again = parseMessage(printed);
    EXPECT_EQ(str(again->toString(false)), printed);
}

TEST(SipMessageParse, WideRangeOfCharactersFromRfc4475) {
    // The To display name holds escaped BEL, NUL and DEL bytes (legal
    // quoted-pairs): the quoted string is read byte by byte, so the To stays
    // one field with its URI, and nothing after the NUL is lost.
    const std::string text = readData("rfc4475_intmeth.sip");
    ASSERT_EQ(text.size(), 641u);
    UniRef<SIPMessage> message = sip_received::parse(nullptr, text);
    ASSERT_TRUE(message);
    ASSERT_TRUE(message->isRequest());
    EXPECT_EQ(message->getFaultStatus(), 0) << message->getFaultReason();
    EXPECT_EQ(message->getMethod(), 0);
    EXPECT_EQ(message->countFieldsOfType(F::KIND_TO), 1);
    auto to = message->getFieldAs<SIPHeaderField_ToFrom>(F::KIND_TO);
    ASSERT_TRUE(to);
    EXPECT_EQ(str(to->getDisplayName()), std::string("BEL:\\\x07 NUL:\\\0 DEL:\\\x7f", 20));
    EXPECT_EQ(str(to->getURI().toString(false)),
              "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com");
    EXPECT_EQ(str(message->getCallId()), "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{");
    EXPECT_EQ(message->getCSeqNumber(), 139122385);
    EXPECT_EQ(str(message->getFromTag()), "_token~1'+`*%!-.");
    EXPECT_EQ(message->getContentLength(), 0);
    // The To line prints back byte for byte, its NUL included.
    auto toLine = [](const std::string& message) {
        const size_t at = message.find("\r\nTo: ");
        return at == std::string::npos ? std::string()
                                       : message.substr(at, message.find("\r\n", at + 2) - at);
    };
    EXPECT_EQ(toLine(str(message->toString(false))), toLine(text));
    EXPECT_EQ(toLine(text).size(), 95u);
}

TEST(SipMessageParse, QuotedDisplayNamesLoseTheBackslashesOfEscapedQuotes) {
    // A display name in which an escaped double quote was met has each
    // backslash that does not follow another backslash dropped; the others
    // keep their text. Both readings agree: a received line read on first
    // use, and a field text read at once. The name prints back as received.
    const struct {
        std::string quoted;  // between the double quotes, as sent
        std::string name;
    } table[] = {
        {"Quoted string \\\"\\\"", "Quoted string \"\""},  // RFC 4475 wsinv's Contact
        {"J Rosenberg \\\\\\\"", "J Rosenberg \\\\\""},    // and its From
        {"say \\\"hi\\\"", "say \"hi\""},
        {"a\\\\\\\"b:c", "a\\\\\"b:c"},
        {"back\\\\", "back\\\\"},  // no escaped quote: as sent
        // RFC 4475 intmeth's To: escaped BEL, NUL and DEL, read byte by byte.
        {std::string("BEL:\\\x07 NUL:\\\0 DEL:\\\x7f", 20),
         std::string("BEL:\\\x07 NUL:\\\0 DEL:\\\x7f", 20)},
    };
    for (const auto& row : table) {
        const std::string value = "\"" + row.quoted + "\" <sip:b@h>;tag=1";
        auto message = parseMessage("OPTIONS sip:b@h SIP/2.0\r\nTo: " + value + "\r\n\r\n");
        EXPECT_EQ(message->countFieldsOfType(F::KIND_TO), 1) << value;
        auto received = message->getFieldAs<SIPHeaderField_ToFrom>(F::KIND_TO);
        ASSERT_TRUE(received) << value;
        EXPECT_EQ(str(received->getDisplayName()), row.name) << value;
        EXPECT_EQ(str(received->getText(false)), "To: " + value);

        auto header = UniRef<SIPHeader>::adopt(new SIPHeader());
        UniStr text;
        text.assign(value.data(), static_cast<int>(value.size()));
        ASSERT_TRUE(header->addFieldText(F::KIND_TO, text));
        auto read = UniRef<SIPHeaderField_ToFrom>::adopt(
            static_cast<SIPHeaderField_ToFrom*>(header->getFieldByType(F::KIND_TO, 0)));
        EXPECT_EQ(str(read->getDisplayName()), row.name) << value;
        EXPECT_EQ(str(read->getValue()), "\"" + row.quoted + "\" <sip:b@h>") << value;
        EXPECT_EQ(str(read->getURI().toString(false)), "sip:b@h") << value;
        EXPECT_EQ(str(read->getTag()), "1") << value;
    }
}

TEST(SipMessageParse, TheUriOfANameAddrIsTheBracketedOne) {
    // Whatever follows the closing bracket (parameters, or junk a mutated
    // message carries), the URI is the text between the brackets: a call's
    // requests go to the Contact the peer gave.
    const struct {
        const char* contact;
        const char* uri;
    } table[] = {
        {"<sip:bob@127.0.0.1:37472>g=bC'..vPN;HM)J", "sip:bob@127.0.0.1:37472"},
        {"\"Bob\" <sip:bob@h;;x>;q=0.5", "sip:bob@h;;x"},
        {"Bob <sip:bob@h>junk", "sip:bob@h"},
    };
    for (const auto& row : table) {
        auto message = parseMessage(std::string("OPTIONS sip:b@h SIP/2.0\r\nContact: ") +
                                    row.contact + "\r\n\r\n");
        EXPECT_EQ(str(message->getContactURI().toString(false)), row.uri) << row.contact;
        auto header = UniRef<SIPHeader>::adopt(new SIPHeader());
        ASSERT_TRUE(header->addFieldText(F::KIND_CONTACT, UniStr(row.contact)));
        auto read = UniRef<SIPHeaderField_uri>::adopt(
            static_cast<SIPHeaderField_uri*>(header->getFieldByType(F::KIND_CONTACT, 0)));
        EXPECT_EQ(str(read->getURI().toString(false)), row.uri) << row.contact;
    }
}

TEST(SipMessageParse, BlanksBeforeTheColonNameTheField) {
    auto message = parseMessage(
        crlf({"INVITE sip:b@h SIP/2.0", "TO :<sip:b@h>;tag=t1", "From\t: <sip:a@h>;tag=f1",
              "Via  :SIP/2.0/UDP h;branch=z9hG4bKv", "Call-ID \t: c1", "CSeq : 1 INVITE",
              "Max-Forwards :70", "Content-Length : 0", ""}));
    EXPECT_TRUE(message->isComplete());
    EXPECT_EQ(str(message->getToURI().toString(false)), "sip:b@h");
    EXPECT_EQ(str(message->getToTag()), "t1");
    EXPECT_EQ(str(message->getFromTag()), "f1");
    EXPECT_EQ(str(message->getViaBranch()), "z9hG4bKv");
    EXPECT_EQ(str(message->getCallId()), "c1");
    EXPECT_EQ(message->getCSeqNumber(), 1);
    EXPECT_EQ(kinds(message.get()),
              (std::vector<int>{F::KIND_TO, F::KIND_FROM, F::KIND_VIA, F::KIND_CALL_ID,
                                F::KIND_CSEQ, F::KIND_MAX_FORWARDS, F::KIND_CONTENT_LENGTH}));
}

TEST(SipMessageParse, QuotedDisplayNamesKeepTheUriInBrackets) {
    // Whatever the quotes hold, the URI is the bracketed one; the field
    // prints back as sent.
    const struct {
        const char* quoted;
        const char* name;
    } names[] = {
        {"a:b", "a:b"},
        {"say \\\"hi\\\"", "say \"hi\""},
        {"back\\\\", "back\\\\"},
        {"ctl\x01\tx", "ctl\x01\tx"},
        {"a\\\\\\\"b:c", "a\\\\\"b:c"},
        {"<sip:evil@x>", "<sip:evil@x>"},
        {"x, y; z", "x, y; z"},
    };
    for (const auto& [quoted, name] : names) {
        const std::string to = std::string("To: \"") + quoted + "\" <sip:bob@h>;tag=1";
        auto message = parseMessage(
            crlf({"OPTIONS sip:b@h SIP/2.0", to.c_str(), "From: <sip:a@h>;tag=2", ""}));
        EXPECT_EQ(str(message->getToURI().toString(false)), "sip:bob@h") << to;
        EXPECT_EQ(str(message->getToTag()), "1") << to;
        auto field = UniRef<SIPHeaderField_ToFrom>::adopt(
            static_cast<SIPHeaderField_ToFrom*>(message->getFieldByType(F::KIND_TO, 0)));
        ASSERT_TRUE(field) << to;
        EXPECT_EQ(str(field->getDisplayName()), name);
        EXPECT_EQ(str(field->getText(false)), to);
        EXPECT_EQ(str(message->getFromTag()), "2") << to;
    }
}

TEST(SipMessageParse, PrintsOnlyTheFieldsItReceived) {
    const std::string cases[] = {
        // Content-Length 0 and bytes after the head: no body, no Content-Type.
        crlf({"OPTIONS sip:b@h SIP/2.0", "Via: SIP/2.0/UDP h;branch=z9hG4bK1", "Content-Length: 0",
              "To: <sip:b@h>", ""}) +
            "trailing bytes",
        // A body without Content-Type.
        crlf({"MESSAGE sip:b@h SIP/2.0", "To: <sip:b@h>", "Content-Length: 5", ""}) + "hello",
    };
    for (const std::string& text : cases) {
        auto message = parseMessage(text);
        const std::string printed = str(message->toString(false));
        EXPECT_EQ(printed.find("Content-Type"), std::string::npos) << printed;
        EXPECT_EQ(printed.find(": \r\n"), std::string::npos) << printed;
        auto again = parseMessage(printed);
        EXPECT_EQ(kinds(again.get()), kinds(message.get())) << printed;
        EXPECT_EQ(str(again->toString(false)), printed);
    }
    auto empty = parseMessage(cases[0]);
    EXPECT_FALSE(empty->hasBody());
    EXPECT_EQ(kinds(empty.get()),
              (std::vector<int>{F::KIND_VIA, F::KIND_CONTENT_LENGTH, F::KIND_TO}));
}

TEST(SipMessageParse, PrintAndParseSettle) {
    // A received message whose display names hold escaped quotes and whose
    // Via has blanks in its sent protocol: its print reads back as itself
    // after one round, with full and compact names alike.
    const std::string input = readData("print_not_settling.bin");
    ASSERT_FALSE(input.empty());
    std::string previous = str(parseMessage(input)->toString(false));
    bool settled = false;
    for (int round = 0; round < 4 && !settled; ++round) {
        auto again = parseMessage(previous);
        const std::string next = str(again->toString(false));
        settled = next == previous;
        if (settled) {
            EXPECT_EQ(str(parseMessage(str(again->toString(true)))->toString(false)), next);
        }
        previous = next;
    }
    EXPECT_TRUE(settled) << previous;
}

TEST(SipReceived, OneReadingOfReceivedBytes) {
    const struct {
        const char* text;
        int kind;  // 0: no message
        int code;  // method bit or 0
        size_t skipped;
    } table[] = {
        {"SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\n", SIPMessage::KIND_RESPONSE, 0, 0},
        {"\r\n\r\nOPTIONS sip:a@b SIP/2.0\r\n\r\n", SIPMessage::KIND_REQUEST, 128, 4},
        {"invite sip:a@b SIP/2.0\r\n\r\n", SIPMessage::KIND_REQUEST, 16, 0},
        // Unknown methods, other versions and spaces after the version are
        // requests still, to be refused (501, 505, 400); a non-token method
        // or a line without version is no message.
        {"FETCH sip:a@b SIP/2.0\r\n\r\n", SIPMessage::KIND_REQUEST, 0, 0},
        {"OPTIONS sip:a@b SIP/7.0  \r\n\r\n", SIPMessage::KIND_REQUEST, 128, 0},
        {"FE<CH sip:a@b SIP/2.0\r\n\r\n", 0, 0, 0},
        // A method token may begin with any token character.
        {"\r\n!odd~method sip:a@b SIP/2.0\r\n\r\n", SIPMessage::KIND_REQUEST, 0, 2},
        {"OPTIONS sip:a@b\r\n\r\n", 0, 0, 0},
        {"GET / HTTP/1.1\r\n\r\n", 0, 0, 0},
        {"\r\n\r\n", 0, 0, 0},
        {"SIP/2.0 200 OK", 0, 0, 0},
        {"SIP/2\r\n", 0, 0, 0},
    };
    for (const auto& row : table) {
        std::string_view text(row.text);
        auto message = sip_received::newMessageFor(nullptr, text);
        if (row.kind == 0) {
            EXPECT_FALSE(message) << row.text;
            continue;
        }
        ASSERT_TRUE(message) << row.text;
        EXPECT_EQ(message->isRequest() ? SIPMessage::KIND_REQUEST : SIPMessage::KIND_RESPONSE,
                  row.kind)
            << row.text;
        if (message->isRequest()) {
            EXPECT_EQ(message->getMethod(), row.code) << row.text;
        }
        EXPECT_EQ(text.size(), std::string_view(row.text).size() - row.skipped) << row.text;
    }
    bool parsed = false;
    auto ok = sip_received::parse(nullptr, "SIP/2.0 486 Busy Here\r\nCSeq: 2 BYE\r\n\r\n", &parsed);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(ok->getCode(), 486);
    EXPECT_EQ(ok->getMethod(), 2);
}

TEST(SipMessageParse, MalformedInputNeverCrashes) {
    const std::string cases[] = {
        "",
        "\r\n\r\n",
        "INVITE",
        "INVITE sip:\r\n\r\n",
        "SIP/2.0 abc def\r\n",
        "INVITE <sip:a@b> SIP/2.0\r\nTo: <\r\nFrom: \"\r\nVia: ;;;;\r\nCSeq: -1 \r\n\r\n",
        "INVITE sip:a@b SIP/2.0\r\nContent-Length: -5\r\n\r\nabc",
        "INVITE sip:a@b SIP/2.0\r\nContact: \"a\\\r\n\r\n",
        "INVITE sip:a@b SIP/2.0\r\n m: ,,,,\"\r\n\tv:\r\n:\r\n\r\n",
        "REGISTER sip:a@b SIP/2.0\r\nCSeq: 4294967296 REGISTER\r\nMax-Forwards: 99999999999999\r\n",
        std::string("OPTIONS sip:a@b SIP/2.0\r\nX: \0\0\0\r\n\r\n\0", 36),
        "INVITE sip:a@b SIP/2.0\r\nContent-Type: multipart/mixed;boundary=\r\n\r\n--\r\n--",
        "INVITE sip:a@b SIP/2.0\r\nContent-Type: application/sdp\r\n\r\nm=\r\na=crypto:1 x "
        "inline:|||\r\n"
        "a=tcap:99999999999 a b\r\nc=IN IP4 1/2/3/4\r\n",
    };
    for (const std::string& text : cases) {
        auto message = parseMessage(text);
        const UniStr printed = message->toString(false);
        auto again = parseMessage(str(printed));
        (void)again->toString(true);
        UniStrBuf summary;
        message->getSummary(summary);
        EXPECT_GT(summary.length(), 0);
    }
}

TEST(SipMessageBody, SetRemoveAndSdp) {
    auto message = parseMessage(
        crlf({"INVITE sip:b@h SIP/2.0", "Content-Type: text/plain", "Content-Type: text/html",
              "Content-Disposition: session", "To: <sip:b@h>"}));
    message->setBody(UniBody("text/plain;charset=utf-8", "hello"));
    EXPECT_EQ(message->countFieldsOfType(F::KIND_CONTENT_TYPE), 1);
    EXPECT_EQ(kinds(message.get()), (std::vector<int>{14, 89, 18, 17}));
    EXPECT_EQ(message->getContentLength(), 5);
    EXPECT_EQ(str(message->getContentType()), "text/plain");
    message->removeBody();
    EXPECT_EQ(kinds(message.get()), (std::vector<int>{89}));
    EXPECT_EQ(message->getContentLength(), 0);

    auto sdp = UniRef<SDPDescSession>::adopt(new SDPDescSession("v=0\r\ns=-\r\nt=0 0\r\n"));
    message->setSDP(sdp.get());
    EXPECT_EQ(str(message->getBodyText()), "v=0\r\ns=-\r\nt=0 0\r\n");
    EXPECT_EQ(str(message->getContentType()), "application/sdp");
    EXPECT_EQ(sdp->getRefCount(), 2);
    message->setSDP(nullptr);
    EXPECT_EQ(sdp->getRefCount(), 1);
    EXPECT_EQ(str(message->getContentType()), "");

    auto request = UniRef<SIPRequest>::adopt(
        new SIPRequest(nullptr, sip_method::MESSAGE, URI("sip:b@h", "sip")));
    request->setBody(UniBody("text/plain", std::string(300, 'x').c_str()));
    const std::string withoutBody = str(request->toStringWithoutBody(false));
    EXPECT_NE(withoutBody.find("\r\n\r\n[ 300 bytes omitted]\r\n"), std::string::npos);
}

TEST(SipMessageCopy, CloneKeepsTextNotId) {
    auto message = parseMessage(readData("invite_sdp.sip"));
    auto copy = UniRef<SIPMessage>::adopt(message->clone());
    EXPECT_EQ(str(copy->toString(false)), str(message->toString(false)));
    EXPECT_NE(str(copy->getMessageId()), str(message->getMessageId()));
    EXPECT_TRUE(sip_test::isHexId(str(copy->getMessageId()), "", 10, ""));
    auto copySdp = copy->getSDP();
    auto sdp = message->getSDP();
    EXPECT_NE(copySdp.get(), sdp.get());
    auto ack = UniRef<SIPRequestACK>::adopt(new SIPRequestACK(nullptr, URI("sip:b@h", "sip"), 16));
    auto ackCopy = UniRef<SIPRequestACK>::adopt(static_cast<SIPRequestACK*>(ack->clone()));
    EXPECT_EQ(ackCopy->getAckedMethod(), 16);
    EXPECT_EQ(ackCopy->getMethod(), sip_method::ACK);
    auto response = parseMessage(readData("ok_200.sip"));
    EXPECT_EQ(str(UniRef<SIPMessage>::adopt(response->clone())->toString(true)),
              str(response->toString(true)));
}

TEST(SipMessageSummary, Format) {
    auto message = parseMessage(readData("invite_sdp.sip"));
    UniStrBuf summary;
    message->getSummary(summary);
    const std::string expected =
        "REQ|UDP|314159|INVITE|a84b4c76e66710@pc33.atlanta.example.com|"
        "sip:alice@atlanta.example.com|sip:bob@biloxi.example.com|" +
        str(message->getMessageId()) + "|" + std::to_string(message->toString(false).length()) +
        "|";
    EXPECT_EQ(str(summary), expected);
    auto response = parseMessage(readData("ok_200.sip"));
    UniStrBuf responseSummary;
    response->getSummary(responseSummary);
    EXPECT_EQ(str(responseSummary).substr(0, 22), "RES|UDP|314159|INVITE_");
}

TEST(SipRequestComplete, AddsMissingFieldsInOrder) {
    sip_test::FakeOwner owner;
    auto request = UniRef<SIPRequest>::adopt(new SIPRequest(&owner, sip_method::OPTIONS, URI()));
    EXPECT_FALSE(request->completeHeaders());
    auto to = UniRef<SIPHeaderField_ToFrom>::adopt(
        new SIPHeaderField_ToFrom(true, UniStr(), URI("sip:bob@127.0.0.1;transport=tls", "sip")));
    request->addField(to.get());
    EXPECT_TRUE(request->completeHeaders());
    EXPECT_EQ(kinds(request.get()), (std::vector<int>{89, 26, 19, 11, 33, 92}));
    EXPECT_EQ(str(request->getRequestURI().toString(false)), "sip:bob@127.0.0.1;transport=tls");
    EXPECT_EQ(owner.lastSecurityKind, 2);
    EXPECT_TRUE(request->isComplete());
    auto via = UniRef<SIPHeaderField_Via>::adopt(
        static_cast<SIPHeaderField_Via*>(request->getFieldByType(F::KIND_VIA, 0)));
    EXPECT_EQ(str(via->getHost()), "10.0.0.1");
    EXPECT_EQ(via->getPort(), 5061);
    EXPECT_TRUE(sip_test::isHexId(str(via->getBranch()), "z9hG4bK-", 10, "-QB"));
    EXPECT_EQ(request->getCSeqNumber(), 1);
    EXPECT_EQ(str(request->getFromURI().toString(false)), "sip:alice@10.0.0.1");

    // An unbound local address becomes the route's interface toward the target.
    owner.localAddress = "0.0.0.0";
    auto loopback = UniRef<SIPRequest>::adopt(new SIPRequest(&owner, sip_method::OPTIONS, URI()));
    auto to2 = UniRef<SIPHeaderField_ToFrom>::adopt(
        new SIPHeaderField_ToFrom(true, UniStr(), URI("sip:bob@127.0.0.1", "sip")));
    loopback->addField(to2.get());
    EXPECT_TRUE(loopback->completeHeaders());
    auto via2 = UniRef<SIPHeaderField_Via>::adopt(
        static_cast<SIPHeaderField_Via*>(loopback->getFieldByType(F::KIND_VIA, 0)));
    EXPECT_EQ(str(via2->getHost()), "127.0.0.1");
    EXPECT_EQ(via2->getPort(), 5060);
}

}  // namespace
