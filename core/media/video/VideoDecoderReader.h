#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/object/UniRef.h"
#include "base/stream/Reader.h"
#include "rtp/queue/PacketsQRTP.h"

class H264RtpDepacketizer;
class Capability;
class UniLogger;
class VideoDecoderReaderListener;

// The byte stream that a video decoder reads, made of the RTP packets of one
// received video stream. Packets are taken one at a time from the stream's
// packet queue; the codec is decided by the payload type (31 H.261, 34 H.263
// of RFC 2190, any other the medium's current receive capability, and, where
// even that is missing, the first payload byte), the RTP header and the
// codec's payload header are cut off, and per codec:
//
//   H.261 (RFC 4587), H.263 (RFC 2190): a packet that ends mid-byte (EBIT)
//       withholds its last byte; the next packet either completes it (SBIT)
//       or, starting aligned, is preceded by its valid high bits alone.
//   H.263 (RFC 2429): a picture start (P) is preceded by the two zero bytes
//       the payload header stands for.
//   H.264 (RFC 6184): every NAL unit comes behind 00 00 00 01; FU-A
//       fragments are rebuilt, STAP-A aggregates split into their units.
//   VP8 (RFC 7741): the payload descriptor is removed; a frame's first
//       packet is preceded by the marker -899 and a 12-byte frame head
//       (255, 127, ten zeros).
//
// Codes in place of a byte: -900 the codec changed (repeated until the
// listener, the decoder, clears the switched flag: the packet that changed
// it stays where it is and none of its bytes is lost), -899 a VP8 frame
// starts, -1 stopped.
//
// Threads: the decoder thread alone reads (and so calls the listener) and
// calls the accessors of the pending result; setStop may come from any
// thread and ends a wait within 3 ms. The queue is locked on its own, filled
// by the RTP receive path. The handler and the listener outlive the reader.
class VideoDecoderReader : public Reader {
public:
    static constexpr int CODE_STOPPED = -1;
    static constexpr int CODE_VP8_FRAME = -899;
    static constexpr int CODE_SWITCHED = -900;

    // Capability type bits of the codec classes.
    static constexpr int CLASS_NONE = 0;
    static constexpr int CLASS_H261 = 0x1000;
    static constexpr int CLASS_H263 = 0x2000;
    static constexpr int CLASS_H264 = 0x4000;
    static constexpr int CLASS_VP8 = 0x10000;

    // H.263 packetization, by RFC number (3984 is H.264's).
    static constexpr int PACKETIZATION_RFC2190 = 0;
    static constexpr int PACKETIZATION_RFC2429 = 2429;
    static constexpr int PACKETIZATION_RFC3984 = 3984;

    // The buffer of the packet being read, RTP header first.
    static constexpr int kPacketBufferSize = 1048576;
    // How long an empty queue is waited on before it is looked at again.
    static constexpr int kPollMs = 3;
    // Zero bytes read after an H.264 packet with the marker bit (trailing
    // zeros of the byte stream): they end the frame's last unit, which a
    // byte-stream parser otherwise only sees end at the next frame's start
    // code, a frame interval later.
    static constexpr int kFrameEndZeros = 3;

    // The receive capability in force, which names a dynamic payload type;
    // null (or an empty function) leaves such types unknown.
    using RxCapability = std::function<UniRef<Capability>()>;

    // queue: referenced for the reader's life.
    VideoDecoderReader(PacketsQRTP* queue, RxCapability rxCapability);

    // A byte 0..255 or one of the codes; waits for a packet while there is none.
    int readByte() override;
    // A pending code first (returned alone); then bytes until size are stored,
    // a code comes (returned when it is the first thing, else kept for the
    // next read) or, once a byte is stored, no further packet is ready: a
    // decoder asking for a large block gets what has arrived without waiting.
    int readBytes(void* buffer, int size) override;

    // Not referenced; set once by the decoder before it reads.
    void setListener(VideoDecoderReaderListener* listener) { listener_ = listener; }

    int getCodecClass() const { return codecClass_.load(); }
    void setCodecClass(int codecClass) { codecClass_.store(codecClass); }
    bool isSwitched() const { return switched_.load(); }
    void setSwitched(bool switched) { switched_.store(switched); }
    int getPending() const { return pending_; }
    void clearPending() { pending_ = 0; }
    void setStop(bool stop) { stop_.store(stop); }
    bool isStopped() const { return stop_.load(); }
    int getPacketization() const { return packetization_; }

    // Drops the H.264 unit being rebuilt.
    void resetH264();
    // Empties the packet queue.
    void clearQueue();

protected:
    ~VideoDecoderReader() override;

private:
    enum class Wait { BLOCK, NO_WAIT };
    // What a codec's payload header says: its size and the start and end bit
    // counts of a bit-split packet.
    struct PayloadHeader {
        int size = 0;
        int startBits = 0;
        int endBits = 0;
    };

    // The next byte or code; NO_WAIT answers kNotReady where BLOCK would wait.
    int nextByte(Wait wait);
    // Takes the next packet into packet_: 0, a code, or kNotReady.
    int fetch(Wait wait);
    // Decides the codec of a packet whose payload type or SSRC is new.
    void decideCodec(const uint8_t* packet, int length);
    static bool carriesH264KeyUnit(const uint8_t* packet, int length);
    int classFromCapability(int payloadType);
    // Prepares a removed packet of `length` bytes for reading; false when it
    // gives nothing to read (dropped, or an unfinished H.264 unit).
    bool takePacket(int length);
    // Leaves the fixed header directly in front of the payload, without
    // CSRCs, header extension or padding; false for a malformed packet.
    bool compactPacket(int length);
    void guessCodec();
    bool parsePayload(PayloadHeader& header);
    bool parseH261(PayloadHeader& header);
    bool parseH263(PayloadHeader& header);
    bool parseH264();
    bool splitStapA();
    void parseVp8();
    void joinSplitBytes(const PayloadHeader& header);
    void dropMalformed(const char* what);
    void tell(int codecClass);

    // Internal to nextByte and fetch: nothing arrived that may be taken now.
    static constexpr int kNotReady = -0x7FFF0000;

    int pending_ = 0;
    int pos_ = 0;
    int length_ = 0;
    int zeroBytes_ = 0;
    std::atomic<int> codecClass_{CLASS_NONE};
    int startCodeBytes_ = 0;
    int frameEndZeros_ = 0;
    int vp8HeaderCountdown_ = -1;
    int lastPayloadType_ = -1;
    uint32_t lastSsrc_ = 0;
    bool first_ = true;
    std::atomic<bool> switched_{false};
    const RxCapability rxCapability_;
    UniRef<PacketsQRTP> queue_;
    std::unique_ptr<H264RtpDepacketizer> h264Depacketizer_;
    uint16_t lastSeq_ = 0;
    int carryShift_ = 0;
    uint8_t carryByte_ = 0;
    uint8_t carryMask_ = 0;
    int alignedRun_ = 0;
    int modeARun_ = 0;
    int packetization_ = PACKETIZATION_RFC2190;
    // An H.264 key unit passed (or the stream is of another codec); the
    // decoder thread's alone.
    bool keyUnitSeen_ = false;
    std::atomic<bool> stop_{false};
    UniLogger* logger_;
    VideoDecoderReaderListener* listener_ = nullptr;
    std::unique_ptr<uint8_t[]> packet_;
    // The copy of a STAP-A payload that its units are split from, made at the
    // first aggregate.
    std::unique_ptr<uint8_t[]> stapCopy_;
    int malformedCount_ = 0;
};
