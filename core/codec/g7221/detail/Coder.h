#pragma once

#include <cstdint>

// The coding steps that both G.722.1 modes share, in the standard's fixed
// point: the region power envelope, categorisation with its rate-control
// balances, vector quantisation and packing on the encoder side; envelope and
// vector decoding, noise fill, frame-error tests and concealment on the
// decoder side. The two cores differ only in frame length, region count,
// how they reach the transform and the bit stream's words, and (encoder) how
// loud regions are scaled down; those come in as parameters.
namespace g7221 {

constexpr int kRegionSize = 20;
constexpr int kMaxRegions = 28;
constexpr int kMaxFrameWords = 60;  // 960 bits, 48 kbit/s
constexpr int kNumCategories = 8;
// Room for one region's vector code: the standard allows for four words; two
// more keep a pathological region inside its own slot.
constexpr int kRegionCodeWords = 6;

struct FrameLayout {
    int regions;               // 14 or 28
    int controlBits;           // 4 or 5
    int controlPossibilities;  // 16 or 32
    int frameLength;           // 320 or 640
    int validCoefs;            // 280 or 560; the rest are always zero
};
constexpr FrameLayout kLayout16k = {14, 4, 16, 320, 280};
constexpr FrameLayout kLayout32k = {28, 5, 32, 640, 560};

// Scales a loud region's 20 coefficients down by n bits.
using RegionScaler = void (*)(int16_t* coefs, int n);
void scaleRegionRounding(int16_t* coefs, int n);

// Steps 4 to 8 of the encoder: envelope, categorisation, power index
// adjustment (with scaler), quantisation with rate control and packing into
// bitsPerFrame / 16 words (first bit in the top bit of word 0, the rest of the
// frame filled with 1 bits). coefs is modified.
void encodeCoefficients(const FrameLayout& layout, int bitsPerFrame, int16_t* coefs,
                        int16_t magShift, RegionScaler scaler, uint16_t* words);

// Reads a coded frame's bits, top bit of each 16-bit word first.
class BitReader {
public:
    // bigEndian: each word is two bytes, high byte first; otherwise a 16-bit
    // integer in host order. bits: the frame's bit count.
    BitReader(const uint8_t* frame, int bits, bool bigEndian)
        : bitsLeft(static_cast<int16_t>(bits)),
          frame_(frame),
          words_(bits / 16),
          bigEndian_(bigEndian) {}

    // The next bit (0 or 1); the caller accounts for it in bitsLeft.
    int nextBit();

    // Bits of the frame not yet accounted for, as the standard counts them
    // (it may go negative by one when the bits run out).
    int16_t bitsLeft;

private:
    const uint8_t* frame_;
    int words_;
    bool bigEndian_;
    int wordIndex_ = 0;
    int bitsInWord_ = 0;
    uint16_t word_ = 0;
};

// The decoder state that carries over from frame to frame.
struct DecoderMemory {
    int16_t* oldCoefs;  // frameLength values
    int16_t* oldMagShift;
    int16_t* seeds;  // four noise-fill seeds
};

// Decodes one frame into coefs (frameLength values) and magShift, or, when
// lost or damaged, conceals it with the previous frame (once; a second bad
// frame in a row gives silence). True when the frame decoded without error.
bool decodeCoefficients(const FrameLayout& layout, BitReader* reader, bool lost,
                        const DecoderMemory& memory, int16_t* coefs, int16_t* magShift);

}  // namespace g7221
