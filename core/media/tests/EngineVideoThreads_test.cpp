#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <libyuv.h>

#include "codec/video/FrameProducer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "media/tests/support/EngineFakes.h"
#include "testsupport/VideoTestPattern.h"
#include "video/frame/FrameResult.h"

namespace {

using namespace engine_fakes;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Ten seconds under ThreadSanitizer (scripts/tsan.sh), a few in the
// sanitized test build.
#if defined(__SANITIZE_THREAD__)
constexpr auto kRunTime = std::chrono::seconds(10);
#else
constexpr auto kRunTime = std::chrono::seconds(3);
#endif

// The sizes a capturer switches between, so that pictures change size while
// composers and the view read them.
constexpr int kSizes[][2] = {{320, 240}, {160, 120}, {256, 144}};

// One frame of the format at that size, from the test pattern.
Bytes frameOf(int format, int w, int h, int n) {
    Bytes i420(static_cast<size_t>(w) * h * 3 / 2);
    video_test_pattern::draw(n, w, h, i420.data());
    const uint8_t* y = i420.data();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + w * h / 4;
    switch (format) {
        case PIXEL_FORMAT_YUY2: {
            Bytes out(static_cast<size_t>(w) * h * 2);
            libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, out.data(), w * 2, w, h);
            return out;
        }
        case PIXEL_FORMAT_UYVY: {
            Bytes out(static_cast<size_t>(w) * h * 2);
            libyuv::I420ToUYVY(y, w, u, w / 2, v, w / 2, out.data(), w * 2, w, h);
            return out;
        }
        case PIXEL_FORMAT_NV12: {
            Bytes out(static_cast<size_t>(w) * h * 3 / 2);
            libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, out.data(), w, out.data() + w * h, w, w,
                               h);
            return out;
        }
        case PIXEL_FORMAT_RGB32: {
            Bytes out(static_cast<size_t>(w) * h * 4);
            libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, out.data(), w * 4, w, h);
            return out;
        }
        default:
            return i420;
    }
}

// Six capturers (camera, grabber, four decoders), two encoders pulling the
// line outputs, the desktop view pulling the main composer's pictures, and a
// control thread changing line state, layouts, output sizes, denoising and
// the grabber's attachment, all at once.
TEST(EngineVideoThreads, CapturersEncodersViewAndControlTogether) {
    TestOwner owner(MainKind::PassThrough);
    owner.avSync.setEnabled(true);
    EngineRef engine(owner, 2);
    constexpr int kFormats[kVideoCapturerCount] = {PIXEL_FORMAT_YUY2, PIXEL_FORMAT_RGB32,
                                                   PIXEL_FORMAT_I420, PIXEL_FORMAT_NV12,
                                                   PIXEL_FORMAT_UYVY, PIXEL_FORMAT_I420};
    std::vector<FakeCapturer*> capturers;
    for (int slot = 0; slot < kVideoCapturerCount; ++slot) {
        capturers.push_back(new FakeCapturer(kSizes[0][0], kSizes[0][1], kFormats[slot]));
        ASSERT_TRUE(engine->setCapturer(capturers.back(), slot));
    }
    for (int line = 0; line < 2; ++line) engine->setComposerOutputSize(line, 320, 180);
    std::atomic<bool> stop{false};
    std::atomic<int> framesEncoded{0};
    std::atomic<int> viewReads{0};
    std::atomic<int> callsAfterRemoval{0};
    std::atomic<bool> grabberAttached{true};
    std::vector<std::thread> threads;

    for (int slot = 0; slot < kVideoCapturerCount; ++slot) {
        threads.emplace_back([&, slot] {
            FakeCapturer* c = capturers[static_cast<size_t>(slot)];
            for (int n = 0; !stop; ++n) {
                const int* size = kSizes[(n / 7 + slot) % 3];
                c->setFrameFormat(size[0], size[1], kFormats[slot]);
                c->deliver(frameOf(kFormats[slot], size[0], size[1], n));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    for (int line = 0; line < 2; ++line) {
        threads.emplace_back([&, line] {
            FrameProducer* producer = engine->createFrameProducer(line);
            Bytes buffer(640 * 360 * 3 / 2);
            while (!stop) {
                if (producer->getFrame(buffer.data(), PIXEL_FORMAT_I420) == NF_SUCCESS)
                    ++framesEncoded;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            producer->release();
        });
    }
    threads.emplace_back([&] {
        uint64_t sum = 0;
        while (!stop) {
            for (const UniRef<RendererVideoVComp>& r :
                 {engine->getMainRemoteRenderer(), engine->getMainRemotePresentationRenderer()}) {
                if (!r) continue;
                if (const UniRef<UniImgBuffer> image =
                        static_cast<RendererVideoVComp_OSX*>(r.get())->getImage()) {
                    // The view copies the pixels under the image's own lock.
                    image->lock();
                    for (int i = 0; i < image->frameBytes; i += 61) sum += image->getData()[i];
                    image->unlock();
                    ++viewReads;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        EXPECT_GE(sum, 0u);
    });

    std::mt19937 rng(7);
    const auto end = Clock::now() + kRunTime;
    for (int step = 0; Clock::now() < end; ++step) {
        const int line = static_cast<int>(rng() % 2);
        const bool on = (rng() % 2) != 0;
        switch (step % 14) {
            case 0:
                engine->setLineConnected(line, on);
                break;
            case 1:
                engine->setLineOnHold(line, on);
                break;
            case 2:
                engine->setLineStartingCall(line, on);
                break;
            case 3:
                engine->setCameraPrivacyMode(on);
                break;
            case 4:
                engine->setScreenGrabbing(on);
                engine->setLineStandardVideoSharing(line, on);
                break;
            case 5:
                engine->setSharedRecordingOverlay(on);
                engine->setLineRecording(line, on);
                break;
            case 6:
                engine->setCurrentLine(line);
                break;
            case 7:
                engine->setLineLocalAudioOnly(line, on);
                engine->setLineRemoteAudioOnly(line, on);
                break;
            case 8:
                engine->setLineLocalVideoHidden(line, on);
                engine->setLineRemoteVideoHidden(line, !on);
                break;
            case 9: {
                VideoComposerLayout layout;
                engine->getComposerLayout(line, layout);
                layout.setFromString(
                    on ? "VIDEO_DST_LOCAL = { x = 0.1, y = 0.1, scale = 0.5, crop_x = true }"
                       : "VIDEO_DST_LOCAL = { x = 0, y = 0, scale = 1, crop_x = false }",
                    nullptr);
                engine->setComposerLayout(line, layout);
                break;
            }
            case 10:
                engine->setComposerOutputSize(line, on ? 640 : 320, on ? 360 : 180);
                break;
            case 11:
                engine->setCameraDenoiseLevel(static_cast<int>(rng() % 101), 0);
                engine->enableCameraDenoise(on, 0);
                break;
            case 12: {
                // Detach and re-attach the grabber: once setCapturer returned,
                // the detached capturer is never called again.
                FakeCapturer* grabber = capturers[1];
                if (grabberAttached) {
                    engine->setCapturer(nullptr, VIDEO_SRC_SCREEN_GRABBER);
                    const int calls = grabber->calls.load();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    callsAfterRemoval += grabber->calls.load() - calls;
                    grabberAttached = false;
                } else {
                    engine->setCapturer(grabber, VIDEO_SRC_SCREEN_GRABBER);
                    grabberAttached = true;
                }
                break;
            }
            default:
                engine->setLineEncoding(line, on);
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(callsAfterRemoval.load(), 0);
    EXPECT_GT(framesEncoded.load(), 10);
    EXPECT_GT(viewReads.load(), 10);
    for (int slot = 0; slot < kVideoCapturerCount; ++slot) engine->setCapturer(nullptr, slot);
    for (FakeCapturer* c : capturers) c->release();
}

}  // namespace
