#pragma once

// A camera made of a YUV4MPEG2 file, for runs without a camera (the main job,
// the tests): one device whose one format is the file's size at the file's
// frame rate, delivering the file's pictures one after the other, paced by
// the monotonic clock, over and over. The pictures are 4:2:0 in the file and
// reach the session as NV12 ("420v"), the planar type the camera capturer
// takes.
//
//   "YUV4MPEG2" (" " tag)* "\n"      tags: W<width> H<height> F<num>:<den> C<colour> I.. A.. X..
//   ("FRAME" (" " tag)* "\n" <width x height luma bytes, then two quarter-size chroma planes>)*
//
// The header is checked before anything is read: sizes of 2 to 4096 by 2 to
// 4096 (even), a rate of 1 to 120 frames a second, colour spaces 420jpeg,
// 420mpeg2, 420paldv or 420 only; a frame header longer than 256 bytes or a
// truncated last picture ends the sequence.
//
// Installed with setBackend in place of the Video4Linux2 back-end, so only
// the runs that install it list its camera.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/avfoundation/AVFoundationBackend.h"

namespace avfoundation {

// The parsed stream header and where the first frame starts.
struct Y4mHeader {
    int width = 0;
    int height = 0;
    int rateNumerator = 0;
    int rateDenominator = 0;
    size_t firstFrame = 0;
};

// False, with the reason, for a header this camera does not take.
bool parseY4mHeader(const uint8_t* data, size_t size, Y4mHeader* header, std::string* error);

class Y4mBackend : public Backend {
public:
    static constexpr const char* kUniqueId = "y4m-camera";

    // The header and each picture's place are read at construction (a file of
    // at most maxBytes); the pictures themselves as they are delivered.
    explicit Y4mBackend(const std::string& path, const std::string& name = "Y4M camera",
                        int64_t maxBytes = int64_t{512} << 20);
    ~Y4mBackend() override;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int width() const { return header_.width; }
    int height() const { return header_.height; }
    double frameRate() const;
    int frameCount() const { return static_cast<int>(pictureOffsets_.size()); }
    // Pictures handed to sessions so far.
    int64_t framesDelivered();

    int listDevices(std::vector<DeviceInfo>* devices, int* defaultIndex) override;
    int openDevice(const std::string& uniqueId, std::unique_ptr<CaptureDevice>* device,
                   std::string* error) override;

    // One picture of the file as NV12 (luma, then interleaved chroma) into
    // `nv12`, with `chroma` as the planar chroma's scratch; false when the
    // file no longer holds it. Safe from several threads at once.
    bool readFrameNv12(int index, std::vector<uint8_t>* nv12, std::vector<uint8_t>* chroma) const;
    void countDelivered();

private:
    bool readAt(size_t offset, uint8_t* into, size_t bytes) const;

    std::string error_;
    std::string name_;
    Y4mHeader header_;
    int fd_ = -1;
    size_t pictureBytes_ = 0;
    std::vector<size_t> pictureOffsets_;
    std::mutex mutex_;
    int64_t delivered_ = 0;
};

}  // namespace avfoundation
