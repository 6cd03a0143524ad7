#pragma once

#include <memory>

#include "platform/umc_h264/UmcH264Encoder.h"

// What an encoder library does for the H.264 layer (UmcH264Encoder.h). The
// layer keeps what both libraries share: the parameters, key-frame requests,
// the picture type and QP read back from the slices, the frames-to-skip
// bucket and the restarts a QP range or slice limit change needs.
namespace umc {

class EncBackend {
public:
    virtual ~EncBackend() = default;

    // Starts a new stream (the first picture is an IDR with its parameter
    // sets); a running one is closed first.
    virtual int open(const H264EncParams& params) = 0;
    virtual void close() = 0;
    // Codes one picture: an IDR when forceKey is set, at keyQp (0..51) when
    // the library can code a picture at a given QP (keyQpExact), else at its
    // rate control's. Writes the units with 4-byte start codes into out and
    // sets out.size and *type; kEncOutputTooSmall with nothing written (and
    // *type set) when they do not fit out.capacity; a picture the library
    // skips gives kEncOk, size 0 and ENC_SKIPPED. *qp: the picture's QP when
    // the library tells it, else -1 (the layer reads the first slice's).
    virtual int encode(const EncPicture& in, bool forceKey, int keyQp, EncOutput& out,
                       EncFrameType* type, int* qp) = 0;
    virtual int setBitrate(int bps) = 0;
    virtual int setFrameRate(double fps) = 0;
    virtual int setDeblocking(int idc, int alpha, int beta) = 0;
    // The macroblock age limit (frames, 0 none) changed in the parameters;
    // true when the stream must restart for it.
    virtual bool setMaxAge(const H264EncParams& params) = 0;
    virtual bool keyQpExact() const = 0;
    virtual int threads() const = 0;
};

std::unique_ptr<EncBackend> makeOpenh264Backend();
// Null when the build has no x264 (cmake -DUNI_H264_X264=ON).
std::unique_ptr<EncBackend> makeX264Backend();

}  // namespace umc
