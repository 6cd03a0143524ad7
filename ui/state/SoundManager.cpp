/*
 * Plays the call tones through players made by a replaceable factory. Until initialize has run, or
 * when a file fails to load, a player is null and its tone is skipped, while ring owners are still
 * recorded. Start and stop calls edit the owner set, which decides when the shared ring ends.
 */
#include "ui/state/SoundManager.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"

namespace state {

namespace {

std::unique_ptr<avfoundation::AudioPlayer> loadAudioFile(const QString& path) {
    return avfoundation::AudioFilePlayer::withContentsOfFile(path.toStdString(), nullptr);
}

}  // namespace

SoundManager::SoundManager(QString resourceFolder, PlayerFactory factory)
    : folder_(std::move(resourceFolder)),
      factory_(factory ? std::move(factory) : PlayerFactory(loadAudioFile)),
      self_(std::make_shared<SoundManager*>(this)) {}

SoundManager::~SoundManager() {
    // Expires the weak pointers first, so a post that runs later leaves its player pointer alone.
    self_.reset();
    onceTimers_.clear();
}

std::unique_ptr<SoundManager::Player> SoundManager::makePlayer(const QString& file, int loops) {
    const QString folder = folder_.isEmpty() ? fnd::Bundle::main().resourcePath() : folder_;
    std::unique_ptr<Player> player = factory_(QDir(folder).filePath(file));
    if (!player) return nullptr;
    player->setNumberOfLoops(loops);
    // A play that ended by itself gives its stream back on the main thread.
    std::weak_ptr<SoundManager*> alive = self_;
    Player* played = player.get();
    player->setFinishedHandler([alive, played] {
        // Playing is tested again when the post runs, because the tone may have been started anew
        // in between.
        fnd::MainQueue::async([alive, played] {
            if (alive.lock() && !played->isPlaying()) played->stop();
        });
    });
    player->prepareToPlay();
    return player;
}

void SoundManager::initialize() {
    ringPlayer_ = makePlayer(QString::fromLatin1(RING_FILE), -1);
    // The new ring player is silent, so no owner may carry over.
    ringOwners_.clear();
    audioTestPlayer_ = makePlayer(QString::fromLatin1(RING_FILE), 1);
    busyPlayer_ = makePlayer(QString::fromLatin1(BUSY_FILE), -1);
}

void SoundManager::ringStart(const QString& owner) {
    // Tests the player, not the owner set, so a second owner joins without restarting the ring.
    if (ringPlayer_ && !ringPlayer_->isPlaying()) ringPlayer_->play();
    ringOwners_.insert(owner);
    DataManager::log("-[SoundManager ringStart:]", "start ringing %ld",
                     static_cast<long>(ringOwners_.size()));
}

void SoundManager::ringStop(const QString& owner) {
    ringOwners_.remove(owner);
    if (ringOwners_.isEmpty() && ringPlayer_) ringPlayer_->stop();
    DataManager::log("-[SoundManager ringStop:]", "stop ringing %ld",
                     static_cast<long>(ringOwners_.size()));
}

void SoundManager::ringOutgoingOnceOrStop() {
    if (ringOwners_.contains(QString::fromLatin1(OWNER_OUTGOING))) {
        ringOutgoingStop();
        return;
    }
    ringOutgoingStart();
    // Timers that have fired are dropped here, so the list does not grow with every ring.
    std::erase_if(onceTimers_, [](const auto& timer) { return !timer->isValid(); });
    // Earlier timers still count: started at 0, stopped at 0.3 and started again at 0.5, the ring
    // ends at 1.0.
    onceTimers_.push_back(fnd::RunLoopTimer::scheduled(
        RING_ONCE_SECONDS, [this] { ringOutgoingStop(); }, clock_));
}

void SoundManager::busyStart() {
    if (busyPlayer_) busyPlayer_->play();
}

void SoundManager::busyStop() {
    if (busyPlayer_) busyPlayer_->stop();
}

void SoundManager::audioTest() {
    if (audioTestPlayer_ && !audioTestPlayer_->isPlaying()) audioTestPlayer_->play();
}

void SoundManager::beep() {
    if (alertSound_) {
        alertSound_();
    } else {
        QApplication::beep();
    }
}

void SoundManager::bonk() {
    beep();
}

}  // namespace state
