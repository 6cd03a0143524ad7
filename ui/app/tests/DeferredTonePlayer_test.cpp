// The program's tone players are made at the launch and decode their file at
// the first play, into what the audio-file player decodes of it.

#include "ui/app/DeferredTonePlayer.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <string>

#include "ui/state/SoundManager.h"

namespace {

// Checks the player from three sides: made by the sound manager's factory, decoded next to the
// eager player, and given files it has to refuse. The tests get their players from forFile and
// cast them down to reach decode() and decoded(), which the returned type is not asked for. A null
// decoded() is the sign that no samples exist, either because nothing has decoded yet or because
// decoding failed.
QString toneFile(const char* name) {
    return QString::fromUtf8(UNI_RESOURCE_BUILD_DIR) + QStringLiteral("/") +
           QString::fromLatin1(name);
}

TEST(DeferredTonePlayer, TheLaunchDecodesNoToneFile) {
    // Plain observers: the factory returns the owning pointer, so these two only remember which
    // object was made.
    DeferredTonePlayer* ring = nullptr;
    DeferredTonePlayer* busy = nullptr;
    state::SoundManager manager(
        QString::fromUtf8(UNI_RESOURCE_BUILD_DIR), [&](const QString& path) {
            auto player = DeferredTonePlayer::forFile(path);
            auto* deferred = static_cast<DeferredTonePlayer*>(player.get());
            // The factory is handed only a path, so the file name at its end decides which pointer
            // is set.
            if (path.endsWith(QLatin1String(state::SoundManager::RING_FILE))) ring = deferred;
            if (path.endsWith(QLatin1String(state::SoundManager::BUSY_FILE))) busy = deferred;
            return player;
        });
    manager.initialize();
    ASSERT_NE(manager.ringPlayer(), nullptr);
    ASSERT_NE(manager.busyPlayer(), nullptr);
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(busy, nullptr);
    // Read before anything asks the players to play, so null shows that initialize() alone left
    // both files undecoded.
    EXPECT_EQ(ring->decoded(), nullptr);
    EXPECT_EQ(busy->decoded(), nullptr);
    EXPECT_EQ(manager.ringPlayer()->numberOfLoops(), -1);
    EXPECT_TRUE(manager.ringPlayer()->prepareToPlay());
    EXPECT_FALSE(manager.ringPlayer()->isPlaying());
}

TEST(DeferredTonePlayer, TheDecodingIsWhatTheAudioFilePlayerDecodes) {
    for (const char* name : {state::SoundManager::RING_FILE, state::SoundManager::BUSY_FILE}) {
        SCOPED_TRACE(name);
        auto player = DeferredTonePlayer::forFile(toneFile(name));
        ASSERT_NE(player, nullptr);
        auto& deferred = static_cast<DeferredTonePlayer&>(*player);
        // Calling decode() directly gives samples to compare without starting playback.
        ASSERT_TRUE(deferred.decode());
        ASSERT_NE(deferred.decoded(), nullptr);
        std::string error;
        auto eager =
            avfoundation::AudioFilePlayer::withContentsOfFile(toneFile(name).toStdString(), &error);
        ASSERT_NE(eager, nullptr) << error;
        EXPECT_EQ(deferred.decoded()->samples(), eager->samples());
    }
}

TEST(DeferredTonePlayer, FilesThatCannotBeReadOrDecodedAreRefused) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(DeferredTonePlayer::forFile(folder.filePath(QStringLiteral("missing.mp3"))), nullptr);
    // A folder exists but is no readable file, so it is refused as early as the missing one.
    EXPECT_EQ(DeferredTonePlayer::forFile(folder.path()), nullptr);
    const QString junk = folder.filePath(QStringLiteral("junk.mp3"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a sound");
    file.close();
    // The junk file can be read, so forFile accepts it; the refusal comes only at decode().
    auto player = DeferredTonePlayer::forFile(junk);
    ASSERT_NE(player, nullptr);
    auto& deferred = static_cast<DeferredTonePlayer&>(*player);
    EXPECT_TRUE(player->prepareToPlay());  // not decoded yet
    EXPECT_FALSE(deferred.decode());
    EXPECT_EQ(deferred.decoded(), nullptr);
    // Refused once, it is not tried again, and it does not play.
    EXPECT_FALSE(player->prepareToPlay());
    EXPECT_FALSE(player->play());
    EXPECT_FALSE(player->isPlaying());
}

}  // namespace
