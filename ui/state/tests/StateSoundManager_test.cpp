// The tone player over recording players and the manual clock: the players
// it makes, the ring's owners (tables of steps), the one-second ring and its
// early stop, the busy and test sounds, the release of a play that ended by
// itself, and the alert sound.

#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoopClock.h"
#include "support/StateFixture.h"
#include "testsupport/LogCapture.h"
#include "ui/state/SoundManager.h"

namespace {

using state::DataManager;
using state::SoundManager;

// What a player was asked; kept by the test beyond the player's life.
struct PlayerRecord {
    QString path;
    int loops = 0;
    int prepares = 0;
    int plays = 0;
    int stops = 0;
    bool playing = false;
    avfoundation::AudioPlayer::FinishedHandler finished;
};

class RecordingPlayer : public avfoundation::AudioPlayer {
public:
    explicit RecordingPlayer(std::shared_ptr<PlayerRecord> record) : record_(std::move(record)) {}
    void setNumberOfLoops(int loops) override { record_->loops = loops; }
    int numberOfLoops() const override { return record_->loops; }
    bool prepareToPlay() override {
        ++record_->prepares;
        return true;
    }
    bool play() override {
        ++record_->plays;
        record_->playing = true;
        return true;
    }
    void stop() override {
        ++record_->stops;
        record_->playing = false;
    }
    bool isPlaying() const override { return record_->playing; }
    void setFinishedHandler(FinishedHandler handler) override {
        record_->finished = std::move(handler);
    }

private:
    std::shared_ptr<PlayerRecord> record_;
};

// The clock outlives the manager's timers.
struct SoundClock {
    fnd::ManualRunLoopClock clock;
};

// A manager over recording players, initialised; files named in `missing`
// cannot be loaded.
struct Sounds : SoundClock {
    explicit Sounds(QStringList missing = {}) {
        manager = std::make_unique<SoundManager>(
            QStringLiteral("/tones"), [this, missing](const QString& path) {
                std::unique_ptr<avfoundation::AudioPlayer> player;
                made << path;
                if (missing.contains(path.section('/', -1))) return player;
                records.push_back(std::make_shared<PlayerRecord>());
                records.back()->path = path;
                player = std::make_unique<RecordingPlayer>(records.back());
                return player;
            });
        manager->setClock(&clock);
        manager->setAlertSound([this] { ++alerts; });
        manager->initialize();
    }
    // The records in the order the players were made: ring, test, busy.
    PlayerRecord& ring() { return *records.at(0); }
    PlayerRecord& test() { return *records.at(1); }
    PlayerRecord& busy() { return *records.at(2); }

    QStringList made;
    std::vector<std::shared_ptr<PlayerRecord>> records;
    int alerts = 0;
    std::unique_ptr<SoundManager> manager;
};

TEST(StateSoundManager, InitializeMakesAndPreparesThePlayersOfTheTwoFiles) {
    Sounds s;
    EXPECT_EQ(s.made, QStringList({"/tones/dtmf-ring.mp3", "/tones/dtmf-ring.mp3",
                                   "/tones/dtmf-busy.mp3"}));
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_EQ(s.ring().loops, -1);
    EXPECT_EQ(s.test().loops, 1);
    EXPECT_EQ(s.busy().loops, -1);
    for (const auto& record : s.records) {
        EXPECT_EQ(record->prepares, 1) << record->path.toStdString();
        EXPECT_EQ(record->plays, 0);
        EXPECT_TRUE(record->finished);
    }
    EXPECT_TRUE(s.manager->ringOwners().isEmpty());
    EXPECT_NE(s.manager->ringPlayer(), s.manager->audioTestPlayer());
}

// Each step: an operation ("+in", "+out", "-in", "-out", "-x" for an owner
// that never started), then the owners left, whether the ring plays and the
// log line.
struct RingStep {
    const char* operation;
    int owners;
    bool playing;
    const char* line;
};
struct RingRow {
    const char* name;
    std::vector<RingStep> steps;
    int plays;
    int stops;
};

void runRingStep(SoundManager& manager, const std::string& operation) {
    if (operation == "+in") manager.ringIncomingStart();
    if (operation == "+out") manager.ringOutgoingStart();
    if (operation == "-in") manager.ringIncomingStop();
    if (operation == "-out") manager.ringOutgoingStop();
    if (operation == "-x") manager.ringStop(QStringLiteral("nobody"));
}

TEST(StateSoundManager, TheRingPlaysWhileAnyOwnerWantsIt) {
    const std::vector<RingRow> rows = {
        {"incoming then outgoing, incoming leaves first",
         {{"+in", 1, true, "-[SoundManager ringStart:] start ringing 1"},
          {"+out", 2, true, "-[SoundManager ringStart:] start ringing 2"},
          {"-in", 1, true, "-[SoundManager ringStop:] stop ringing 1"},
          {"-out", 0, false, "-[SoundManager ringStop:] stop ringing 0"}},
         1,
         1},
        {"outgoing then incoming, outgoing leaves first",
         {{"+out", 1, true, "-[SoundManager ringStart:] start ringing 1"},
          {"+in", 2, true, "-[SoundManager ringStart:] start ringing 2"},
          {"-out", 1, true, "-[SoundManager ringStop:] stop ringing 1"},
          {"-in", 0, false, "-[SoundManager ringStop:] stop ringing 0"}},
         1,
         1},
        {"an owner added twice counts once",
         {{"+in", 1, true, "-[SoundManager ringStart:] start ringing 1"},
          {"+in", 1, true, "-[SoundManager ringStart:] start ringing 1"},
          {"-in", 0, false, "-[SoundManager ringStop:] stop ringing 0"}},
         1,
         1},
        {"a stranger's stop leaves a ring with an owner playing",
         {{"+in", 1, true, "-[SoundManager ringStart:] start ringing 1"},
          {"-x", 1, true, "-[SoundManager ringStop:] stop ringing 1"},
          {"-in", 0, false, "-[SoundManager ringStop:] stop ringing 0"}},
         1,
         1},
        {"a stranger's stop without owners stops the ring",
         {{"-x", 0, false, "-[SoundManager ringStop:] stop ringing 0"}},
         0,
         1},
        {"the ring starts again after the last owner left",
         {{"+out", 1, true, "-[SoundManager ringStart:] start ringing 1"},
          {"-out", 0, false, "-[SoundManager ringStop:] stop ringing 0"},
          {"-out", 0, false, "-[SoundManager ringStop:] stop ringing 0"},
          {"+in", 1, true, "-[SoundManager ringStart:] start ringing 1"}},
         2,
         2},
    };
    for (const RingRow& row : rows) {
        SCOPED_TRACE(row.name);
        Sounds s;
        LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const RingStep& step = row.steps[i];
            SCOPED_TRACE(step.operation);
            runRingStep(*s.manager, step.operation);
            EXPECT_EQ(s.manager->ringOwners().size(), step.owners);
            EXPECT_EQ(s.ring().playing, step.playing);
            ASSERT_EQ(lines.lines().size(), i + 1);
            EXPECT_EQ(lines.lines().back(), step.line);
            EXPECT_EQ(lines.entries().back().level, UniLogger::LEVEL_INFO);
        }
        EXPECT_EQ(s.ring().plays, row.plays);
        EXPECT_EQ(s.ring().stops, row.stops);
        // The ring has players of its own: the test and busy sounds stay silent.
        EXPECT_EQ(s.test().plays + s.busy().plays, 0);
    }
}

TEST(StateSoundManager, RingingOnceStopsAfterOneSecond) {
    Sounds s;
    s.manager->ringOutgoingOnceOrStop();
    EXPECT_TRUE(s.ring().playing);
    EXPECT_EQ(s.manager->ringOwners(), QSet<QString>({"outgoing"}));
    s.clock.advance(0.999);
    EXPECT_TRUE(s.ring().playing);
    s.clock.advance(0.001);
    EXPECT_FALSE(s.ring().playing);
    EXPECT_TRUE(s.manager->ringOwners().isEmpty());
    EXPECT_EQ(s.ring().plays, 1);
    EXPECT_EQ(s.clock.pending(), 0u);
}

TEST(StateSoundManager, RingingOnceTwiceWithinOneSecondStopsAtOnce) {
    Sounds s;
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    s.manager->ringOutgoingOnceOrStop();
    s.clock.advance(0.5);
    s.manager->ringOutgoingOnceOrStop();
    EXPECT_FALSE(s.ring().playing);
    EXPECT_EQ(s.ring().stops, 1);
    EXPECT_TRUE(s.manager->ringOwners().isEmpty());
    // The first call's timer later finds nothing to stop.
    EXPECT_EQ(s.clock.advance(0.5), 1);
    EXPECT_FALSE(s.ring().playing);
    EXPECT_EQ(s.ring().plays, 1);
    EXPECT_TRUE(s.manager->ringOwners().isEmpty());
    EXPECT_EQ(lines.lines(),
              std::vector<std::string>({"-[SoundManager ringStart:] start ringing 1",
                                        "-[SoundManager ringStop:] stop ringing 0",
                                        "-[SoundManager ringStop:] stop ringing 0"}));
}

TEST(StateSoundManager, RingingOnceBesideOtherOwners) {
    // An incoming ring outlasts the one-second ring.
    {
        Sounds s;
        s.manager->ringIncomingStart();
        s.manager->ringOutgoingOnceOrStop();
        EXPECT_EQ(s.manager->ringOwners().size(), 2);
        s.clock.advance(1.0);
        EXPECT_EQ(s.manager->ringOwners(), QSet<QString>({"incoming"}));
        EXPECT_TRUE(s.ring().playing);
        EXPECT_EQ(s.ring().plays, 1);
    }
    // An outgoing ring already owning it is stopped, and no timer is left.
    {
        Sounds s;
        s.manager->ringOutgoingStart();
        s.manager->ringOutgoingOnceOrStop();
        EXPECT_FALSE(s.ring().playing);
        EXPECT_EQ(s.clock.pending(), 0u);
    }
}

TEST(StateSoundManager, TheTestSoundIsNotRestartedWhilePlaying) {
    Sounds s;
    s.manager->audioTest();
    s.manager->audioTest();
    EXPECT_EQ(s.test().plays, 1);
    EXPECT_TRUE(s.test().playing);
    s.test().playing = false;  // heard to its end
    s.manager->audioTest();
    EXPECT_EQ(s.test().plays, 2);
    EXPECT_EQ(s.ring().plays, 0);
    EXPECT_TRUE(s.manager->ringOwners().isEmpty());
}

TEST(StateSoundManager, BusyToneStartsAndStopsBesideTheRing) {
    Sounds s;
    s.manager->ringIncomingStart();
    s.manager->busyStart();
    EXPECT_TRUE(s.busy().playing);
    s.manager->ringIncomingStop();
    EXPECT_TRUE(s.busy().playing);
    s.manager->busyStop();
    EXPECT_FALSE(s.busy().playing);
    EXPECT_EQ(s.busy().plays, 1);
    EXPECT_EQ(s.busy().stops, 1);
    EXPECT_EQ(s.ring().plays, 1);
}

TEST(StateSoundManager, AFileThatCannotBeLoadedLeavesItsPlayerEmpty) {
    Sounds s(QStringList({"dtmf-busy.mp3"}));
    ASSERT_EQ(s.records.size(), 2u);  // ring and test
    EXPECT_EQ(s.manager->busyPlayer(), nullptr);
    s.manager->busyStart();
    s.manager->busyStop();
    s.manager->ringOutgoingStart();
    EXPECT_TRUE(s.ring().playing);

    Sounds none(QStringList({"dtmf-ring.mp3", "dtmf-busy.mp3"}));
    EXPECT_TRUE(none.records.empty());
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    none.manager->ringIncomingStart();
    none.manager->ringOutgoingOnceOrStop();
    none.manager->audioTest();
    none.clock.advance(1.0);
    none.manager->ringIncomingStop();
    // The owners are kept as ever; there is only nothing to hear.
    EXPECT_EQ(lines.lines().back(), "-[SoundManager ringStop:] stop ringing 0");
}

// The player reports the end of a play on its own thread; the manager gives
// the stream back on the main thread, and not once it has gone.
TEST(StateSoundManager, APlayThatEndedByItselfIsStoppedOnTheMainThread) {
    {
        Sounds s;
        s.manager->audioTest();
        s.test().playing = false;
        std::thread([&] { s.test().finished(); }).join();
        ASSERT_TRUE(state_test::runEventsUntil([&] { return s.test().stops == 1; }));
        // A player playing again by the time the post runs keeps playing.
        s.manager->busyStart();
        std::thread([&] { s.busy().finished(); }).join();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(s.busy().playing);
        EXPECT_EQ(s.busy().stops, 0);
    }
    {
        auto s = std::make_unique<Sounds>();
        std::shared_ptr<PlayerRecord> test = s->records.at(1);
        s->manager->audioTest();
        test->playing = false;
        std::thread([&] { test->finished(); }).join();
        s.reset();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(test->stops, 0);
    }
}

TEST(StateSoundManager, BeepAndBonkPlayTheAlertSound) {
    Sounds s;
    s.manager->beep();
    state::StateToneRole& tone = *s.manager;
    tone.bonk();
    EXPECT_EQ(s.alerts, 2);
    // The system's own sound (silent on the offscreen platform).
    SoundManager plain(QStringLiteral("/tones"), [](const QString&) { return nullptr; });
    plain.bonk();
}

}  // namespace
