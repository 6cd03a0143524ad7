#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/object/UniRef.h"

class CapturerEngineAudioLine;
class CapturerPushedI420;
class FrameProducer;
class MediaManager;
class UniImgBuffer;
struct RtpHeader;

namespace media_call_line {
class LineSendRenderer;
}  // namespace media_call_line

// The media of one call line on the media manager, the way the core wires a
// call: the call's decoded audio enters the audio engine through a line
// capturer (CapturerEngineAudioLine) and what the engine mixes for the far end
// (the microphone, line 0) is pulled through a line renderer, both on engine
// line n + 1 for call line n; the call's video leaves through the line's
// output composer (the camera, or the screen while it is shared) and the
// decoded pictures come back as the line's remote source, which the main
// composer shows. Attaching the audio starts the manager's microphone and
// loudspeaker (they run while some call line needs them); attaching the
// video acquires the camera, detaching it lets the camera go.
//
// Threads: the call's media threads feed and pull (feedReceived on the
// receive thread, pullSend on the sending clock, deliverRemote on the
// decoder's thread, the send source on the encoder's); attach and detach run
// on the controlling thread while no media thread uses the line. The manager
// outlives the line.
class MediaCallLine {
public:
    // Call line `line` of the manager; audio at audioRate (the codec's rate).
    MediaCallLine(MediaManager* manager, int line, int audioRate);
    ~MediaCallLine();
    MediaCallLine(const MediaCallLine&) = delete;
    MediaCallLine& operator=(const MediaCallLine&) = delete;

    int line() const { return line_; }
    MediaManager* manager() const { return manager_; }

    // ---- audio ----
    // Puts the line capturer and renderer on the engine and connects the
    // line; false when the engine refused either.
    bool attachAudio();
    void detachAudio();
    // One decoded block of the call (count samples at the audio rate) with
    // its packet's header as the RTP session decoded it and the packet's
    // receive time (monotonic milliseconds).
    void feedReceived(const int16_t* samples, int count, const RtpHeader& header,
                      uint32_t receiveTimeMs);
    // The next count samples the engine mixed for the far end (silence
    // before the audio is attached, or while the microphone is muted).
    void pullSend(int16_t* out, int count);
    // Blocks fed and pulled so far.
    int64_t blocksFed() const { return fed_.load(); }
    int64_t blocksPulled() const { return pulled_.load(); }

    // ---- video ----
    // The line's output at width x height, encoding on, the camera acquired
    // and the remote source in place; false without a video engine.
    bool attachVideo(int width, int height);
    void detachVideo();
    // The encoder's source: each frame pulled composes the line output.
    // Null before attachVideo.
    UniRef<FrameProducer> createSendSource();
    // A decoded I420 picture of width x height as the line's remote video.
    void deliverRemote(const uint8_t* picture, int width, int height);
    // The picture the main composer shows as the remote video (the caller
    // locks it while reading), or null.
    UniRef<UniImgBuffer> remotePicture();

private:
    MediaManager* const manager_;
    const int line_;
    const int audioRate_;
    std::mutex mutex_;  // the attach state below
    UniRef<CapturerEngineAudioLine> received_;
    UniRef<media_call_line::LineSendRenderer> send_;
    UniRef<CapturerPushedI420> remote_;
    bool audioAttached_ = false;
    bool videoAttached_ = false;
    std::atomic<int64_t> fed_{0};
    std::atomic<int64_t> pulled_{0};
};
