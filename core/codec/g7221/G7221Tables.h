// Constant tables of ITU-T G.722.1 (2005 edition, with Annex C): windows,
// DCT-IV rotations and cores with their bias and dither, Huffman codes and
// decoding trees, quantiser step sizes, dead zones and centroids, and the
// region power tables. The values are the data tables of the ITU-T G.722.1
// fixed-point reference software (Fixed-200505-Rel.2.1: common/tables.c,
// common/huff_tab.c, encode/dct4_a.h, decode/dct4_s.h), taken as they stand.
#pragma once

#include <cstdint>

namespace g7221 {

// One rotation of a DCT-IV stage: cos and -sin of its angle, Q15 scaled.
struct CosMinusSin {
    int16_t cosine;
    int16_t minusSine;
};

extern const int16_t kRegionStandardDeviation[64];
extern const int16_t kStandardDeviationInverse[64];
extern const int16_t kStepSizeInverse[8];
extern const int16_t kVectorDimension[8];
extern const int16_t kNumberOfVectors[8];
extern const int16_t kMaxBin[8];
extern const int16_t kMaxBinPlusOneInverse[8];
extern const int16_t kDeadZone[8];
extern const int16_t kDeadZoneLowBits[8];
extern const int16_t kAnalysisWindow320[320];
extern const int16_t kSynthesisWindow320[320];
extern const int16_t kAnalysisWindow640[640];
extern const int16_t kSynthesisWindow640[640];
extern const int16_t kDiffRegionPowerBits[28][24];
extern const uint16_t kDiffRegionPowerCodes[28][24];
extern const int16_t kDiffRegionPowerTree[28][23][2];
extern const int16_t kQuantCentroid[8][16];
extern const int16_t kExpectedBits[8];
extern const int16_t kBitCountCategory0[196];
extern const uint16_t kCodeCategory0[196];
extern const int16_t kDecoderTreeCategory0[180][2];
extern const int16_t kBitCountCategory1[100];
extern const uint16_t kCodeCategory1[100];
extern const int16_t kDecoderTreeCategory1[93][2];
extern const int16_t kBitCountCategory2[49];
extern const uint16_t kCodeCategory2[49];
extern const int16_t kDecoderTreeCategory2[47][2];
extern const int16_t kBitCountCategory3[625];
extern const uint16_t kCodeCategory3[625];
extern const int16_t kDecoderTreeCategory3[519][2];
extern const int16_t kBitCountCategory4[256];
extern const uint16_t kCodeCategory4[256];
extern const int16_t kDecoderTreeCategory4[208][2];
extern const int16_t kBitCountCategory5[243];
extern const uint16_t kCodeCategory5[243];
extern const int16_t kDecoderTreeCategory5[191][2];
extern const int16_t kBitCountCategory6[32];
extern const uint16_t kCodeCategory6[32];
extern const int16_t kDecoderTreeCategory6[31][2];
extern const int16_t kDctCoreAnalysis[10][10];
extern const int16_t kAnalysisBias[320];
extern const int16_t kDctCoreSynthesis[10][10];
extern const int16_t kSynthesisBias[320];
extern const int16_t kDither320[320];
extern const int16_t kDither640[640];
extern const CosMinusSin kAnalysisCosMinusSin2[10];
extern const CosMinusSin kAnalysisCosMinusSin4[20];
extern const CosMinusSin kAnalysisCosMinusSin8[40];
extern const CosMinusSin kAnalysisCosMinusSin16[80];
extern const CosMinusSin kAnalysisCosMinusSin32[160];
extern const CosMinusSin kAnalysisCosMinusSin64[320];
extern const CosMinusSin kSynthesisCosMinusSin2[10];
extern const CosMinusSin kSynthesisCosMinusSin4[20];
extern const CosMinusSin kSynthesisCosMinusSin8[40];
extern const CosMinusSin kSynthesisCosMinusSin16[80];
extern const CosMinusSin kSynthesisCosMinusSin32[160];
extern const CosMinusSin kSynthesisCosMinusSin64[320];

// Per category 0..6: the Huffman bit counts, codes and decoding trees.
extern const int16_t* const kBitCountTables[7];
extern const uint16_t* const kCodeTables[7];
extern const int16_t (*const kDecoderTrees[7])[2];
// The rotation tables of the DCT-IV stages, smallest span first.
extern const CosMinusSin* const kAnalysisRotations[6];
extern const CosMinusSin* const kSynthesisRotations[6];

}  // namespace g7221
