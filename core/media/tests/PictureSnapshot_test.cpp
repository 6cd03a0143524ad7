#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <libyuv.h>

#include "media/engine/PictureSnapshot.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/VideoTestPattern.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

// A snapshot read back by ffmpeg is libyuv's RGB of the same picture.
TEST(PictureSnapshot, WritesAPngThatFfmpegReadsBack) {
    const int w = 320, h = 180;
    auto* picture = new UniImgBuffer(w, h, PIXEL_FORMAT_I420);
    video_test_pattern::draw(5, w, h, picture->getData());
    ScratchFolder folder;
    const std::string png = folder / "alice-5s.png";
    ASSERT_TRUE(writePictureSnapshotPNG(picture, png));
    const std::string raw = folder / "back.rgb";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i " + png +
                           " -f rawvideo -pix_fmt rgb24 " + raw)
                              .c_str()),
              0);
    const std::string back = test_files::readFile(raw);
    ASSERT_EQ(back.size(), static_cast<size_t>(w) * h * 3);
    std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 3);
    const uint8_t* y = picture->getData();
    libyuv::I420ToRAW(y, w, y + w * h, w / 2, y + w * h * 5 / 4, w / 2, expected.data(), w * 3, w,
                      h);
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<uint8_t>(back[i]) - expected[i]));
    }
    EXPECT_LE(worst, 1);
    // Nothing is written for what is not a picture, nor into a missing folder.
    auto* odd = new UniImgBuffer(31, 18, PIXEL_FORMAT_I420);
    EXPECT_FALSE(writePictureSnapshotPNG(odd, folder / "odd.png"));
    odd->release();
    EXPECT_FALSE(writePictureSnapshotPNG(nullptr, folder / "none.png"));
    EXPECT_FALSE(writePictureSnapshotPNG(picture, folder / "missing/x.png"));
    std::vector<std::string> names = folder.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alice-5s.png", "back.rgb"}));
    picture->release();
}

}  // namespace
