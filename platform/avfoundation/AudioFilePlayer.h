#pragma once

// The audio-file player the interface's own tones play through: a sound file
// decoded whole when it is loaded (FFmpeg: libavformat, libavcodec,
// libswresample) into mono 16-bit samples at 48 kHz, played on the sound
// server's default output through platform/coreaudio's back-end, once or with
// repeats.
//
// Threads: every operation on the owner's thread (the interface's main
// thread). The samples are handed to the server on the back-end's audio
// thread, which also runs the finished handler.
//
// Lifetime: stop() and the destructor return once no callback of the
// back-end runs any more; the finished handler is not called after them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace coreaudio {
class OutputQueue;
}

namespace avfoundation {

// What the interface needs of an audio player: a loop count, preparing,
// playing, stopping and whether it plays. Implemented by AudioFilePlayer and
// by the tests' recording players.
class AudioPlayer {
public:
    // Called on the back-end's audio thread when a play has ended by itself
    // (its last repeat has been heard); it must not block, and only posts to
    // the owner's thread, which then calls stop() to give the stream back.
    // A handler set takes effect at the next play().
    using FinishedHandler = std::function<void()>;

    virtual ~AudioPlayer() = default;
    // The repeats after the first play: 0 plays once, 1 twice, a negative
    // count without end until stop().
    virtual void setNumberOfLoops(int loops) = 0;
    virtual int numberOfLoops() const = 0;
    // Readies the sound for play(); false when there is nothing to play.
    virtual bool prepareToPlay() = 0;
    // Plays from the start; true when playing (also when it already was).
    virtual bool play() = 0;
    // Ends the play at once and gives the stream back; a later play() starts
    // from the beginning. Nothing happens when it does not play.
    virtual void stop() = 0;
    // From play() until stop() or until the last repeat has been heard.
    virtual bool isPlaying() const = 0;
    virtual void setFinishedHandler(FinishedHandler handler) = 0;
};

class AudioFilePlayer : public AudioPlayer {
public:
    static constexpr int SAMPLE_RATE = 48000;
    // Longer files are refused: a tone is seconds long, and the whole file
    // is held decoded.
    static constexpr int MAX_SECONDS = 300;
    // Samples handed to the server per buffer (20 ms) and buffers in flight.
    static constexpr uint32_t BUFFER_FRAMES = SAMPLE_RATE / 50;
    static constexpr int QUEUE_BUFFERS = 3;
    // Buffers of silence after the last repeat before the play counts as
    // heard, so that what the server still holds plays out before the stream
    // goes (more than the server's three buffers).
    static constexpr int TAIL_BUFFERS = 4;

    // Loads and decodes the file at path; null, with the reason in *error
    // (optional), when it cannot be read, holds no audio or is too long.
    static std::unique_ptr<AudioFilePlayer> withContentsOfFile(const std::string& path,
                                                               std::string* error);
    // A player of samples already decoded (mono, 16-bit, SAMPLE_RATE);
    // null when there are none or too many.
    static std::unique_ptr<AudioFilePlayer> withSamples(std::vector<int16_t> samples);

    ~AudioFilePlayer() override;
    AudioFilePlayer(const AudioFilePlayer&) = delete;
    AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

    void setNumberOfLoops(int loops) override { loops_ = loops; }
    int numberOfLoops() const override { return loops_; }
    bool prepareToPlay() override;
    bool play() override;
    void stop() override;
    bool isPlaying() const override;
    void setFinishedHandler(FinishedHandler handler) override { finished_ = std::move(handler); }

    // The decoded sound.
    const std::vector<int16_t>& samples() const { return samples_; }
    double duration() const { return static_cast<double>(samples_.size()) / SAMPLE_RATE; }
    // The back-end's status of the last failed play (0 when none failed).
    int lastStatus() const { return lastStatus_; }

private:
    class Feed;
    explicit AudioFilePlayer(std::vector<int16_t> samples);

    std::vector<int16_t> samples_;
    int loops_ = 0;
    int lastStatus_ = 0;
    FinishedHandler finished_;
    // The stream of the current play and what fills it; the feed outlives
    // the queue, whose callbacks it serves.
    std::unique_ptr<Feed> feed_;
    std::unique_ptr<coreaudio::OutputQueue> queue_;
};

}  // namespace avfoundation
