#include "net/dns/DNSMessage.h"

#include <cstdarg>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"

namespace {

constexpr const char* kDnsMessageLoggerName = "dedizezuvozav.DNSMessage";

// Header byte 2 and 3 bits.
constexpr uint8_t kFlagAA = 0x04;
constexpr uint8_t kFlagTC = 0x02;
constexpr uint8_t kFlagRD = 0x01;
constexpr uint8_t kFlagRA = 0x80;

// A length byte's top two bits: 00 a label, 11 a compression pointer.
constexpr int kLabelKindMask = 0xC0;
constexpr int kPointerKind = 0xC0;

const char* const kTypeNames[] = {
    "UNK", "A",    "NS",  "MD",  "MF",    "CNAME", "SOA", "MB",  "MG",
    "MR",  "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX",  "TXT",
};

const char* const kClassNames[] = {"UNK", "IN", "CSNET", "CHAOS", "HESIOD"};

}  // namespace

DNSMessage::~DNSMessage() {
    for (int i = questions_.size() - 1; i >= 0; --i) delete questions_.get(i);
    questions_.clear();
}

void DNSMessage::logMalformed(const char* format, ...) {
    UniLogger* logger = UniLogger::getLogger(kDnsMessageLoggerName);
    if (!logger->isEnabledFor(UniLogger::LEVEL_WARN)) return;
    va_list args;
    va_start(args, format);
    logger->logv(UniLogger::LEVEL_WARN, format, args);
    va_end(args);
}

void DNSMessage::appendQuestion(UniStrBuf& text, const DNSQuestion* question) {
    if (question == nullptr) {
        text.append(" NULL");
        return;
    }
    text.appendFormat(" %6s %5s ", className(question->getClass()), typeName(question->getType()));
    text.append(*question);
}

int DNSMessage::decode(const uint8_t* data, int length) {
    if (data == nullptr || length < kHeaderSize) {
        logMalformed("Malformed DNS message: %d bytes, shorter than the %d-byte header.",
                     data == nullptr ? 0 : length, kHeaderSize);
        return -1;
    }
    id_ = byte_order::readU16(data);
    opcode_ = (data[2] >> 3) & 0x0F;
    authoritative_ = (data[2] & kFlagAA) != 0;
    truncated_ = (data[2] & kFlagTC) != 0;
    recursionDesired_ = (data[2] & kFlagRD) != 0;
    recursionAvailable_ = (data[3] & kFlagRA) != 0;
    z_ = (data[3] >> 4) & 0x07;

    const int count = byte_order::readU16(data + 4);
    int offset = kHeaderSize;
    for (int i = 0; i < count; ++i) {
        auto* question = new DNSQuestion();
        const int used = question->decode(data, length, offset);
        if (used < 0 || !addQuestion(question)) {
            delete question;
            logMalformed(
                "Malformed DNS message id=%d: question %d of %d unreadable at offset %d "
                "(length %d).",
                id_, i + 1, count, offset, length);
            return -1;
        }
        offset += used;
    }
    return offset;
}

DNSQuestion* DNSMessage::getQuestion(int index) const {
    return questions_.get(index);  // null outside the range
}

bool DNSMessage::addQuestion(DNSQuestion* question) {
    return question != nullptr && questions_.add(question);
}

UniStr DNSMessage::toString(bool verbose) const {
    UniStrBuf text;
    text.appendFormat("%s id=%5d ", response_ ? "RES" : "REQ", id_);
    switch (opcode_) {
        case OPCODE_QUERY:
            text.append(verbose ? " QUERY" : "Q");
            break;
        case OPCODE_IQUERY:
            text.append(verbose ? "IQUERY" : "I");
            break;
        case OPCODE_STATUS:
            text.append(verbose ? "STATUS" : "S");
            break;
        default:
            text.appendFormat(verbose ? "RESERVED(%d)" : " R(%d)", opcode_);
            break;
    }
    if (response_) {
        text.append(authoritative_ ? " AA" : " NA");
        text.append(recursionDesired_ ? " RD" : "   ");
        text.append(recursionAvailable_ ? " RA" : "   ");
    } else {
        text.append(authoritative_ ? " ??" : "   ");
        text.append(recursionDesired_ ? " RD" : "   ");
        text.append(recursionAvailable_ ? " ??" : "   ");
    }
    if (z_ != 0 || verbose) text.appendFormat(" z=%1d", z_);
    if (truncated_) text.append(" TRUNCATED");
    appendDetails(text, verbose);
    return UniStr(text);
}

int DNSMessage::encode(uint8_t* out, int capacity) const {
    if (out == nullptr || !byte_order::fits(0, kHeaderSize, capacity)) return -1;
    questions_.lock();
    const DNSQuestion* question = questions_.size() == 1 ? questions_.get(0) : nullptr;
    int used = -1;
    if (question != nullptr) used = question->encode(out, capacity, kHeaderSize);
    questions_.unlock();
    if (used < 0) return -1;

    byte_order::writeU16(out, id_);
    out[2] = static_cast<uint8_t>(((opcode_ & 0x0F) << 3) | (recursionDesired_ ? kFlagRD : 0));
    out[3] = 0;
    byte_order::writeU16(out + 4, 1);  // QDCOUNT
    byte_order::writeU16(out + 6, 0);
    byte_order::writeU16(out + 8, 0);
    byte_order::writeU16(out + 10, 0);
    return kHeaderSize + used;
}

// RFC 1035 4.1.4. A pointer must point before every byte of the name read so
// far (strictly decreasing targets), so no chain of pointers can loop, and the
// name's wire form is bounded by 255 bytes.
int DNSMessage::decodeName(const uint8_t* message, int length, int offset, UniStr& name) {
    if (message == nullptr || !byte_order::fits(offset, 1, length)) return -1;
    char text[kMaxNameLength + 1];
    int textLength = 0;
    int wireLength = 0;  // length bytes and labels, as the name is long uncompressed
    int used = 0;        // bytes at offset
    bool jumped = false;
    int position = offset;
    int segmentStart = offset;  // lowest offset read so far
    for (;;) {
        if (!byte_order::fits(position, 1, length)) return -1;
        const int lengthByte = message[position];
        if (lengthByte == 0) {
            if (!jumped) used += 1;
            break;
        }
        const int kind = lengthByte & kLabelKindMask;
        if (kind == kPointerKind) {
            if (!byte_order::fits(position, 2, length)) return -1;
            const int target = ((lengthByte & ~kLabelKindMask) << 8) | message[position + 1];
            if (target >= segmentStart) return -1;
            if (!jumped) used += 2;
            jumped = true;
            position = target;
            segmentStart = target;
            continue;
        }
        if (kind != 0) return -1;  // 0x40..0xBF: no such label type
        const int labelLength = lengthByte;
        if (!byte_order::fits(position + 1, labelLength, length)) return -1;
        wireLength += 1 + labelLength;
        if (wireLength + 1 > kMaxNameLength) return -1;  // + the final zero byte
        if (textLength > 0) text[textLength++] = '.';
        std::memcpy(text + textLength, message + position + 1, static_cast<size_t>(labelLength));
        textLength += labelLength;
        if (!jumped) used += 1 + labelLength;
        position += 1 + labelLength;
    }
    if (!name.assign(text, textLength)) return -1;
    return used;
}

int DNSMessage::encodeName(uint8_t* buffer, int capacity, int offset, const UniStrAbstract& name) {
    if (buffer == nullptr || offset < 0) return -1;
    const char* text = name.c_str();
    const int n = name.length();
    int position = offset;
    int written = 0;
    for (int start = 0; start < n;) {
        int end = name.indexOf('.', start);
        if (end < 0) end = n;
        const int labelLength = end - start;
        if (labelLength > 0) {
            if (labelLength > kMaxLabelLength) return -1;
            if (written + 1 + labelLength + 1 > kMaxNameLength) return -1;
            if (!byte_order::fits(position, 1 + labelLength, capacity)) return -1;
            buffer[position] = static_cast<uint8_t>(labelLength);
            std::memcpy(buffer + position + 1, text + start, static_cast<size_t>(labelLength));
            position += 1 + labelLength;
            written += 1 + labelLength;
        }
        start = end + 1;
    }
    if (!byte_order::fits(position, 1, capacity)) return -1;
    buffer[position] = 0;
    return written + 1;
}

const char* DNSMessage::typeName(int type) {
    if (type >= 0 && type < static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]))) {
        return kTypeNames[type];
    }
    switch (type) {
        case 28:
            return "AAAA";
        case 33:
            return "SRV";
        case 35:
            return "NAPTR";
        default:
            return "???";
    }
}

const char* DNSMessage::className(int cls) {
    if (cls >= 0 && cls < static_cast<int>(sizeof(kClassNames) / sizeof(kClassNames[0]))) {
        return kClassNames[cls];
    }
    return "???";
}
