// Fuzz target of the SIP stream connection (SIP over TCP and TLS): the input
// is a received byte stream, cut into reads at sizes the first two bytes
// choose, fed to a connection over a socket pair with a small message limit.
// What must hold: every message handed on ends its header block with an empty
// line, carries no more body than the limit, and is followed by nothing more
// once the connection has closed; the listener hears of the close exactly
// once; the messages handed on, parsed as the manager parses them, never
// crash the SIP parser.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "net/socket/DSocketTCPClient.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPReceived.h"
#include "sip/transport/SIPRFC2616Connection.h"
#include "sip/transport/SIPStreamListener.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int kLimit = 2048;

class Listener : public SIPStreamListener {
public:
    void onIncomingData(SIPRFC2616Connection*, const char* data, int length,
                        const DSocketAddr&) override {
        FUZZ_CHECK(disconnects == 0);
        FUZZ_CHECK(data != nullptr && length >= 4 && data[length] == '\0');
        const std::string message(data, static_cast<size_t>(length));
        const size_t end = message.find("\r\n\r\n");
        FUZZ_CHECK(end != std::string::npos);
        FUZZ_CHECK(end + 4 <= static_cast<size_t>(kLimit));
        FUZZ_CHECK(message.size() - (end + 4) <= static_cast<size_t>(kLimit));
        parse(message);
        ++messages;
    }
    void onStreamDisconnected(SIPRFC2616Connection*) override { ++disconnects; }

    int messages = 0;
    int disconnects = 0;

private:
    // The manager's next step: the reader's own reading of the bytes.
    static void parse(const std::string& text) {
        (void)sip_received::parse(nullptr, std::string_view(text));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    static const bool limited = [] {
        SIPRFC2616Connection::setMaxMessageBytes(kLimit);
        return true;
    }();
    (void)limited;
    size_t cut = 1 + data[0] % 64;
    const size_t step = 1 + data[1] % 32;
    const std::string stream = fuzz_support::asText(data + 2, size - 2);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    close(pair[1]);
    auto* socket = new DSocketTCPClient(pair[0], DSocketAddr(), DSocketAddr());
    Listener listener;
    auto* connection = new SIPRFC2616Connection(&listener, socket);
    bool open = true;
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min(cut, stream.size() - at);
        const bool kept =
            connection->receiveBytes(stream.data() + at, static_cast<int>(n), DSocketAddr());
        FUZZ_CHECK(kept || !open || listener.disconnects == 1);
        if (!kept) open = false;
        at += n;
        cut = cut % 97 + step;
    }
    FUZZ_CHECK(open == !connection->isDisconnected());
    FUZZ_CHECK(listener.disconnects == (open ? 0 : 1));
    connection->disconnect();
    connection->disconnect();
    FUZZ_CHECK(listener.disconnects == 1);
    connection->release();
    socket->release();
    return 0;
}
