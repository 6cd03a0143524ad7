#pragma once

// Told by a VideoDecoderReader which codec a received video stream carries
// now, on the thread that reads the stream (the decoder's own). The decoder
// picks its decoder for the class and, when that is a change, sets the
// reader's codec class and raises its switched flag, so that no byte of the
// new codec reaches the old decoder.
class VideoDecoderReaderListener {
public:
    // codecClass: the capability type bit of the codec (H.261 0x1000, H.263
    // 0x2000, H.264 0x4000, VP8 0x10000), or 0 when the reader could not tell
    // yet and guesses from the first payload byte.
    virtual void onCodecClass(int codecClass) = 0;
    // A packet with the marker bit, a frame's last, was taken from the queue;
    // keyUnitSeen: an H.264 stream brought a key picture or sequence
    // parameters since the reader started (always true for other codecs,
    // whose packets do not say).
    virtual void onFrameEnd(bool keyUnitSeen) { (void)keyUnitSeen; }

    virtual ~VideoDecoderReaderListener() = default;
};
