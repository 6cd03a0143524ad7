#include "codec/dump/PacketQRVReader.h"

#include "base/stream/ByteOrder.h"
#include "codec/dump/PacketQRV.h"

namespace {

constexpr uint32_t kRtpdumpMagic = PacketQRV::fourCC("#!rt");
constexpr uint32_t kTagRtpdump = PacketQRV::fourCC("rtpd");
constexpr int kRtpHeaderBytes = 12;
constexpr int kMinRtpForType = 3;
constexpr int kAnnexCMaxPayload = 480;

// Static RTP payload type -> codec code.
uint32_t codeOfPayloadType(int payloadType) {
    switch (payloadType) {
        case 0:
            return PacketQRV::fourCC("G71U");
        case 2:
            return PacketQRV::fourCC("G726");
        case 4:
            return PacketQRV::fourCC("G723");
        case 8:
            return PacketQRV::fourCC("G71A");
        case 9:
            return PacketQRV::fourCC("G722");
        case 15:
            return PacketQRV::fourCC("G728");
        case 18:
            return PacketQRV::fourCC("G729");
        case 31:
            return PacketQRV::fourCC("H261");
        case 33:
            return PacketQRV::fourCC("H262");
        case 34:
            return PacketQRV::fourCC("H263");
        default:
            return 0;
    }
}

}  // namespace

PacketQRVReader::PacketQRVReader(Reader* source) : source_(source) {
    if (source_ != nullptr) source_->addRef();
}

PacketQRVReader::~PacketQRVReader() {
    uniReleaseAndClear(source_);
}

long PacketQRVReader::seek(long offset, int whence) {
    return source_ != nullptr ? source_->seek(offset, whence) : -1;
}

int PacketQRVReader::readByte() {
    return source_ != nullptr ? source_->readByte() : setLastError(OPEN_ERROR);
}

int PacketQRVReader::readBytes(void* buffer, int size) {
    return source_ != nullptr ? source_->readBytes(buffer, size) : setLastError(OPEN_ERROR);
}

int PacketQRVReader::readExact(void* buffer, int n) {
    if (source_ == nullptr) return OPEN_ERROR;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int got = 0;
    while (got < n) {
        const int r = source_->readBytes(out + got, n - got);
        if (r < 0) {
            if (r == END_OF_FILE) return END_OF_FILE;
            const int error = source_->getLastError();
            return error != NO_ERROR ? error : r;
        }
        if (r == 0) return END_OF_FILE;
        got += r;
    }
    return NO_ERROR;
}

int PacketQRVReader::readU16(uint16_t* value) {
    uint8_t bytes[2];
    const int result = readExact(bytes, 2);
    if (result == NO_ERROR) *value = byte_order::readU16(bytes);
    return result;
}

int PacketQRVReader::readU32(uint32_t* value) {
    uint8_t bytes[4];
    const int result = readExact(bytes, 4);
    if (result == NO_ERROR) *value = byte_order::readU32(bytes);
    return result;
}

PacketQRV* PacketQRVReader::failWith(int error, PacketQRV* partial) {
    delete partial;
    setLastError(error);
    return nullptr;
}

// The rest of the "#!rt" line (bounded: a file whose first line never ends
// is no rtpdump), then the file header.
int PacketQRVReader::enterRtpdump() {
    for (int i = 0;; ++i) {
        if (i >= kMaxLineBytes) return INVALID_CONTENT;
        uint8_t c = 0;
        const int result = readExact(&c, 1);
        if (result == END_OF_FILE) break;
        if (result != NO_ERROR) return result;
        if (c == '\n') break;
    }
    uint8_t header[kRtpdumpFileHeaderBytes];
    const int result = readExact(header, sizeof(header));
    if (result != NO_ERROR) return result;
    const uint32_t seconds = byte_order::readU32(header);
    const uint32_t micros = byte_order::readU32(header + 4);
    rtpdumpStartMs_ = seconds * 1000u + micros / 1000u;
    rtpdump_ = true;
    tag_ = kTagRtpdump;
    return NO_ERROR;
}

PacketQRV* PacketQRVReader::readPacket(int maxLength) {
    uint32_t word = 0;
    if (!rtpdump_) {
        const int result = readU32(&word);
        if (result != NO_ERROR) return failWith(result, nullptr);
        if (code_ == 0 && word == kRtpdumpMagic) {
            const int entered = enterRtpdump();
            if (entered != NO_ERROR) return failWith(entered, nullptr);
        }
    }

    int version;
    uint32_t time = 0;
    uint32_t marker = 0;
    uint32_t length = 0;
    uint32_t tag = tag_;
    uint32_t code = code_;
    bool rtcp = false;
    int result = NO_ERROR;
    if (rtpdump_) {
        uint16_t recordLength = 0;
        uint16_t rtpLength = 0;
        uint32_t offset = 0;
        if ((result = readU16(&recordLength)) != NO_ERROR ||
            (result = readU16(&rtpLength)) != NO_ERROR || (result = readU32(&offset)) != NO_ERROR) {
            return failWith(result, nullptr);
        }
        length = recordLength > 7 ? recordLength - kRtpdumpRecordHeaderBytes : recordLength;
        time = offset + rtpdumpStartMs_;
        rtcp = rtpLength == 0;
        tag = kTagRtpdump;
        code = 0;
        version = 3;
    } else {
        if (word == PacketQRV::kMagicV2 || word == PacketQRV::kMagicV3) {
            version = word == PacketQRV::kMagicV2 ? 2 : 3;
            if ((result = readU32(&tag)) != NO_ERROR || (result = readU32(&code)) != NO_ERROR ||
                (result = readU32(&time)) != NO_ERROR) {
                return failWith(result, nullptr);
            }
            tag_ = tag;
            code_ = code;
        } else {
            version = 1;
            time = word;
        }
        if ((result = readU32(&marker)) != NO_ERROR || (result = readU32(&length)) != NO_ERROR) {
            return failWith(result, nullptr);
        }
    }

    // The body must fit both the caller's limit and the record's buffer; it
    // is refused before any of it is read.
    if (maxLength < 0 || length > static_cast<uint32_t>(maxLength) ||
        length > static_cast<uint32_t>(PacketQRV::kMaxBodyBytes)) {
        return failWith(INVALID_CONTENT, nullptr);
    }

    PacketQRV* packet = new PacketQRV(time, marker, length, version);
    packet->setTag(tag);
    packet->setCode(code);
    uint8_t* body = packet->getPayload();
    if (length > 0 && (result = readExact(body, static_cast<int>(length))) != NO_ERROR) {
        return failWith(result, packet);
    }
    lastTime_ = time;

    const int bodyLength = static_cast<int>(length);
    const bool hasRtpType = !rtcp && bodyLength >= kMinRtpForType && version == 3;
    const int payloadType = hasRtpType ? (body[1] & 0x7F) : -1;
    if (rtpdump_ && hasRtpType) packet->setMarker((body[1] >> 7) & 1);
    if (hasRtpType && packet->getCode() == 0) {
        code_ = recognise(body, bodyLength);
        packet->setCode(code_);
    }
    if (rtpdump_ && payloadType >= 0) {
        if (payloadType != lastPayloadType_ && lastPayloadType_ != -1) resetDetection();
        lastPayloadType_ = payloadType;
    }
    setLastError(NO_ERROR);
    return packet;
}

uint32_t PacketQRVReader::recognise(const uint8_t* rtp, int length) {
    uint32_t code = codeOfPayloadType(rtp[1] & 0x7F);
    if (code != 0) return code;

    // G.722.1 Annex C: frames of 60 (24 kbit/s) or 80 (32 kbit/s) bytes.
    const int w = length - kRtpHeaderBytes;
    if (w > kAnnexCMaxPayload && !isFilterSet(FILTER_AUDIO)) setAudioDetection(false);
    if (s141_ || s142_ || s143_) {
        if (w % 60 != 0) s141_ = s143_ = false;
        if (w % 80 != 0) s142_ = false;
    }
    if (spare60_ || spare80_) {
        if (w % 60 != 0) spare60_ = false;
        if (w % 80 != 0) spare80_ = false;
    }
    if (!hasVideoCandidates()) {
        if (s142_) return PacketQRV::fourCC("S142");
        if (s143_) return PacketQRV::fourCC("S143");
        return PacketQRV::fourCC("S141");
    }

    // Video: RFC 2429 (H.263-1998) or H.264, from the first two payload bytes.
    if (length > kRtpHeaderBytes + 2) {
        const uint8_t b0 = rtp[kRtpHeaderBytes];
        const uint8_t b1 = rtp[kRtpHeaderBytes + 1];
        if (h263Candidate_) {
            if ((b0 & 0xF8) != 0) {
                h263Candidate_ = false;
            } else {
                const int pictureHeaderLength = ((b0 & 0x01) << 5) | (b1 >> 3);
                if (pictureHeaderLength == 0) {
                    if ((b1 & 0x07) == 0) return PacketQRV::fourCC("2429");
                    h263Candidate_ = false;
                }
            }
        }
        if (h264Candidate_) {
            const int nalType = b0 & 0x1F;
            if ((b0 & 0x80) != 0 || nalType == 6 || (nalType >= 9 && nalType <= 12)) {
                h264Candidate_ = false;
            }
        }
        code = PacketQRV::fourCC("H264");
    }
    return code;
}

void PacketQRVReader::setFilter(int mask) {
    filter_ = mask;
    if (mask & FILTER_AUDIO) setVideoDetection(false);
    if (mask & FILTER_VIDEO) setAudioDetection(false);
}

void PacketQRVReader::resetDetection() {
    setAudioDetection(true);
    setVideoDetection(true);
    setFilter(filter_);
}

void PacketQRVReader::setAudioDetection(bool enabled) {
    spare60_ = spare80_ = s141_ = s142_ = s143_ = enabled;
}

void PacketQRVReader::setVideoDetection(bool enabled) {
    h263Candidate_ = h264Candidate_ = enabled;
}

bool PacketQRVReader::hasAudioCandidates() const {
    return spare60_ || spare80_ || s141_ || s142_ || s143_;
}

bool PacketQRVReader::hasVideoCandidates() const {
    return h263Candidate_ || h264Candidate_;
}
