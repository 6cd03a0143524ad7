/*
 * Codes a frame of transform coefficients into a fixed number of bits and decodes it again. Both
 * directions derive the bit split from the power envelope: categorize gets the same indices and
 * bit budget on either side, so the split itself is not sent, just a control value that adjusts
 * it. The encoder steps that value until the vector codes fit and pads with ones; the decoder
 * applies as many balances, decodes the vectors, then checks the padding and the index ranges. A
 * frame that fails is replaced by the coefficients kept in DecoderMemory, so frames must be
 * decoded in order.
 */
#include "codec/g7221/detail/Coder.h"

#include <cstring>

#include "codec/g7221/G7221Primitives.h"
#include "codec/g7221/G7221Tables.h"
#include "codec/g7221/detail/BasicOps.h"

namespace g7221 {
namespace {

using namespace op;

// Region 0's power index travels as index + 7 in 5 bits; later regions as
// the difference to the previous one, offset by 12, in a Huffman code.
constexpr int16_t kEsfAdjustment = 7;
// Differences from -12 to 11 make 24 codes, the width of the kDiffRegionPower tables.
constexpr int16_t kDiffMin = -12;
constexpr int16_t kDiffMax = 11;
// Power index 0 sits at entry 24 of the 64-entry deviation tables, so indices -24 to 39 have an
// entry.
constexpr int16_t kPowerTableNegatives = 24;
constexpr int kPowerTableSize = 64;

// The standard deviation table read at an index that a damaged frame can
// push outside the table; such a frame fails the range test afterwards and
// is concealed, so the value read only has to stay inside the table.
int16_t standardDeviationAt(int index) {
    if (index < 0) index = 0;
    if (index >= kPowerTableSize) index = kPowerTableSize - 1;
    return kRegionStandardDeviation[index];
}

// The categorisation offset: a binary search for the largest offset whose
// raw categories still spend at least availableBits - 32 expected bits.
int16_t categoryOffset(const int16_t* rmsIndex, int regions, int16_t availableBits) {
    // Steps of 32, 16, 8, 4, 2 and 1 from -32 reach offsets up to 31. If no tested offset spends
    // enough bits, -32 is returned.
    int16_t answer = -32;
    int16_t delta = 32;
    do {
        const int16_t testOffset = add(answer, delta);
        int16_t bits = 0;
        for (int region = 0; region < regions; ++region) {
            // A stronger region gets a lower category, one category per two index steps: with
            // offset 10, index 3 gives (10 - 3) >> 1 = 3 and index 7 gives 1.
            int16_t j = shr(sub(testOffset, rmsIndex[region]), 1);
            if (j < 0) j = 0;
            if (j > kNumCategories - 1) j = kNumCategories - 1;
            bits = add(bits, kExpectedBits[j]);
        }
        if (sub(bits, sub(availableBits, 32)) >= 0) answer = testOffset;
        delta = shr(delta, 1);
    } while (delta > 0);
    return answer;
}

// Raw categories from the offset, then the list of balances: the regions
// whose category changes, in the order that rate control applies them.
void categorize(const FrameLayout& layout, int16_t availableBits, const int16_t* rmsIndex,
                int16_t* categories, int16_t* balances) {
    // Encoder and decoder both run this and must get identical lists, so a change to the
    // tie-breaking, the scan order or the saturation changes what a coded frame means.
    const int regions = layout.regions;
    const int16_t frameSize = static_cast<int16_t>(layout.frameLength);
    // Above one bit per sample the categories cost more than their table
    // says; pretend there are fewer bits.
    if (sub(availableBits, frameSize) > 0) {
        // The excess counts for five eighths: 400 bits for 320 samples are 80 over, which become
        // 50, and the budget is 370.
        availableBits = extract_l(L_mult0(sub(availableBits, frameSize), 5));
        availableBits = add(shr(availableBits, 3), frameSize);
    }
    const int16_t offset = categoryOffset(rmsIndex, regions, availableBits);
    for (int region = 0; region < regions; ++region) {
        int16_t j = shr(sub(offset, rmsIndex[region]), 1);
        if (j < 0) j = 0;
        if (j > kNumCategories - 1) j = kNumCategories - 1;
        categories[region] = j;
    }

    int16_t expected = 0;
    for (int region = 0; region < regions; ++region)
        expected = add(expected, kExpectedBits[categories[region]]);
    int16_t maxRate[kMaxRegions];
    int16_t minRate[kMaxRegions];
    std::memcpy(maxRate, categories, sizeof(int16_t) * static_cast<size_t>(regions));
    std::memcpy(minRate, categories, sizeof(int16_t) * static_cast<size_t>(regions));
    // Filled from the middle outwards: regions given more bits are stored downwards, regions given
    // fewer upwards. The loop runs controlPossibilities - 1 times and stores one entry per pass,
    // so the entries from maxPointer up to minPointer are contiguous and exactly that many.
    int16_t pending[2 * 32];
    int16_t maxBits = expected;
    int16_t minBits = expected;
    int maxPointer = layout.controlPossibilities;
    int minPointer = layout.controlPossibilities;
    int16_t rawMinIndex = 0;
    int16_t rawMaxIndex = 0;
    for (int j = 0; j < layout.controlPossibilities - 1; ++j) {
        // Comparing the sum of both totals with twice the budget tests their average without a
        // division. Totals of 500 and 460 against a budget of 470 give 960 > 940, so the cheaper
        // allocation is lowered further.
        if (sub(add(maxBits, minBits), shl(availableBits, 1)) <= 0) {
            // Spend more: the region where a higher rate helps most, lowest first.
            int16_t rawMin = 99;
            for (int region = 0; region < regions; ++region) {
                if (maxRate[region] > 0) {
                    const int16_t value =
                        sub(sub(offset, rmsIndex[region]), shl(maxRate[region], 1));
                    // The strict comparison gives a tie to the lowest region; the scan for a lower
                    // rate runs downwards and gives it to the highest.
                    if (value < rawMin) {
                        rawMin = value;
                        rawMinIndex = static_cast<int16_t>(region);
                    }
                }
            }
            pending[--maxPointer] = rawMinIndex;
            maxBits = sub(maxBits, kExpectedBits[maxRate[rawMinIndex]]);
            maxRate[rawMinIndex] = sub(maxRate[rawMinIndex], 1);
            maxBits = add(maxBits, kExpectedBits[maxRate[rawMinIndex]]);
        } else {
            // Spend less: the best region for a lower rate, highest first.
            int16_t rawMax = -99;
            for (int region = regions - 1; region >= 0; --region) {
                if (minRate[region] < kNumCategories - 1) {
                    const int16_t value =
                        sub(sub(offset, rmsIndex[region]), shl(minRate[region], 1));
                    if (value > rawMax) {
                        rawMax = value;
                        rawMaxIndex = static_cast<int16_t>(region);
                    }
                }
            }
            pending[minPointer++] = rawMaxIndex;
            minBits = sub(minBits, kExpectedBits[minRate[rawMaxIndex]]);
            minRate[rawMaxIndex] = add(minRate[rawMaxIndex], 1);
            minBits = add(minBits, kExpectedBits[minRate[rawMaxIndex]]);
        }
    }
    // The caller starts from the allocation that spends most. Each balance raises one region's
    // category by one: first the rate increases are undone, latest first, then the decreases
    // follow in the order they were chosen. Applying the whole list therefore ends at minRate.
    std::memcpy(categories, maxRate, sizeof(int16_t) * static_cast<size_t>(regions));
    for (int j = 0; j < layout.controlPossibilities - 1; ++j) balances[j] = pending[maxPointer++];
}

// The region power envelope: quantised log powers, valleys raised so every
// difference fits the code, and the codes with their lengths. Returns the
// envelope's bit count.
int16_t computeRegionPowers(const int16_t* coefs, int16_t magShift, int regions, int16_t* codeBits,
                            uint16_t* codes, int16_t* absoluteIndex) {
    for (int region = 0; region < regions; ++region) {
        const int16_t* values = coefs + region * kRegionSize;
        int32_t energy = g7221Dot(values, values, kRegionSize);
        int16_t powerShift = 0;
        // Together with the next loop this brings a non-zero energy into 32768..65535 while
        // powerShift counts the halvings, which makes powerShift a base-2 logarithm. An energy of
        // 81920 is halved once to 40960 with powerShift 1.
        while ((energy & 0x7fff0000) > 0) {
            energy = L_shr(energy, 1);
            powerShift = add(powerShift, 1);
        }
        // The test on powerShift ends the loop for a silent region, whose energy stays 0 however
        // often it is doubled; powerShift then stops at -16.
        while (L_sub(energy, 32767) <= 0 && add(powerShift, 15) >= 0) {
            energy = L_shl(energy, 1);
            --powerShift;
        }
        energy = L_shr(energy, 1);
        // 28963 is 20 (the region size) times the square root of 2.
        if (L_sub(energy, 28963) >= 0) powerShift = add(powerShift, 1);
        // Each bit of magShift multiplies the energy by 4, hence twice magShift comes off. With
        // magShift 0, an energy of 40960 is halved to 20480, below 28963, so the index is 0 + 35 -
        // 24 = 11.
        int32_t index = L_sub(powerShift, L_shl(magShift, 1));
        index = L_sub(L_add(35, index), kPowerTableNegatives);
        absoluteIndex[region] = extract_l(index);
    }
    // Going from the top region down lets a raise carry on into the regions below. A region at 5
    // followed by one at 20 is raised to 9, because 11 is the largest rise that has a code.
    for (int region = regions - 2; region >= 0; --region) {
        const int16_t floor = sub(absoluteIndex[region + 1], kDiffMax);
        if (absoluteIndex[region] < floor) absoluteIndex[region] = floor;
    }
    // Region 0 is held to -6..24, so its 5-bit field carries 1 to 31.
    if (absoluteIndex[0] < 1 - kEsfAdjustment) absoluteIndex[0] = 1 - kEsfAdjustment;
    if (absoluteIndex[0] > 31 - kEsfAdjustment) absoluteIndex[0] = 31 - kEsfAdjustment;
    int16_t bits = 5;
    codeBits[0] = 5;
    codes[0] = static_cast<uint16_t>(add(absoluteIndex[0], kEsfAdjustment));
    for (int region = 1; region < regions; ++region) {
        // Later regions are held to -15..24, the range frameIsSound accepts. Clamping does not
        // widen a rise between neighbours, so the limit of 11 set above still holds.
        if (absoluteIndex[region] < -8 - kEsfAdjustment)
            absoluteIndex[region] = -8 - kEsfAdjustment;
        if (absoluteIndex[region] > 31 - kEsfAdjustment)
            absoluteIndex[region] = 31 - kEsfAdjustment;
    }
    for (int region = 1; region < regions; ++region) {
        int16_t difference = sub(absoluteIndex[region], absoluteIndex[region - 1]);
        // A fall steeper than 12 is cut to 12, and the index is rewritten to the value the decoder
        // will rebuild. From 20 to 3 is sent as -12, table column 0, and the region becomes 8; the
        // next difference is taken from that 8.
        if (difference < kDiffMin) difference = kDiffMin;
        difference = sub(difference, kDiffMin);
        absoluteIndex[region] = add(add(absoluteIndex[region - 1], difference), kDiffMin);
        bits = add(bits, kDiffRegionPowerBits[region][difference]);
        codeBits[region] = kDiffRegionPowerBits[region][difference];
        codes[region] = kDiffRegionPowerCodes[region][difference];
    }
    return bits;
}

// The vector codes of a frame before packing. Words are meaningful just up to the region's
// bitCounts; a region with 0 bits leaves them unset or holding an earlier attempt.
struct RegionCodes {
    int16_t bitCounts[kMaxRegions];
    uint32_t words[kMaxRegions][kRegionCodeWords];
};

int16_t codeOneRegion(int16_t category, int16_t powerIndex, const int16_t* coefs, uint32_t* words) {
    // The last category has no Huffman table. It costs no bits, and the decoder fills the region
    // with noise.
    if (category >= kNumCategories - 1) return 0;
    return static_cast<int16_t>(g7221HuffmanRegion(category, powerIndex, coefs, words));
}

// Rate control: start in the middle of the balances, then step the control
// down while bits are left over and up while the frame overflows.
int16_t quantizeWithRateControl(const FrameLayout& layout, int16_t availableBits,
                                const int16_t* coefs, const int16_t* powerIndex,
                                int16_t* categories, const int16_t* balances, RegionCodes* out) {
    const int regions = layout.regions;
    int16_t control = 0;
    // From here on, control equals the number of balances applied to categories, which is the
    // number the decoder applies again. With 16 possibilities the start is 7.
    const int16_t start = sub(shr(static_cast<int16_t>(layout.controlPossibilities), 1), 1);
    for (; control < start; ++control) {
        categories[balances[control]] = add(categories[balances[control]], 1);
    }
    int16_t total = 0;
    for (int region = 0; region < regions; ++region) {
        out->bitCounts[region] = codeOneRegion(categories[region], powerIndex[region],
                                               coefs + region * kRegionSize, out->words[region]);
        total = add(total, out->bitCounts[region]);
    }
    auto recode = [&](int16_t region) {
        // The old length must leave the total before the new code overwrites it.
        total = sub(total, out->bitCounts[region]);
        out->bitCounts[region] = codeOneRegion(categories[region], powerIndex[region],
                                               coefs + region * kRegionSize, out->words[region]);
        total = add(total, out->bitCounts[region]);
    };
    // The last balance applied is balances[control - 1], so control drops before the lookup. The
    // final step may overshoot the budget; the loop below then takes it back.
    while (sub(total, availableBits) < 0 && control > 0) {
        --control;
        const int16_t region = balances[control];
        categories[region] = sub(categories[region], 1);
        recode(region);
    }
    // At the last control value the frame may still be too long. BitWriter then cuts off the tail,
    // and frameIsSound accepts an overrun for that control value.
    while (sub(total, availableBits) > 0 && control < layout.controlPossibilities - 1) {
        const int16_t region = balances[control];
        categories[region] = add(categories[region], 1);
        recode(region);
        ++control;
    }
    return control;
}

// Writes bits top first into 16-bit words, dropping whatever passes the end
// of the frame.
class BitWriter {
public:
    BitWriter(uint16_t* words, int bits) : words_(words), capacity_(bits) {
        // putBit can set bits but not clear them, so the words must start at zero. The clearing
        // covers bits / 16 whole words, which is the full frame when its length is a multiple of
        // 16.
        std::memset(words, 0, sizeof(uint16_t) * static_cast<size_t>(bits / 16));
    }
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0 && position_ < capacity_; --i) putBit((value >> i) & 1);
    }
    void putWords(const uint32_t* words, int count) {
        // Codes are aligned to the top of their words: 40 bits take all of words[0] and the upper
        // 8 bits of words[1]. n is at least 1, so the shift below stays under 32.
        for (int w = 0; count > 0 && position_ < capacity_; ++w, count -= 32) {
            const int n = count < 32 ? count : 32;
            put(words[w] >> (32 - n), n);
        }
    }
    void fillWithOnes() {
        while (position_ < capacity_) putBit(1);
    }

private:
    void putBit(uint32_t bit) {
        // Position 17 selects word 1 and mask 0x4000, its second bit from the top.
        if (bit != 0)
            words_[position_ >> 4] =
                static_cast<uint16_t>(words_[position_ >> 4] | (0x8000u >> (position_ & 15)));
        ++position_;
    }
    uint16_t* words_;
    int capacity_;
    int position_ = 0;
};

}  // namespace

void scaleRegionRounding(int16_t* coefs, int n) {
    for (int i = 0; i < kRegionSize; ++i) {
        // The coefficient sits in the upper half during the shift by n, with a half added below
        // it: 7 with n = 2 becomes 7.5 / 4, floored to 1.
        int32_t value = L_add(L_shl(coefs[i], 16), 32768);
        coefs[i] = extract_l(L_shr(L_shr(value, n), 16));
    }
}

void encodeCoefficients(const FrameLayout& layout, int bitsPerFrame, int16_t* coefs,
                        int16_t magShift, RegionScaler scaler, uint16_t* words) {
    const int regions = layout.regions;
    int16_t powerIndex[kMaxRegions];
    int16_t envelopeBits[kMaxRegions + 1];
    uint16_t envelopeCodes[kMaxRegions + 1];
    const int16_t envelope =
        computeRegionPowers(coefs, magShift, regions, envelopeBits, envelopeCodes, powerIndex);
    // What is left for the vector codes. The decoder reaches the same number by counting down
    // bitsLeft over the envelope and the control bits.
    const int16_t availableBits = sub(sub(static_cast<int16_t>(bitsPerFrame), envelope),
                                      static_cast<int16_t>(layout.controlBits));

    int16_t categories[kMaxRegions];
    int16_t balances[32];
    // This must come before the indices are offset and reduced below, because the decoder calls
    // categorize with the plain envelope indices.
    categorize(layout, availableBits, powerIndex, categories, balances);

    // Power indices relative to the unshifted signal; a region whose index
    // passes 40 is scaled down two index steps per bit.
    const int16_t offset = add(shl(magShift, 1), kPowerTableNegatives);
    for (int region = 0; region < regions; ++region) {
        powerIndex[region] = add(powerIndex[region], offset);
        // Index 40 gives n = 0. Index 41 gives 1 and ends at 39; index 44 gives 2 and ends at 40.
        // The scaling is done in place, so the caller's coefficients change.
        const int16_t n = shr(sub(powerIndex[region], 39), 1);
        if (n > 0) {
            scaler(coefs + region * kRegionSize, n);
            powerIndex[region] = sub(powerIndex[region], shl(n, 1));
        }
    }

    RegionCodes regionCodes;
    const int16_t control = quantizeWithRateControl(layout, availableBits, coefs, powerIndex,
                                                    categories, balances, &regionCodes);

    BitWriter writer(words, bitsPerFrame);
    for (int region = 0; region < regions; ++region)
        writer.put(envelopeCodes[region], envelopeBits[region]);
    // Envelope, control value, vector codes: decodeCoefficients reads them in this order.
    writer.put(static_cast<uint16_t>(control), layout.controlBits);
    for (int region = 0; region < regions; ++region) {
        writer.putWords(regionCodes.words[region], regionCodes.bitCounts[region]);
    }
    // The padding has to be ones, since frameIsSound rejects a frame with a 0 among its leftover
    // bits.
    writer.fillWithOnes();
}

int BitReader::nextBit() {
    // Loads 16 bits at a time and hands them out from the top. bitsLeft is not touched here; the
    // callers count down the bits they use.
    if (bitsInWord_ == 0) {
        if (wordIndex_ < words_) {
            const uint8_t* p = frame_ + 2 * wordIndex_;
            if (bigEndian_) {
                word_ = static_cast<uint16_t>(p[0] << 8 | p[1]);
            } else {
                // Copying the bytes takes the word in host order and puts no alignment demand on
                // frame_.
                std::memcpy(&word_, p, sizeof(word_));
            }
        } else {
            word_ = 0xffff;  // never reached by a frame of at least 480 bits
        }
        ++wordIndex_;
        bitsInWord_ = 16;
    }
    --bitsInWord_;
    return (word_ >> bitsInWord_) & 1;
}

namespace {

// Region 0's 5 bits, then each difference through its region's tree; the
// magnitude shift that keeps the summed standard deviations in range; and
// each region's standard deviation already scaled by it.
void decodeEnvelope(BitReader* reader, int regions, int16_t* standardDeviation,
                    int16_t* absoluteIndex, int16_t* magShift) {
    int16_t index = 0;
    for (int i = 0; i < 5; ++i) index = add(shl(index, 1), static_cast<int16_t>(reader->nextBit()));
    reader->bitsLeft = sub(reader->bitsLeft, 5);
    absoluteIndex[0] = sub(index, kEsfAdjustment);
    for (int region = 1; region < regions; ++region) {
        // A positive entry is the next node; 0 or below ends the walk and holds the negated table
        // column. After index 4, a leaf of -15 gives 4 + 15 - 12 = 7.
        int16_t node = 0;
        do {
            node = kDiffRegionPowerTree[region][node][reader->nextBit()];
            reader->bitsLeft = sub(reader->bitsLeft, 1);
        } while (node > 0);
        absoluteIndex[region] =
            extract_l(L_add(L_add(absoluteIndex[region - 1], negate(node)), kDiffMin));
    }
    int16_t sum = 0;
    int16_t maxIndex = 0;
    for (int region = 0; region < regions; ++region) {
        const int16_t i = extract_l(L_add(absoluteIndex[region], kPowerTableNegatives));
        if (i > maxIndex) maxIndex = i;
        sum = add(sum, standardDeviationAt(i));
    }
    int16_t shift = 9;
    // One bit of shift halves the sum and is worth two index steps. A sum of 40 with maxIndex 20
    // goes 20, 10, 5, so the shift falls from 9 to 6; the lowest possible result is -1.
    while (shift >= 0 && (sub(sum, 8) >= 0 || sub(maxIndex, 28) > 0)) {
        shift = sub(shift, 1);
        sum = shr(sum, 1);
        maxIndex = sub(maxIndex, 2);
    }
    *magShift = shift;
    // The scaling is done by reading the table two entries further per bit of shift, not by
    // shifting the value read, so the larger entries keep their precision.
    const int16_t offset = static_cast<int16_t>(kPowerTableNegatives + shift * 2);
    for (int region = 0; region < regions; ++region) {
        standardDeviation[region] =
            standardDeviationAt(extract_l(L_add(absoluteIndex[region], offset)));
    }
}

// Splits a vector index into its per-coefficient bins (last one first);
// returns how many are non-zero (the sign bits that follow).
int16_t indexToBins(int16_t index, int16_t* bins, int category) {
    int16_t nonZero = 0;
    int16_t p = index;
    const int16_t base = add(kMaxBin[category], 1);
    const int16_t inverse = kMaxBinPlusOneInverse[category];
    for (int j = kVectorDimension[category] - 1; j >= 0; --j) {
        // Multiplying by the reciprocal stands in for a division by base, and the remainder is the
        // bin. Index 47 in base 14 gives 5 for the last coefficient and 3 for the one before,
        // undoing the packing in g7221HuffmanRegion.
        const int16_t q = mult(p, inverse);
        bins[j] = sub(p, extract_l(L_mult0(q, base)));
        p = q;
        if (bins[j] != 0) nonZero = add(nonZero, 1);
    }
    return nonZero;
}

int16_t nextRandom(int16_t* seeds) {
    // The sum of the newest and oldest seed wraps to 16 bits, and a negative result gets 1 added:
    // 32767 + 1 wraps to -32768 and becomes -32767. The seeds then move up one place, so the
    // sequence depends on how many calls came before.
    int16_t word = extract_l(L_add(seeds[0], seeds[3]));
    if ((word & 0x8000) != 0) word = add(word, 1);
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = word;
    return word;
}

// Fills 20 coefficients with +-level, signs from two random words, only
// where a coefficient is zero unless all is set.
void noiseFill(int16_t* coefs, int16_t level, int16_t* seeds, bool all) {
    const int16_t negative = negate(level);
    for (int half = 0; half < 2; ++half) {
        // A word is drawn for each half even if no coefficient needs filling, so a call always
        // advances the seeds by two. Its bits are used up just by the coefficients that are
        // filled, at most 10 of 16.
        int16_t random = nextRandom(seeds);
        for (int j = 0; j < 10; ++j) {
            int16_t& c = coefs[half * 10 + j];
            if (all || c == 0) {
                c = (random & 1) == 0 ? negative : level;
                random = shr(random, 1);
            }
        }
    }
}

void decodeVectors(BitReader* reader, int16_t* seeds, int regions, const int16_t* standardDeviation,
                   int16_t* categories, int16_t* coefs) {
    // Fractions of 32768 for mult: 8192 is a quarter, so a deviation of 100 gives noise of level
    // 25. The entries serve categories 5, 6 and 7 in turn.
    static constexpr int16_t kNoiseFillFactor[3] = {5793, 8192, 23170};
    bool outOfBits = false;
    // Like the standard, the sign bits and their mask carry over from vector
    // to vector (a vector without signs decodes to zeros and does not use them).
    int16_t signs = 0;
    int16_t bit = 0;
    for (int region = 0; region < regions; ++region) {
        int16_t category = categories[region];
        int16_t* out = coefs + region * kRegionSize;
        const int16_t deviation = standardDeviation[region];
        if (category < 7) {
            const int16_t(*tree)[2] = kDecoderTrees[category];
            const int dimension = kVectorDimension[category];
            for (int v = 0; v < kNumberOfVectors[category]; ++v) {
                int16_t node = 0;
                do {
                    // The budget is tested before a bit is taken, so running out can happen in the
                    // middle of a code; the vector begun is then dropped.
                    if (reader->bitsLeft <= 0) {
                        outOfBits = true;
                        break;
                    }
                    node = tree[node][reader->nextBit()];
                    reader->bitsLeft = sub(reader->bitsLeft, 1);
                } while (node > 0);
                if (outOfBits) break;
                // Five coefficients is the longest vector, used by categories 5 and 6.
                int16_t bins[5];
                const int16_t signBits = indexToBins(negate(node), bins, category);
                if (sub(reader->bitsLeft, signBits) < 0) {
                    outOfBits = true;
                    break;
                }
                if (signBits != 0) {
                    signs = 0;
                    for (int j = 0; j < signBits; ++j) {
                        signs = add(shl(signs, 1), static_cast<int16_t>(reader->nextBit()));
                        reader->bitsLeft = sub(reader->bitsLeft, 1);
                    }
                    // The mask starts at the first sign read: three signs give 4, then 2, then 1.
                    bit = shl(1, sub(signBits, 1));
                }
                for (int j = 0; j < dimension; ++j) {
                    int16_t value =
                        extract_l(L_shr(L_mult0(deviation, kQuantCentroid[category][bins[j]]), 12));
                    if (value != 0) {
                        if ((signs & bit) == 0) value = negate(value);
                        bit = shr(bit, 1);
                    }
                    *out++ = value;
                }
            }
            if (outOfBits) {
                // The rest of the frame is noise; this region is redone as noise too.
                for (int j = region + 1; j < regions; ++j) categories[j] = 7;
                category = 7;
            }
        }
        // Decoding has moved out forward, so it returns to the start of the region. In categories
        // 5 and 6 noise replaces zeros alone; in category 7 it overwrites whatever was decoded
        // before the bits ran out.
        out = coefs + region * kRegionSize;
        if (category == 5 || category == 6) {
            noiseFill(out, mult(deviation, kNoiseFillFactor[category - 5]), seeds, false);
        } else if (category == 7) {
            noiseFill(out, mult(deviation, kNoiseFillFactor[2]), seeds, true);
        }
    }
    // When the bits ran out at exactly 0, this makes the count -1, which lets frameIsSound tell an
    // overrun from a frame that fits exactly.
    if (outOfBits) reader->bitsLeft = sub(reader->bitsLeft, 1);
}

bool frameIsSound(BitReader* reader, const FrameLayout& layout, int16_t control,
                  const int16_t* absoluteIndex) {
    bool sound = true;
    if (reader->bitsLeft > 0) {
        // Whatever follows the last code must be all 1 bits.
        for (int i = 0; i < reader->bitsLeft; ++i) {
            if (reader->nextBit() == 0) sound = false;
        }
    } else if (control < layout.controlPossibilities - 1 && reader->bitsLeft < 0) {
        sound = false;  // overran the frame without being at the last control value
    }
    for (int region = 0; region < layout.regions; ++region) {
        // Index 24 gives 31 and passes, 25 fails. The limits match the clamping in
        // computeRegionPowers.
        const int32_t index = L_add(absoluteIndex[region], kEsfAdjustment);
        if (index > 31 || index < -8) sound = false;
    }
    return sound;
}

}  // namespace

bool decodeCoefficients(const FrameLayout& layout, BitReader* reader, bool lost,
                        const DecoderMemory& memory, int16_t* coefs, int16_t* magShift) {
    bool sound = false;
    if (!lost) {
        int16_t absoluteIndex[kMaxRegions];
        int16_t standardDeviation[kMaxRegions];
        int16_t categories[kMaxRegions];
        int16_t balances[32];
        decodeEnvelope(reader, layout.regions, standardDeviation, absoluteIndex, magShift);
        int16_t control = 0;
        for (int i = 0; i < layout.controlBits; ++i) {
            control = add(shl(control, 1), static_cast<int16_t>(reader->nextBit()));
        }
        reader->bitsLeft = sub(reader->bitsLeft, static_cast<int16_t>(layout.controlBits));
        categorize(layout, reader->bitsLeft, absoluteIndex, categories, balances);
        // Repeats the steps counted by the encoder's rate control, which gives the categories the
        // vector codes were written with.
        for (int i = 0; i < control; ++i) categories[balances[i]] = add(categories[balances[i]], 1);
        decodeVectors(reader, memory.seeds, layout.regions, standardDeviation, categories, coefs);
        sound = frameIsSound(reader, layout, control, absoluteIndex);
    }
    const size_t valid = static_cast<size_t>(layout.validCoefs);
    if (sound) {
        // Kept for concealment of a later frame, together with the shift these coefficients are
        // scaled by.
        std::memcpy(memory.oldCoefs, coefs, sizeof(int16_t) * valid);
        *memory.oldMagShift = *magShift;
    } else {
        std::memcpy(coefs, memory.oldCoefs, sizeof(int16_t) * valid);
        // Clearing the memory limits the repeat to one frame: the first bad frame replays the last
        // sound one, a second in a row gives zeros.
        std::memset(memory.oldCoefs, 0, sizeof(int16_t) * valid);
        *magShift = *memory.oldMagShift;
        *memory.oldMagShift = 0;
    }
    // Coefficients from validCoefs upwards are not part of the coded regions kept in memory, so
    // they are cleared for sound and concealed frames alike.
    std::memset(coefs + valid, 0,
                sizeof(int16_t) * static_cast<size_t>(layout.frameLength - layout.validCoefs));
    return sound;
}

}  // namespace g7221
