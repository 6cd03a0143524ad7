#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DNSTestSupport.h"
#include "net/dns/DNSRData.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dns/DNSResourceRecord.h"

namespace {

std::string text(const DNSRData& data) {
    return data.toString(false).c_str();
}

struct RecordRef {
    explicit RecordRef(DNSResourceRecord* r) : record(r) {}
    ~RecordRef() {
        if (record != nullptr) record->release();
    }
    RecordRef(const RecordRef&) = delete;
    RecordRef& operator=(const RecordRef&) = delete;
    DNSResourceRecord* operator->() const { return record; }
    DNSResourceRecord* record;
};

// ---- record data -----------------------------------------------------------

TEST(DNSRData, FactoryMakesOneClassPerTypeAndUnknownForTheRest) {
    struct Case {
        int type;
        int reportedType;
    } cases[] = {{1, 1}, {2, 2},  {5, 5},  {6, 6},  {28, 28}, {33, 33}, {35, 35},
                 {3, 0}, {12, 0}, {15, 0}, {16, 0}, {0, 0},   {99, 0},  {-1, 0}};
    for (const Case& c : cases) {
        std::unique_ptr<DNSRData> data(DNSRData::createRData(c.type, 7));
        EXPECT_EQ(data->getType(), c.reportedType) << c.type;
        EXPECT_EQ(data->getDeclaredLength(), 7) << c.type;
    }
}

TEST(DNSRData, DecodesAndPrintsEachType) {
    DnsBytes m;
    m.name("host.test");  // 0..10
    const int a = m.size();
    m.raw({10, 0, 0, 5});
    const int aaaa = m.size();
    m.raw({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 5});
    const int cname = m.size();
    m.labels("alias").pointer(0);
    const int soa = m.size();
    m.name("ns.test").name("admin.test").u32(2024010101).u32(3600).u32(600).u32(86400).u32(60);
    const int srv = m.size();
    m.u16(10).u16(20).u16(5060).pointer(0);
    const int naptr = m.size();
    m.u16(100).u16(50).u8(1).text("S").u8(7).text("SIP+D2U").u8(0).name("_sip._udp.test");
    const int end = m.size();

    struct Case {
        int type;
        int offset;
        int used;
        const char* text;
    } cases[] = {
        {1, a, 4, " ip=10.0.0.5"},
        {28, aaaa, 16, " ipv6=fd00:0000:0000:0000:0000:0000:1234:0005"},
        {5, cname, 8, " cname=[alias.host.test]"},
        {2, cname, 8, " ns=[alias.host.test]"},
        {6, soa, 9 + 12 + 20,
         " mName=[ns.test] rName=[admin.test] serial=2024010101  refresh=00003600  "
         "retry=00000600  expire=00086400  minTTL=00000060"},
        {33, srv, 8, " target=[host.test] port= 5060  pri=   10  weight=   20"},
        // the empty regExp string: the replacement follows its length byte
        {35, naptr, end - naptr,
         " order=  100  preference=   50 flags=[S] service=[SIP+D2U] regExp=[] "
         "replacement=[_sip._udp.test]"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DNSRData> data(DNSRData::createRData(c.type, -1));
        EXPECT_EQ(data->decode(m.data(), m.size(), c.offset), c.used) << c.type;
        EXPECT_EQ(text(*data), c.text) << c.type;
        // Every field must lie before the limit: one byte short fails.
        std::unique_ptr<DNSRData> cut(DNSRData::createRData(c.type, -1));
        EXPECT_EQ(cut->decode(m.data(), c.offset + c.used - 1, c.offset), -1) << c.type;
    }
}

TEST(DNSRData, FailedReadsLeaveTheContentUnchanged) {
    DnsBytes m;  // an SOA whose primary name has a label byte of 64
    m.raw({64, 'a', 0}).name("admin.test").u32(1).u32(2).u32(3).u32(4).u32(5);
    DNSRDataSOA soa;
    EXPECT_EQ(soa.decode(m.data(), m.size(), 0), -1);
    EXPECT_EQ(text(soa),
              " mName=[] rName=[] serial=-0000001  refresh=-0000001  retry=-0000001  "
              "expire=-0000001  minTTL=-0000001");

    DnsBytes badTarget;
    badTarget.u16(1).u16(2).u16(3).raw({0x80});
    DNSRDataSRV srv;
    EXPECT_EQ(srv.decode(badTarget.data(), badTarget.size(), 0), -1);
    EXPECT_EQ(srv.getPort(), -1);

    DnsBytes shortString;  // the flags string claims 9 bytes
    shortString.u16(1).u16(2).u8(9).text("SIP");
    DNSRDataNAPTR naptr;
    EXPECT_EQ(naptr.decode(shortString.data(), shortString.size(), 0), -1);
    EXPECT_EQ(naptr.getOrder(), -1);
}

TEST(DNSRData, UnknownKeepsItsBytesAndShowsAtMostFour) {
    const uint8_t three[] = {0x0a, 0x0b, 0x0c};
    DNSRDataUnknown small(3);
    EXPECT_EQ(small.decode(three, 3, 0), 3);
    EXPECT_EQ(text(small), " [3]{0a 0b 0c}");

    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    DNSRDataUnknown large(6);
    EXPECT_EQ(large.decode(six, 6, 0), 6);
    EXPECT_EQ(text(large), " [6]{01 02 03 04 ...}");
    EXPECT_FALSE(large.equals(large));  // never equal, not even to itself

    DNSRDataUnknown none(-1);
    EXPECT_EQ(none.decode(six, 6, 0), -1);
    EXPECT_EQ(text(none), " [0]{}");
    DNSRDataUnknown pastEnd(7);
    EXPECT_EQ(pastEnd.decode(six, 6, 0), -1);

    std::unique_ptr<DNSRData> copy(large.clone());
    EXPECT_EQ(text(*copy), " [6]{01 02 03 04 ...}");
    EXPECT_EQ(copy->getDeclaredLength(), 6);
}

TEST(DNSRData, CompareCopyCloneAndAssign) {
    DNSRDataCNAME lower;
    DNSRDataCNAME upper;
    lower.decode(DnsBytes().name("a.test").data(), 8, 0);
    const DnsBytes upperName = DnsBytes().name("A.test");
    upper.decode(upperName.data(), upperName.size(), 0);
    EXPECT_FALSE(lower.equals(upper));  // names of record data compare exactly
    EXPECT_TRUE(upper.assign(lower));
    EXPECT_TRUE(upper.equals(lower));

    DNSRDataNAPTR first;
    DNSRDataNAPTR second;
    first.setOrder(1);
    second.setOrder(2);
    for (DNSRDataNAPTR* n : {&first, &second}) {
        n->setFlags(UniStr("S"));
        n->setService(UniStr("SIP+D2U"));
        n->setReplacement(UniStr("_sip._udp.test"));
    }
    EXPECT_TRUE(first.equals(second));  // order and preference take no part
    second.setRegExp(UniStr("!x!"));
    EXPECT_FALSE(first.equals(second));

    DNSRDataA a(6);
    a.setAddress(0x01020304);
    DNSRDataAAAA aaaa;
    EXPECT_FALSE(a.equals(aaaa));
    EXPECT_FALSE(aaaa.assign(a));  // types differ: nothing changes
    std::unique_ptr<DNSRData> clone(a.clone());
    EXPECT_TRUE(clone->equals(a));
    EXPECT_EQ(clone->getDeclaredLength(), 6);

    DNSRDataSRV srv;
    srv.setTarget(UniStr("t"));
    std::unique_ptr<DNSRData> srvClone(srv.clone());
    srv.setTarget(UniStr("u"));
    EXPECT_EQ(text(*srvClone), " target=[t] port=   -1  pri=   -1  weight=   -1");
}

TEST(DNSRData, OnlyAddressesAreEncodedAndVerboseTextShowsTheSizes) {
    DNSRDataA a(-1);
    a.setAddress(0xC0000207);
    uint8_t buffer[32] = {};
    EXPECT_EQ(a.encodeAt(buffer, sizeof(buffer), 2), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer + 2, buffer + 6), (std::vector<uint8_t>{192, 0, 2, 7}));
    EXPECT_EQ(a.getDeclaredLength(), 4);  // the written size becomes the declared length
    EXPECT_EQ(a.encode(buffer, 5, 2), -1);

    DNSRDataAAAA aaaa;
    EXPECT_EQ(aaaa.getEncodedLength(), 16);
    EXPECT_EQ(aaaa.encode(buffer, sizeof(buffer), 0), 16);

    DNSRDataSRV srv(12);
    EXPECT_EQ(srv.encodeAt(buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(srv.getEncodedLength(), -1);
    EXPECT_EQ(srv.getDeclaredLength(), 12);

    DNSRDataA undeclared(-1);
    const std::string verbose = undeclared.toString(true).c_str();
    EXPECT_NE(verbose.find("     A ip=0.0.0.0 size=4 size_=-1"), std::string::npos) << verbose;
    DNSRDataA declared(6);
    const std::string six = declared.toString(true).c_str();
    EXPECT_EQ(six.substr(six.size() - 7), " size=6") << six;
}

// ---- resource records ------------------------------------------------------

TEST(DNSResourceRecord, DecodesACompressedOwnerAndCountsItsTwoBytes) {
    DnsBytes m;
    m.header(1, 0x80, 0, 1, 1, 0, 0).question("host.test", 1, 1);
    const int record = m.size();
    m.recordHead(12, 1, 1, 3600, 6).raw({10, 0, 0, 5, 0xEE, 0xEE});  // RDLENGTH 6 for an A
    RecordRef r(new DNSResourceRecord());
    EXPECT_EQ(r->decode(m.data(), m.size(), record), 2 + 10 + 4);  // the A reads 4 of its 6
    EXPECT_STREQ(r->getName().c_str(), "host.test");
    EXPECT_EQ(r->getType(), 1);
    EXPECT_EQ(r->getClass(), 1);
    EXPECT_EQ(r->getTTL(), 3600);
    EXPECT_EQ(r->getDataLength(), 6);
    EXPECT_STREQ(r->toString(false).c_str(),
                 "[host.test]     IN     A arrival=       0 TTL=  3600 ip=10.0.0.5");
}

TEST(DNSResourceRecord, CapsTheTTLAndTreatsANegativeOneAsDead) {
    struct Case {
        uint32_t wireTTL;
        int ttl;
        bool aliveAtOnce;
    } cases[] = {
        {604801, 604800, true},
        {0xFFFFFFFF, -1, false},
        {0x80000000, INT32_MIN, false},
        {0, 0, false},
    };
    for (const Case& c : cases) {
        DnsBytes m;
        m.name("a").u16(1).u16(1).u32(c.wireTTL).u16(4).u32(1);
        RecordRef r(new DNSResourceRecord());
        ASSERT_EQ(r->decode(m.data(), m.size(), 0), m.size());
        EXPECT_EQ(r->getTTL(), c.ttl);
        EXPECT_EQ(r->isAlive(r->getArrival()), c.aliveAtOnce) << c.wireTTL;
    }
    RecordRef built(new DNSResourceRecord(UniStr("a"), 1, 999999, 0, new DNSRDataA()));
    EXPECT_EQ(built->getTTL(), 604800);
}

TEST(DNSResourceRecord, LifetimeSurvivesTheWrapOfTheTick) {
    const uint32_t arrival = 0xFFFFFFFFu - 299;  // 300 ms before the wrap
    RecordRef r(new DNSResourceRecord(UniStr("a"), 1, 1, arrival, new DNSRDataA()));
    EXPECT_TRUE(r->isAlive(arrival));
    EXPECT_TRUE(r->isAlive(100));   // 400 ms old
    EXPECT_TRUE(r->isAlive(699));   // 999 ms old
    EXPECT_FALSE(r->isAlive(700));  // 1000 ms old
    EXPECT_FALSE(r->isAlive(800));
}

TEST(DNSResourceRecord, RefusesWhatReachesPastTheMessage) {
    DnsBytes m;
    m.name("a").u16(1).u16(1).u32(60).u16(4).u32(0x01020304);
    RecordRef r(new DNSResourceRecord());
    for (int length = 0; length < m.size(); ++length) {
        EXPECT_EQ(r->decode(m.data(), length, 0), -1) << length;
    }
    EXPECT_EQ(r->getType(), 0);  // unchanged by the failures
    EXPECT_EQ(r->getData(), nullptr);

    DnsBytes badData;  // a CNAME whose name fails: the record still spans its RDLENGTH
    badData.name("a").u16(5).u16(1).u32(60).u16(3).raw({0x40, 0, 0});
    EXPECT_EQ(r->decode(badData.data(), badData.size(), 0), badData.size());
    EXPECT_EQ(r->getType(), 5);

    DnsBytes leaking;  // the CNAME's name runs past its RDLENGTH window
    leaking.name("a").u16(5).u16(1).u32(60).u16(2).name("xy");
    EXPECT_EQ(r->decode(leaking.data(), leaking.size(), 0), 3 + 10 + 2);
    EXPECT_STREQ(static_cast<const DNSRDataCNAME*>(r->getData())->getCName().c_str(), "");
}

TEST(DNSResourceRecord, EqualityCopyAndText) {
    auto naptr = [](int order) {
        auto* data = new DNSRDataNAPTR();
        data->setOrder(order);
        data->setFlags(UniStr("S"));
        return data;
    };
    RecordRef lower(new DNSResourceRecord(UniStr("sip.test"), 1, 60, 0, naptr(10)));
    RecordRef upper(new DNSResourceRecord(UniStr("SIP.Test"), 1, 30, 5, naptr(20)));
    EXPECT_TRUE(lower->equals(*upper.record));  // case of the name, TTL and order ignored
    RecordRef otherClass(new DNSResourceRecord(UniStr("sip.test"), 3, 60, 0, naptr(10)));
    EXPECT_FALSE(lower->equals(*otherClass.record));
    RecordRef longer(new DNSResourceRecord(UniStr("sip.test."), 1, 60, 0, naptr(10)));
    EXPECT_FALSE(lower->equals(*longer.record));

    RecordRef copy(new DNSResourceRecord());
    lower->setResult(-7);
    lower->setNegative(true);
    copy->copyFrom(*lower.record);
    lower->release();  // the copy owns a clone of the data
    lower.record = nullptr;
    EXPECT_TRUE(copy->isNegative());
    EXPECT_EQ(copy->getResult(), -7);
    EXPECT_EQ(copy->getType(), 35);
    EXPECT_STREQ(copy->toString(false).c_str(),
                 "[sip.test]     IN NAPTR arrival=       0 TTL=    60 "
                 "DNS_RESULT_ERROR_UNABLE_TO_RESOLVE order=   10  preference=   -1 flags=[S] "
                 "service=[] regExp=[] replacement=[]");

    RecordRef empty(new DNSResourceRecord());
    EXPECT_EQ(empty->getTTL(), -1);
    EXPECT_EQ(empty->getDataLength(), -1);
    EXPECT_STREQ(empty->toString(false).c_str(), "[]    UNK   UNK arrival=       0 TTL=    -1");
    RecordRef noData(new DNSResourceRecord(UniStr("x"), 1, 1, 0, nullptr));
    EXPECT_TRUE(empty->equals(*empty.record));
    EXPECT_FALSE(noData->equals(*copy.record));
}

// ---- hosts entries -----------------------------------------------------------

TEST(DNSResourceRecord, BuildsRecordsFromHostsEntries) {
    struct Case {
        const char* entry;
        const char* text;  // null: refused
    } cases[] = {
        {"name1 IN SRV 5060 10 20 target1",
         "[name1]     IN   SRV arrival=      42 TTL=     0 target=[target1] port= 5060  "
         "pri=   10  weight=   20"},
        {"  host\tin\ta 192.168.1.20\r\n",
         "[host]     IN     A arrival=      42 TTL=     0 ip=192.168.1.20"},
        {"host CHAOS A 010.0.0.1", "[host]  CHAOS     A arrival=      42 TTL=     0 ip=8.0.0.1"},
        {"host IN A 255.255.255.255", "[host]     IN     A arrival=      42 TTL=     0 ip=0.0.0.0"},
        {"s.test hesiod naptr 10 20 S SIP+D2U \"\" _sip._udp.test",
         "[s.test] HESIOD NAPTR arrival=      42 TTL=     0 order=   10  preference=   20 "
         "flags=[S] service=[SIP+D2U] regExp=[] replacement=[_sip._udp.test]"},
        {"name1 IN SRV x5 7y 20 target1",
         "[name1]     IN   SRV arrival=      42 TTL=     0 target=[target1] port=    0  "
         "pri=    7  weight=   20"},
        {"host IN A 192.168.1.256", nullptr},
        {"host IN A 192.168.1.20 extra", nullptr},
        {"host IN A 192.168..1", nullptr},
        {"host IN A 1.2.3", nullptr},
        {"host IN A -1.2.3.4", nullptr},
        {"host IN A", nullptr},
        {"host XX A 1.2.3.4", nullptr},
        {"host IN MX 10 mail", nullptr},
        {"name1 IN SRV 5060 10 20", nullptr},
        {"s.test IN NAPTR 10 20 S SIP+D2U \"\"", nullptr},
        {"host IN", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        DNSResourceRecord* record = DNSResourceRecord::fromHostsEntry(UniStr(c.entry), 42);
        if (c.text == nullptr) {
            EXPECT_EQ(record, nullptr) << c.entry;
            continue;
        }
        ASSERT_NE(record, nullptr) << c.entry;
        EXPECT_STREQ(record->toString(false).c_str(), c.text) << c.entry;
        EXPECT_EQ(record->getRefCount(), 1);
        record->release();
    }
}

TEST(DNSResourceRecord, HostsEntryTakesItsTypeAndLengthFromTheData) {
    RecordRef a(DNSResourceRecord::fromHostsEntry(UniStr("h IN A 1.2.3.4"), 0));
    EXPECT_EQ(a->getType(), 1);
    EXPECT_EQ(a->getDataLength(), 4);  // no declared length: the encoded one
    RecordRef srv(DNSResourceRecord::fromHostsEntry(UniStr("h IN SRV 1 2 3 t"), 0));
    EXPECT_EQ(srv->getType(), 33);
    EXPECT_EQ(srv->getDataLength(), -1);
}

}  // namespace
