// Fuzz target of the web socket's frame reader. The first byte picks the side
// (bit 0: client side, which expects unmasked frames), small frame and
// message limits (bit 1) and the read size (bits 2..7); the rest is the byte
// stream the peer sends, through a socket pair, before it closes.
// What must hold: reads return at most the size asked; payload bytes never
// exceed the bytes received; a refused frame closes the web socket and ends
// reading with INVALID_CONTENT; reading stays ended once it ended; every read
// takes received bytes or delivers decoded ones, so the reads are bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/object/UniErrorCode.h"
#include "net/http/DSocketWebSocket.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/ReaderDSocket.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const uint8_t selector = data[0];
    const std::string stream = fuzz_support::asText(data + 1, size - 1);
    fuzz_support::SocketPair pair;
    if (!pair.ok()) return 0;
    // The whole stream waits in the pair before reading starts.
    if (!fuzz_support::sendAll(pair.mine, stream.data(), stream.size())) return 0;
    shutdown(pair.mine, SHUT_WR);

    auto* inner = new DSocketTCPClient(pair.release(), DSocketAddr(), DSocketAddr());
    auto* webSocket = new DSocketWebSocket(
        (selector & 1) ? DSocket::KIND_WEB_SOCKET_CLIENT : DSocket::KIND_WEB_SOCKET_SERVER, inner);
    if ((selector & 2) != 0) webSocket->setLimits(200, 300);
    webSocket->markOpen();
    ReaderDSocket* reader = webSocket->getReader();
    FUZZ_CHECK(reader != nullptr);
    reader->setTimeout(100);

    const int readSize = 1 + (selector >> 2) * 37;
    std::vector<char> buffer(static_cast<size_t>(readSize));
    size_t payload = 0;
    int result = 0;
    // Every read consumes received bytes or delivers buffered ones; a bound
    // well above what the stream allows catches a reader that makes none.
    const size_t maxReads = stream.size() * 2 + 64;
    size_t reads = 0;
    for (; reads < maxReads; ++reads) {
        result = reader->readBytes(buffer.data(), readSize);
        if (result < 0) break;
        FUZZ_CHECK(result <= readSize);
        payload += static_cast<size_t>(result);
    }
    FUZZ_CHECK(reads < maxReads);
    FUZZ_CHECK(payload <= stream.size());
    if (result == INVALID_CONTENT) FUZZ_CHECK(!webSocket->isOpen());
    // After the end, reading stays ended.
    const int again = reader->readBytes(buffer.data(), readSize);
    FUZZ_CHECK(again < 0);
    webSocket->close();
    FUZZ_CHECK(!webSocket->isOpen());
    reader->release();
    webSocket->release();
    inner->release();
    return 0;
}
