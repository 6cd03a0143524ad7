#include "testbed/PcapWriter.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testbed/ShellCommand.h"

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
    const std::lock_guard<std::mutex> guard(mutex_);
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
    const std::lock_guard<std::mutex> guard(mutex_);
    return addUdpLocked(srcPort, dstPort, bytes, length);
}

bool PcapWriter::addUdpAt(uint64_t microseconds, uint16_t srcPort, uint16_t dstPort,
                          const unsigned char* bytes, int length) {
    const std::lock_guard<std::mutex> guard(mutex_);
    nextTimeUs_ = static_cast<int64_t>(microseconds);
    return addUdpLocked(srcPort, dstPort, bytes, length);
}

bool PcapWriter::addSdpExchange(uint64_t microseconds, uint16_t rtpPort,
                                const std::string& mediaKind, int payloadType,
                                const std::string& encoding) {
    const std::string body =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=" + mediaKind +
        " " + std::to_string(rtpPort) + " RTP/AVP " + std::to_string(payloadType) +
        "\r\na=rtpmap:" + std::to_string(payloadType) + " " + encoding + "\r\n";
    const auto message = [&](bool answer) {
        std::string text = answer ? "SIP/2.0 200 OK\r\n" : "INVITE sip:b@127.0.0.1 SIP/2.0\r\n";
        text +=
            "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
            "From: <sip:a@127.0.0.1>;tag=1\r\n"
            "To: <sip:b@127.0.0.1>";
        text += answer ? ";tag=2\r\n" : "\r\n";
        text +=
            "Call-ID: 1@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:a@127.0.0.1>\r\n"
            "Content-Type: application/sdp\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    };
    const std::lock_guard<std::mutex> guard(mutex_);
    for (const bool answer : {false, true}) {
        const std::string text = message(answer);
        nextTimeUs_ = static_cast<int64_t>(microseconds);
        if (!addUdpLocked(5060, 5060, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())))
            return false;
    }
    return true;
}

bool PcapWriter::addUdpLocked(uint16_t srcPort, uint16_t dstPort, const unsigned char* bytes,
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
    const std::lock_guard<std::mutex> guard(mutex_);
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
    return testbed::runCommand("tshark " + arguments + " 2>/dev/null");
}

}  // namespace tshark

namespace sharkd {

namespace {

// The number after "\"key\":" in text from position at, within the item
// that ends at end; false when the key is not there.
bool numberAfter(const std::string& text, size_t at, size_t end, const char* key, double* value) {
    const std::string pattern = std::string("\"") + key + "\":";
    const size_t found = text.find(pattern, at);
    if (found == std::string::npos || found >= end) return false;
    *value = std::strtod(text.c_str() + found + pattern.size(), nullptr);
    return true;
}

std::string runWithInput(const std::string& requests, const std::string& inputPath) {
    FILE* input = std::fopen(inputPath.c_str(), "w");
    if (input == nullptr) return std::string();
    std::fputs(requests.c_str(), input);
    std::fclose(input);
    return testbed::runCommand("sharkd - < '" + inputPath + "' 2>/dev/null");
}

}  // namespace

bool available() {
    const int status = std::system("command -v sharkd >/dev/null 2>&1");
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<RtpPacket> analyseRtp(const std::string& pcapPath, int srcPort, int dstPort,
                                  uint32_t ssrc) {
    std::vector<RtpPacket> packets;
    if (pcapPath.find('\'') != std::string::npos || pcapPath.find('"') != std::string::npos)
        return packets;
    char ssrcText[16];
    std::snprintf(ssrcText, sizeof ssrcText, "0x%08x", ssrc);
    const std::string stream = "127.0.0.1_" + std::to_string(srcPort) + "_127.0.0.1_" +
                               std::to_string(dstPort) + "_" + ssrcText;
    const std::string requests =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"setconf\",\"params\":{\"name\":"
        "\"rtp.heuristic_rtp\",\"value\":\"TRUE\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"load\",\"params\":{\"file\":\"" +
        pcapPath +
        "\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tap\",\"params\":{\"tap0\":\"rtp-analyse:" +
        stream + "\"}}\n";
    const std::string output = runWithInput(requests, pcapPath + ".sharkd");
    const size_t answer = output.find("{\"jsonrpc\":\"2.0\",\"id\":3,");
    if (answer == std::string::npos) return packets;
    const size_t items = output.find("\"items\":[", answer);
    if (items == std::string::npos) return packets;
    const size_t listEnd = output.find(']', items);
    for (size_t at = output.find("{\"f\":", items); at != std::string::npos && at < listEnd;
         at = output.find("{\"f\":", at + 1)) {
        const size_t end = output.find('}', at);
        if (end == std::string::npos) break;
        RtpPacket packet;
        double value = 0;
        if (!numberAfter(output, at, end, "f", &value)) break;
        packet.frame = static_cast<int>(value);
        if (numberAfter(output, at, end, "o", &value)) packet.offsetS = value;
        if (numberAfter(output, at, end, "sn", &value)) packet.sequence = static_cast<int>(value);
        if (numberAfter(output, at, end, "j", &value)) packet.jitterMs = value;
        static const std::string kWrongSequence = "\"s\":\"Wrong sequence number";
        const size_t status = output.find(kWrongSequence, at);
        packet.sequenceError = status != std::string::npos && status < end;
        packets.push_back(packet);
    }
    return packets;
}

}  // namespace sharkd
