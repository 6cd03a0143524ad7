// Base64 against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock, and
// exponential-Golomb reading (the slice parsers' main use of the bit readers)
// through BitReaderMem, BitReaderWrap and a minimal inline reader as the floor.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "base/stream/BitReaderWrap.h"
#include "base/stream/BitWriterMem.h"
#include "base/stream/ReaderMem.h"
#include "base/text/UniBase64.h"

namespace {

std::vector<unsigned char> randomBytes(size_t size) {
    std::mt19937 random(42);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// ---------------------------------------------------------------------------
// Base64

void BM_Base64EncodeOurs(benchmark::State& state) {
    const std::vector<unsigned char> bytes = randomBytes(size_t(state.range(0)));
    EncoderBase64 encoder;
    std::string text(size_t(EncoderBase64::getEncodedLength(int(bytes.size()))), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(text.data(), bytes.data(), int(bytes.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64EncodeOpenSSL(benchmark::State& state) {
    const std::vector<unsigned char> bytes = randomBytes(size_t(state.range(0)));
    std::vector<unsigned char> text(size_t(EncoderBase64::getEncodedLength(int(bytes.size()))) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(text.data(), bytes.data(), int(bytes.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

std::string encodedText(size_t size) {
    const std::vector<unsigned char> bytes = randomBytes(size);
    EncoderBase64 encoder;
    const UniStr text = encoder.encode(bytes.data(), int(bytes.size()));
    return std::string(text.c_str(), size_t(text.length()));
}

void BM_Base64DecodeOurs(benchmark::State& state) {
    const std::string text = encodedText(size_t(state.range(0)));
    DecoderBase64 decoder;
    std::vector<unsigned char> out(
        size_t(CodecBase64::getDecodedLength(text.c_str(), int(text.size()))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode(text.c_str(), int(text.size()), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64DecodeOpenSSL(benchmark::State& state) {
    const std::string text = encodedText(size_t(state.range(0)));
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(
            out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Base64EncodeOurs)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64EncodeOpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64DecodeOurs)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64DecodeOpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);

// ---------------------------------------------------------------------------
// Exponential-Golomb reading

constexpr int CODE_COUNT = 100000;

// ue(v) codes of slice-header-like values: mostly small, some up to 2^16.
struct UeStream {
    std::vector<unsigned char> bytes;
    uint64_t sum = 0;
    UeStream() {
        std::mt19937 random(7);
        bytes.assign(CODE_COUNT * 5 + 8, 0);
        BitWriterMem writer(bytes.data(), 31, int(bytes.size()));
        for (int i = 0; i < CODE_COUNT; ++i) {
            const unsigned value = (random() % 8 == 0) ? random() % 65536 : random() % 16;
            const unsigned code = value + 1;
            const int bits = 31 - __builtin_clz(code);
            writer.writeBits(0, bits);
            writer.writeBits(code, bits + 1);
            sum += value;
        }
        writer.flush();
        bytes.resize(size_t(writer.getBytePosition()));
    }
};

const UeStream& ueStream() {
    static const UeStream stream;
    return stream;
}

// As a parser builds it from the readers' interface.
inline int readUe(BitReader& reader) {
    int zeros = 0;
    int bit;
    while ((bit = reader.readBit()) == 0) {
        if (++zeros > 31) return -1;
    }
    if (bit < 0) return bit;
    if (zeros == 0) return 0;
    const int suffix = reader.readBits(zeros);
    return suffix < 0 ? suffix : (1 << zeros) - 1 + suffix;
}

// makeReader gives a new reader (one reference) over the bytes.
template <typename MakeReader>
void runUe(benchmark::State& state, MakeReader makeReader) {
    const UeStream& stream = ueStream();
    for (auto _ : state) {
        BitReader* reader = makeReader(stream.bytes);
        uint64_t sum = 0;
        for (int i = 0; i < CODE_COUNT; ++i) sum += unsigned(readUe(*reader));
        reader->release();
        if (sum != stream.sum) state.SkipWithError("wrong values");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CODE_COUNT);
}

void BM_ExpGolombBitReaderMem(benchmark::State& state) {
    runUe(state, [](const std::vector<unsigned char>& bytes) -> BitReader* {
        return new BitReaderMem(bytes.data(), int(bytes.size()));
    });
}

void BM_ExpGolombBitReaderWrap(benchmark::State& state) {
    runUe(state, [](const std::vector<unsigned char>& bytes) -> BitReader* {
        ReaderMem* mem = new ReaderMem(bytes.data(), long(bytes.size()));
        BitReaderWrap* bits = new BitReaderWrap(mem);
        mem->release();
        return bits;
    });
}

// The floor: a bounds-checked inline reader that counts leading zeros of a
// 64-bit window at once, the usual hand-written decoder loop.
void BM_ExpGolombInlineFloor(benchmark::State& state) {
    const UeStream& stream = ueStream();
    const unsigned char* data = stream.bytes.data();
    const size_t size = stream.bytes.size();
    auto window = [&](size_t bit) {
        uint64_t word = 0;
        const size_t first = bit / 8;
        for (size_t i = 0; i < 8; ++i) word = word << 8 | (first + i < size ? data[first + i] : 0);
        return word << (bit % 8);
    };
    for (auto _ : state) {
        size_t bit = 0;
        uint64_t sum = 0;
        for (int i = 0; i < CODE_COUNT; ++i) {
            const uint64_t w = window(bit);
            const int zeros = __builtin_clzll(w | 1);  // codes here have < 32 zeros
            const unsigned code = unsigned(w >> (63 - 2 * zeros));
            sum += code - 1;
            bit += size_t(2 * zeros + 1);
        }
        if (sum != stream.sum) state.SkipWithError("wrong values");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CODE_COUNT);
}

BENCHMARK(BM_ExpGolombBitReaderMem);
BENCHMARK(BM_ExpGolombBitReaderWrap);
BENCHMARK(BM_ExpGolombInlineFloor);

}  // namespace
