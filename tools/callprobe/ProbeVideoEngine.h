#pragma once

// The probe's video through the core's video engine (EngineVideo), wired as
// the media manager will wire it: what the probe sends (the test pattern or
// a device) enters the engine as the camera, the line-0 output composes it
// at the sending size, and the H.264 front-end pulls the composed frames
// through the engine's frame producer; decoded pictures enter as line 0's
// remote video, and the probe reads them back from the main composer's
// "VIDEO_SRC_LINE_0_REMOTE" as the desktop view would.
//
// The camera frames are taken in step with the encoder: each frame the
// front-end pulls first takes the source's next frame into the engine, so
// the pattern's frame numbers go out one by one as before. Threads: the
// encoder's thread sends, the decoder thread receives; open and close run
// on the controlling thread.

#include <cstdint>
#include <memory>

class EngineVideo;
class FrameProducer;
class UniImgBuffer;

namespace callprobe {

class ProbeEngineOwner;
class ProbeFrameCapturer;

class ProbeVideoEngine {
public:
    // An engine of one line whose output composes width x height.
    ProbeVideoEngine(int width, int height);
    ~ProbeVideoEngine();
    ProbeVideoEngine(const ProbeVideoEngine&) = delete;
    ProbeVideoEngine& operator=(const ProbeVideoEngine&) = delete;

    // The encoder's source over `camera` (a reference of its own), with a
    // reference for the caller: every frame pulled takes camera's next frame
    // into the engine and hands back the line output.
    FrameProducer* createSendSource(FrameProducer* camera);
    // A decoded I420 picture of width x height as line 0's remote video.
    void deliverRemote(const uint8_t* picture, int width, int height);
    // The picture the main composer's "VIDEO_SRC_LINE_0_REMOTE" holds, with
    // a new reference (the caller locks it while reading), or null.
    UniImgBuffer* remotePicture();
    // Detaches both capturers (done by the destructor too).
    void close();

private:
    const int width_;
    const int height_;
    std::unique_ptr<ProbeEngineOwner> owner_;
    EngineVideo* engine_ = nullptr;
    ProbeFrameCapturer* camera_ = nullptr;
    ProbeFrameCapturer* remote_ = nullptr;
};

}  // namespace callprobe
