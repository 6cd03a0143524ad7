#pragma once

#include <cstdint>
#include <memory>

// Our stand-in for the sample kit's H.264 encoder, over openh264's
// ISVCEncoder (Baseline, one reference picture, no B pictures); the same
// layer over x264 is built for comparison with cmake -DUNI_H264_X264=ON. It offers what
// the system's H.264 encoder loop drives: one picture per call into a caller's
// output buffer, key frames on request (optionally at a given QP), bit-rate,
// frame-rate and size changes between pictures, the frames-to-skip advice, the
// type and QP of the last picture, QP ranges, and slices cut to an RTP size.
//
// Where openh264 has no matching control the layer approximates it:
// - the frames-to-skip advice comes from the layer's own leaky bucket over
//   the real picture sizes (openh264's internal frame skip is kept off so
//   that the loop sees and counts every dropped frame);
// - a key frame "at QP q" cannot be had: openh264 2.3 takes no QP for one
//   picture; the key frame is coded at the rate control's QP (the requested
//   QP is kept for GetRequestedKeyQp);
// - a QP range changed through SetOption does not reach openh264's rate
//   control before the stream restarts, so a new range restarts the stream
//   at the next picture (an IDR with its parameter sets);
// - the per-macroblock QP range of predicted pictures narrows the picture
//   QP range (openh264 has one range for both);
// - the macroblock age limit becomes openh264's intra period in pictures
//   when no key-frame period is set (a periodic IDR instead of a refresh);
// - the thread count is openh264's slice threading, chosen for each new
//   stream (Init, a new picture size) from the picture: one thread per CIF
//   picture's worth of macroblocks and per slice an intra picture fills
//   (one for a single-slice stream), at most the threads asked for and the
//   processors.
// Over x264 (preset veryfast, zerolatency) a key frame at QP q is exact
// (the picture's forced QP), the age limit is x264's periodic intra refresh
// (a change restarts the stream), and the thread count is x264's sliced
// threads; the skip advice and the QP-range restarts are as above.
namespace umc {

enum class EncLibrary : int { OpenH264 = 0, X264 = 1 };
// Whether this build has the library (x264 only with UNI_H264_X264).
bool encLibraryAvailable(EncLibrary library);

// Statuses of the encoder.
constexpr int kEncOk = 0;
// The coded picture does not fit the output buffer; nothing was written.
constexpr int kEncOutputTooSmall = -875;
constexpr int kEncFailed = -999;
constexpr int kEncNotInitialized = -998;
constexpr int kEncBadParams = -996;

// Picture types of the last coded picture.
enum EncFrameType : int { ENC_NONE = 0, ENC_I = 1, ENC_P = 2, ENC_B = 3, ENC_SKIPPED = 4 };

struct H264EncParams {
    int width = 352;
    int height = 288;
    double frameRate = 30.0;
    int bitrate = 384000;  // bit/s
    int threads = 1;
    int profileIdc = 66;
    int levelIdc = 0;  // 0: automatic
    int mvSearchRange = 16;
    // Content mode 3 (presentations) uses openh264's screen-content setting.
    int contentMode = 1;
    // 0: no periodic key frames.
    int keyFramePeriod = 0;
    // The largest slice NAL unit in bytes; 0 for one slice per picture.
    int maxSliceSize = 0;
    // Fixed slice count (used when maxSliceSize is 0); 0 or 1: one slice.
    int numSlices = 1;
    int deblockingIdc = 0;
    int deblockingAlpha = 0;
    int deblockingBeta = 0;
    int qpMin = 1;  // picture QP range of the rate control
    int qpMax = 51;
    int intraQpMin = 1;
    int intraQpMax = 51;
    int maxAgeMB = 0;              // 0: no limit
    int frameSkipThresholdUs = 0;  // bucket tolerance; 0: one picture's worth
};

// One input picture, I420 with its own pitches.
struct EncPicture {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    double timeMs = 0.0;
};

// The coded access unit: Annex B units with 4-byte start codes.
struct EncOutput {
    uint8_t* buffer = nullptr;
    int capacity = 0;
    int size = 0;
    double timeMs = 0.0;
};

class H264VideoEncoder {
public:
    // A library this build lacks leaves the encoder unusable (Init answers
    // kEncNotInitialized).
    explicit H264VideoEncoder(EncLibrary library = EncLibrary::OpenH264);
    ~H264VideoEncoder();
    H264VideoEncoder(const H264VideoEncoder&) = delete;
    H264VideoEncoder& operator=(const H264VideoEncoder&) = delete;

    int Init(const H264EncParams& params);
    // Codes one picture. Null input flushes (openh264 holds nothing back, so
    // there is nothing to write). A picture the rate control skips gives
    // kEncOk with size 0 and type ENC_SKIPPED.
    int GetFrame(const EncPicture* in, EncOutput& out);
    int GetInfo(H264EncParams& params) const;

    // The next picture is an IDR, at QP qp (0..51) when KeyQpIsExact(),
    // else at the rate control's QP (the request is recorded).
    void RequestKeyFrame(int qp);
    int GetRequestedKeyQp() const;
    bool KeyQpIsExact() const;
    EncLibrary GetLibrary() const;
    int SetBitrate(int bps);
    int SetFrameRate(double fps);
    // Re-initialises at the new size; the next picture is an IDR.
    int SetFrameSize(int width, int height);

    // Pictures the rate control wants dropped before the next one.
    int GetFramesToSkip() const;
    void ResetFramesToSkip();

    EncFrameType GetLastFrameType() const;
    int GetLastQp() const;
    // The QP the rate control would start from for the next picture (the
    // last picture's QP; -1 before the first).
    int GetCurrentQp() const;

    // type 1 intra, 2 predicted, 3 bi-predicted (kept, openh264 has none).
    // Takes effect at the next picture, which restarts the stream when the
    // limits the rate control uses change.
    bool SetQpRange(int type, int minQp, int maxQp);
    bool GetQpRange(int type, int* minQp, int* maxQp) const;
    int SetMvSearchRange(int range);
    int SetMaxSliceSize(int bytes);
    int SetDeblocking(int idc, int alpha, int beta);
    void SetMaxAgeMB(int frames);
    void SetFrameSkipThreshold(int micros);
    int GetThreads() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// QP of the first slice of an Annex B access unit (its SPS and PPS taken from
// the unit when present, else from earlier calls through `state`), -1 when it
// cannot be read. Exposed for the tests.
struct SliceQpState {
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    int picInitQp = 26;
    bool haveSps = false;
    bool havePps = false;
};
int readSliceQp(const uint8_t* data, int size, SliceQpState& state);

}  // namespace umc
