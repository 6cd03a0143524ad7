#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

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
    void setNextTime(uint64_t microseconds) {
        const std::lock_guard<std::mutex> guard(mutex_);
        nextTimeUs_ = static_cast<int64_t>(microseconds);
    }
    // addUdp with its capture time, as one step: writers on several threads
    // (relays sharing one capture) each stamp their own datagrams.
    bool addUdpAt(uint64_t microseconds, uint16_t srcPort, uint16_t dstPort,
                  const unsigned char* bytes, int length);
    // A SIP offer and its answer (from and to port 5060 at the given time)
    // whose SDP announces an RTP stream to 127.0.0.1:rtpPort with the
    // payload type's encoding ("H264/90000"): tshark takes the clock rate of
    // a dynamic payload type only from signalling, and without one its
    // stream analysis has no jitter.
    bool addSdpExchange(uint64_t microseconds, uint16_t rtpPort, const std::string& mediaKind,
                        int payloadType, const std::string& encoding);
    // Flushes and closes; false when a write failed along the way.
    bool close();
    int getPacketCount() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return packetCount_;
    }

private:
    bool write(const void* bytes, size_t length);
    bool addUdpLocked(uint16_t srcPort, uint16_t dstPort, const unsigned char* bytes, int length);

    mutable std::mutex mutex_;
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

// Wireshark's own per-packet RTP stream analysis, through sharkd (its
// analysis daemon, which comes with tshark): the figures its RTP stream
// analysis window shows, which tshark's "-z rtp,streams" sums up.
namespace sharkd {

struct RtpPacket {
    int frame = 0;        // frame number in the capture
    double offsetS = 0;   // capture time since the stream's first packet
    int sequence = 0;     // RTP sequence number
    double jitterMs = 0;  // the interarrival jitter after this packet
    bool sequenceError = false;
};

bool available();
// The packets of the stream from srcPort to dstPort on 127.0.0.1 with the
// SSRC, in capture order, RTP found by heuristics; empty when sharkd did
// not run or found none.
std::vector<RtpPacket> analyseRtp(const std::string& pcapPath, int srcPort, int dstPort,
                                  uint32_t ssrc);

}  // namespace sharkd
