#pragma once

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dns/DNSResourceRecord.h"
#include "testsupport/LogCapture.h"

// Builds DNS wire bytes for the tests, big-endian.
class DnsBytes {
public:
    DnsBytes& u8(int value) {
        bytes_.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    DnsBytes& u16(int value) { return u8((value >> 8) & 0xFF).u8(value & 0xFF); }
    DnsBytes& u32(uint32_t value) {
        return u16(static_cast<int>(value >> 16)).u16(static_cast<int>(value & 0xFFFF));
    }
    DnsBytes& raw(std::initializer_list<int> values) {
        for (int v : values) u8(v);
        return *this;
    }
    DnsBytes& text(const std::string& text) {
        for (char c : text) u8(static_cast<unsigned char>(c));
        return *this;
    }
    // Labels of a dotted name and the zero byte ("" gives the root).
    DnsBytes& name(const std::string& dotted) {
        labels(dotted);
        return u8(0);
    }
    // Labels only, for a name that ends in a pointer.
    DnsBytes& labels(const std::string& dotted) {
        std::stringstream parts(dotted);
        std::string label;
        while (std::getline(parts, label, '.')) {
            if (!label.empty()) u8(static_cast<int>(label.size())).text(label);
        }
        return *this;
    }
    DnsBytes& pointer(int target) { return u16(0xC000 | target); }
    // A 12-byte header with the given id, flag bytes and section counts.
    DnsBytes& header(int id, int flags2, int flags3, int qd, int an, int ns, int ar) {
        return u16(id).u8(flags2).u8(flags3).u16(qd).u16(an).u16(ns).u16(ar);
    }
    DnsBytes& question(const std::string& dotted, int type, int cls) {
        return name(dotted).u16(type).u16(cls);
    }
    // Owner name given as a pointer, then TYPE, CLASS, TTL and RDLENGTH.
    DnsBytes& recordHead(int ownerPointer, int type, int cls, uint32_t ttl, int rdLength) {
        return pointer(ownerPointer).u16(type).u16(cls).u32(ttl).u16(rdLength);
    }

    int size() const { return static_cast<int>(bytes_.size()); }
    const uint8_t* data() const { return bytes_.data(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A reply captured from a DNS server, kept as hex text under tests/data.
inline std::vector<uint8_t> readHexFixture(const std::string& fileName) {
    std::ifstream in(std::string(UNI_TEST_DATA_DIR) + "/" + fileName);
    std::vector<uint8_t> bytes;
    std::string hex;
    char c;
    while (in.get(c)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A record the way dig prints it in its answer and additional sections:
// "owner. ttl class type rdata", fields separated by single blanks.
inline std::string digLine(const DNSResourceRecord& record) {
    std::ostringstream line;
    line << record.getName().c_str() << ". " << record.getTTL() << ' '
         << DNSMessage::className(record.getClass()) << ' '
         << DNSMessage::typeName(record.getType()) << ' ';
    const DNSRData* data = record.getData();
    switch (record.getType()) {
        case DNSRData::TYPE_A: {
            const uint32_t a = static_cast<const DNSRDataA*>(data)->getAddress();
            line << (a >> 24) << '.' << ((a >> 16) & 0xFF) << '.' << ((a >> 8) & 0xFF) << '.'
                 << (a & 0xFF);
            break;
        }
        case DNSRData::TYPE_AAAA: {
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, static_cast<const DNSRDataAAAA*>(data)->getAddress(), text,
                      sizeof(text));
            line << text;
            break;
        }
        case DNSRData::TYPE_CNAME:
            line << static_cast<const DNSRDataCNAME*>(data)->getCName().c_str() << '.';
            break;
        case DNSRData::TYPE_SRV: {
            const auto* srv = static_cast<const DNSRDataSRV*>(data);
            line << srv->getPriority() << ' ' << srv->getWeight() << ' ' << srv->getPort() << ' '
                 << srv->getTarget().c_str() << '.';
            break;
        }
        case DNSRData::TYPE_NAPTR: {
            const auto* naptr = static_cast<const DNSRDataNAPTR*>(data);
            line << naptr->getOrder() << ' ' << naptr->getPreference() << " \""
                 << naptr->getFlags().c_str() << "\" \"" << naptr->getService().c_str() << "\" \""
                 << naptr->getRegExp().c_str() << "\" " << naptr->getReplacement().c_str() << '.';
            break;
        }
        default:
            line << "?";
            break;
    }
    return line.str();
}

// Captures the warnings of the DNS message reader for one test.
class DnsLogCapture : public LogCapture {
public:
    DnsLogCapture() : LogCapture({"dedizezuvozav.DNSMessage"}, UniLogger::LEVEL_WARN) {}
};
