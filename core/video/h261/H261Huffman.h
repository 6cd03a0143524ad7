#pragma once

#include <cstdint>

class BitReader;
class BitWriter;

// Variable-length codes of H.261: six code lists fixed at build time, turned
// once per process into an encoding table (value -> code) and a decoding tree
// (bits -> value) each. The tables are shared read-only by every encoder and
// decoder thread once huffmanBuildTables() has returned.
//
// Diagnostics are plain lines on standard output.

// One entry of a code list; a list ends with an entry whose value is negative.
struct HuffmanCode {
    int32_t value;
    int32_t length;
    uint32_t code;  // right-aligned, most significant bit sent first
};

struct HuffmanEncTable {
    int32_t size;
    int32_t* lengths;  // by value, -1 where a value has no code
    uint32_t* codes;
};

// State 0 is the root. The low 16 bits of a state word give the successor on a
// 0 bit, the high 16 bits the successor on a 1 bit; 0xFFFF is no successor; a
// successor with bit 15 set is a leaf whose value is its low 15 bits.
struct HuffmanDecTable {
    int32_t stateCount;
    uint32_t states[512];
};
static_assert(sizeof(HuffmanDecTable) == 2052);

// Values of the lists.
constexpr int32_t H261_MBA_STUFFING = 34;
constexpr int32_t H261_MBA_START_CODE = 35;
constexpr int32_t H261_TCOEFF_EOB = 0;
constexpr int32_t H261_TCOEFF_ESCAPE = 27 * 256 + 1;
// Added to a run/level value whose sign bit is 1 (huffmanDecodeSigned).
constexpr int32_t H261_TCOEFF_NEGATIVE = 1 << 14;

// The code lists (H261VlcTables.cpp).
extern const HuffmanCode h261MtypeCodes[];
extern const HuffmanCode h261MbaCodes[];
extern const HuffmanCode h261MvdCodes[];
extern const HuffmanCode h261CbpCodes[];
extern const HuffmanCode h261TcoeffCodes[];
extern const HuffmanCode h261TcoeffFirstCodes[];

// The process-wide tables, filled by huffmanBuildTables().
extern const HuffmanEncTable& huffEncMtype;
extern const HuffmanEncTable& huffEncMba;
extern const HuffmanEncTable& huffEncMvd;
extern const HuffmanEncTable& huffEncCbp;
extern const HuffmanEncTable& huffEncTcoeff;
extern const HuffmanEncTable& huffEncTcoeffFirst;
extern const HuffmanDecTable& huffDecMtype;
extern const HuffmanDecTable& huffDecMba;
extern const HuffmanDecTable& huffDecMvd;
extern const HuffmanDecTable& huffDecCbp;
extern const HuffmanDecTable& huffDecTcoeff;
extern const HuffmanDecTable& huffDecTcoeffFirst;

// Builds all tables once per process (thread-safe); clears the bit counter in
// any case.
void huffmanBuildTables();

// Writes the code of value; its length in bits, or 0 (nothing written) for a
// value without a code. A negative value prints "NEGATIVE HUFFMAN VALUE: %d.".
int huffmanEncode(int32_t value, const HuffmanEncTable& table, BitWriter& writer);

// The code of value (right-aligned in *code) and its length, or 0 for a value
// without a code; counted in the bit counter as huffmanEncode counts what it
// writes, but nothing is written (for callers that gather several fields into
// one write).
int huffmanLookup(int32_t value, const HuffmanEncTable& table, uint32_t* code);

// The value read (0 or more), H261_MBA_START_CODE for a start code reached
// through a run of zero bits, or -1 for a read error or bits that leave the tree.
// The process-wide tables are walked several bits a read (as many as every
// path from the current state is sure to take); any other table, and
// huffmanDecodeBitwise, one bit a read. Both read the same bits and answer alike.
int huffmanDecode(const HuffmanDecTable& table, BitReader& reader);
int huffmanDecodeBitwise(const HuffmanDecTable& table, BitReader& reader);
// A coefficient code (huffDecTcoeff or huffDecTcoeffFirst) and, after a
// run/level code, the sign bit that follows it, in one walk: the value, with
// H261_TCOEFF_NEGATIVE added when the sign bit is 1. The same bits and answers
// as huffmanDecode followed by readBit, except at the end of the data, where a
// run/level code without its sign bit answers -1 as a whole.
int huffmanDecodeSigned(const HuffmanDecTable& table, BitReader& reader);

// Bits written by huffmanEncode on the calling thread since its last clear
// (the encoder's statistics); huffmanBuildTables clears it too.
int32_t huffmanBitCount();
void huffmanClearBitCount();

// Entering one list into a table pair (exposed for the tests of the builder).
void huffmanEnterList(const HuffmanCode* list, HuffmanEncTable& enc, HuffmanDecTable& dec);
void huffmanResetTables(HuffmanEncTable& enc, HuffmanDecTable& dec);
