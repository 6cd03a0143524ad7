#include <gtest/gtest.h>

#include "SipTestSupport.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"

namespace {

using sip_test::crlf;
using sip_test::parseMessage;
using sip_test::str;
using F = SIPHeaderField;

// The fields of a header block after a request line, as text.
std::vector<std::string> fieldTexts(SIPMessage* message) {
    std::vector<std::string> texts;
    for (int i = 0; i < message->getFieldCount(); ++i) {
        UniHeaderField* field = message->getFieldAt(i);
        texts.push_back(std::to_string(field->getType()) + "|" + str(field->getText(false)));
        field->release();
    }
    return texts;
}

UniRef<SIPMessage> headerOnly(std::initializer_list<const char*> lines) {
    std::vector<const char*> all{"OPTIONS sip:a@b SIP/2.0"};
    all.insert(all.end(), lines.begin(), lines.end());
    std::string text;
    for (const char* line : all) text += std::string(line) + "\r\n";
    return parseMessage(text);
}

TEST(SipHeaderBlock, LinesBecomeFields) {
    const struct {
        std::vector<const char*> lines;
        std::vector<std::string> fields;
    } table[] = {
        {{"v: SIP/2.0/UDP h;branch=z9hG4bK1", "i: abc"},
         {"92|Via: SIP/2.0/UDP h;branch=z9hG4bK1", "11|Call-ID: abc"}},
        {{"Via : SIP/2.0/UDP h"}, {"92|Via: SIP/2.0/UDP h"}},
        {{"x-thing\t: a"}, {"0|x-thing: a"}},
        {{"X-Thing: a, b;c=d"}, {"0|X-Thing: a, b;c=d"}},
        {{"Authorization: Digest username=\"bob\", realm=\"x\", nonce=\"n\""},
         {"10|Authorization: Digest username=\"bob\", realm=\"x\", nonce=\"n\""}},
        {{"Supported: timer, 100rel"}, {"86|Supported: timer", "86|Supported: 100rel"}},
        {{"Subject: hello,", " world"}, {"84|Subject: hello", "84|Subject: world"}},
        // An empty value is a field still (RFC 4475 wsinv's "s :").
        {{"s :"}, {"84|Subject: "}},
        {{"Subject:", "Max-Forwards: 70"}, {"84|Subject: ", "33|Max-Forwards: 70"}},
        {{"Warning: 399 h \"a, b\""}, {"93|Warning: 399 h \"a, b\""}},
        {{"Contact: <sip:a@h>, \"B, b\" <sip:b@h>;q=0.1"},
         {"13|Contact: <sip:a@h>", "13|Contact: \"B, b\" <sip:b@h>;q=0.1"}},
        {{"no colon here", "Date: Sat, 13 Nov 2010 23:29:00 GMT"},
         {"20|Date: Sat, 13 Nov 2010 23:29:00 GMT"}},
        // Printed as received, though its quote is never closed.
        {{"To: \"unterminated <sip:a@h>;tag=1"}, {"89|To: \"unterminated <sip:a@h>;tag=1"}},
    };
    for (const auto& row : table) {
        std::vector<const char*> lines = row.lines;
        std::string text = "OPTIONS sip:a@b SIP/2.0\r\n";
        for (const char* line : lines) text += std::string(line) + "\r\n";
        auto message = parseMessage(text);
        EXPECT_EQ(fieldTexts(message.get()), row.fields) << text;
    }
}

TEST(SipHeaderBlock, QuotedDisplayNames) {
    auto message =
        headerOnly({"From: \"Smith, J\" <sip:10.0.0.2>;tag=12", "To: \"say \\\"hi\\\"\" <sip:b@h>",
                    "Contact: \"x;y<z>\" <sip:c@h>;expires=5"});
    auto from = UniRef<SIPHeaderField_ToFrom>::adopt(
        static_cast<SIPHeaderField_ToFrom*>(message->getFieldByType(F::KIND_FROM, 0)));
    EXPECT_EQ(str(from->getDisplayName()), "Smith, J");
    EXPECT_EQ(str(from->getURI().toString(false)), "sip:10.0.0.2");
    EXPECT_EQ(str(from->getTag()), "12");
    auto to = UniRef<SIPHeaderField_ToFrom>::adopt(
        static_cast<SIPHeaderField_ToFrom*>(message->getFieldByType(F::KIND_TO, 0)));
    // The escaped quotes are the name's quotes; the field prints as sent.
    EXPECT_EQ(str(to->getDisplayName()), "say \"hi\"");
    EXPECT_EQ(str(to->getText(false)), "To: \"say \\\"hi\\\"\" <sip:b@h>");
    auto contact = UniRef<SIPHeaderField_Contact>::adopt(
        static_cast<SIPHeaderField_Contact*>(message->getFieldByType(F::KIND_CONTACT, 0)));
    EXPECT_EQ(str(contact->getDisplayName()), "x;y<z>");
    EXPECT_EQ(contact->getExpires(), 5);
}

TEST(SipHeaderContainer, Operations) {
    auto header = UniRef<SIPHeader>::adopt(new SIPHeader());
    EXPECT_FALSE(header->addFieldText(0, UniStr("x")));
    EXPECT_EQ(header->getFieldCount(), 0);
    EXPECT_TRUE(header->addFieldText(F::KIND_VIA, UniStr("SIP/2.0/UDP a")));
    EXPECT_TRUE(header->addFieldText(F::KIND_VIA, UniStr("SIP/2.0/UDP b")));
    EXPECT_TRUE(header->addFieldByName(UniStr("X-A"), UniStr("v;p=1")));
    EXPECT_EQ(header->indexOfType(F::KIND_VIA, 1), 1);
    UniHeader::Fields* all = header->getFieldsByType(0);
    EXPECT_EQ(all->size(), 3);
    for (int i = 0; i < all->size(); ++i) static_cast<UniHeaderField*>(all->get(i))->release();
    delete all;
    EXPECT_EQ(str(header->toString(true)),
              "v: SIP/2.0/UDP a\r\nv: SIP/2.0/UDP b\r\nX-A: v;p=1\r\n");
    EXPECT_EQ(str(header->toString(false)),
              "Via: SIP/2.0/UDP a\r\nVia: SIP/2.0/UDP b\r\nX-A: v;p=1\r\n");
}

}  // namespace
