#pragma once

#include <cstdint>

// A typed window on a caller's buffer: the packet never owns memory. Concrete
// kinds decode their header from the buffer and encode it back, returning the
// header size in bytes or a negative packet result (RESULT_*).
//
// The payload pointer starts at data and moves only through parse() (where the
// header says the payload lies) or serialize() (where the header code wants it).
class Packet {
public:
    // Packet results: negative returns of decode() and encode().
    static constexpr int RESULT_INVALID = -1;
    static constexpr int RESULT_MALFORMED = -2;
    static constexpr int RESULT_BUF_TOO_SMALL = -3;
    static constexpr int RESULT_UPDATE_ERROR_NOT_SUPPORTED = -4;

    // Type codes: one family bit in the top byte; RTCP adds its kind in bits
    // 0..5 and a subtype from bit 8 up, the other families a low-bit variant.
    static constexpr uint32_t TYPE_SEI = 0x01000000;
    static constexpr uint32_t TYPE_SEI_TAVESH = 0x01000001;
    static constexpr uint32_t TYPE_APP = 0x02000000;
    static constexpr uint32_t TYPE_QRV = 0x04000000;
    static constexpr uint32_t TYPE_RTCP = 0x08000000;
    static constexpr uint32_t TYPE_RTCP_SR = 0x08000001;
    static constexpr uint32_t TYPE_RTCP_RR = 0x08000002;
    static constexpr uint32_t TYPE_RTCP_APP = 0x08000004;
    static constexpr uint32_t TYPE_RTCP_BYE = 0x08000008;
    static constexpr uint32_t TYPE_RTCP_SDES = 0x08000010;
    static constexpr uint32_t TYPE_RTCP_FB = 0x08000020;
    static constexpr uint32_t TYPE_RTCP_APP_CALLINFO = 0x08000104;
    static constexpr uint32_t TYPE_RTCP_FB_FIR = 0x08000120;
    static constexpr uint32_t TYPE_RTCP_APP_KV = 0x08000204;
    static constexpr uint32_t TYPE_RTCP_FB_NACK = 0x08000220;
    static constexpr uint32_t TYPE_RTCP_FB_PLI = 0x08000420;
    static constexpr uint32_t TYPE_RTCP_APP_KV_FEC = 0x08000604;
    static constexpr uint32_t TYPE_RTCP_FB_TMMBR = 0x08000820;
    static constexpr uint32_t TYPE_RTCP_APP_KV_LPRTX = 0x08000A04;
    static constexpr uint32_t TYPE_RTCP_APP_LEGR = 0x08001004;
    static constexpr uint32_t TYPE_RTCP_FB_VRFO = 0x08001020;
    static constexpr uint32_t TYPE_RTCP_FB_VSR = 0x08002020;
    static constexpr uint32_t TYPE_RTCP_FB_TPLR = 0x08004020;
    static constexpr uint32_t TYPE_RTP = 0x10000000;
    static constexpr uint32_t TYPE_RTP_FEC = 0x10000001;
    static constexpr uint32_t TYPE_MPEG_PES = 0x20000000;
    static constexpr uint32_t TYPE_MPEG_TS = 0x40000000;
    static constexpr uint32_t TYPE_RAWBYTES = 0x80000000;

    // The caller keeps the buffer alive for the packet's life; length = size.
    Packet(unsigned char* data, int size);
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    virtual ~Packet() = default;

    virtual uint32_t getType() const;
    virtual bool isValid() const;
    // Where the payload belongs in the buffer for this kind (null when it cannot).
    virtual unsigned char* getPayload();
    virtual int getPayloadLength() const;
    // Reads the header from the buffer: header bytes or a negative result.
    virtual int decode();
    // Writes the header into the buffer: header bytes or a negative result.
    virtual int encode();

    // decode(), then the payload pointer follows the decoded header.
    int parse();
    // With movePayload, first moves the payload bytes to where getPayload()
    // says they belong, so a caller may build them anywhere in the buffer.
    // Then encode(). A move that would leave the buffer is refused with
    // RESULT_BUF_TOO_SMALL and nothing is touched.
    int serialize(bool movePayload);

    unsigned char* getData() const { return data_; }
    int getSize() const { return size_; }
    int getLength() const { return length_; }
    // The packet's length within the buffer; false (unchanged) outside 0..size.
    bool setLength(int length);
    // Where the payload currently lies (see getPayload() for where it belongs).
    unsigned char* getCurrentPayload() const { return payload_; }
    // False (unchanged) when the pointer lies outside the buffer.
    bool setCurrentPayload(unsigned char* payload);

    static const char* typeName(unsigned type);
    static const char* resultName(int result);

protected:
    unsigned char* data_;
    int size_;
    int length_;
    unsigned char* payload_;
};
