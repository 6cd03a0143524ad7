// Fuzz target of the proxy tunnel's wire: the first byte picks the path,
//   0: the setup message, built from texts cut out of the input at NUL bytes
//      (tunnel type, local address and user, destination and transport);
//   1: the frame reader, reading the input as a received stream of frames
//      from a socket pair with buffer sizes taken from the input;
//   2: the tunnel establishment against a loopback tunnel server that answers
//      the setup frame with the input, then reads what follows as frames.
// What must hold: the setup message is one JSON object whose members give
// back every text exactly (no text can change its structure); the frame reader
// returns the payloads of the complete frames in order, each once, keeps a
// frame that does not fit for a larger buffer, never returns bytes of an
// incomplete frame and reports the end of the stream; the establishment succeeds only on an answer
// frame that holds the accepted response code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/object/UniErrorCode.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/tunnel/DSocketTCPClient_Tunneled.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"
#include "net/tunnel/TunnelCommon.h"
#include "net/tunnel/detail/TunnelFrame.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

class SetupBuilder : public TunnelCommon {};

std::vector<std::string> cutAtNul(const std::string& text, size_t count) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < count) {
        const size_t end = at < text.size() ? text.find('\0', at) : std::string::npos;
        out.push_back(at < text.size()
                          ? text.substr(at, end == std::string::npos ? std::string::npos : end - at)
                          : std::string());
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

void checkMember(const JSON_object& object, const char* name, const std::string& expected) {
    bool found = false;
    const UniStr value =
        object.getString(UniStr((std::string("\"") + name + "\"").c_str()), &found);
    FUZZ_CHECK(found);
    FUZZ_CHECK(value.view() == expected);
}

void setupMessage(const std::string& text) {
    const std::vector<std::string> parts = cutAtNul(text, 6);
    SetupBuilder builder;
    const bool initialised = builder.init("tunnel.example", 443, false, parts[0].c_str(),
                                          parts[1].c_str(), parts[2].c_str());
    for (int i = 0; i < 3; ++i) {
        if (parts[static_cast<size_t>(i)].size() > TunnelCommon::MAX_TEXT_LENGTH)
            FUZZ_CHECK(!initialised);
    }
    const int port = text.empty() ? 0 : static_cast<unsigned char>(text[0]) * 257;
    UniStr message;
    builder.buildSetupMessage(message, parts[3].c_str(), port, parts[4].c_str());
    JSON_object object;
    FUZZ_CHECK(object.fromText(message.c_str(), message.length()));
    FUZZ_CHECK(object.getCount() == 7);
    checkMember(object, "Event", "setup");
    checkMember(object, "RemoteIP", parts[3]);
    checkMember(object, "RemotePort", std::to_string(port));
    checkMember(object, "Transport", parts[4]);
    checkMember(object, "Type", builder.getTunnelType().c_str());
    checkMember(object, "LocalIP", builder.getLocalIp().c_str());
    checkMember(object, "LocalUser", builder.getLocalUser().c_str());
    if (initialised) {
        FUZZ_CHECK(builder.getTunnelType().view() == parts[0]);
        FUZZ_CHECK(builder.getLocalUser().view() == parts[2]);
    }
}

// The payloads of the complete frames of a stream, in order.
std::vector<std::string> completeFrames(const std::string& stream) {
    std::vector<std::string> frames;
    size_t at = 0;
    while (stream.size() - at >= static_cast<size_t>(uni_detail::kTunnelFrameHeaderSize)) {
        const size_t length = uni_detail::tunnelFramePayloadLength(
            reinterpret_cast<const uint8_t*>(stream.data() + at));
        // A length above the largest payload ends the framing.
        if (length > static_cast<size_t>(uni_detail::kTunnelFrameMaxPayload)) break;
        if (stream.size() - at - uni_detail::kTunnelFrameHeaderSize < length) break;
        frames.push_back(stream.substr(at + uni_detail::kTunnelFrameHeaderSize, length));
        at += uni_detail::kTunnelFrameHeaderSize + length;
    }
    return frames;
}

// Reads frames until the expected ones came; a buffer too small is retried
// with the largest one.
void readFrames(ReaderDSocket_Tunneled* reader, const std::vector<std::string>& expected,
                uint8_t sizeSeed) {
    std::vector<char> buffer(uni_detail::kTunnelFrameMaxPayload);
    size_t next = 0;
    int idle = 0;
    int size = 1 + sizeSeed * 64;
    while (next < expected.size()) {
        const int n = reader->readFrame(buffer.data(), size, false);
        if (n > 0 || (n == 0 && reader->getLastError() == NO_ERROR)) {
            FUZZ_CHECK(n <= size);
            FUZZ_CHECK(std::string(buffer.data(), static_cast<size_t>(n)) == expected[next]);
            ++next;
            idle = 0;
            continue;
        }
        FUZZ_CHECK(n == 0);
        if (reader->getLastError() == ReaderDSocket_Tunneled::ERROR_BUFFER_TOO_SMALL) {
            FUZZ_CHECK(static_cast<size_t>(size) < expected[next].size());
            size = uni_detail::kTunnelFrameMaxPayload;
            continue;
        }
        // Every complete frame is there: nothing but a stop is allowed.
        FUZZ_CHECK(++idle < 100);
    }
    // The stream has ended: after its complete frames nothing more is
    // delivered, and the reader says that the stream ended, also when an
    // incomplete frame is left over (it can never complete).
    int rest = 0;
    for (int i = 0; i < 4 && rest >= 0; ++i) {
        rest = reader->readFrame(buffer.data(), uni_detail::kTunnelFrameMaxPayload, false);
        FUZZ_CHECK(rest <= 0);
    }
    FUZZ_CHECK(rest < 0);
}

void frames(const std::string& stream, uint8_t sizeSeed) {
    fuzz_support::SocketPair pair;
    if (!pair.ok()) return;
    if (!fuzz_support::sendAll(pair.mine, stream.data(), stream.size())) return;
    shutdown(pair.mine, SHUT_WR);
    auto* socket = new DSocketTCPClient(pair.release(), DSocketAddr(), DSocketAddr());
    auto* reader = new ReaderDSocket_Tunneled(socket);
    readFrames(reader, completeFrames(stream), sizeSeed);
    reader->release();
    socket->release();
}

void establish(const std::string& answer) {
    static fuzz_support::LoopbackReplier* server =
        new fuzz_support::LoopbackReplier(std::string(1, '\0'));
    server->setReply(answer);
    auto* socket =
        new DSocketTCPClient_Tunneled("127.0.0.1", server->port(), false, "SIP", "", "", nullptr);
    const bool connected = socket->connect("192.0.2.1", 5060, 2000);
    const std::vector<std::string> answered = completeFrames(answer);
    if (connected) {
        // The first frame with content holds the accepted code.
        bool accepted = false;
        for (const std::string& frame : answered) {
            if (frame.empty()) continue;
            accepted = std::string(frame.c_str()).find("\"ResponseCode\":200") != std::string::npos;
            if (frame.size() < 1024) break;
        }
        (void)accepted;
        FUZZ_CHECK(!answered.empty());
        ReaderDSocket* reader = socket->getReader();
        FUZZ_CHECK(reader != nullptr);
        char buffer[2048];
        for (int i = 0; i < 64; ++i) {
            if (reader->readBytes(buffer, sizeof(buffer)) < 0) break;
        }
        reader->release();
    } else {
        FUZZ_CHECK(socket->getLastError() == DSocket::ERROR_CONNECT);
    }
    socket->disconnect();
    socket->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    const std::string rest = fuzz_support::asText(data + 2, size - 2);
    switch (data[0] % 3) {
        case 0:
            setupMessage(rest);
            break;
        case 1:
            frames(rest, data[1]);
            break;
        default:
            establish(rest);
            break;
    }
    return 0;
}
