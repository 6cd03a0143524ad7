#include "callcontrol/mediacontrol/H224Handler.h"

#include <cstring>

#include "base/container/FifoBufferST.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "base/stream/BitReaderWrap.h"
#include "base/stream/BitWriterMem.h"
#include "base/stream/ReaderHDLC.h"
#include "base/stream/ReaderWrapFifoBuffer.h"
#include "base/stream/UniCrc.h"
#include "base/time/MillisecondClock.h"
#include "callcontrol/mediacontrol/H224Cme.h"
#include "callcontrol/mediacontrol/H224Listener.h"
#include "callcontrol/mediacontrol/H281Handler.h"
#include "callcontrol/mediacontrol/detail/MediaControlRtp.h"
#include "rtp/packet/PacketRtp.h"

namespace {

constexpr uint8_t HDLC_FLAG = 0x7E;
constexpr int HDLC_FLAGS_AROUND_FRAME = 3;
constexpr int HDLC_STUFFING_RUN = 5;
// One segment carrying a whole message: BS and ES set, number 0.
constexpr uint8_t SEGMENT_OCTET_WHOLE = H224Segment::SEGMENT_END | H224Segment::SEGMENT_BEGIN;
// What a lone byte between two flags is: the zero bits that fill the last
// byte of a payload, read together with the next payload's first flag.
constexpr int HDLC_FILL_LENGTH = 1;

}  // namespace

H224Handler::H224Handler(bool hdlcFraming, H224Listener* listener, MillisecondClock* clock)
    : logger_(UniLogger::getLogger("H224")),
      hdlcReceive_(hdlcFraming),
      hdlcSend_(hdlcFraming),
      clock_(MillisecondClock::orMonotonic(clock)),
      listener_(listener),
      h281_(UniRef<H281Handler>::adopt(new H281Handler(listener))) {
    if (hdlcReceive_) {
        fifo_ = std::make_unique<FifoBufferST>(HDLC_FIFO_SIZE);
        fifoReader_ = UniRef<ReaderWrapFifoBuffer>::adopt(new ReaderWrapFifoBuffer(fifo_.get()));
        bitReader_ = UniRef<BitReaderWrap>::adopt(new BitReaderWrap(fifoReader_.get()));
        hdlcReader_ = UniRef<ReaderHDLC>::adopt(new ReaderHDLC(bitReader_.get()));
    }
}

H224Handler::~H224Handler() = default;

const H224ClientID& H224Handler::getRemoteClient(int index) const {
    static const H224ClientID none;
    return (index >= 0 && index < remoteClientCount_) ? remoteClients_[index] : none;
}

// ---------------------------------------------------------------------------
// Sending

int H224Handler::buildFrame(const H224ClientID& client, uint8_t segmentOctet, const uint8_t* data,
                            int length, uint8_t* out, int capacity) {
    if (length < 0 || (length > 0 && data == nullptr) || out == nullptr) return -1;
    const int total = H224Segment::HEADER_LENGTH + client.getLength() + 1 + length;
    if (total > capacity) return -1;
    uint8_t* p = out;
    *p++ = H224Segment::ADDRESS_HIGH;
    *p++ = H224Segment::ADDRESS_LOW_HIGH_PRIORITY;
    *p++ = H224Segment::CONTROL_UI;
    for (int i = 0; i < 4; ++i) *p++ = 0;  // destination and source terminal addresses
    std::memcpy(p, client.getBytes(), size_t(client.getLength()));
    p += client.getLength();
    *p++ = segmentOctet;
    if (length > 0) std::memcpy(p, data, size_t(length));
    return total;
}

int H224Handler::hdlcEncode(const uint8_t* frame, int length, uint8_t* out, int capacity) {
    if (frame == nullptr || length < 0 || out == nullptr || capacity <= 0) return -1;
    const uint16_t fcs = static_cast<uint16_t>(~computeCRC16(frame, length));
    const uint8_t fcsBytes[H224Segment::FCS_LENGTH] = {static_cast<uint8_t>(fcs & 0xFF),
                                                       static_cast<uint8_t>(fcs >> 8)};
    std::memset(out, 0, size_t(capacity));
    BitWriterMem writer(out, 31, capacity);
    int ones = 0;
    bool failed = false;
    const auto writeDataByte = [&](uint8_t byte) {
        for (int bit = 0; bit < 8; ++bit) {  // least significant bit first
            const int value = (byte >> bit) & 1;
            failed |= writer.writeBit(value) != 1;
            ones = value ? ones + 1 : 0;
            if (ones == HDLC_STUFFING_RUN) {
                failed |= writer.writeBit(0) != 1;
                ones = 0;
            }
        }
    };
    for (int i = 0; i < HDLC_FLAGS_AROUND_FRAME; ++i) failed |= writer.writeBits(HDLC_FLAG, 8) != 8;
    for (int i = 0; i < length; ++i) writeDataByte(frame[i]);
    for (uint8_t byte : fcsBytes) writeDataByte(byte);
    for (int i = 0; i < HDLC_FLAGS_AROUND_FRAME; ++i) failed |= writer.writeBits(HDLC_FLAG, 8) != 8;
    const int bits = writer.getBitPosition();
    writer.flush();
    if (failed) return -1;
    return (bits + 7) / 8;
}

bool H224Handler::sendClientData(const H224ClientID& client, int clockRate, int payloadType,
                                 const uint8_t* data, int length, PacketRtp& packet) {
    if (length < 0 || (length > 0 && data == nullptr)) return false;
    if (client.getLength() + length + H224Segment::FRAME_OVERHEAD > MAX_SEND_FRAME_LENGTH) {
        return false;
    }
    uint8_t frame[MAX_SEND_FRAME_LENGTH];
    const int frameLength =
        buildFrame(client, SEGMENT_OCTET_WHOLE, data, length, frame, int(sizeof(frame)));
    if (frameLength < 0) return false;

    // Bit stuffing adds at most one bit in five.
    uint8_t hdlc[(MAX_SEND_FRAME_LENGTH * 8 * 6 / 5) / 8 + 2 * HDLC_FLAGS_AROUND_FRAME + 2];
    const uint8_t* payload = frame;
    int payloadLength = frameLength;
    if (hdlcSend_) {
        payloadLength = hdlcEncode(frame, frameLength, hdlc, int(sizeof(hdlc)));
        if (payloadLength < 0) return false;
        payload = hdlc;
    }

    if (RTP_HEADER_SIZE + payloadLength > packet.getSize()) {
        logger_->error("Unexpected RTP packet size.");
        return false;
    }
    const uint64_t nowMs = clock_->nowMs();
    packet.setVersion(mediacontrol_detail::RTP_VERSION);
    packet.setPadding(false);
    packet.setExtension(false);
    packet.setCsrcCount(0);
    packet.setPaddingCount(0);
    packet.setPayloadType(static_cast<uint8_t>(payloadType & 0x7F));
    packet.setSequenceNumber(sequenceNumber_++);
    packet.setTimestamp(
        static_cast<uint32_t>(nowMs * uint64_t(clockRate) / mediacontrol_detail::MS_PER_SECOND));
    packet.setLength(RTP_HEADER_SIZE + payloadLength);
    const int result = packet.encode();
    if (result < 0) {
        logger_->error("Failed to write in the RTP buffer, error: %d %s.", result,
                       uniErrorName(result));
        return false;
    }
    unsigned char* target = packet.getPayload();
    if (target == nullptr) return false;
    std::memcpy(target, payload, size_t(payloadLength));
    return true;
}

// ---------------------------------------------------------------------------
// Receiving

bool H224Handler::onRtpPayload(const uint8_t* payload, int length) {
    logger_->debug("IN FRAME size=%d", length);
    if (payload == nullptr || length < 0) return false;
    if (length > MAX_PAYLOAD_SIZE) {
        logger_->error("Discarding incoming frame (%d bytes). Too big.", length);
        return false;
    }
    return hdlcReceive_ ? receiveHdlc(payload, length) : receivePlain(payload, length);
}

bool H224Handler::receivePlain(const uint8_t* payload, int length) {
    // A plain frame is counted as if it carried an FCS.
    return deliverFrame(payload, length, length + H224Segment::FCS_LENGTH);
}

bool H224Handler::receiveHdlc(const uint8_t* payload, int length) {
    if (fifo_->write(payload, length) < length) {
        logger_->error("HDLC FIFO saturation. Clearing FIFO.");
        fifo_->clear();
        // The readers' cached bits belong to the cleared data: start them afresh.
        hdlcReader_.reset();
        bitReader_.reset();
        bitReader_ = UniRef<BitReaderWrap>::adopt(new BitReaderWrap(fifoReader_.get()));
        hdlcReader_ = UniRef<ReaderHDLC>::adopt(new ReaderHDLC(bitReader_.get()));
        inFrame_ = false;
        fifo_->write(payload, length);
    }

    // Every frame the data completes; a frame cut by the end of the data goes
    // on with the next payload.
    bool accepted = false;
    for (;;) {
        if (!inFrame_) {
            const int synced = hdlcReader_->syncToFrame();
            if (synced == END_OF_FILE) return accepted;
            if (synced < 0) {
                logger_->error("Discarding incoming frame while syncing. Reader error: %s.",
                               uniErrorName(synced));
                continue;
            }
            inFrame_ = true;
            hdlcFrameLength_ = 0;
        }
        const int value = hdlcReader_->readByte();
        if (value >= 0) {
            if (hdlcFrameLength_ == H224Segment::BUFFER_SIZE) {
                logger_->error("Discarding incoming H.224 segment. Invalid size %d.",
                               hdlcFrameLength_ + 1);
                inFrame_ = false;
                continue;
            }
            hdlcFrame_[hdlcFrameLength_++] = static_cast<uint8_t>(value);
            continue;
        }
        if (value == END_OF_FILE) return accepted;
        inFrame_ = false;
        if (value == END_OF_RECORD) {
            accepted |= onHdlcFrame();
        } else {
            logger_->error("Discarding incoming frame while reading segment. Reader error: %s.",
                           uniErrorName(value));
        }
    }
}

bool H224Handler::onHdlcFrame() {
    if (hdlcFrameLength_ == HDLC_FILL_LENGTH) {
        logger_->debug("Skipping fill bits between HDLC frames.");
        return false;
    }
    if (hdlcFrameLength_ < MIN_HDLC_FRAME_LENGTH) {
        logger_->error("Discarding incoming H.224 segment. Invalid size %d.", hdlcFrameLength_);
        return false;
    }
    if (computeCRC16(hdlcFrame_, hdlcFrameLength_) != CRC16_GOOD_FCS) {
        // A damaged frame could carry any camera command: never act on it.
        fcsErrors_.fetch_add(1, std::memory_order_relaxed);
        logger_->warn("Incoming H.224 segment fails FCS check. Dropped (%d so far).",
                      getFcsErrorCount());
        return false;
    }
    return deliverFrame(hdlcFrame_, hdlcFrameLength_, hdlcFrameLength_);
}

bool H224Handler::deliverFrame(const uint8_t* bytes, int byteCount, int countedLength) {
    rxSegment_.assign(bytes, byteCount, countedLength);
    if (!rxSegment_.isAccepted()) {
        logger_->error("Discarding incoming H.224 segment as invalid.");
        return false;
    }
    onSegment(rxSegment_);
    return true;
}

void H224Handler::resetReassembly() {
    lastSegment_ = -1;
    fill_ = 0;
}

void H224Handler::onSegment(const H224Segment& segment) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("IN SEG = [%s]", segment.toString().c_str());
    }
    const int number = segment.getSegmentNumber();
    if (lastSegment_ >= 0 && !segment.isBegin() &&
        number != (lastSegment_ + 1) % (H224Segment::SEGMENT_NUMBER_MASK + 1)) {
        resetReassembly();  // a gap: the partial message is lost
    }
    if (!segment.isBegin() && lastSegment_ < 0) return;  // nothing to continue
    if (segment.isBegin()) fill_ = 0;

    const int dataLength = segment.getClientDataLength();
    if (dataLength > REASSEMBLY_BUFFER_SIZE - fill_) {
        oversized_.fetch_add(1, std::memory_order_relaxed);
        logger_->error(
            "Discarding incoming H.224 message: %d bytes exceed the %d-byte "
            "reassembly buffer.",
            fill_ + dataLength, REASSEMBLY_BUFFER_SIZE);
        resetReassembly();
        return;
    }
    if (dataLength > 0) {
        std::memcpy(reassembly_ + fill_, segment.getClientData(), size_t(dataLength));
        fill_ += dataLength;
    }
    if (!segment.isEnd()) {
        lastSegment_ = number;
        return;
    }

    const H224ClientID& client = segment.getClientID();
    if (client.getStandardClient() == H224ClientID::CLIENT_CME) {
        onCmeMessage(reassembly_, fill_);
    } else if (segment.getLength() > H224Segment::HEADER_LENGTH) {
        if (!client.isStandard()) {
            logger_->debug("H.224 segment has non-standard Client ID (%d).", client.getBytes()[0]);
        } else if (client.getStandardClient() == H224ClientID::CLIENT_H281) {
            h281_->onData(reassembly_, fill_);
        }
        // Other clients (T.140 among them) are not served.
    }
    resetReassembly();
}

bool H224Handler::onCmeMessage(const uint8_t* data, int length) {
    if (data == nullptr || length < H224Cme::HEAD_LENGTH) return false;
    const uint8_t code = data[0];
    const uint8_t response = data[1];
    const uint8_t* body = data + H224Cme::HEAD_LENGTH;
    const int bodyLength = length - H224Cme::HEAD_LENGTH;

    if (response == H224Cme::RESPONSE_MESSAGE) {
        switch (code) {
            case H224Cme::CODE_CLIENT_LIST:
                return onClientListMessage(body, bodyLength);
            case H224Cme::CODE_EXTRA_CAPABILITIES:
                onExtraCapabilitiesMessage(body, bodyLength);
                return true;
            case H224Cme::CODE_NULL:
                logger_->info("IN CME_MSG = [Null]");
                return true;
            default:
                logger_->warn("IN CME_MSG = [UNRECOGNIZED MESSAGE %02x]", code);
                return true;
        }
    }
    if (response == H224Cme::RESPONSE_COMMAND) {
        switch (code) {
            case H224Cme::CODE_CLIENT_LIST:
                logger_->info("IN CME_CMD = [Client List]");
                if (listener_ != nullptr) listener_->onClientListCommand();
                return true;
            case H224Cme::CODE_EXTRA_CAPABILITIES:
                logger_->info("IN CME_CMD = [Extra Capabilities]");
                return true;
            case H224Cme::CODE_NULL:
                logger_->info("IN CME_CMD = [Null]");
                return true;
            default:
                logger_->warn("IN CME_CMD = [UNRECOGNIZED COMMAND %02x]", code);
                return true;
        }
    }
    logger_->warn("IN CME_MSG = [UNRECOGNIZED CME RESPONSE CODE %02x]", response);
    return false;
}

bool H224Handler::onClientListMessage(const uint8_t* body, int length) {
    if (length < 1) return false;
    const int announced = body[0];
    const int wanted = announced < H224Cme::MAX_CLIENTS ? announced : H224Cme::MAX_CLIENTS;
    logger_->info("IN CME_MSG = [Client List: %d clients]", wanted);
    int offset = 1;
    int count = 0;
    while (count < wanted && offset < length) {
        H224ClientID id;
        const int used = id.parse(body + offset, length - offset);
        if (used == 0) break;  // an entry cut short
        remoteClients_[count] = id;
        logger_->debug("IN           Client[%d]: %s", count, id.toString().c_str());
        offset += used;
        ++count;
    }
    // Only the entries actually present count: a short list never leaves
    // entries of an older one in the table.
    remoteClientCount_ = count;
    if (listener_ != nullptr) listener_->onClientList(count);
    return true;
}

void H224Handler::onExtraCapabilitiesMessage(const uint8_t* body, int length) {
    logger_->info("IN CME_MSG = [Extra Capabilities]");
    H224ClientID client;
    const int idLength = length > 0 ? H224ClientID::lengthFor(body[0]) : 1;
    if (length < idLength + 1 || client.parse(body, length) == 0) {
        logger_->warn("IN CME_MSG [Extra Capabilities] illegal size");
        return;
    }
    if (client.getStandardClient() == H224ClientID::CLIENT_H281) {
        h281_->onExtraCapabilities(body + idLength, length - idLength);
    }
}
