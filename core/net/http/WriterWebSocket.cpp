#include "net/http/WriterWebSocket.h"

#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "net/http/DSocketWebSocket.h"
#include "net/http/detail/WebSocketFrame.h"

namespace {

constexpr int kMaxLength7 = 125;
// Frames up to this size go out in one send together with their header.
constexpr int kCoalesceLimit = 65536;

}  // namespace

WriterWebSocket::WriterWebSocket(DSocketWebSocket* socket)
    : WriterDSocket(socket), webSocket_(socket) {}

int WriterWebSocket::headerLength(long long payloadLength, bool masked) {
    const int base = payloadLength <= kMaxLength7 ? 2 : (payloadLength <= 0xFFFF ? 4 : 10);
    return base + (masked ? ws_frame::kMaskLength : 0);
}

int WriterWebSocket::writeTo(const void* data, int length, const DSocketAddr& /*address*/) {
    return sendFrame(OPCODE_TEXT, data, length);
}

int WriterWebSocket::sendClose() {
    return sendClose(DSocketWebSocket::CLOSE_NORMAL);
}

int WriterWebSocket::sendClose(int status) {
    const unsigned char payload[2] = {static_cast<unsigned char>((status >> 8) & 0xFF),
                                      static_cast<unsigned char>(status & 0xFF)};
    const int sent = sendFrame(OPCODE_CLOSE, payload, 2);
    return sent < 0 ? sent : 0;
}

int WriterWebSocket::sendFrame(int opcode, const void* data, int length) {
    if (!webSocket_->canWrite() || length < 0 || (data == nullptr && length > 0)) {
        return setLastError(DSocket::ERROR_READER_WRITER);
    }
    const bool masked = !webSocket_->isServerSide();
    unsigned char header[14];
    int headerSize = 0;
    header[headerSize++] = static_cast<unsigned char>(ws_frame::kFinBit | (opcode & 0x0F));
    const unsigned char maskBit = masked ? ws_frame::kMaskBit : 0;
    if (length <= kMaxLength7) {
        header[headerSize++] = static_cast<unsigned char>(maskBit | length);
    } else if (length <= 0xFFFF) {
        header[headerSize++] = static_cast<unsigned char>(maskBit | ws_frame::kLength16);
        header[headerSize++] = static_cast<unsigned char>((length >> 8) & 0xFF);
        header[headerSize++] = static_cast<unsigned char>(length & 0xFF);
    } else {
        header[headerSize++] = static_cast<unsigned char>(maskBit | ws_frame::kLength64);
        const uint64_t wide = static_cast<uint64_t>(length);
        for (int shift = 56; shift >= 0; shift -= 8) {
            header[headerSize++] = static_cast<unsigned char>((wide >> shift) & 0xFF);
        }
    }
    unsigned char key[ws_frame::kMaskLength] = {};
    if (masked) {
        if (RAND_bytes(key, ws_frame::kMaskLength) != 1) {
            return setLastError(DSocket::ERROR_READER_WRITER);
        }
        std::memcpy(header + headerSize, key, ws_frame::kMaskLength);
        headerSize += ws_frame::kMaskLength;
    }

    const unsigned char* payload = static_cast<const unsigned char*>(data);
    std::lock_guard<std::mutex> guard(writeMutex_);
    bool ok;
    if (masked || length <= kCoalesceLimit) {
        std::vector<unsigned char> frame(static_cast<size_t>(headerSize + length));
        std::memcpy(frame.data(), header, static_cast<size_t>(headerSize));
        for (int i = 0; i < length; ++i) {
            frame[static_cast<size_t>(headerSize + i)] =
                masked ? static_cast<unsigned char>(payload[i] ^ key[i % ws_frame::kMaskLength])
                       : payload[i];
        }
        ok = webSocket_->writeInner(frame.data(), static_cast<int>(frame.size()));
    } else {
        ok = webSocket_->writeInner(header, headerSize) && webSocket_->writeInner(payload, length);
    }
    if (!ok) return setLastError(DSocket::ERROR_READER_WRITER);
    return length;
}
