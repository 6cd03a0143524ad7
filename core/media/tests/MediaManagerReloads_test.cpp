// What the media manager loads for every call (the slides at each video
// reinitialisation, the ring of each incoming call) is read and decoded once
// and again only when its file or its setting changes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/file/ArcHandlerFileSys.h"
#include "base/object/UniRef.h"
#include "codec/wav/UniWav.h"
#include "media/engine/EngineVideo.h"
#include "media/tests/support/ManagerFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "video/frame/UniImgBuffer.h"

namespace {

using manager_fakes::FakeCore;

// A folder of resources that counts the readers opened on its entries; its
// measure of an entry reads nothing.
class CountingArchive : public ArcHandlerFileSys {
public:
    explicit CountingArchive(const std::string& root) : ArcHandlerFileSys(root.c_str()) {}
    Reader* openReader(const char* name) override {
        // Counted before the call, so an attempt that fails to open counts too.
        opened.fetch_add(1);
        return ArcHandlerFileSys::openReader(name);
    }
    long getSize(const char* name) override {
        struct stat status {};
        // Root and name are joined as they stand, so the path relies on getRoot() ending in a
        // slash. A missing entry measures -1.
        const std::string path = std::string(getRoot()) + name;
        return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
    }
    std::atomic<int> opened{0};
};

// The file's modification time moved by seconds, its bytes left alone.
bool touch(const std::string& path, int seconds) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return false;
    // Both times are handed back to utimensat, so the access time stays as it was. The shift
    // starts from the file's own time, not from now, and whole seconds show even where file times
    // are coarse.
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_sec += seconds;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A copy of the build's slides and sounds, to change.
bool copyResources(const std::string& to) {
    std::error_code error;
    // The error_code overload reports a failure through the result instead of throwing, so the
    // caller's ASSERT can stop the test.
    std::filesystem::copy(UNI_RESOURCE_BUILD_DIR, to, std::filesystem::copy_options::recursive,
                          error);
    return !error;
}

// Returns a copy of the bytes, so a picture taken before a reload can be compared with the one
// after it. No image gives an empty vector.
std::vector<uint8_t> pictureOf(MediaManager* manager, int source) {
    UniRef<UniImgBuffer> image = manager->getEngineVideo()->getSourceImage(source);
    if (image == nullptr) return {};
    std::vector<uint8_t> bytes(image->getData(), image->getData() + image->frameBytes);
    image.reset();
    return bytes;
}

TEST(MediaManagerReloads, TheRingIsDecodedOnceUntilItsFileChanges) {
    ScratchFolder folder;
    ASSERT_TRUE(copyResources(folder.path()));
    const std::string ring = folder.path() + "/wav/tone.wav";
    FakeCore core(folder.path());
    auto* manager = new MediaManager(&core);
    // adopt takes over the reference that new created, so the archive goes when this UniRef does.
    UniRef<CountingArchive> archive =
        UniRef<CountingArchive>::adopt(new CountingArchive(folder.path()));
    const UniStr name("wav/tone.wav");

    // The reads add up over the steps, which share one manager and one archive. Touching the file
    // without changing its bytes already costs a second read, so the modification time alone is
    // enough to trigger it.
    const struct {
        const char* step;
        std::function<bool()> change;
        int reads;  // readers opened so far
    } steps[] = {
        {"first call", [] { return true; }, 1},
        {"second call, nothing changed", [] { return true; }, 1},
        {"the file touched", [&] { return touch(ring, 10); }, 2},
        {"the file replaced by another sound",
         [&] {
             // Overwriting gives the ring a fresh time, close to that of the first copy. With that
             // at T, the earlier touch left about T+10 and this one leaves about T+20, so the two
             // can be told apart.
             std::error_code error;
             std::filesystem::copy_file(folder.path() + "/wav/onhold.wav", ring,
                                        std::filesystem::copy_options::overwrite_existing, error);
             return !error && touch(ring, 20);
         },
         3},
        {"a call after that", [] { return true; }, 3},
    };
    std::vector<int> sizes;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        ASSERT_TRUE(step.change());
        // The caller owns the reference loadSound returns, and adopt drops it at the end of each
        // round, also when the sound was a kept one.
        UniRef<UniWav> sound = UniRef<UniWav>::adopt(manager->loadSound(name, archive.get()));
        ASSERT_TRUE(sound);
        EXPECT_EQ(archive->opened.load(), step.reads);
        sizes.push_back(sound->getDataSize());
    }
    // The kept sound is the file's: the replaced file's sound is another.
    EXPECT_EQ(sizes[0], sizes[2]);
    // Index 2 is the touched file and 3 the replaced one. The check needs tone.wav and onhold.wav
    // to differ in data size.
    EXPECT_NE(sizes[2], sizes[3]);
    EXPECT_EQ(sizes[3], sizes[4]);
    manager->shutdown();
    manager->release();
}

TEST(MediaManagerReloads, SlidesAreReadAgainOnlyWhenTheSettingOrTheFileChanges) {
    ScratchFolder folder;
    ASSERT_TRUE(copyResources(folder.path()));
    FakeCore core(folder.path());
    auto* manager = new MediaManager(&core);
    // Needed before loadSlides: the pictures are read back from this engine's sources.
    manager->createEngineVideo(1);
    CfgParams cfg;
    // The lambda runs at once, and its scope ends the log capture with the first load, so later
    // counts start from nothing.
    const std::vector<uint8_t> audioOnly = [&] {
        LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
        manager->loadSlides(&cfg);
        EXPECT_GT(log.count("Loading default"), 5);
        return pictureOf(manager, VIDEO_SRC_SLIDE_AUDIO_ONLY);
    }();
    const std::vector<uint8_t> noWebcam = pictureOf(manager, VIDEO_SRC_SLIDE_NO_WEBCAM);
    ASSERT_FALSE(audioOnly.empty());
    // If the two slides looked alike, the comparisons below couldn't tell which file was loaded.
    ASSERT_NE(audioOnly, noWebcam);
    {
        SCOPED_TRACE("the next call, nothing changed");
        LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
        manager->loadSlides(&cfg);
        // The shorter prefix matches the lines for default slides as well as those for
        // user-configured ones.
        EXPECT_EQ(log.count("Loading "), 0);
        EXPECT_EQ(pictureOf(manager, VIDEO_SRC_SLIDE_AUDIO_ONLY), audioOnly);
    }
    {
        SCOPED_TRACE("the audio-only setting changed");
        // From here two slides come from NoWebcam.bmp: this one by its setting, the no-webcam one
        // by default. Just the slide whose setting changed is loaded again.
        cfg.audioOnlySlide = "slides/NoWebcam.bmp";
        LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
        manager->loadSlides(&cfg);
        EXPECT_EQ(log.count("Loading "), 1);
        EXPECT_TRUE(log.has("Loading user-configured \"audio only\" slide: slides/NoWebcam.bmp"));
        EXPECT_EQ(pictureOf(manager, VIDEO_SRC_SLIDE_AUDIO_ONLY), noWebcam);
    }
    {
        SCOPED_TRACE("the file of two slides replaced");
        const std::string file = folder.path() + "/slides/NoWebcam.bmp";
        std::error_code error;
        std::filesystem::copy_file(folder.path() + "/slides/AudioOnly.bmp", file,
                                   std::filesystem::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error);
        // Moves the time forward, so the change shows even if the copy fell in the same second as
        // the first one.
        ASSERT_TRUE(touch(file, 10));
        LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
        manager->loadSlides(&cfg);
        // One changed file, two loads: both slides that use it are read again, and the others stay
        // as they are.
        EXPECT_EQ(log.count("Loading "), 2);
        EXPECT_EQ(pictureOf(manager, VIDEO_SRC_SLIDE_AUDIO_ONLY), audioOnly);
        // The no-webcam slide now shows the audio-only picture, since its file holds those bytes.
        EXPECT_EQ(pictureOf(manager, VIDEO_SRC_SLIDE_NO_WEBCAM), audioOnly);
    }
    manager->shutdown();
    manager->release();
}

}  // namespace
