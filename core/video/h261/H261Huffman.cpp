#include "video/h261/H261Huffman.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/stream/BitReader.h"
#include "base/stream/BitWriter.h"

namespace {

constexpr uint32_t kHuffNoSuccessor = 0xFFFF;
constexpr uint32_t kHuffLeafBit = 0x8000;
constexpr int32_t kHuffMaxStates = 512;
constexpr int kHuffStartCodeZeros = 16;

// Storage of the process-wide tables; sizes as the value ranges need.
template <int N>
struct HuffEncStorage {
    int32_t lengths[N];
    uint32_t codes[N];
    HuffmanEncTable table{N, lengths, codes};
};

HuffEncStorage<20> huffMtypeEnc;
HuffEncStorage<40> huffMbaEnc;
HuffEncStorage<40> huffMvdEnc;
HuffEncStorage<70> huffCbpEnc;
HuffEncStorage<8192> huffTcoeffEnc;
HuffEncStorage<8192> huffTcoeffFirstEnc;
HuffmanDecTable huffMtypeDec;
HuffmanDecTable huffMbaDec;
HuffmanDecTable huffMvdDec;
HuffmanDecTable huffCbpDec;
HuffmanDecTable huffTcoeffDec;
HuffmanDecTable huffTcoeffFirstDec;

// Per thread: an encoder thread and a decoder being made on another (a call
// with H.261 both ways) both write it, which raced on a shared counter.
thread_local int32_t huffBitCounter = 0;
std::once_flag huffBuildOnce;

// Walking a tree several bits at a time. From each state every path reaches a
// leaf or leaves the tree after no fewer than width[state] bits (at most
// kHuffMaxChunk), so the walk takes those bits in one read and never reads a
// bit that the walk of one bit a call would not read: the same values, the
// same bits consumed, the same diagnostics, with fewer calls into the reader.
constexpr int kHuffMaxChunk = 8;

enum class HuffStepKind : uint8_t { State, Leaf, ExitOnOne, ExitOnZero, Bad };

struct HuffChunkStep {
    uint16_t target = 0;  // the next state, or the leaf's value
    HuffStepKind kind = HuffStepKind::Bad;
    uint8_t zeros = 0;  // trailing zero bits of the chunk (all its bits when none is 1)
};

struct HuffChunkTable {
    const HuffmanDecTable* tree = nullptr;
    uint8_t width[kHuffMaxStates] = {};
    uint32_t first[kHuffMaxStates] = {};
    std::vector<HuffChunkStep> steps;
};

// The six trees, then the two coefficient trees with the sign bits.
HuffChunkTable huffChunks[8];
HuffmanDecTable huffTcoeffSignedDec;
HuffmanDecTable huffTcoeffFirstSignedDec;
std::atomic<bool> huffChunksReady{false};

uint32_t huffSuccessor(uint32_t word, int bit) {
    return bit ? (word >> 16) : (word & 0xFFFF);
}

void huffSetSuccessor(uint32_t& word, int bit, uint32_t next) {
    if (bit) {
        word = (word & 0x0000FFFFu) | (next << 16);
    } else {
        word = (word & 0xFFFF0000u) | next;
    }
}

void huffEnterCode(const HuffmanCode& c, HuffmanEncTable& enc, HuffmanDecTable& dec) {
    if (c.value >= enc.size) {
        std::printf("OVERFLOW IN HUFFMAN TABLE.\n");
    } else {
        enc.lengths[c.value] = c.length;
        enc.codes[c.value] = c.code;
    }
    if (c.length < 1 || c.length > 32) return;
    uint32_t state = 0;
    for (int i = c.length - 1; i >= 1; --i) {
        int bit = static_cast<int>((c.code >> i) & 1u);
        uint32_t next = huffSuccessor(dec.states[state], bit);
        if (next == kHuffNoSuccessor) {
            if (dec.stateCount >= kHuffMaxStates) {
                std::printf("INVALID HUFFMAN STATE\n");
                return;
            }
            next = static_cast<uint32_t>(dec.stateCount++);
            huffSetSuccessor(dec.states[state], bit, next);
        } else if (next & kHuffLeafBit) {
            std::printf("HUFFMAN MISMATCH: len=%d   code=%d  val=%d\n", c.length,
                        static_cast<int>(c.code), c.value);
            continue;
        }
        state = next;
    }
    int last = static_cast<int>(c.code & 1u);
    if (huffSuccessor(dec.states[state], last) != kHuffNoSuccessor) {
        std::printf("HUFFMAN MISMATCH: length=%d   code=%d|%x  val=%d|%x\n", c.length,
                    static_cast<int>(c.code), c.code, c.value, static_cast<unsigned>(c.value));
    }
    huffSetSuccessor(dec.states[state], last,
                     (static_cast<uint32_t>(c.value) & 0x7FFFu) | kHuffLeafBit);
}

// Bits from state until some path ends (a leaf, no successor, or a state
// number out of range), at most kHuffMaxChunk.
int huffMinExit(const HuffmanDecTable& t, uint32_t state, int depth) {
    if (depth == kHuffMaxChunk) return 0;
    int best = kHuffMaxChunk - depth;
    for (int bit = 0; bit < 2; ++bit) {
        const uint32_t next = huffSuccessor(t.states[state], bit);
        if (next == kHuffNoSuccessor || (next & kHuffLeafBit) ||
            next >= static_cast<uint32_t>(kHuffMaxStates)) {
            return 1;
        }
        best = std::min(best, 1 + huffMinExit(t, next, depth + 1));
    }
    return best;
}

void huffBuildChunks(const HuffmanDecTable& tree, HuffChunkTable& out) {
    out.tree = &tree;
    out.steps.clear();
    for (int32_t s = 0; s < tree.stateCount && s < kHuffMaxStates; ++s) {
        const int width = std::max(1, huffMinExit(tree, static_cast<uint32_t>(s), 0));
        out.width[s] = static_cast<uint8_t>(width);
        out.first[s] = static_cast<uint32_t>(out.steps.size());
        for (uint32_t chunk = 0; chunk < (1u << width); ++chunk) {
            HuffChunkStep step;
            uint32_t state = static_cast<uint32_t>(s);
            int zeros = 0;
            for (int i = width - 1; i >= 0; --i) {
                const int bit = static_cast<int>((chunk >> i) & 1u);
                zeros = bit ? 0 : zeros + 1;
                const uint32_t next = huffSuccessor(tree.states[state], bit);
                if (i > 0) {  // inside the chunk every path stays on a state
                    state = next;
                    continue;
                }
                if (next == kHuffNoSuccessor) {
                    step.kind = bit ? HuffStepKind::ExitOnOne : HuffStepKind::ExitOnZero;
                } else if (next & kHuffLeafBit) {
                    step.kind = HuffStepKind::Leaf;
                    step.target = static_cast<uint16_t>(next & 0x7FFFu);
                } else if (next < static_cast<uint32_t>(kHuffMaxStates)) {
                    step.kind = HuffStepKind::State;
                    step.target = static_cast<uint16_t>(next);
                }
            }
            step.zeros = static_cast<uint8_t>(zeros);
            out.steps.push_back(step);
        }
    }
}

// A coefficient tree whose run/level leaves go on by the sign bit that follows
// them: two leaves each, the second with H261_TCOEFF_NEGATIVE added.
void huffBuildSigned(const HuffmanCode* list, HuffmanDecTable& dec) {
    std::vector<HuffmanCode> signedList;
    for (const HuffmanCode* c = list; c->value >= 0; ++c) {
        if (c->value == H261_TCOEFF_EOB || c->value == H261_TCOEFF_ESCAPE) {
            signedList.push_back(*c);
            continue;
        }
        signedList.push_back({c->value, c->length + 1, c->code << 1});
        signedList.push_back({c->value + H261_TCOEFF_NEGATIVE, c->length + 1, c->code << 1 | 1u});
    }
    signedList.push_back({-1, 0, 0});
    std::vector<int32_t> lengths(2 * H261_TCOEFF_NEGATIVE);
    std::vector<uint32_t> codes(lengths.size());
    HuffmanEncTable unused{static_cast<int32_t>(lengths.size()), lengths.data(), codes.data()};
    huffmanResetTables(unused, dec);
    huffmanEnterList(signedList.data(), unused, dec);
}

void huffBuildAll() {
    struct Entry {
        const HuffmanCode* list;
        HuffmanEncTable& enc;
        HuffmanDecTable& dec;
    };
    Entry entries[] = {
        {h261MbaCodes, huffMbaEnc.table, huffMbaDec},
        {h261MvdCodes, huffMvdEnc.table, huffMvdDec},
        {h261CbpCodes, huffCbpEnc.table, huffCbpDec},
        {h261TcoeffCodes, huffTcoeffEnc.table, huffTcoeffDec},
        {h261TcoeffFirstCodes, huffTcoeffFirstEnc.table, huffTcoeffFirstDec},
        {h261MtypeCodes, huffMtypeEnc.table, huffMtypeDec},
    };
    for (Entry& e : entries) {
        huffmanResetTables(e.enc, e.dec);
        huffmanEnterList(e.list, e.enc, e.dec);
    }
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        huffBuildChunks(entries[i].dec, huffChunks[i]);
    huffBuildSigned(h261TcoeffCodes, huffTcoeffSignedDec);
    huffBuildSigned(h261TcoeffFirstCodes, huffTcoeffFirstSignedDec);
    huffBuildChunks(huffTcoeffSignedDec, huffChunks[6]);
    huffBuildChunks(huffTcoeffFirstSignedDec, huffChunks[7]);
    huffChunksReady.store(true, std::memory_order_release);
}

const HuffChunkTable* huffChunksFor(const HuffmanDecTable& table) {
    if (!huffChunksReady.load(std::memory_order_acquire)) return nullptr;
    for (const HuffChunkTable& c : huffChunks) {
        if (c.tree == &table) return &c;
    }
    return nullptr;
}

// After a 0 bit that leaves the tree: a start code when it was the sixteenth
// zero in a row (the zeros run on to the next 1), else a bad code.
int huffStartCodeAfterZeros(int zeros, BitReader& reader) {
    if (zeros != kHuffStartCodeZeros) return -1;
    for (;;) {
        int b = reader.readBit();
        if (b < 0) {
            std::printf("INVALID HUFFMAN STATE.\n");
            return -1;
        }
        if (b == 1) return H261_MBA_START_CODE;
    }
}

int huffDecodeChunked(const HuffChunkTable& t, BitReader& reader) {
    uint32_t state = 0;
    int zeros = 0;
    for (;;) {
        const int width = t.width[state];
        const int bits = width == 1 ? reader.readBit() : reader.readBits(width);
        if (bits < 0) return -1;
        const HuffChunkStep& step = t.steps[t.first[state] + static_cast<uint32_t>(bits)];
        // The likely steps first, as plain branches.
        if (step.kind == HuffStepKind::Leaf) return step.target;
        zeros = step.zeros == width ? zeros + width : step.zeros;
        if (step.kind == HuffStepKind::State) {
            state = step.target;
            continue;
        }
        if (step.kind == HuffStepKind::ExitOnOne) {
            std::printf("INVALID HUFFMAN STATE.\n");
            return -1;
        }
        return step.kind == HuffStepKind::ExitOnZero ? huffStartCodeAfterZeros(zeros, reader) : -1;
    }
}

}  // namespace

const HuffmanEncTable& huffEncMtype = huffMtypeEnc.table;
const HuffmanEncTable& huffEncMba = huffMbaEnc.table;
const HuffmanEncTable& huffEncMvd = huffMvdEnc.table;
const HuffmanEncTable& huffEncCbp = huffCbpEnc.table;
const HuffmanEncTable& huffEncTcoeff = huffTcoeffEnc.table;
const HuffmanEncTable& huffEncTcoeffFirst = huffTcoeffFirstEnc.table;
const HuffmanDecTable& huffDecMtype = huffMtypeDec;
const HuffmanDecTable& huffDecMba = huffMbaDec;
const HuffmanDecTable& huffDecMvd = huffMvdDec;
const HuffmanDecTable& huffDecCbp = huffCbpDec;
const HuffmanDecTable& huffDecTcoeff = huffTcoeffDec;
const HuffmanDecTable& huffDecTcoeffFirst = huffTcoeffFirstDec;

void huffmanResetTables(HuffmanEncTable& enc, HuffmanDecTable& dec) {
    for (int32_t i = 0; i < enc.size; ++i) {
        enc.lengths[i] = -1;
        enc.codes[i] = 0xFFFFFFFFu;
    }
    dec.stateCount = 1;
    for (uint32_t& s : dec.states) s = 0xFFFFFFFFu;
}

void huffmanEnterList(const HuffmanCode* list, HuffmanEncTable& enc, HuffmanDecTable& dec) {
    for (const HuffmanCode* c = list; c->value >= 0; ++c) huffEnterCode(*c, enc, dec);
}

void huffmanBuildTables() {
    std::call_once(huffBuildOnce, huffBuildAll);
    huffBitCounter = 0;
}

int huffmanEncode(int32_t value, const HuffmanEncTable& table, BitWriter& writer) {
    if (value < 0) {
        std::printf("NEGATIVE HUFFMAN VALUE: %d.\n", value);
        return 0;
    }
    if (value >= table.size || table.lengths[value] <= 0) return 0;
    int length = table.lengths[value];
    writer.writeBits(table.codes[value], length);
    huffBitCounter += length;
    return length;
}

int huffmanLookup(int32_t value, const HuffmanEncTable& table, uint32_t* code) {
    if (value < 0 || value >= table.size || table.lengths[value] <= 0) return 0;
    *code = table.codes[value];
    huffBitCounter += table.lengths[value];
    return table.lengths[value];
}

int huffmanDecodeSigned(const HuffmanDecTable& table, BitReader& reader) {
    if (huffChunksReady.load(std::memory_order_acquire)) {
        if (&table == &huffTcoeffDec) return huffDecodeChunked(huffChunks[6], reader);
        if (&table == &huffTcoeffFirstDec) return huffDecodeChunked(huffChunks[7], reader);
    }
    const int v = huffmanDecode(table, reader);
    if (v <= 0 || v == H261_TCOEFF_ESCAPE) return v;
    const int sign = reader.readBit();
    if (sign < 0) return -1;
    return sign ? v + H261_TCOEFF_NEGATIVE : v;
}

int huffmanDecode(const HuffmanDecTable& table, BitReader& reader) {
    if (const HuffChunkTable* chunks = huffChunksFor(table))
        return huffDecodeChunked(*chunks, reader);
    return huffmanDecodeBitwise(table, reader);
}

int huffmanDecodeBitwise(const HuffmanDecTable& table, BitReader& reader) {
    uint32_t state = 0;
    int zeros = 0;
    for (;;) {
        int bit = reader.readBit();
        if (bit < 0) return -1;
        uint32_t next = huffSuccessor(table.states[state], bit);
        if (bit) {
            zeros = 0;
            if (next == kHuffNoSuccessor) {
                std::printf("INVALID HUFFMAN STATE.\n");
                return -1;
            }
        } else {
            ++zeros;
            if (next == kHuffNoSuccessor) return huffStartCodeAfterZeros(zeros, reader);
        }
        if (next & kHuffLeafBit) return static_cast<int>(next & 0x7FFFu);
        if (next >= static_cast<uint32_t>(kHuffMaxStates)) return -1;
        state = next;
    }
}

int32_t huffmanBitCount() {
    return huffBitCounter;
}

void huffmanClearBitCount() {
    huffBitCounter = 0;
}
