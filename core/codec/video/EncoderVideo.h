#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "codec/Codec.h"

class FrameProducer;
class Writer;

// A video codec: media type VIDEO. The concrete codecs answer their limits.
class CodecVideo : public Codec {
public:
    CodecVideo(int direction, int codecClass) : Codec(MEDIA_VIDEO, direction, codecClass) {}

    virtual float getMaxFrameRate() = 0;
    // Macroblocks of the largest frame.
    virtual int getMaxFrameSizeMB() = 0;
    virtual int getMaxMBPerSecond() = 0;
    // Type bits of the last frame produced: 1 intra (I or IDR), 8 predicted,
    // 128 bi-predicted, 512 D picture, 0 nothing known (the H.263 decoder also
    // uses 2, 16 and 32). Counted as intra when any of the bits 1, 2, 4 is set.
    virtual int getLastFrameType() = 0;

    static constexpr int FRAME_TYPE_NONE = 0;
    static constexpr int FRAME_TYPE_I = 1;
    static constexpr int FRAME_TYPE_P = 8;
    static constexpr int FRAME_TYPE_B = 128;
    static constexpr int FRAME_TYPE_D = 512;
};

// The fields of an outgoing RTP header that the call, not the codec, knows:
// the negotiated payload type, the offset added to the codec's 90 kHz clock
// and the sequence number the next packet takes (the stream's count, which
// goes on across encoder restarts; -1: the packetizer keeps its own). The
// RTP session adds the SSRC.
struct RtpSendFields {
    uint8_t payloadType = 0;
    uint32_t timestampOffset = 0;
    int32_t sequence = -1;
};

// Receives the encoded stream, one complete RTP packet (header and payload)
// at a time. A codec whose packetizer asks for sendFields() writes them into
// the header it builds and hands the packet to onRtpPacket: nothing after it
// rewrites the header. Other codecs hand theirs to onEncodedPacket with
// payload type 0 and the codec's own clock; the video encoder front-end
// writes its fields into those. A non-zero answer asks the encoder to stop
// (only encoders that say so obey it).
class EncoderListener : public virtual ReferencedObject {
public:
    virtual int onEncodedPacket(uint8_t* rtp, int length) = 0;
    // The fields for the header of the next packet; by default none (type 0,
    // no offset), so a listener that does not know them gets the codec's.
    virtual RtpSendFields sendFields() { return RtpSendFields(); }
    // A packet whose header already carries sendFields().
    virtual int onRtpPacket(uint8_t* rtp, int length) { return onEncodedPacket(rtp, length); }
};

// Base of the video encoders: pulls frames from its source, hands each
// finished RTP packet to its listener and, when given one, the encoded stream
// to a writer. Source, writer and listener are held with references.
class EncoderVideo : public CodecVideo, public virtual ReferencedObject {
public:
    explicit EncoderVideo(int codecClass) : CodecVideo(DIR_ENCODER, codecClass) {}
    ~EncoderVideo() override;

    // Pulls and encodes frames (the loop is the codec's).
    virtual int encode(int frames) = 0;
    // Asks a running encode() to return.
    virtual bool stop() = 0;
    // The next frame is coded as an intra frame.
    virtual void requestIntra() = 0;
    // The bit rate now requested.
    virtual unsigned setBitrate(unsigned bps) = 0;
    virtual void setFrameRate(double fps) = 0;
    // False when the size exceeds what the codec supports.
    virtual bool setSize(int width, int height) = 0;
    virtual bool getSize(int* width, int* height) = 0;
    virtual void setMotionSearchRange(int range) = 0;
    virtual int getMotionSearchRange() = 0;
    virtual int getMaxMotionSearchRange() = 0;
    virtual bool setQuantizer(int frameTypes, int q, int q2) = 0;
    // The CPU load (percent) seen by the owner; the encoder may lighten its
    // work. The answer is the encoder's (0: nothing done).
    virtual int onCpuLoad(int load) {
        (void)load;
        return 0;
    }

    // Replaces the frame source (reference added, the previous one released);
    // false and nothing changed for a null source.
    bool setSource(FrameProducer* source);
    FrameProducer* getSource() const { return source_; }
    // Null removes them.
    void setWriter(Writer* writer);
    void setListener(EncoderListener* listener);
    EncoderListener* getListener() const { return listener_; }

protected:
    FrameProducer* source_ = nullptr;
    Writer* writer_ = nullptr;
    EncoderListener* listener_ = nullptr;
};

// The H.263 branch of the video encoders (base of the H.263 encoder).
class EncoderVideoH263 : public EncoderVideo {
public:
    EncoderVideoH263() : EncoderVideo(CLASS_H263) {}
};
