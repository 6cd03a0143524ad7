#pragma once

#include <atomic>
#include <cstdint>

#include "base/object/UniRef.h"
#include "codec/video/FrameProducer.h"

class EngineVideo;
class VideoComposer;

// The frame source of a line's video encoder: each frame pulled composes the
// line output and, while a renderer shows it, stores the result as the line's
// own picture (LINE_n_LOCAL or LINE_n_LOCAL_H239) and delivers it. Runs on
// the encoder's thread; holds a reference to the engine and one to the
// composer.
class FrameProducerVCompWrapper : public FrameProducer {
public:
    FrameProducerVCompWrapper(EngineVideo* engine, VideoComposer* composer, int source);

    bool hasTimestamp() override { return false; }
    uint32_t getTimestamp() override { return 0; }
    // I420 only.
    int getSupportedPixelFormats() override;
    // 1 and the composed I420 frame in destination (whose size is the
    // output's, getWidth() x getHeight() after the call); -5 for another
    // format; 1 without composing for a null destination; -10 without a
    // composer; 0 when the composer gave no I420 picture.
    int getFrame(uint8_t* destination, int pixelFormat) override;
    int getWidth() override { return width_.load(std::memory_order_relaxed); }
    int getHeight() override { return height_.load(std::memory_order_relaxed); }
    int getSource() const { return source_; }

protected:
    ~FrameProducerVCompWrapper() override;

private:
    const UniRef<EngineVideo> engine_;
    const int source_;
    const UniRef<VideoComposer> composer_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
};
