// Fuzz target of the H.263 receive path: the depacketisers (RFC 2190 and
// RFC 4629) and the decoder wrapper over libavcodec. The first byte picks the
// path:
//   0: the rest is an H.263 stream read by the decoder byte by byte;
//   1, 2: the rest is an H.263 stream cut by our RFC 2190 (1) or RFC 4629 (2)
//      packetiser (payload size from byte 1), with the packets that bit n of
//      bytes 2-3 names dropped, then depacketised and decoded;
//   3, 4: the rest is RTP packets, each after a two-byte length, for the
//      RFC 2190 (3) or RFC 4629 (4) depacketiser, then decoded.
// Invariants: getFrame answers one of its codes; a delivered picture has a
// size H.263 can code and fits the consumer's buffer (AddressSanitizer sees
// any overrun).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/stream/ReaderMem.h"
#include "platform/dr_h263/DrH263Rtp.h"
#include "video/decoder/DecoderH263DR.h"

namespace {

std::vector<uint8_t> h263FuzzStream(const uint8_t* data, size_t size) {
    const int path = data[0] % 5;
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    if (path == 0) return std::vector<uint8_t>(rest, rest + n);
    if (path == 1 || path == 2) {
        if (n < 3) return {};
        const size_t payload = 40 + rest[0] * 8u;
        const unsigned dropMask = rest[1] | (rest[2] << 8);
        const uint8_t* stream = rest + 3;
        const size_t length = n - 3;
        const auto payloads = path == 1 ? dr::packetizeRfc2190(stream, length, {}, payload)
                                        : dr::packetizeRfc4629(stream, length, payload);
        dr::H263Depacketizer d(path == 1 ? dr::H263Depacketizer::RFC2190
                                         : dr::H263Depacketizer::RFC4629);
        uint16_t seq = 0;
        for (size_t i = 0; i < payloads.size(); ++i) {
            std::vector<uint8_t> rtp(12 + payloads[i].size());
            dr::writeRtpHeader(rtp.data(), 34, i + 1 == payloads.size(), seq++, 0, 1);
            std::copy(payloads[i].begin(), payloads[i].end(), rtp.begin() + 12);
            if (i < 16 && ((dropMask >> i) & 1u) != 0) continue;
            FUZZ_CHECK(d.push(rtp.data(), rtp.size()));
        }
        d.flush();
        // Without a loss the packets give the stream back unchanged, when it
        // begins where a receiver can (a start code; RFC 2190 mode A always can).
        const std::vector<uint8_t> out = d.take();
        const bool resumable = path == 1 || dr::isH263StartCode(stream, length);
        if ((dropMask & ((1u << std::min<size_t>(payloads.size(), 16)) - 1)) == 0 && resumable)
            FUZZ_CHECK(out == std::vector<uint8_t>(stream, stream + length));
        return out;
    }
    dr::H263Depacketizer d(path == 3 ? dr::H263Depacketizer::RFC2190
                                     : dr::H263Depacketizer::RFC4629);
    size_t at = 0;
    while (at + 2 <= n) {
        const size_t length = static_cast<size_t>((rest[at] << 8) | rest[at + 1]);
        at += 2;
        if (length > n - at) break;
        d.push(rest + at, length);
        at += length;
    }
    d.flush();
    return d.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const std::vector<uint8_t> stream = h263FuzzStream(data, size);
    auto* reader = new ReaderMem(stream.data(), static_cast<long>(stream.size()));
    auto* decoder = new DecoderH263DR(reader);
    reader->release();
    static std::vector<uint8_t> out(2048 * 1152 * 3 / 2);
    for (int i = 0; i < 64; ++i) {
        const int r = decoder->getFrame(out.data(), 16);
        FUZZ_CHECK(r == 1 || r == -1 || r == -2 || r == -7);
        if (r == 1) {
            const int w = decoder->getWidth();
            const int h = decoder->getHeight();
            FUZZ_CHECK(w >= 4 && h >= 4 && w <= 2048 && h <= 1152);
            FUZZ_CHECK(decoder->getTemporalReferencePeriod() == 256 ||
                       decoder->getTemporalReferencePeriod() == 1024);
        } else if (r == -1) {
            break;
        }
    }
    decoder->release();
    return 0;
}
