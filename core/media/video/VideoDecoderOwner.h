#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "capability/Capability.h"
#include "settings/CfgParams.h"

class CapturerVideo;
class Capability;

// What a video decoder thread needs of the video medium handler that owns it
// (the handler outlives the decoder). The decoder calls the reports on its own
// thread; the handler answers the questions from any thread.
class VideoDecoderOwner {
public:
    virtual ~VideoDecoderOwner() = default;

    // ---- reports, on the decoder thread ----
    // The sender is asked for an intra frame (a decode error, a picture
    // before the first key frame).
    virtual void requestFastUpdate() = 0;
    // The decoded pictures changed size.
    virtual void onDecoderResolutionChanged(int width, int height) = 0;
    // Every picture decoded or failed: the decoder's codec class (Codec's
    // classes), the size of the last good picture and the frame type.
    virtual void onDecodedFrame(int codecClass, bool failed, int width, int height,
                                int frameType) = 0;
    // The text of a conference-metadata message carried in the stream.
    virtual void onConferenceMetadata(const UniStr& text) = 0;

    // ---- questions ----
    // The call line; below 0 the decoder makes no output.
    virtual int getLineIndex() = 0;
    // The stream is the presentation (second) stream.
    virtual bool isPresentation() = 0;
    // The call is the primary one (only its pictures become the line's source).
    virtual bool isPrimaryCall() = 0;
    // The configuration in force (the H.264 decoder preferences, debug mode).
    virtual CfgParams getCfgParams() = 0;
    // The medium's receive capability in force, which names a dynamic
    // payload type; null leaves such types unknown.
    virtual UniRef<Capability> getCurrentRxCapability() { return {}; }
    // The media manager's setLineVideoSource: the capturer (null: none)
    // becomes the line's people or presentation source.
    virtual bool setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) = 0;
};
