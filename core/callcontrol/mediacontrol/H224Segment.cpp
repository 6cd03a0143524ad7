#include "callcontrol/mediacontrol/H224Segment.h"

#include <cstring>

#include "base/stream/ByteOrder.h"
#include "base/text/UniStrBuf.h"

bool H224Segment::assign(const uint8_t* bytes, int byteCount, int countedLength) {
    clear();
    if (bytes == nullptr || byteCount <= 0 || byteCount > BUFFER_SIZE ||
        countedLength < byteCount) {
        return false;
    }
    std::memcpy(bytes_, bytes, static_cast<size_t>(byteCount));
    byteCount_ = byteCount;
    length_ = countedLength;
    decodeClientId();
    return true;
}

void H224Segment::clear() {
    byteCount_ = 0;
    length_ = 0;
    clientId_ = H224ClientID();
    clientIdPresent_ = false;
}

void H224Segment::decodeClientId() {
    clientIdPresent_ =
        byteCount_ > OFFSET_CLIENT_ID &&
        clientId_.parse(bytes_ + OFFSET_CLIENT_ID, byteCount_ - OFFSET_CLIENT_ID) > 0;
}

bool H224Segment::isAccepted() const {
    if (length_ == 0 || byteCount_ < HEADER_LENGTH || !clientIdPresent_) return false;
    // The segment octet must be there too.
    if (byteCount_ < OFFSET_CLIENT_ID + clientId_.getLength() + 1) return false;
    return bytes_[OFFSET_ADDRESS_HIGH] == ADDRESS_HIGH &&
           (bytes_[OFFSET_ADDRESS_LOW] & ADDRESS_DLCI_MASK) == ADDRESS_LOW_LOW_PRIORITY &&
           bytes_[OFFSET_CONTROL] == CONTROL_UI && getClientDataLength() >= 0 &&
           OFFSET_CLIENT_ID + clientId_.getLength() + 1 + getClientDataLength() <= byteCount_;
}

int H224Segment::getDestinationAddress() const {
    return byte_order::readU16(bytes_ + OFFSET_DESTINATION);
}

int H224Segment::getSourceAddress() const {
    return byte_order::readU16(bytes_ + OFFSET_SOURCE);
}

const uint8_t* H224Segment::getClientData() const {
    return bytes_ + OFFSET_CLIENT_ID + clientId_.getLength() + 1;
}

int H224Segment::getClientDataLength() const {
    return length_ - clientId_.getLength() - FRAME_OVERHEAD;
}

UniStr H224Segment::toString() const {
    if (!isAccepted()) return UniStr("[INVALID]");
    UniStrBuf text;
    text.append("SEGN=");
    text.append(getSegmentNumber());
    if (isBegin() && isEnd()) {
        text.append("_BEG_END");
    } else if (isBegin()) {
        text.append("_BEG");
    } else if (isEnd()) {
        text.append("_END");
    } else {
        text.append("_CON");
    }
    text.append(isLowPriority() ? " PRI=LO" : " PRI=HI");
    text.appendFormat(" DTA=0x%04X STA=0x%04X CID=0x", getDestinationAddress(), getSourceAddress());
    for (int i = 0; i < clientId_.getLength(); ++i)
        text.appendFormat("%02X", clientId_.getBytes()[i]);
    text.append(" CDataSize=");
    text.append(getClientDataLength());
    return UniStr(text);
}
