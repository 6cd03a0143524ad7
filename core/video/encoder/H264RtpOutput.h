#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class EncoderListener;
struct RtpSendFields;
class FifoPacketsQ;
class H264RtpDepacketizer;
class ParserByteStreamH264;
class ReaderMem;
class UniLogger;

// Turns coded access units (Annex B) into RTP packets for the encoder's
// listener: access-unit delimiters are dropped, a pending SEI unit goes out in
// front of the first slice, every packet carries the access unit's 90 kHz time
// stamp, the last one the marker bit; units that do not fit one packet become
// FU-A fragments (RFC 6184). Each header is written once, complete but for the
// SSRC, with the listener's payload type, clock offset and sequence number
// (sendFields), and goes to its onRtpPacket. Used by the encoding thread only.
class H264RtpOutput {
public:
    static constexpr int kRtpHeader = 12;
    static constexpr int kNalCapacity = 131060;
    static constexpr int kQueuePackets = 256;
    static constexpr int kQueueBytes = 131072;

    // The largest RTP packet is maxPacketSize + 16 bytes.
    H264RtpOutput(EncoderListener* sink, int maxPacketSize, bool parameterSetFilter);
    ~H264RtpOutput();
    H264RtpOutput(const H264RtpOutput&) = delete;
    H264RtpOutput& operator=(const H264RtpOutput&) = delete;

    // Keeps one SEI unit for the next slice (replacing an earlier one).
    void storeSei(const uint8_t* nal, int size, bool withStartCode);
    // Sends one access unit; answers the packets delivered, or -1 when a unit
    // of it could not be read or packetised (logged; the rest still goes out).
    int sendAccessUnit(const uint8_t* data, int size, uint32_t rtpTimestamp, bool withStartCode);

    int getMaxPacket() const { return maxPacket_; }
    bool isSeiPending() const { return seiPending_; }

private:
    // The packet whose header carries rtpTimestamp and marker, as one or more
    // packets to the listener.
    int deliver(uint8_t* packet, int length, uint32_t rtpTimestamp, bool marker);
    int fragmentDirect(const uint8_t* packet, int length, uint32_t rtpTimestamp, bool marker);
    // The unit held back until the next one shows whether it is the last.
    int sendHeld(uint32_t rtpTimestamp, bool last);
    // The listener's header fields (none without a listener); its sequence
    // number, when it gives one, is where sequence_ goes on from.
    RtpSendFields sendFields();

    EncoderListener* sink_;
    int maxPacket_;
    bool parameterSetFilter_;
    std::unique_ptr<ReaderMem> reader_;
    std::unique_ptr<ParserByteStreamH264> parser_;
    std::unique_ptr<H264RtpDepacketizer> packetizer_;
    std::unique_ptr<FifoPacketsQ> queue_;
    std::vector<uint8_t> nal_[2];
    int heldLength_ = 0;
    int heldType_ = -1;
    int held_ = -1;  // index of the held buffer, -1 none
    std::vector<uint8_t> pendingSei_;
    int pendingSeiLength_ = 0;
    bool seiPending_ = false;
    uint16_t sequence_ = 0;
    std::vector<uint8_t> popBuffer_;
    UniLogger* logger_;
};
