#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/avfoundation/AudioFilePlayer.h"
#include "platform/foundation/RunLoopTimer.h"
#include "ui/state/DataManager.h"

namespace state {

// The interface's own call tones: the ring (heard while an incoming call is
// offered and while an outgoing call rings at the far end), the busy tone, a
// test sound, and the error sound `bonk` that accompanies every refusal.
//
// The ring is shared by owner names: "incoming" and "outgoing" ringing use
// one player; it starts with the first owner and stops when the last has
// gone (an owner added twice counts once). Busy and test sounds are
// independent of the ring and of each other.
//
// One instance, made and initialised by the application delegate. Main
// thread only; the one-second ring runs on the main run loop (or the clock
// set).
class SoundManager : public StateToneRole {
public:
    using Player = avfoundation::AudioPlayer;
    // Makes a player of the file at path; null when it cannot be loaded.
    using PlayerFactory = std::function<std::unique_ptr<Player>(const QString& path)>;
    using AlertSound = std::function<void()>;

    static constexpr const char* RING_FILE = "dtmf-ring.mp3";
    static constexpr const char* BUSY_FILE = "dtmf-busy.mp3";
    static constexpr const char* OWNER_INCOMING = "incoming";
    static constexpr const char* OWNER_OUTGOING = "outgoing";
    static constexpr double RING_ONCE_SECONDS = 1.0;

    // The tones of the resource folder (empty: the application bundle's),
    // played by the factory's players (none: the audio-file player).
    explicit SoundManager(QString resourceFolder = QString(), PlayerFactory factory = {});
    ~SoundManager() override;
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // The clock of the one-second ring; null: the main one. Set before use.
    void setClock(fnd::RunLoopClock* clock) { clock_ = clock; }
    // The system alert sound of beep and bonk; empty: QApplication::beep.
    void setAlertSound(AlertSound sound) { alertSound_ = std::move(sound); }

    // Makes and prepares the players: the ring without end, the test sound
    // (the ring file, twice) and the busy tone without end. A file that
    // cannot be loaded leaves its player empty.
    void initialize();

    void ringStart(const QString& owner);
    void ringStop(const QString& owner);
    void ringIncomingStart() { ringStart(QString::fromLatin1(OWNER_INCOMING)); }
    void ringIncomingStop() { ringStop(QString::fromLatin1(OWNER_INCOMING)); }
    void ringOutgoingStart() { ringStart(QString::fromLatin1(OWNER_OUTGOING)); }
    void ringOutgoingStop() { ringStop(QString::fromLatin1(OWNER_OUTGOING)); }
    // Stops an outgoing ring; otherwise rings for RING_ONCE_SECONDS.
    void ringOutgoingOnceOrStop();

    void busyStart();
    void busyStop();
    // Plays the test sound unless it is playing.
    void audioTest();

    void beep();
    void bonk() override;

    Player* ringPlayer() const { return ringPlayer_.get(); }
    Player* busyPlayer() const { return busyPlayer_.get(); }
    Player* audioTestPlayer() const { return audioTestPlayer_.get(); }
    const QSet<QString>& ringOwners() const { return ringOwners_; }

private:
    std::unique_ptr<Player> makePlayer(const QString& file, int loops);

    QString folder_;
    PlayerFactory factory_;
    AlertSound alertSound_;
    fnd::RunLoopClock* clock_ = nullptr;
    std::unique_ptr<Player> ringPlayer_;
    QSet<QString> ringOwners_;
    std::unique_ptr<Player> busyPlayer_;
    std::unique_ptr<Player> audioTestPlayer_;
    // The one-second rings' timers, each left to fire (a later stop does not
    // cancel them); dropped with the manager.
    std::vector<std::unique_ptr<fnd::RunLoopTimer>> onceTimers_;
    // Lets the posts of a finished play find out whether the manager lives.
    std::shared_ptr<SoundManager*> self_;
};

}  // namespace state
