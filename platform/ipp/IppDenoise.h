#pragma once

#include <cstdint>

#include "platform/ipp/IppImage.h"

// The spatio-temporal denoise primitives the video code calls: two 3 x 3
// Sobel filters, a saturating add, and a content-adaptive spatio-temporal
// filter driven by a 10-byte parameter record. Our own filter (what follows
// is its whole definition); every primitive has a plain form and an SSE2
// form that give the same bytes.

// The record of the content-adaptive filter, in its byte order.
struct IppiDenoiseCAST {
    uint8_t TemporalDifferenceThreshold;    // 16: a sample moves above this difference
    uint8_t NumberOfMotionPixelsThreshold;  // 0: a block moves with more moving samples
    uint8_t StrongEdgeThreshold;            // 8: a step between neighbours that makes an edge
    uint8_t BlockWidth;                     // 4: motion blocks
    uint8_t BlockHeight;                    // 4
    uint8_t EdgePixelWeight;                // 128: share of itself an edge sample keeps (/256)
    uint8_t NonEdgePixelWeight;             // 16: the same for other samples
    uint8_t GaussianThresholdY;             // 12: the largest noise (std. deviation) assumed
    uint8_t GaussianThresholdUV;            // 6: the same for the interleaved-chroma form
    uint8_t HistoryWeight;  // 192: weight of the previous frame in still blocks (/256)
};
static_assert(sizeof(IppiDenoiseCAST) == 10, "the record is ten bytes");

// Fills the record with its defaults (16, 0, 8, 4, 4, 128, 16, 12, 6, 192).
IppStatus ippiFilterDenoiseCASTInit(IppiDenoiseCAST* state);

// One 8-bit plane of roiSize from pSrcCur (and the previous frame's plane
// pSrcPrev, or null) into pDst; pSrcEdge is an edge image of the current
// plane (a Sobel response). pBuffer is not used (null); pDst's contents on
// entry are not read. The filter, per plane:
// 1. Motion: a sample moves when the sums of its 3 x 3 neighbourhood in the
//    current and the previous plane differ by more than 9 x
//    TemporalDifferenceThreshold; a block of BlockWidth x BlockHeight samples
//    (the last ones cut by the plane's edge) moves when more than
//    NumberOfMotionPixelsThreshold of its samples move. Without a previous
//    plane every block moves.
// 2. Still blocks are averaged over time: x = (HistoryWeight x prev + (256 -
//    HistoryWeight) x cur + 128) / 256; moving blocks keep the current plane.
// 3. Noise: v, the median of the 3 x 3 local variances of the current plane
//    (every second row and column), at most GaussianThresholdY squared;
//    in still blocks scaled by the temporal average's variance factor
//    (HistoryWeight^2 + (256 - HistoryWeight)^2) / 256^2.
// 4. Wiener: every sample of step 2's plane becomes m + max(s - v, 0) / s x
//    (x - m), m and s the mean and variance of its 3 x 3 neighbourhood (the
//    plane's edge samples repeated beyond it), rounded to nearest.
// 5. Edges: a sample whose edge image exceeds 4 x StrongEdgeThreshold (the
//    Sobel response of a step of that height) keeps EdgePixelWeight / 256 of
//    its step-2 value, any other NonEdgePixelWeight / 256.
// Steps may differ from the width; planes of 1 x 1 and up. ippStsNullPtrErr
// for a null plane, edge image or state; ippStsSizeErr for an empty region or
// a step below the width; ippStsBadArgErr for a block of 0 samples.
IppStatus ippiFilterDenoiseCAST_8u_C1R(const uint8_t* pSrcCur, const uint8_t* pSrcPrev, int srcStep,
                                       const uint8_t* pSrcEdge, int srcEdgeStep, IppiSize roiSize,
                                       uint8_t* pDst, int dstStep, uint8_t* pBuffer,
                                       const IppiDenoiseCAST* pState);

// 3 x 3 Sobel filters over the region at pSrc, reading one sample beyond it
// on every side (the caller's border). Horizontal edges: dst = clamp(S(y + 1)
// - S(y - 1), 0, 255) with S(r) = src[r][x - 1] + 2 src[r][x] + src[r][x + 1]
// (the lower row minus the upper); vertical edges: dst = clamp(T(x - 1) -
// T(x + 1), 0, 255) with T(c) = src[y - 1][c] + 2 src[y][c] + src[y + 1][c]
// (the left column minus the right).
IppStatus ippiFilterSobelHoriz_8u_C1R(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep,
                                      IppiSize roiSize);
IppStatus ippiFilterSobelVert_8u_C1R(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep,
                                     IppiSize roiSize);

// pSrcDst += pSrc, saturated at 255 (scale factor 0 only).
IppStatus ippiAdd_8u_C1IRSfs(const uint8_t* pSrc, int srcStep, uint8_t* pSrcDst, int srcDstStep,
                             IppiSize roiSize, int scaleFactor);

// The processor features the denoise primitives may use: ippCPUID_SSE2 for
// the vector forms, with ippCPUID_AVX2 as well for the content-adaptive
// filter's wider one (each the default where the processor has it), or 0 for
// the plain forms. Tests switch it to compare the forms; the other primitives
// do not read it. A feature the processor lacks is refused (ippStsBadArgErr).
constexpr uint64_t ippCPUID_SSE2 = 0x4;
constexpr uint64_t ippCPUID_AVX2 = 0x8000;
IppStatus ippSetCpuFeatures(uint64_t features);
uint64_t ippGetEnabledCpuFeatures();

// The motion-adaptive temporal filter with a state of its own, sized for one
// plane size: each sample of the current plane whose difference from the
// previous plane is at most the state's threshold (10) becomes the rounded
// mean of both, any other keeps the current value.
struct IppiDenoiseAdaptiveState;
IppStatus ippiFilterDenoiseAdaptiveInitAlloc_8u_C1(IppiDenoiseAdaptiveState** ppState,
                                                   IppiSize maxSize);
IppStatus ippiFilterDenoiseAdaptiveFree_8u_C1(IppiDenoiseAdaptiveState* pState);
// pSrc[0] the previous plane, pSrc[1] the current one; the region roi of
// both (inside size, which must not exceed the state's) into pDst.
IppStatus ippiFilterDenoiseAdaptive_8u_C1R(const uint8_t* const pSrc[2], int srcStep, uint8_t* pDst,
                                           int dstStep, IppiSize size, IppiRect roi,
                                           IppiDenoiseAdaptiveState* pState);
