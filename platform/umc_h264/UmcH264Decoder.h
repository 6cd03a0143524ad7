#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Our stand-in for the sample kit's H.264 decoder: one NAL unit (with its
// start code) per call, decoded by openh264, the picture written as I420 into
// the caller's output. The statuses keep the kit's roles:
//
// | status                    | meaning                                            |
// |---------------------------|----------------------------------------------------|
// | UMC_OK                    | a picture is in the output                         |
// | UMC_ERR_NOT_ENOUGH_DATA   | the unit was taken; no picture yet                  |
// | UMC_ERR_END_OF_STREAM     | end of stream and no picture left                   |
// | UMC_ERR_NOT_ENOUGH_BUFFER | the picture does not fit the output (not written)   |
// | UMC_ERR_FAILED            | the library failed (not initialised, bad stream)    |
namespace umc {

enum Status : int {
    UMC_OK = 0,
    UMC_ERR_FAILED = -999,
    UMC_ERR_NOT_ENOUGH_BUFFER = -997,
    UMC_ERR_NOT_ENOUGH_DATA = -996,
    UMC_ERR_END_OF_STREAM = -895,
    UMC_ERR_ALLOC = -883,
    UMC_ERR_UNSUPPORTED = -879,
};

// Frame types of the output picture.
enum FrameType : int {
    NONE_PICTURE = 0,
    I_PICTURE = 1,
    P_PICTURE = 2,
    B_PICTURE = 3,
    D_PICTURE = 4
};

// Where a picture goes: a caller's I420 buffer of `capacity` bytes. With
// `reserve` set, capacity is the most the caller takes and reserve is asked,
// before each picture is written, for a buffer of the picture's bytes, which
// becomes `buffer`.
struct VideoData {
    uint8_t* buffer = nullptr;
    int capacity = 0;
    std::function<uint8_t*(int bytes)> reserve;
    int dataSize = 0;
    int width = 0;
    int height = 0;
    FrameType frameType = NONE_PICTURE;
    double time = -1.0;  // seconds; -1 unknown
};

class H264VideoDecoder {
public:
    H264VideoDecoder();
    ~H264VideoDecoder();
    H264VideoDecoder(const H264VideoDecoder&) = delete;
    H264VideoDecoder& operator=(const H264VideoDecoder&) = delete;

    Status Init(int threads);
    // One unit with its start code; a null unit (or length 0) asks for the
    // pictures the library still holds at the end of the stream.
    Status GetFrame(const uint8_t* unit, int length, VideoData& out);
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace umc
