// Fuzz target of the H.224 data channel's receive path: the input is a
// sequence of received RTP payloads fed to one handler, in plain framing
// (RFC 4573) or HDLC framing, so that reassembly, the HDLC FIFO and the CME
// and H.281 parsers see payloads in any order and size.
//
// Input: byte 0 selects the mode (bit 0: HDLC framing; bit 1: in HDLC framing,
// wrap each chunk as one well-formed HDLC frame with a valid FCS, so that the
// frame parsers behind the FCS check are reached too). Then chunks, each a
// 2-byte big-endian length (taken modulo 2100, so that payloads just over the
// 2048-byte limit occur) and that many bytes (fewer at the end).
//
// Checks: nothing reads or writes out of bounds (ASan), every message handed
// to the listener prints and has a length of 0..3, the remote client table
// never exceeds 16 entries, and the counters never go down.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/H224Handler.h"
#include "callcontrol/mediacontrol/H224Listener.h"
#include "callcontrol/mediacontrol/H281Message.h"

namespace {

constexpr int kLengthModulo = 2100;
constexpr uint8_t kModeHdlc = 0x01;
constexpr uint8_t kModeWrapFrames = 0x02;

class CheckingListener : public H224Listener {
public:
    void onH281Message(H281Message* message) override {
        FUZZ_CHECK(message != nullptr);
        FUZZ_CHECK(message->getLength() >= 0 && message->getLength() <= H281Message::MAX_LENGTH);
        const UniStr text = message->toString();
        FUZZ_CHECK(text.length() > 0);
    }
    void onClientList(int count) override { FUZZ_CHECK(count >= 0 && count <= 16); }
    void onClientListCommand() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        // Every rejected payload logs; the loggers stay off for speed.
        for (const char* category : {"H224", "H281"}) {
            UniLogger::getLogger(category)->setLevel(UniLogger::LEVEL_OFF);
        }
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool hdlc = (mode & kModeHdlc) != 0;
    const bool wrap = hdlc && (mode & kModeWrapFrames) != 0;

    CheckingListener listener;
    H224Handler* handler = new H224Handler(hdlc, &listener);
    size_t at = 1;
    int fcsErrors = 0;
    int oversized = 0;
    std::vector<uint8_t> wrapped(8192);
    while (at < size) {
        size_t length = 0;
        if (at + 2 <= size) {
            length = size_t((data[at] << 8 | data[at + 1]) % kLengthModulo);
            at += 2;
        } else {
            at = size;
            break;
        }
        if (length > size - at) length = size - at;
        // An exact-size copy, so that ASan sees a read past the payload.
        std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        if (wrap) {
            const int encoded = H224Handler::hdlcEncode(payload.data(), int(payload.size()),
                                                        wrapped.data(), int(wrapped.size()));
            if (encoded > 0) payload.assign(wrapped.begin(), wrapped.begin() + encoded);
        }
        handler->onRtpPayload(payload.empty() ? nullptr : payload.data(), int(payload.size()));
        FUZZ_CHECK(handler->getRemoteClientCount() >= 0 && handler->getRemoteClientCount() <= 16);
        FUZZ_CHECK(handler->getFcsErrorCount() >= fcsErrors);
        FUZZ_CHECK(handler->getOversizedMessageCount() >= oversized);
        fcsErrors = handler->getFcsErrorCount();
        oversized = handler->getOversizedMessageCount();
    }
    handler->release();
    return 0;
}
