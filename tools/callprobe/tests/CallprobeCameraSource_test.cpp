// callprobe's camera source in process, over the scripted camera back-end:
// the chosen format, and each camera picture converted to I420 and fitted
// into the sending size, measured against libswscale doing the same.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ProbeVideoDevice.h"
#include "base/object/UniRef.h"
#include "platform/avfoundation/FakeBackend.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
extern "C" {
#include <libswscale/swscale.h>
}

namespace callprobe_camera_source_test {

using avfoundation::FakeBackend;
using avfoundation::FakeFrame;
using avfoundation::fourCC;

constexpr int kSendWidth = 640;
constexpr int kSendHeight = 360;

// Smooth content, as a camera gives: gradients in luma and chroma.
uint8_t lumaAt(int x, int y, int w, int h) {
    return static_cast<uint8_t>(30 + x * 150 / w + y * 40 / h);
}
uint8_t chromaAt(int plane, int x, int y, int w, int h) {
    return static_cast<uint8_t>(plane == 0 ? 90 + x * 60 / w : 170 - y * 70 / h);
}

// A packed 4:2:2 frame (YUY2 or UYVY byte order) of that content.
FakeFrame packedFrame(uint32_t type, int w, int h) {
    FakeFrame f = FakeFrame::packed(type, w, h, w * 2, 2);
    const bool uyvy = type == fourCC("2vuy");
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 2) {
            uint8_t* p =
                f.bytes.data() + static_cast<size_t>(y) * w * 2 + static_cast<size_t>(x) * 2;
            const uint8_t y0 = lumaAt(x, y, w, h), y1 = lumaAt(x + 1, y, w, h);
            const uint8_t u = chromaAt(0, x, y, w, h), v = chromaAt(1, x, y, w, h);
            const uint8_t yuy2[4] = {y0, u, y1, v};
            const uint8_t uyvyBytes[4] = {u, y0, v, y1};
            for (int i = 0; i < 4; ++i) p[i] = uyvy ? uyvyBytes[i] : yuy2[i];
        }
    }
    return f;
}

// libswscale's I420 at the sending size, the picture placed as ours fits it:
// scaled to (iw, ih) and centred with black bars.
std::vector<uint8_t> reference(const FakeFrame& f, AVPixelFormat format, int iw, int ih) {
    std::vector<uint8_t> out(static_cast<size_t>(kSendWidth) * kSendHeight * 3 / 2);
    const int left = (kSendWidth - iw) / 2 & ~1, top = (kSendHeight - ih) / 2 & ~1;
    uint8_t* y = out.data();
    uint8_t* u = y + kSendWidth * kSendHeight;
    uint8_t* v = u + kSendWidth * kSendHeight / 4;
    std::fill(y, u, 0);
    std::fill(u, out.data() + out.size(), 128);
    SwsContext* ctx = sws_getContext(f.frame.width, f.frame.height, format, iw, ih,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[1] = {f.bytes.data()};
    const int srcStride[1] = {f.frame.bytesPerRow};
    uint8_t* dst[3] = {y + top * kSendWidth + left, u + top / 2 * kSendWidth / 2 + left / 2,
                       v + top / 2 * kSendWidth / 2 + left / 2};
    const int dstStride[3] = {kSendWidth, kSendWidth / 2, kSendWidth / 2};
    sws_scale(ctx, src, srcStride, 0, f.frame.height, dst, dstStride);
    sws_freeContext(ctx);
    return out;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double error = 0;
    for (size_t i = 0; i < n; ++i) error += (static_cast<double>(a[i]) - b[i]) * (a[i] - b[i]);
    return error <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / error);
}

struct CameraCase {
    const char* name;
    uint32_t type;
    AVPixelFormat reference;
    std::vector<avfoundation::DeviceFormat> formats;
    int width, height;            // the format the probe should choose
    int imageWidth, imageHeight;  // the picture's size inside 640 x 360
};

TEST(CallprobeCameraSource, CameraPicturesArriveAsI420AtTheSendingSizeAsLibswscaleMakesThem) {
    const avfoundation::FrameRateRange rate{5, 30, 33333333};
    const std::vector<CameraCase> cases = {
        // The smallest format that covers 640 x 360: no scaling.
        {"YUY2 at the sending size",
         fourCC("yuvs"),
         AV_PIX_FMT_YUYV422,
         {{1280, 720, {rate}}, {640, 360, {rate}}, {320, 180, {rate}}},
         640,
         360,
         640,
         360},
        // Halved; UYVY's byte order swapped first.
        {"UYVY halved",
         fourCC("2vuy"),
         AV_PIX_FMT_UYVY422,
         {{1280, 720, {rate}}},
         1280,
         720,
         640,
         360},
        // 4:3 in 16:9: bars left and right.
        {"YUY2 4:3 with bars",
         fourCC("yuvs"),
         AV_PIX_FMT_YUYV422,
         {{640, 480, {rate}}},
         640,
         480,
         480,
         360},
        // Nothing covers the sending size: the largest, scaled up.
        {"YUY2 scaled up",
         fourCC("yuvs"),
         AV_PIX_FMT_YUYV422,
         {{160, 90, {rate}}, {320, 180, {rate}}},
         320,
         180,
         640,
         360},
    };
    for (const CameraCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        FakeBackend::Device camera;
        camera.info.uniqueId = "cam";
        camera.info.localizedName = "Fake Cam";
        camera.pixelTypes = {c.type};
        camera.formats = c.formats;
        backend.devices = {camera};
        avfoundation::setBackend(&backend);
        std::string error;
        auto device =
            UniRef<callprobe::ProbeVideoDevice>::adopt(callprobe::ProbeVideoDevice::openCameraById(
                "cam", "Fake Cam", "/dev/video7", kSendWidth, kSendHeight, 15.0, &error));
        ASSERT_TRUE(device) << error;
        std::vector<uint8_t> picture(static_cast<size_t>(kSendWidth) * kSendHeight * 3 / 2);
        // Nothing before the camera's first picture.
        EXPECT_EQ(device->getFrame(picture.data(), PIXEL_FORMAT_I420), NF_NOT_YET_AVAILABLE);
        const FakeFrame frame = packedFrame(c.type, c.width, c.height);
        ASSERT_NE(backend.opened("cam"), nullptr);
        backend.opened("cam")->deliver(frame.frame);
        EXPECT_EQ(device->getFrame(picture.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
        // The same picture again is no new one.
        EXPECT_EQ(device->getFrame(picture.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
        const callprobe::VideoSourceReport report = device->report();
        EXPECT_NE(report.description.find("camera /dev/video7 (Fake Cam) " +
                                          std::to_string(c.width) + "x" + std::to_string(c.height)),
                  std::string::npos)
            << report.description;
        EXPECT_EQ(report.captured, 1);
        EXPECT_EQ(report.refused, 0);
        EXPECT_EQ(report.pulled, 2);
        EXPECT_EQ(report.pulledNew, 1);
        device->close();
        device.reset();
        avfoundation::setBackend(nullptr);

        const std::vector<uint8_t> expected =
            reference(frame, c.reference, c.imageWidth, c.imageHeight);
        const size_t luma = static_cast<size_t>(kSendWidth) * kSendHeight;
        EXPECT_GT(psnr(picture.data(), expected.data(), luma), 40.0);
        EXPECT_GT(psnr(picture.data() + luma, expected.data() + luma, luma / 2), 40.0);
    }
}

}  // namespace callprobe_camera_source_test
