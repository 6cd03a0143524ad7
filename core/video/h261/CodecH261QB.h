#pragma once

#include <cstdint>
#include <memory>

#include "video/h261/H261Picture.h"

// Error codes of the H.261 codec: bits, combined by OR into an error word.
enum H261Error : int32_t {
    H261_NO_ERROR = 0,
    H261_ERR_OUT_OF_MEM = 1,
    H261_ERR_OUT_OF_BOUNDS = 2,
    H261_ERR_UNKNOWN_IMAGE_TYPE = 4,
    H261_ERR_STREAM_READER = 8,
    H261_ERR_DEC_HUFF_BADCODE = 256,
    H261_ERR_DEC_HUFF_UNDEF = 512,
    H261_ERR_DEC_MARKER = 1024,
    H261_ERR_DEC_PARITY = 2048,
    H261_ERR_DEC_ILLEGAL_GOB_NUMBER = 4096,
    H261_ERR_DEC_ILLEGAL_MDU_NUMBER = 8192,
    H261_ERR_DEC_UNEXPECTED_DATA = 16384,
    // A coefficient run that passes the block's last position (the level is not
    // stored; the decoder resynchronises at the next start code).
    H261_ERR_DEC_RUN_OVERFLOW = 32768,
    H261_ERR_ENC_HUFF_UNDEF = 0x100000,
    H261_ERR_ENC_HUFF_CBP = 0x200000,
};

// Properties of the macroblock types 0..9 (the columns of the MTYPE table).
struct H261MtypeProperties {
    bool intra;
    bool mquant;
    bool mc;
    bool fil;
    bool cbp;
    bool coefficients;
};
const H261MtypeProperties& h261Mtype(int32_t mtype);

constexpr int H261_BLOCKS_PER_MB = 6;
// CBP bit of block 0..5 (Y top-left .. V).
constexpr int32_t h261CbpBit(int block) {
    return 32 >> block;
}

// Base of the H.261 encoder and decoder: picture memory, the picture, group and
// macroblock header state both directions keep, and the block coding steps.
class CodecH261QB {
public:
    CodecH261QB();
    virtual ~CodecH261QB();
    CodecH261QB(const CodecH261QB&) = delete;
    CodecH261QB& operator=(const CodecH261QB&) = delete;

    virtual void init();

    static const char* getErrorName(int32_t code);

    int32_t format = H261_FORMAT_CIF;
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
    int32_t frameCount = 0;
    int32_t quantInUse = 0;

    std::unique_ptr<Frame> frame;
    ImgComponent* component = nullptr;
    std::unique_ptr<FrameStore> reference;
    std::unique_ptr<FrameStore> reconstruction;

    int32_t tr = 1;
    int32_t mbIndex = 0;
    int32_t mbsPerGob = H261_MBS_PER_GOB;
    int32_t gobCount = 0;
    int32_t gobIndex = 0;
    int32_t ptype = 0;
    int32_t mtype = 0;
    int32_t gquant = 8;
    int32_t mquant = 8;
    int32_t mvX = 0;
    int32_t mvY = 0;
    int32_t matchError = 0;
    int32_t referenceVariance = 0;
    int32_t prevMvY = 0;
    int32_t prevMvX = 0;
    int32_t cbp = 63;
    int32_t pei = 0;
    int32_t pspare = 0;
    int32_t gei = 0;
    int32_t gspare = 0;
    int32_t gn = 0;
    int32_t mba = 0;
    int32_t prevMbIndex = 0;
    int32_t prevMtype = 0;
};

// Block coding steps (raster order unless said otherwise).

void h261SubtractPrediction(int16_t* block, const uint8_t* p, int32_t stride);
void h261AddPrediction(int16_t* block, const uint8_t* p, int32_t stride);
// Co-located, motion-compensated and loop-filtered prediction from a component
// whose block position is set; nothing when the area does not exist. chroma
// halves the vector (truncating toward zero).
void h261PredictColocated(int16_t* block, const ImgComponent& ref, bool add);
void h261PredictMotion(int16_t* block, const ImgComponent& ref, int32_t mvX, int32_t mvY,
                       bool chroma, bool add);
void h261PredictFiltered(int16_t* block, const ImgComponent& ref, int32_t mvX, int32_t mvY,
                         bool chroma, bool add);
// Where a block's prediction comes from: none (intra), the co-located area, the
// motion-compensated area, or that area through the loop filter.
enum class H261Prediction { None, Colocated, Motion, Filtered };
H261Prediction h261PredictionOf(const H261MtypeProperties& t);
// The reconstruction of one block: prediction (as the h261Predict* functions
// take it from ref's current block position; none when its area does not
// exist) plus residual, each sample clamped to 0..255, stored at dst's current
// block; nothing when that block lies beyond the plane. The same samples as
// h261Predict*(add) followed by storeBlock.
void h261StoreReconstructed(ImgComponent& dst, const ImgComponent* ref, H261Prediction kind,
                            int32_t mvX, int32_t mvY, bool chroma, const int16_t* residual);
// The encoder's residual: dst's current block minus its prediction (zero where
// the block lies beyond the plane). The same samples as loadBlock into a
// zeroed block followed by h261Predict*(subtract). False when every sample is 0.
bool h261LoadResidual(int16_t* residual, const ImgComponent& current, const ImgComponent* ref,
                      H261Prediction kind, int32_t mvX, int32_t mvY, bool chroma);
// The vector used for chroma: each component halved, truncating toward zero.
int32_t h261ChromaVector(int32_t v);
// The H.261 loop filter over an 8x8 area (stride) into out (8x8, stride 8).
void h261LoopFilter(const uint8_t* p, int32_t stride, uint8_t* out);

// Position in raster order of the i-th coefficient in scanning order.
extern const uint8_t h261ZigzagOrder[64];
void zigzagScan(const int16_t* from, int16_t* to);
void zigzagUnscan(const int16_t* from, int16_t* to);

void quantiseIntraBlock(int16_t* block, int32_t q);
void quantiseInterBlock(int16_t* block, int32_t q);
void dequantiseIntraBlock(int16_t* block, int32_t q);
void dequantiseInterBlock(int16_t* block, int32_t q);
// The reconstruction of one non-first level.
int32_t h261Reconstruct(int32_t level, int32_t q);
// The encoder's reconstruction of quantised levels in raster order (|level|
// at most 127, as the quantisers leave them) in place: the same values as
// dequantiseIntraBlock / dequantiseInterBlock. True when a level other than
// the first is non-zero.
bool h261ReconstructLevels(int16_t* block, int32_t q, bool intra);
// Sum of absolute values in 16 bits, stopping once it exceeds limit.
int32_t sumAbsLevels(const int16_t* block, int32_t limit);
