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

class CapturerPushedI420;
class EngineVideo;
class FrameProducer;
class UniImgBuffer;

namespace callprobe {

class ProbeEngineOwner;

// Where a call's video meets the video engine: the call line of the
// endpoint's media manager (whose camera or shared screen the line output
// composes), or an engine of the call's own fed with the probe's frames.
class ProbeVideoPath {
public:
    virtual ~ProbeVideoPath() = default;
    // True when the line output composes a camera or screen of the engine's
    // own; then createSendSource takes no frames of the probe's.
    virtual bool hasOwnSource() const = 0;
    // The encoder's source, with a reference for the caller: every frame
    // pulled hands back the line output, after taking the next frame of
    // `camera` (a reference of its own) into the engine when one is given.
    virtual FrameProducer* createSendSource(FrameProducer* camera) = 0;
    // A decoded I420 picture of width x height as line 0's remote video.
    virtual void deliverRemote(const uint8_t* picture, int width, int height) = 0;
    // The picture the main composer's "VIDEO_SRC_LINE_0_REMOTE" holds, with
    // a new reference (the caller locks it while reading), or null.
    virtual UniImgBuffer* remotePicture() = 0;
};

class ProbeVideoEngine : public ProbeVideoPath {
public:
    // An engine of one line whose output composes width x height.
    ProbeVideoEngine(int width, int height);
    ~ProbeVideoEngine() override;
    ProbeVideoEngine(const ProbeVideoEngine&) = delete;
    ProbeVideoEngine& operator=(const ProbeVideoEngine&) = delete;

    bool hasOwnSource() const override { return false; }
    FrameProducer* createSendSource(FrameProducer* camera) override;
    void deliverRemote(const uint8_t* picture, int width, int height) override;
    UniImgBuffer* remotePicture() override;
    // Detaches both capturers (done by the destructor too).
    void close();

private:
    const int width_;
    const int height_;
    std::unique_ptr<ProbeEngineOwner> owner_;
    EngineVideo* engine_ = nullptr;
    CapturerPushedI420* camera_ = nullptr;
    CapturerPushedI420* remote_ = nullptr;
};

}  // namespace callprobe
