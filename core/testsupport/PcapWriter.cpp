#include "testsupport/PcapWriter.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint16_t kVersionMajor = 2;
constexpr uint16_t kVersionMinor = 4;
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkTypeEthernet = 1;

constexpr int kEthernetHeader = 14;
constexpr int kIpv4Header = 20;
constexpr int kUdpHeader = 8;
constexpr int kMaxUdpPayload = 65535 - kIpv4Header - kUdpHeader;

// The pcap headers are written in this host's order (the magic tells readers
// which); the packet bytes are in network order.
struct PcapFileHeader {
    uint32_t magic;
    uint16_t versionMajor;
    uint16_t versionMinor;
    int32_t thisZone;
    uint32_t sigFigs;
    uint32_t snapLength;
    uint32_t linkType;
};

struct PcapRecordHeader {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t capturedLength;
    uint32_t originalLength;
};

void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}

uint16_t ipv4Checksum(const unsigned char* header) {
    uint32_t sum = 0;
    for (int i = 0; i < kIpv4Header; i += 2) sum += (uint32_t{header[i]} << 8) | header[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace

PcapWriter::PcapWriter(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return;
    const PcapFileHeader header = {kPcapMagic, kVersionMajor, kVersionMinor,    0,
                                   0,          kSnapLength,   kLinkTypeEthernet};
    write(&header, sizeof header);
}

PcapWriter::~PcapWriter() {
    close();
}

void PcapWriter::setAddresses(uint32_t srcAddress, uint32_t dstAddress) {
    srcAddress_ = srcAddress;
    dstAddress_ = dstAddress;
}

bool PcapWriter::write(const void* bytes, size_t length) {
    if (file_ == nullptr) return false;
    if (std::fwrite(bytes, 1, length, file_) != length) failed_ = true;
    return !failed_;
}

bool PcapWriter::addUdp(uint16_t srcPort, uint16_t dstPort, const unsigned char* bytes,
                        int length) {
    if (file_ == nullptr || length < 0 || length > kMaxUdpPayload ||
        (bytes == nullptr && length > 0)) {
        return false;
    }
    const int udpLength = kUdpHeader + length;
    const int ipLength = kIpv4Header + udpLength;
    std::vector<unsigned char> frame(static_cast<size_t>(kEthernetHeader + ipLength), 0);
    unsigned char* eth = frame.data();
    // Locally administered MAC addresses; type IPv4.
    const unsigned char dstMac[6] = {0x02, 0, 0, 0, 0, 0x02};
    const unsigned char srcMac[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(eth, dstMac, 6);
    std::memcpy(eth + 6, srcMac, 6);
    put16(eth + 12, 0x0800);

    unsigned char* ip = eth + kEthernetHeader;
    ip[0] = 0x45;  // version 4, 5 words
    put16(ip + 2, static_cast<uint32_t>(ipLength));
    put16(ip + 4, static_cast<uint32_t>(packetCount_ + 1));  // identification
    ip[8] = 64;                                              // TTL
    ip[9] = 17;                                              // UDP
    put32(ip + 12, srcAddress_);
    put32(ip + 16, dstAddress_);
    put16(ip + 10, ipv4Checksum(ip));

    unsigned char* udp = ip + kIpv4Header;
    put16(udp, srcPort);
    put16(udp + 2, dstPort);
    put16(udp + 4, static_cast<uint32_t>(udpLength));
    // Checksum 0: none computed, which IPv4 allows.
    if (length > 0) std::memcpy(udp + kUdpHeader, bytes, static_cast<size_t>(length));

    const auto frameLength = static_cast<uint32_t>(frame.size());
    const uint64_t timeUs = nextTimeUs_ >= 0 ? static_cast<uint64_t>(nextTimeUs_)
                                             : static_cast<uint64_t>(packetCount_) * 1000u;
    nextTimeUs_ = -1;
    const PcapRecordHeader record = {1700000000u + static_cast<uint32_t>(timeUs / 1000000u),
                                     static_cast<uint32_t>(timeUs % 1000000u), frameLength,
                                     frameLength};
    if (!write(&record, sizeof record) || !write(frame.data(), frame.size())) return false;
    ++packetCount_;
    return true;
}

bool PcapWriter::close() {
    if (file_ == nullptr) return !failed_;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

namespace tshark {

bool available() {
    const int status = std::system("tshark --version >/dev/null 2>&1");
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string run(const std::string& arguments) {
    const std::string command = "tshark " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string output;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
    return output;
}

}  // namespace tshark
