/*
 * Stands in for an audio-file player until a tone is first wanted. Loop count and finished handler
 * wait here; play() gets the real player from decode() and passes them on before starting it.
 */
#include "ui/app/DeferredTonePlayer.h"

#include <QtCore/QFileInfo>

#include "ui/state/DataManager.h"

std::unique_ptr<avfoundation::AudioPlayer> DeferredTonePlayer::forFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) return nullptr;
    return std::unique_ptr<avfoundation::AudioPlayer>(new DeferredTonePlayer(path.toStdString()));
}

bool DeferredTonePlayer::decode() {
    if (player_) return true;
    // A failed decode is remembered, so a bad file costs one attempt and one log line.
    if (failed_) return false;
    std::string why;
    player_ = avfoundation::AudioFilePlayer::withContentsOfFile(path_, &why);
    if (!player_) {
        failed_ = true;
        state::DataManager::log("-[DeferredTonePlayer play]", "%s", why.c_str());
        return false;
    }
    return true;
}

bool DeferredTonePlayer::play() {
    if (!decode()) return false;
    // Both take effect at the audio-file player's next play.
    player_->setNumberOfLoops(loops_);
    player_->setFinishedHandler(finished_);
    return player_->play();
}

void DeferredTonePlayer::stop() {
    // Before a successful decode there is nothing to stop.
    if (player_) player_->stop();
}
