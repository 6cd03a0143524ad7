#pragma once

#include <QtCore/QString>
#include <memory>
#include <string>

#include "platform/avfoundation/AudioFilePlayer.h"

// The program's player of one tone file: made with the tone manager's other
// players at the launch, it decodes its file at its first play. Decoding the
// first file loads FFmpeg's demuxer libraries, a large part of the program's
// start, and the launch plays no tone. What is played is the audio-file
// player's own decoding of the file.
//
// Threads: the owner's (the main thread), as the audio-file player's.
class DeferredTonePlayer : public avfoundation::AudioPlayer {
public:
    // Null when the file cannot be read, as the audio-file player refuses it.
    static std::unique_ptr<avfoundation::AudioPlayer> forFile(const QString& path);

    void setNumberOfLoops(int loops) override { loops_ = loops; }
    int numberOfLoops() const override { return loops_; }
    // The file is there to be played; it is decoded at the first play.
    bool prepareToPlay() override { return !failed_; }
    // Decodes the file the first time; false when it cannot be decoded.
    bool play() override;
    void stop() override;
    bool isPlaying() const override { return player_ && player_->isPlaying(); }
    void setFinishedHandler(FinishedHandler handler) override { finished_ = std::move(handler); }

    // Decodes the file now, once (the first play does otherwise); false,
    // logged, when it cannot be decoded, and at every later call.
    bool decode();
    // The decoded player once the file has been decoded.
    const avfoundation::AudioFilePlayer* decoded() const { return player_.get(); }

private:
    explicit DeferredTonePlayer(std::string path) : path_(std::move(path)) {}

    std::string path_;
    int loops_ = 0;
    bool failed_ = false;
    FinishedHandler finished_;
    std::unique_ptr<avfoundation::AudioFilePlayer> player_;
};
