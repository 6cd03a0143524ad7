#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SipTestSupport.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/message/SipFields.h"

namespace sip_lazy_fields_test {

using sip_test::crlf;
using sip_test::parseMessage;
using sip_test::str;
using F = SIPHeaderField;

// Received fields written as a sender may write them: extra blanks, spaced
// parameters, a display name without quotes, a compact name, a folded line.
const std::string kOddInvite = crlf({
    "INVITE sip:bob@example.com SIP/2.0",
    "Via: SIP / 2.0 / UDP  host.example.com:5062 ; branch = z9hG4bK-lazy1 ;rport",
    "v: SIP/2.0/TCP second.example.com;branch=z9hG4bK-lazy2",
    "To: Bob <sip:bob@example.com>",
    "From: \"A \\\"q\\\" B\" <sip:a@example.com>;tag=77;x",
    "Call-ID: lazy-1@example.com",
    "CSeq:   7    INVITE",
    "Contact: <sip:a@10.0.0.1>;expires=60;q=0.5",
    "Subject: a folded",
    " subject line",
    "X-Odd:   kept  as  sent  ",
    "Content-Length: 0",
    "",
    "",
});

std::vector<std::string> printedLines(SIPMessage* message) {
    std::vector<std::string> lines;
    const std::string text = str(message->toString(false));
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(SipLazyFields, UnchangedFieldsPrintTheirReceivedText) {
    auto message = parseMessage(kOddInvite);
    // Typed readers see the parsed values...
    EXPECT_EQ(str(message->getViaTransport()), "UDP");
    EXPECT_EQ(str(message->getViaBranch()), "z9hG4bK-lazy1");
    EXPECT_EQ(message->getCSeqNumber(), 7);
    EXPECT_EQ(str(message->getFromTag()), "77");
    auto contact = message->getFieldAs<SIPHeaderField_Contact>(F::KIND_CONTACT);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->getExpires(), 60);
    // ...and, read or not, each prints the bytes it came in under its name.
    const std::vector<std::string> lines = printedLines(message.get());
    const std::vector<std::string> expected = {
        "INVITE sip:bob@example.com SIP/2.0",
        "Via: SIP / 2.0 / UDP  host.example.com:5062 ; branch = z9hG4bK-lazy1 ;rport",
        "Via: SIP/2.0/TCP second.example.com;branch=z9hG4bK-lazy2",
        "To: Bob <sip:bob@example.com>",
        "From: \"A \\\"q\\\" B\" <sip:a@example.com>;tag=77;x",
        "Call-ID: lazy-1@example.com",
        "CSeq: 7    INVITE",
        "Contact: <sip:a@10.0.0.1>;expires=60;q=0.5",
        "Subject: a folded subject line",
        "X-Odd: kept  as  sent",
        "Content-Length: 0",
        "",
    };
    EXPECT_EQ(lines, expected);
}

// Each change makes its field print from its members; the others stay as
// received. A clone of an unchanged field prints what it was received as.
TEST(SipLazyFields, ChangedFieldsPrintFromTheirMembers) {
    struct Case {
        const char* name;
        int kind;
        void (*change)(UniHeaderField*);
        const char* line;
    };
    const Case cases[] = {
        {"via branch", F::KIND_VIA,
         [](UniHeaderField* f) {
             static_cast<SIPHeaderField_Via*>(f)->setBranch(UniStr("z9hG4bK-new"));
         },
         "Via: SIP/2.0/UDP host.example.com:5062;branch=z9hG4bK-new;rport"},
        {"to tag", F::KIND_TO,
         [](UniHeaderField* f) { static_cast<SIPHeaderField_ToFrom*>(f)->setTag(UniStr("9")); },
         "To: \"Bob\" <sip:bob@example.com>;tag=9"},
        {"cseq number", F::KIND_CSEQ,
         [](UniHeaderField* f) { static_cast<SIPHeaderField_CSeq*>(f)->increment(); },
         "CSeq: 8 INVITE"},
        {"param removed", F::KIND_FROM, [](UniHeaderField* f) { f->removeParam("x"); },
         "From: \"A \\\"q\\\" B\" <sip:a@example.com>;tag=77"},
        {"value text", F::KIND_CALL_ID, [](UniHeaderField* f) { f->setValueText(UniStr("other")); },
         "Call-ID: other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = parseMessage(kOddInvite);
        UniRef<UniHeaderField> field =
            UniRef<UniHeaderField>::adopt(message->getFieldByType(c.kind, 0));
        ASSERT_TRUE(field);
        UniRef<UniHeaderField> before = UniRef<UniHeaderField>::adopt(field->clone());
        const std::string receivedLine = str(field->getText(false));
        // A clone made before any read reads as one made after a read.
        auto other = parseMessage(kOddInvite);
        UniRef<UniHeaderField> readFirst =
            UniRef<UniHeaderField>::adopt(other->getFieldByType(c.kind, 0));
        EXPECT_EQ(readFirst->getParamCount(), before->getParamCount());
        UniRef<UniHeaderField> eager = UniRef<UniHeaderField>::adopt(readFirst->clone());
        EXPECT_EQ(str(eager->getValueWithParams()), str(before->getValueWithParams()));
        EXPECT_EQ(str(eager->getText(false)), receivedLine);
        EXPECT_FALSE(field->isChanged());
        c.change(field.get());
        EXPECT_TRUE(field->isChanged());
        EXPECT_EQ(str(field->getText(false)), c.line);
        EXPECT_EQ(str(before->getText(false)), receivedLine);
        const std::vector<std::string> lines = printedLines(message.get());
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), "Contact: <sip:a@10.0.0.1>;expires=60;q=0.5"),
            lines.end());
    }
}

// A field's inside is read when first asked for; one that does not read is
// reported as such, the others are well formed.
TEST(SipLazyFields, MalformedFieldsAreFoundOnTheirFirstRead) {
    struct Case {
        const char* line;
        int kind;
        bool wellFormed;
    };
    const Case cases[] = {
        {"Via: ;;;", F::KIND_VIA, false},
        {"Via: SIP/2.0/UDP", F::KIND_VIA, false},
        {"Via: SIP/2.0/UDP h;branch=z9hG4bK1", F::KIND_VIA, true},
        {"CSeq: 12", F::KIND_CSEQ, false},
        {"CSeq: 12 OPTIONS", F::KIND_CSEQ, true},
        {"Max-Forwards: 70", F::KIND_MAX_FORWARDS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto message = parseMessage(crlf({"OPTIONS sip:a@b SIP/2.0", c.line, "", ""}));
        auto field = sip_detail::firstField<SIPHeaderField>(message.get(), c.kind);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->isWellFormed(), c.wellFormed);
        // The received text prints back all the same.
        EXPECT_EQ(str(field->getText(false)), c.line);
    }
}

// A field handed out keeps its text after its message is gone, and threads
// that read one field for the first time at once all see it read once.
TEST(SipLazyFieldsThreads, FieldsOutliveTheirMessageAndAreReadOnce) {
    for (int round = 0; round < 20; ++round) {
        auto message = parseMessage(kOddInvite);
        auto via = message->getFieldAs<SIPHeaderField_Via>(F::KIND_VIA);
        auto from = message->getFieldAs<SIPHeaderField_ToFrom>(F::KIND_FROM);
        message = UniRef<SIPMessage>();
        std::atomic<int> agreed{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                if (via->getBranch() == "z9hG4bK-lazy1" && via->getPort() == 5062 &&
                    from->getTag() == "77" && from->getParamCount() == 2) {
                    ++agreed;
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(agreed.load(), 4);
    }
}

}  // namespace sip_lazy_fields_test
