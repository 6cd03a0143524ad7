#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dr_h263/DrH263Picture.h"

// Our stand-in for the platform's H.263 codec kit, over FFmpeg's libavcodec
// ("h263" and "h263p" encoders, the "h263" decoder), with our own
// RTP layer (DrH263Rtp.h). It offers what the system's H.263 wrappers drive:
// an encoder that pulls pictures through a grabber callback with a skip count
// and hands out RTP packets (or a byte stream), and a decoder that pulls the
// elementary stream byte by byte and reports each picture's type, temporal
// reference, picture clock, annexes and error bits.
//
// How the kit's settings reach libavcodec (and which it cannot honour):
// - quantiser interval -> qmin/qmax; default intra/inter quantiser (rate
//   control off) -> a fixed quantiser per picture (AV_CODEC_FLAG_QSCALE);
// - bit rate -> bit_rate with a half-second rc buffer; libavcodec reads its
//   rate once, so a change re-opens the encoder (the next picture is intra);
// - target skip rate k -> the grabber's skip count and ticks_per_frame (the
//   rate control's frame rate is 29.97 / k); the kit's own leaky bucket adds
//   skips up to the maximum frame skip when the stream runs over its rate;
// - intra interval and maximum macroblock age -> gop_size (the smaller of the
//   two): libavcodec has no per-macroblock refresh, so a whole intra picture
//   comes at least every "age" pictures;
// - motion vector search range (half pixels) -> me_range in pixels;
// - the motion-search variants 'S' and 'F' and the rate-control algorithms
//   are not honoured (libavcodec 5.1 offers one rate control and EPZS);
// - rounding type: h263p alternates it by itself, baseline has none;
// - sync point interval: not honoured (group headers come from the RTP
//   payload size, rtp_payload_size);
// - annexes: F -> obmc and 4MV (both coders), and on the h263p coder D -> umv,
//   I -> AC prediction (libavcodec adds T with it), J -> loop filter,
//   K -> structured slices, S -> aiv. Accepted but not coded: C, E, N, O, T
//   without I, and D on the baseline coder. AnnexesInUse() tells what is.
// - RFC 2190 with a standard size uses the "h263" coder; other sizes and
//   RFC 4629 use "h263p".
// The decoder finds the pictures in the byte stream itself (the next picture
// start code ends one): libavcodec's h263 parser, fed one byte at a time,
// returned pictures a byte short.
// The temporal reference counts picture-clock ticks: libavcodec numbers the
// pictures it is given, so the kit writes TR from the frame's time (the field
// sits at bits 22-29 of every picture it makes: the standard clock is used).
namespace dr {

// The global set-up value is recorded only (the kit needs no global state).
void GlobalSetup(int value);
int GlobalSetupValue();

// The motion-search variant ('S' or 'F'); process-wide, recorded only.
void SetMotionSearchVariant(char variant);
char MotionSearchVariant();

// The kit's clock (ms, monotonic). Tests may replace it (null restores).
double KitClockMs();
void SetKitClockForTest(double (*clock)());

struct H263KitFrame {
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    double timeMs = 0.0;
};

// Answers false when no frame is supplied (end of stream); `skip` is the
// number of picture-clock ticks (1001/30000 s) since the previous picture.
using H263GrabberFn = bool (*)(void* user, H263KitFrame& frame, int skip);
using H263PacketFn = void (*)(void* user, uint8_t* packet, int length);
using H263ByteWriterFn = void (*)(void* user, const uint8_t* bytes, int length);

constexpr int kRtpModeRfc2190 = 1;
constexpr uint32_t kRtpModeRfc2429 = 0x80000001u;

class H263Encoder {
public:
    H263Encoder();
    ~H263Encoder();
    H263Encoder(const H263Encoder&) = delete;
    H263Encoder& operator=(const H263Encoder&) = delete;

    void SetSyncPointInterval(int gobs) { syncInterval_ = gobs; }
    void SetQuantInterval(int qmin, int qmax);
    void SetDefaultQuant(int intra, int inter);
    void SetBitrate(int bps);
    void SetTargetSkipRate(int skip);
    void SetMaxFrameSkip(int skip) { maxFrameSkip_ = skip < 1 ? 1 : skip; }
    void SetIntraInterval(int pictures);
    void EnableRType(bool on) { rtype_ = on; }
    void SetMotionVectorSearchRange(int halfPixels);
    // 0, or -1 with a message for a letter outside the kit's set
    // (A C D E F I J K N O S T).
    int ParseAnnex(const char* letters, std::string* message);
    void SetGrabber(H263GrabberFn grabber, void* user);
    // 0, or -1 with a message for a size libavcodec cannot code.
    int ConfigureOptions(int width, int height, std::string* message);
    // 0, or -1 for an unknown mode or a payload too small to carry anything.
    int EnableRtpLayer(int payloadType, uint32_t mode, int maxPayload, H263PacketFn packet,
                       void* user);
    void InitStream(int width, int height, H263ByteWriterFn writer, void* user);
    void SetFramePoolMode(int mode) { framePoolMode_ = mode; }
    void SetStatic(int width, int height);
    void SetMaxAge(int pictures);
    void SetRateControl(int algorithm) { rateControl_ = algorithm; }
    // -1: all macroblocks; the next picture is intra.
    void ForceIntraUpdate(int mb);
    // The next picture is coded at the new size (intra).
    int ChangeStreamRes(int stream, int width, int height);

    // Codes up to `frames` pictures (negative: until the grabber supplies
    // none or EndLoop); answers the number coded.
    int Loop(int frames);
    void EndLoop() { endLoop_ = true; }

    // What the tests and the wrapper read back.
    int TargetSkipRate() const { return targetSkip_.load(); }
    int LastSkip() const { return lastSkip_; }
    int Bitrate() const { return bitrate_.load(); }
    int QuantMin() const { return qmin_.load(); }
    int QuantMax() const { return qmax_.load(); }
    int DefaultIntraQuant() const { return intraQuant_.load(); }
    int DefaultInterQuant() const { return interQuant_.load(); }
    int MotionVectorSearchRange() const { return mvRange_.load(); }
    int GopSize() const;
    const std::string& Annexes() const { return annexes_; }
    // Bit n for annex letter 'A' + n, of the annexes the coder really uses.
    uint32_t AnnexesInUse() const;
    // "h263" or "h263p" once a picture was coded, else "".
    const char* CoderName() const;
    bool LastWasIntra() const { return lastIntra_; }

private:
    struct Impl;
    bool open();
    void close();
    void emit(const uint8_t* data, int size, const uint8_t* mbInfo, int mbInfoSize, int64_t pts);

    std::unique_ptr<Impl> impl_;
    H263GrabberFn grabber_ = nullptr;
    void* grabberUser_ = nullptr;
    H263PacketFn packetFn_ = nullptr;
    void* packetUser_ = nullptr;
    H263ByteWriterFn writerFn_ = nullptr;
    void* writerUser_ = nullptr;
    int payloadType_ = 34;
    uint32_t rtpMode_ = 0;
    int maxPayload_ = 1300;
    int width_ = 352;
    int height_ = 288;
    std::atomic<int> pendingWidth_{0};
    std::atomic<int> pendingHeight_{0};
    std::atomic<int> qmin_{2};
    std::atomic<int> qmax_{31};
    std::atomic<int> intraQuant_{0};
    std::atomic<int> interQuant_{0};
    std::atomic<int> bitrate_{0};
    std::atomic<bool> reopen_{false};
    std::atomic<int> targetSkip_{1};
    std::atomic<int> mvRange_{32};
    std::atomic<bool> forceIntra_{false};
    std::atomic<bool> endLoop_{false};
    int maxFrameSkip_ = 30;
    int intraInterval_ = 0;
    int maxAge_ = 132;
    int syncInterval_ = 0;
    bool rtype_ = true;
    int framePoolMode_ = 0;
    int rateControl_ = 0;
    std::string annexes_;
    int lastSkip_ = 0;
    bool lastIntra_ = false;
    uint16_t sequence_ = 0;
    double bucketBits_ = 0.0;
    int64_t lastPts_ = -1;
    double firstTimeMs_ = -1.0;
};

// A decoded picture of the kit's pool.
struct H263DecodedFrame {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    H263PictureInfo info;
    int errorBits = 0;
    void* libraryFrame = nullptr;  // the AVFrame behind the planes
    bool inUse = false;
};

// A fixed set of frames; Release() returns one.
class H263FramePool {
public:
    explicit H263FramePool(int count);
    ~H263FramePool();
    H263FramePool(const H263FramePool&) = delete;
    H263FramePool& operator=(const H263FramePool&) = delete;
    H263DecodedFrame* Acquire();
    void Release(H263DecodedFrame* frame);
    int Free() const;

private:
    std::vector<H263DecodedFrame> frames_;
};

// Answers the next byte of the stream, or -1 when none can be read now.
using H263ByteReadFn = int (*)(void* user);

// Error bits of a decoded picture.
constexpr int kErrNoPsc = 1;
constexpr int kErrHdr = 2;
constexpr int kErrStream = 4194304;

// Kit results of DecodeFrame.
constexpr int kDecOk = 0;
constexpr int kDecNoMemory = -2;
constexpr int kDecNoPicture = -3;
constexpr int kDecEndOfInput = -5;

class H263Decoder {
public:
    H263Decoder(H263FramePool* pool, H263ByteReadFn read, void* user);
    ~H263Decoder();
    H263Decoder(const H263Decoder&) = delete;
    H263Decoder& operator=(const H263Decoder&) = delete;

    // 1: libavcodec's error concealment on (guess motion vectors, deblock).
    void SetErrorRecoveryMode(int mode);
    // A picture is never held longer than this: bytes without a picture
    // start code go to the library in pieces of this size.
    static constexpr size_t kMaxUnitBytes = 4u << 20;
    // The largest picture H.263 allows; larger ones give kDecNoPicture.
    static constexpr int kMaxWidth = 2048;
    static constexpr int kMaxHeight = 1152;

    // Reads bytes until a whole picture is there (the next picture start
    // code, or the reader running dry) and decodes it into a frame of the
    // pool. kDecOk with *out set; kDecNoPicture when the picture gave nothing
    // (its bytes are used up); kDecEndOfInput when no byte could be read and
    // nothing is pending; kDecNoMemory when the pool is empty or libavcodec
    // cannot start.
    int DecodeFrame(H263DecodedFrame** out);

    // Macroblock overlay on an I420 picture: style 1 a grid of macroblock
    // edges, style 2 the grid and, with `option`, a darkened picture under it.
    static void DrawOverlay(uint8_t* i420, int width, int height, int style, bool option);

private:
    struct Impl;
    int decodeUnit(const uint8_t* data, int size, H263DecodedFrame** out);
    std::unique_ptr<Impl> impl_;
    H263FramePool* pool_;
    H263ByteReadFn read_;
    void* user_;
    H263PictureInfo lastInfo_;
};

}  // namespace dr
