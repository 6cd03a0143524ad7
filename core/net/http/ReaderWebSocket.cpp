#include "net/http/ReaderWebSocket.h"

#include <algorithm>
#include <cstring>

#include "base/object/UniErrorCode.h"
#include "net/http/DSocketWebSocket.h"
#include "net/http/WriterWebSocket.h"
#include "net/http/detail/WebSocketFrame.h"

namespace {

constexpr int kReservedBits = 0x70;

bool isControlOpcode(int opcode) {
    return (opcode & 0x08) != 0;
}

// Header bytes needed once the first two have arrived.
int headerNeeded(const unsigned char* header) {
    const int length7 = header[1] & 0x7F;
    const int extended =
        length7 == ws_frame::kLength16 ? 2 : (length7 == ws_frame::kLength64 ? 8 : 0);
    return 2 + extended + ((header[1] & ws_frame::kMaskBit) != 0 ? ws_frame::kMaskLength : 0);
}

}  // namespace

ReaderWebSocket::ReaderWebSocket(DSocketWebSocket* socket)
    : ReaderDSocket(socket), webSocket_(socket) {}

int ReaderWebSocket::takeDecoded(void* buffer, int size) {
    const int count = std::min(size, decodedCount_);
    std::memcpy(buffer, decoded_, static_cast<size_t>(count));
    decodedCount_ -= count;
    if (decodedCount_ > 0)
        std::memmove(decoded_, decoded_ + count, static_cast<size_t>(decodedCount_));
    setLastError(NO_ERROR);
    return count;
}

int ReaderWebSocket::fail(int closeStatus) {
    failure_ = INVALID_CONTENT;
    decodedCount_ = 0;
    webSocket_->closeWithStatus(closeStatus);
    return setLastError(INVALID_CONTENT);
}

int ReaderWebSocket::readFrom(void* buffer, int size, DSocketAddr* /*from*/, DSocketAddr* /*to*/) {
    if (failure_ != 0) return setLastError(failure_);
    if (buffer == nullptr || size < 0) return setLastError(INVALID_PARAMS);
    if (decodedCount_ > 0) return takeDecoded(buffer, size);
    if (closeReceived_) return setLastError(END_OF_FILE);
    if (!webSocket_->canRead()) return setLastError(SOCKET_CANT_READ);
    ReaderDSocket* inner = webSocket_->innerReader();
    if (inner == nullptr) return setLastError(SOCKET_CANT_READ);
    if (inner->getTimeout() != getTimeout()) inner->setTimeout(getTimeout());

    unsigned char raw[DECODED_CAPACITY];
    const int received = inner->readBytes(raw, DECODED_CAPACITY);
    if (received < 0) return setLastError(received);
    const int result = consume(raw, received);
    if (result < 0) return result;
    if (decodedCount_ > 0) return takeDecoded(buffer, size);
    if (closeReceived_) return setLastError(END_OF_FILE);
    // Only frame headers or control frames arrived: nothing to deliver yet.
    setLastError(NO_ERROR);
    return 0;
}

int ReaderWebSocket::consume(const unsigned char* data, int length) {
    int at = 0;
    while (at < length && !closeReceived_) {
        if (!inFrame_) {
            header_[headerCount_++] = data[at++];
            if (headerCount_ < 2 || headerCount_ < headerNeeded(header_)) continue;
            const int begun = beginFrame();
            if (begun < 0) return begun;
            continue;
        }
        const int64_t left = payloadLength_ - taken_;
        const int chunk = static_cast<int>(std::min<int64_t>(left, length - at));
        const bool control = isControlOpcode(opcode_);
        for (int i = 0; i < chunk; ++i) {
            unsigned char byte = data[at + i];
            if (masked_) byte ^= mask_[taken_ % ws_frame::kMaskLength];
            if (control) {
                control_[taken_] = byte;
            } else {
                decoded_[decodedCount_++] = byte;
            }
            ++taken_;
        }
        at += chunk;
        if (taken_ == payloadLength_) {
            const int ended = endFrame();
            if (ended < 0) return ended;
        }
    }
    return NO_ERROR;
}

int ReaderWebSocket::beginFrame() {
    headerCount_ = 0;
    const int first = header_[0];
    const int second = header_[1];
    fin_ = (first & ws_frame::kFinBit) != 0;
    opcode_ = first & 0x0F;
    masked_ = (second & ws_frame::kMaskBit) != 0;

    // A client masks every frame, a server none.
    if ((first & kReservedBits) != 0 || masked_ != webSocket_->isServerSide()) {
        return fail(DSocketWebSocket::CLOSE_PROTOCOL_ERROR);
    }
    const bool control = isControlOpcode(opcode_);
    const bool knownData = opcode_ == WriterWebSocket::OPCODE_CONTINUATION ||
                           opcode_ == WriterWebSocket::OPCODE_TEXT ||
                           opcode_ == WriterWebSocket::OPCODE_BINARY;
    const bool knownControl = opcode_ == WriterWebSocket::OPCODE_CLOSE ||
                              opcode_ == WriterWebSocket::OPCODE_PING ||
                              opcode_ == WriterWebSocket::OPCODE_PONG;
    if (!knownData && !knownControl) return fail(DSocketWebSocket::CLOSE_PROTOCOL_ERROR);

    int at = 2;
    uint64_t length = static_cast<uint64_t>(second & 0x7F);
    if (length == ws_frame::kLength16) {
        length = (static_cast<uint64_t>(header_[2]) << 8) | header_[3];
        at = 4;
    } else if (length == ws_frame::kLength64) {
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | header_[2 + i];
        at = 10;
        if ((length >> 63) != 0) return fail(DSocketWebSocket::CLOSE_PROTOCOL_ERROR);
    }
    if (masked_) std::memcpy(mask_, header_ + at, ws_frame::kMaskLength);

    if (control) {
        if (!fin_ || length > static_cast<uint64_t>(MAX_CONTROL_PAYLOAD)) {
            return fail(DSocketWebSocket::CLOSE_PROTOCOL_ERROR);
        }
        if (opcode_ == WriterWebSocket::OPCODE_CLOSE) {
            // The peer closes: nothing after this frame is read.
            closeReceived_ = true;
            return NO_ERROR;
        }
    } else {
        const bool continuation = opcode_ == WriterWebSocket::OPCODE_CONTINUATION;
        if (continuation != inFragmentedMessage_)
            return fail(DSocketWebSocket::CLOSE_PROTOCOL_ERROR);
        if (length > static_cast<uint64_t>(webSocket_->getMaxFrameBytes())) {
            return fail(DSocketWebSocket::CLOSE_TOO_BIG);
        }
        messageBytes_ += static_cast<int64_t>(length);
        if (messageBytes_ > webSocket_->getMaxMessageBytes()) {
            return fail(DSocketWebSocket::CLOSE_TOO_BIG);
        }
        inFragmentedMessage_ = !fin_;
        if (fin_) messageBytes_ = 0;
    }
    payloadLength_ = static_cast<int64_t>(length);
    taken_ = 0;
    inFrame_ = true;
    if (payloadLength_ == 0) return endFrame();
    return NO_ERROR;
}

int ReaderWebSocket::endFrame() {
    inFrame_ = false;
    if (opcode_ != WriterWebSocket::OPCODE_PING) return NO_ERROR;
    // A ping is answered with its own payload; the answer's failure shows on
    // the next write.
    if (WriterDSocket* writer = webSocket_->getWriter()) {
        static_cast<WriterWebSocket*>(writer)->sendFrame(WriterWebSocket::OPCODE_PONG, control_,
                                                         static_cast<int>(payloadLength_));
        writer->release();
    }
    return NO_ERROR;
}
