#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Writes a classic pcap file (Ethernet link type) of UDP/IPv4 datagrams, so
// that tshark can dissect packets the tests build:
//
//   PcapWriter pcap(path);
//   pcap.addUdp(5004, 5005, bytes, length);   // 127.0.0.1 -> 127.0.0.1
//   pcap.close();
//
// Each datagram gets a valid IPv4 header checksum and a zero UDP checksum
// (allowed over IPv4), with timestamps one millisecond apart unless
// setNextTime() gives the capture time of the next one.
class PcapWriter {
public:
    // Opens (truncates) the file and writes the global header; see isOpen().
    explicit PcapWriter(const std::string& path);
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;
    ~PcapWriter();

    bool isOpen() const { return file_ != nullptr; }
    // Source and destination IPv4 addresses of the datagrams that follow, as
    // host-order numbers (default 127.0.0.1 for both).
    void setAddresses(uint32_t srcAddress, uint32_t dstAddress);
    // False when the file is not open, the datagram exceeds 65507 bytes or a
    // write fails.
    bool addUdp(uint16_t srcPort, uint16_t dstPort, const unsigned char* bytes, int length);
    // The capture time of the next datagram, in microseconds from the start
    // of the capture (for tests of arrival-time statistics).
    void setNextTime(uint64_t microseconds) { nextTimeUs_ = static_cast<int64_t>(microseconds); }
    // Flushes and closes; false when a write failed along the way.
    bool close();
    int getPacketCount() const { return packetCount_; }

private:
    bool write(const void* bytes, size_t length);

    FILE* file_ = nullptr;
    bool failed_ = false;
    uint32_t srcAddress_ = 0x7F000001;
    uint32_t dstAddress_ = 0x7F000001;
    int packetCount_ = 0;
    int64_t nextTimeUs_ = -1;
};

// Runs tshark for the dissector tests. Both answer false / empty when tshark
// is not installed, so that tests can GTEST_SKIP.
namespace tshark {

bool available();
// "tshark " + arguments, stderr discarded (tshark warns when run as root).
// The standard output, or empty when it could not run.
std::string run(const std::string& arguments);

}  // namespace tshark
