#pragma once

class CapturerVideo;
class FrameProducer;

// The media manager's services a video medium handler uses: its line's
// encoding output (the composed frames its encoder pulls), the decoded
// pictures as the line's source, the screen grabber's rate for the
// presentation, the camera's format and the privacy and recording states.
// The media manager implements it; tests give their own to see what a
// handler asks for and to hand it a frame producer of their choosing.
class MediumVideoLines {
public:
    virtual ~MediumVideoLines() = default;

    // The line's encoding output runs (people video; the presentation's is
    // untouched).
    virtual bool startLineVideoOutput(int line, bool presentation) = 0;
    virtual bool stopLineVideoOutput(int line, bool presentation) = 0;
    // The frames an encoder of the line pulls, with a new reference, or null.
    virtual FrameProducer* getLineFrameProducer(int line, bool presentation) = 0;
    // The size the line's output is composed at.
    virtual bool setLineOutputSize(int line, int width, int height, bool presentation) = 0;
    // The capturer (null: none) becomes the line's people or presentation source.
    virtual bool setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) = 0;
    // The screen grabber's frame rate while presenting.
    virtual bool setScreenGrabbingFrameRate(double fps) = 0;
    // The camera's current format; false when no camera is known.
    virtual bool getCurrentVideoCaptureFormat(int* width, int* height, double* pixelRatio,
                                              int* nsPerFrame, int* pixelFormat) = 0;
    virtual bool setCameraPrivacyMode(bool on) = 0;
    virtual bool setLineRecording(int line, bool on) = 0;
};
