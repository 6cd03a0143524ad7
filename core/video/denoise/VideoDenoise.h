#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"

class UniImgBuffer;
struct IppiDenoiseCAST;
struct IppiDenoiseAdaptiveState;

// Removes noise from one 8-bit image plane at a time, comparing it with the
// previous frame's plane. The video engine owns three (luma and both chroma
// planes of I420), sets one strength on all three and runs them on every
// camera frame.
//
// Mode 1, the one the system uses, is the content-adaptive spatio-temporal
// (Wiener) filter of platform/ipp driven by its 10-byte record; the level
// sets the record's temporal threshold. Mode 3 is the motion-adaptive
// temporal filter with a state per plane size; mode 0 does nothing.
//
// No lock of its own: the engine serialises the calls on one object.
class VideoDenoise : public ReferencedObject {
public:
    enum Mode : int { MODE_NONE = 0, MODE_CAST = 1, MODE_ADAPTIVE = 3 };
    // process() results.
    static constexpr int kDone = 1;
    static constexpr int kNothingDone = 0;
    static constexpr int kNotMono = -2;
    static constexpr int kFilterError = -1000;

    explicit VideoDenoise(int mode);

    // 0 to 100 (false outside, nothing changes). Mode 1: the temporal
    // threshold becomes level / 5, or 8 for level 0.
    bool setLevel(int level);
    int getLevel() const { return level_; }
    int getMode() const { return mode_; }
    // Mode 1's record (null in the other modes).
    const IppiDenoiseCAST* getRecord() const { return record_; }

    // Filters the plane current (width x height, row step = width) into out,
    // with the previous frame's plane (null for the first frame or after a
    // change of size). pixelFormat must have the MONO bit; spare is not read.
    // 1 done, 0 mode 0 (out untouched), -2 not MONO, -1000 the filter failed
    // (out may hold the edge image then).
    int process(const uint8_t* previous, const uint8_t* current, const uint8_t* spare,
                int pixelFormat, int width, int height, uint8_t* out);

    int getLastWidth() const { return lastWidth_; }
    int getLastHeight() const { return lastHeight_; }
    // Mode 1's work plane (no new reference), null before the first call.
    UniImgBuffer* getHistory() const { return history_.get(); }

protected:
    ~VideoDenoise() override;

private:
    int processCast(const uint8_t* previous, const uint8_t* current, int w, int h, uint8_t* out);
    int processAdaptive(const uint8_t* previous, const uint8_t* current, int w, int h,
                        uint8_t* out);

    const int mode_;
    IppiDenoiseCAST* record_ = nullptr;
    IppiDenoiseAdaptiveState* adaptive_ = nullptr;
    UniRef<UniImgBuffer> history_;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
    int level_ = 0;
};
