#include "video/h261/H261Huffman.h"

#include <cstdio>
#include <mutex>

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

int32_t huffBitCounter = 0;
std::once_flag huffBuildOnce;

uint32_t huffSuccessor(uint32_t word, int bit) { return bit ? (word >> 16) : (word & 0xFFFF); }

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
            std::printf("HUFFMAN MISMATCH: len=%d   code=%d  val=%d\n", c.length, static_cast<int>(c.code),
                        c.value);
            continue;
        }
        state = next;
    }
    int last = static_cast<int>(c.code & 1u);
    if (huffSuccessor(dec.states[state], last) != kHuffNoSuccessor) {
        std::printf("HUFFMAN MISMATCH: length=%d   code=%d|%x  val=%d|%x\n", c.length, static_cast<int>(c.code),
                    c.code, c.value, static_cast<unsigned>(c.value));
    }
    huffSetSuccessor(dec.states[state], last, (static_cast<uint32_t>(c.value) & 0x7FFFu) | kHuffLeafBit);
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

int huffmanDecode(const HuffmanDecTable& table, BitReader& reader) {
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
            if (next == kHuffNoSuccessor) {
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
        }
        if (next & kHuffLeafBit) return static_cast<int>(next & 0x7FFFu);
        if (next >= static_cast<uint32_t>(kHuffMaxStates)) return -1;
        state = next;
    }
}

int32_t huffmanBitCount() { return huffBitCounter; }

void huffmanClearBitCount() { huffBitCounter = 0; }
