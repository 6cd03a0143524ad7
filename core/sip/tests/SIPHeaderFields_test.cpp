#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "SipTestSupport.h"
#include "net/socket/NetUtils.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/header/SIPHeaderField_unknown.h"
#include "sip/header/SIPIdentifiers.h"

namespace {

using sip_test::str;
using F = SIPHeaderField;

template <typename T, typename... Args>
UniRef<T> make(Args&&... args) {
    return UniRef<T>::adopt(new T(std::forward<Args>(args)...));
}

TEST(SipFieldKinds, NamesAndCompactForms) {
    const struct {
        const char* name;
        int kind;
    } table[] = {{"i", 11},
                 {"CALL-id", 11},
                 {"P-User-Database", 51},
                 {"X-Foo", 0},
                 {"", 0},
                 {"Via ", 0},
                 {"v", 92},
                 {"V", 92},
                 {"m", 13},
                 {"l", 17},
                 {"c", 18},
                 {"f", 26},
                 {"t", 89},
                 {"k", 86},
                 {"a", 2},
                 {"u", 8},
                 {"e", 15},
                 {"o", 24},
                 {"y", 29},
                 {"n", 30},
                 {"r", 63},
                 {"b", 64},
                 {"j", 65},
                 {"d", 69},
                 {"x", 81},
                 {"s", 84},
                 {"z", 0},
                 {"q", 0},
                 {"X-Quenbit-TCS-Redirected", 96},
                 {"Accept", 1},
                 {"WWW-Authenticate", 94},
                 {"1abc", 0}};
    for (const auto& row : table) {
        EXPECT_EQ(F::kindFromName(UniStr(row.name)), row.kind) << row.name;
    }
    // Every table name and compact form maps back to its kind.
    for (int kind = 1; kind <= F::kKindCount; ++kind) {
        EXPECT_EQ(F::kindFromName(UniStr(F::nameOfKind(kind, false))), kind);
        EXPECT_EQ(F::kindFromName(UniStr(F::nameOfKind(kind, true))), kind);
    }
    EXPECT_STREQ(F::nameOfKind(92, true), "v");
    EXPECT_STREQ(F::nameOfKind(19, true), "CSeq");
    EXPECT_STREQ(F::nameOfKind(0, false), "?");
    EXPECT_STREQ(F::nameOfKind(97, false), "?");
}

TEST(SipFieldVia, ParsePrintBranch) {
    auto via = make<SIPHeaderField_Via>();
    EXPECT_TRUE(via->parseText(UniStr("SIP/2.0/TCP 10.0.0.5:5070")));
    EXPECT_EQ(str(via->getTransport()), "TCP");
    EXPECT_EQ(str(via->getHost()), "10.0.0.5");
    EXPECT_EQ(via->getPort(), 5070);
    EXPECT_TRUE(via->isReliable());
    EXPECT_EQ(str(via->getValue()), "SIP/2.0/TCP 10.0.0.5:5070");
    EXPECT_TRUE(via->parseText(UniStr("SIP/2.0/UDP host;BRANCH=z9hG4bK1")));
    EXPECT_EQ(str(via->getBranch()), "z9hG4bK1");
    EXPECT_EQ(str(via->getText(false)), "Via: SIP/2.0/UDP host;BRANCH=z9hG4bK1");
    EXPECT_FALSE(make<SIPHeaderField_Via>()->parseText(UniStr("SIP/2.0/UDP")));
    auto v6 = make<SIPHeaderField_Via>();
    v6->parseText(UniStr("SIP/2.0/UDP [2001:db8::1]:5060"));
    EXPECT_EQ(str(v6->getHost()), "[2001");

    auto built = make<SIPHeaderField_Via>();
    built->generateBranch();
    EXPECT_TRUE(sip_test::isHexId(str(built->getBranch()), "z9hG4bK-", 10, "-QB"));
    EXPECT_EQ(str(built->getParam("branch")), str(built->getBranch()));
    built->setBranch(UniStr());
    EXPECT_EQ(built->findParam("branch"), -1);
    EXPECT_EQ(str(built->getBranch()), "");
    built->setHost(UniStr("h"));
    EXPECT_EQ(str(built->getHostPort()), "h:0");
}

TEST(SipFieldCSeq, ParseIncrementAndBounds) {
    auto cseq = make<SIPHeaderField_CSeq>(0, false);
    EXPECT_TRUE(cseq->parseText(UniStr("  42   ACK  ")));
    EXPECT_EQ(cseq->getInt(), 42);
    EXPECT_EQ(cseq->getMethod(), sip_method::ACK);
    EXPECT_FALSE(cseq->parseText(UniStr("42")));
    EXPECT_EQ(cseq->getInt(), 42);
    EXPECT_EQ(cseq->getMethod(), 0);
    // An unknown method is kept as received, so that an answer carries it.
    cseq->parseText(UniStr("1 FOO"));
    EXPECT_EQ(cseq->getMethod(), 0);
    EXPECT_EQ(str(cseq->getValue()), "1 FOO");
    cseq->parseText(UniStr("99999999999 INVITE"));
    EXPECT_EQ(cseq->getInt(), INT32_MAX);

    cseq->SIPHeaderField_integer::setInt(-5);
    EXPECT_EQ(cseq->increment(), 0);
    cseq->setInt(INT32_MAX);
    EXPECT_EQ(cseq->increment(), INT32_MIN);
    EXPECT_EQ(cseq->increment(), 0);
    EXPECT_FALSE(cseq->setInt(-1));
    EXPECT_EQ(make<SIPHeaderField_CSeq>(sip_method::INVITE, false)->getInt(), 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_GE(make<SIPHeaderField_CSeq>(sip_method::INVITE, true)->getInt(), 0);
    }
    EXPECT_EQ(str(make<SIPHeaderField_CSeq>(sip_method::INVITE, false)->getValue()), "1 INVITE");
}

TEST(SipFieldInteger, TextAndCompactName) {
    auto length = make<SIPHeaderField_integer>(F::KIND_CONTENT_LENGTH, 120);
    EXPECT_EQ(str(length->getText(false)), "Content-Length: 120");
    EXPECT_EQ(str(length->getText(true)), "l: 120");
    length->parseText(UniStr("abc"));
    EXPECT_EQ(length->getInt(), 0);
}

TEST(SipFieldEvent, PackageTemplateId) {
    auto event = make<SIPHeaderField_Event>(UniStr());
    event->parseText(UniStr("presence.winfo;id=7"));
    EXPECT_EQ(str(event->getPackage()), "presence");
    EXPECT_EQ(str(event->getTemplate()), "winfo");
    EXPECT_EQ(str(event->getId()), "7");
    auto plain = make<SIPHeaderField_Event>(UniStr("presence"));
    EXPECT_EQ(str(plain->getPackage()), "presence");
    EXPECT_EQ(str(plain->getTemplate()), "presence");
    auto capital = make<SIPHeaderField_Event>(UniStr("Presence"));
    EXPECT_FALSE(capital->equals(plain.get()));
    auto withId = make<SIPHeaderField_Event>(UniStr("presence"), UniStr("1"));
    EXPECT_FALSE(withId->equals(plain.get()));
    withId->setId("");
    EXPECT_TRUE(withId->equals(plain.get()));
}

TEST(SipFieldCallId, GeneratedFormat) {
    auto callId = make<SIPHeaderField_Call_ID>(true);
    const std::string id = str(callId->getCallId());
    EXPECT_TRUE(sip_test::isHexId(id.substr(0, id.find('@')), "QB", 10, "")) << id;
    std::string host = str(NetUtils::getHostAndDomainName());
    for (char& c : host) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '-';
    }
    EXPECT_EQ(id.substr(id.find('@') + 1), host);
    callId->generate("x7");
    const std::string withSuffix = str(callId->getCallId());
    EXPECT_TRUE(sip_test::isHexId(withSuffix.substr(0, withSuffix.find('@')), "QB", 10, "-x7"));
    EXPECT_NE(str(make<SIPHeaderField_Call_ID>(true)->getCallId()), id);
    EXPECT_TRUE(sip_test::isHexId(str(sip_id::newTag()), "QB", 10, ""));
    EXPECT_TRUE(sip_test::isHexId(str(sip_id::newMessageId()), "", 10, ""));
}

// Identifiers are drawn from a per-thread block of secure random bytes: they
// do not repeat within a thread, across threads, or in a forked child.
TEST(SipIdentifiersThreads, NeverRepeatAcrossThreadsAndFork) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(seen.insert(str(sip_id::newTag())).second);
    std::string other;
    std::thread([&] { other = str(sip_id::newTag()); }).join();
    EXPECT_TRUE(seen.insert(other).second) << other;

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string tag = str(sip_id::newTag());
        const ssize_t written = write(pipeEnds[1], tag.data(), tag.size());
        _exit(written == static_cast<ssize_t>(tag.size()) ? 0 : 1);
    }
    close(pipeEnds[1]);
    char buffer[64] = {};
    const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer) - 1);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(got, 0);
    const std::string parentNext = str(sip_id::newTag());
    EXPECT_NE(std::string(buffer), parentNext);
    EXPECT_TRUE(seen.insert(buffer).second) << buffer;
}

TEST(SipFieldNameAddr, ParseAndPrint) {
    const struct {
        const char* text;
        const char* display;
        const char* uri;
        const char* printed;
    } table[] = {
        {"Bob Smith <sip:10.0.0.2>", "Bob Smith", "sip:10.0.0.2", "\"Bob Smith\" <sip:10.0.0.2>"},
        {"<sip:10.0.0.2>", "", "sip:10.0.0.2", "<sip:10.0.0.2>"},
        {"sip:10.0.0.2", "", "sip:10.0.0.2", "<sip:10.0.0.2>"},
        {"10.0.0.2", "", "sip:10.0.0.2", "<sip:10.0.0.2>"},
        {"\"Bob\" <sips:bob@h:5061>", "Bob", "sips:bob@h:5061", "\"Bob\" <sips:bob@h:5061>"},
    };
    for (const auto& row : table) {
        auto to = make<SIPHeaderField_ToFrom>(true, UniStr(), URI());
        to->parseText(UniStr(row.text));
        EXPECT_EQ(str(to->getDisplayName()), row.display) << row.text;
        EXPECT_EQ(str(to->getURI().toString(false)), row.uri) << row.text;
        EXPECT_EQ(str(to->getValue()), row.printed) << row.text;
    }
    auto quoted = make<SIPHeaderField_ToFrom>(true, UniStr("a \"b\" c"), URI("sip:h", "sip"));
    EXPECT_EQ(str(quoted->getValue()), "\"a \\\"b\\\" c\" <sip:h>");
    // A name already escaped (every quote and backslash behind a backslash)
    // prints as it is; one with a bare quote or a trailing backslash gets
    // every quote and backslash escaped.
    auto escaped = make<SIPHeaderField_ToFrom>(true, UniStr("a\\\"b"), URI("sip:h", "sip"));
    EXPECT_EQ(str(escaped->getValue()), "\"a\\\"b\" <sip:h>");
    auto mixed = make<SIPHeaderField_ToFrom>(true, UniStr("a\\\"b\"\\"), URI("sip:h", "sip"));
    EXPECT_EQ(str(mixed->getValue()), "\"a\\\\\\\"b\\\"\\\\\" <sip:h>");
    auto wildcard = make<SIPHeaderField_Contact>(UniStr(), URI());
    wildcard->parseText(UniStr("*"));
    EXPECT_EQ(str(wildcard->getValue()), "*");
}

TEST(SipFieldToFrom, Tags) {
    auto to = make<SIPHeaderField_ToFrom>(true, UniStr(), URI());
    to->parseText(UniStr("<sip:10.0.0.2;lr>;TAG=9"));
    EXPECT_EQ(str(to->getTag()), "9");
    EXPECT_EQ(str(to->getURI().getParameters()), "lr");
    to->setTag(UniStr());
    EXPECT_EQ(str(to->getText(false)), "To: <sip:10.0.0.2;lr>;TAG=9;tag");
    auto from = make<SIPHeaderField_ToFrom>(false, UniStr(), URI("sip:a@b", "sip"));
    from->generateTag();
    EXPECT_TRUE(sip_test::isHexId(str(from->getTag()), "QB", 10, ""));
    EXPECT_EQ(str(from->getName(true)), "f");
}

TEST(SipFieldContact, QAndExpires) {
    auto contact = make<SIPHeaderField_Contact>(UniStr(), URI("sip:h", "sip"));
    EXPECT_FALSE(contact->setQ(1.5f));
    EXPECT_FALSE(contact->setQ(-0.5f));
    EXPECT_TRUE(contact->setQ(0.7f));
    EXPECT_EQ(str(contact->getParam("q")), "0.700000");
    EXPECT_TRUE(contact->setExpires(0));
    EXPECT_EQ(str(contact->getParam("expires")), "0");
    EXPECT_FALSE(contact->setExpires(-2));
    EXPECT_TRUE(contact->setQ(-1));
    EXPECT_EQ(contact->findParam("q"), -1);
    EXPECT_EQ(contact->getQ(), -1.0f);

    auto parsed = make<SIPHeaderField_Contact>(UniStr(), URI());
    parsed->parseText(UniStr("<sip:a@b>;expires=3600;q=0.5"));
    auto copy = UniRef<SIPHeaderField_Contact>::adopt(
        static_cast<SIPHeaderField_Contact*>(parsed->clone()));
    for (auto* c : {parsed.get(), copy.get()}) {
        EXPECT_EQ(c->getExpires(), 3600);
        EXPECT_FLOAT_EQ(c->getQ(), 0.5f);
    }
}

TEST(SipFieldRouteSet, ListsAndPrint) {
    auto route = make<SIPHeaderField_routeset>(F::KIND_ROUTE, SIPRouteList());
    route->setValueText(UniStr("<sip:p1.example.com;lr>, <sip:p2.example.com;lr>"));
    EXPECT_EQ(route->routesRef().size(), 2);
    EXPECT_EQ(str(route->getValue()), "<sip:p1.example.com;lr>,<sip:p2.example.com;lr>");
    SIPRouteList list(UniStr("sip:a, sip:b, sip:c"));
    EXPECT_FALSE(list.insertAt(URI("sip:x", "sip"), 4));
    EXPECT_FALSE(list.removeAt(-1));
    SIPRouteList tail = list.subList(1, -1);
    EXPECT_EQ(str(tail.toString()), "<sip:b>,<sip:c>");
    EXPECT_EQ(list.subList(0, -2).size(), 0);
    EXPECT_EQ(list.subList(1, 1).size(), 1);
    EXPECT_TRUE(list.insertAt(URI("sip:x", "sip"), 3));
    EXPECT_EQ(list.size(), 4);
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "sip:h,";
    EXPECT_EQ(SIPRouteList(UniStr(many.c_str())).size(), SIPRouteList::kMaxEntries);
}

TEST(SipFieldClone, EveryClassKeepsClassAndText) {
    std::vector<UniRef<UniHeaderField>> fields;
    fields.push_back(UniRef<UniHeaderField>::adopt(new SIPHeaderField_Via()));
    fields.back()->parseText(UniStr("SIP/2.0/TLS h:5061;branch=z9hG4bKx;rport"));
    fields.push_back(UniRef<UniHeaderField>::adopt(new SIPHeaderField_CSeq(16, false)));
    fields.push_back(
        UniRef<UniHeaderField>::adopt(new SIPHeaderField_Event(UniStr("dialog"), UniStr("3"))));
    fields.push_back(UniRef<UniHeaderField>::adopt(new SIPHeaderField_Call_ID(true)));
    fields.push_back(UniRef<UniHeaderField>::adopt(new SIPHeaderField_unknown("X-Odd")));
    fields.back()->setValueText(UniStr("a, b;c"));
    fields.push_back(UniRef<UniHeaderField>::adopt(
        new SIPHeaderField_ToFrom(false, UniStr("A"), URI("sip:a@h", "sip"))));
    fields.back()->setParam("tag", UniStr("t1"));
    fields.push_back(
        UniRef<UniHeaderField>::adopt(new SIPHeaderField_Contact(UniStr(), URI("sip:c@h", "sip"))));
    fields.push_back(UniRef<UniHeaderField>::adopt(
        new SIPHeaderField_routeset(F::KIND_RECORD_ROUTE, SIPRouteList(UniStr("sip:r1,sip:r2")))));
    fields.push_back(
        UniRef<UniHeaderField>::adopt(new SIPHeaderField_integer(F::KIND_EXPIRES, 60)));
    for (auto& field : fields) {
        auto copy = UniRef<UniHeaderField>::adopt(field->clone());
        EXPECT_EQ(typeid(*copy), typeid(*field));
        EXPECT_EQ(copy->getType(), field->getType());
        EXPECT_EQ(str(copy->getText(false)), str(field->getText(false)));
        EXPECT_EQ(str(copy->getText(true)), str(field->getText(true)));
    }
    EXPECT_EQ(str(fields[4]->getText(true)), "X-Odd: a, b;c");
}

}  // namespace
