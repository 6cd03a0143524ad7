// The audio-file player over the scripted audio back-end, whose output the
// test pulls buffer by buffer: what a play with repeats hands out sample by
// sample, its end by itself, stop and a new play from the start, failures
// of the back-end; and the back-end's audio thread pulling while the main
// thread plays, stops and lets the tone player give finished plays back.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/avfoundation/AudioFilePlayer.h"
#include "platform/coreaudio/FakeBackend.h"
#include "support/StateFixture.h"
#include "ui/state/SoundManager.h"

namespace {

using avfoundation::AudioFilePlayer;

constexpr const char* kSpeaker = "fake-speaker";
constexpr size_t kBuffer = AudioFilePlayer::BUFFER_FRAMES;

// The scripted back-end in place of the sound server, with one speaker as
// the default output.
struct FakeSpeaker {
    FakeSpeaker() {
        coreaudio::FakeBackend::Device speaker;
        speaker.uid = kSpeaker;
        speaker.name = "Speaker";
        speaker.out.channels = 2;
        backend.addDevice(speaker);
        backend.setDefault(false, kSpeaker);
        coreaudio::setBackend(&backend);
    }
    ~FakeSpeaker() { coreaudio::setBackend(nullptr); }
    // Pulls buffers until none waits (at most `limit`); how many were pulled.
    int drain(int limit = 100000) {
        int pulled = 0;
        while (pulled < limit && backend.pullOutput(kSpeaker)) ++pulled;
        return pulled;
    }
    std::vector<int16_t> played() { return backend.played(kSpeaker); }

    coreaudio::FakeBackend backend;
};

// 1.5 buffers of a counting sound (1, 2, 3, ...): a repeat shows where it
// starts.
std::vector<int16_t> countingSound() {
    std::vector<int16_t> sound(kBuffer * 3 / 2);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(i + 1);
    return sound;
}

// The queue hands out the buffers that were queued before each was filled:
// first the player's silent ones, then the sound.
std::vector<int16_t> expectedPlay(const std::vector<int16_t>& sound, int plays) {
    std::vector<int16_t> out(kBuffer * AudioFilePlayer::QUEUE_BUFFERS, 0);
    for (int i = 0; i < plays; ++i) out.insert(out.end(), sound.begin(), sound.end());
    return out;
}

TEST(StateSoundManagerPlayer, APlayWithRepeatsHandsOutTheSoundThenSilenceThenEnds) {
    const struct {
        int loops;
        int plays;
    } rows[] = {{0, 1}, {1, 2}, {3, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.loops);
        FakeSpeaker speaker;
        const std::vector<int16_t> sound = countingSound();
        auto player = AudioFilePlayer::withSamples(sound);
        ASSERT_NE(player, nullptr);
        player->setNumberOfLoops(row.loops);
        EXPECT_EQ(player->numberOfLoops(), row.loops);
        int finished = 0;
        player->setFinishedHandler([&] { ++finished; });
        EXPECT_TRUE(player->prepareToPlay());
        ASSERT_TRUE(player->play());
        EXPECT_EQ(speaker.backend.openRate(kSpeaker, false), AudioFilePlayer::SAMPLE_RATE);
        EXPECT_EQ(speaker.backend.openFrames(kSpeaker, false), kBuffer);
        speaker.drain();
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(player->isPlaying());
        const std::vector<int16_t> played = speaker.played();
        std::vector<int16_t> expected = expectedPlay(sound, row.plays);
        // The last buffer of sound is filled up with silence, then the tail
        // of silence follows.
        const size_t filled = (expected.size() + kBuffer - 1) / kBuffer * kBuffer;
        expected.resize(filled + AudioFilePlayer::TAIL_BUFFERS * kBuffer, 0);
        EXPECT_EQ(played, expected);
        // Nothing more is handed out, and the stream goes with stop().
        EXPECT_EQ(speaker.drain(), 0);
        EXPECT_EQ(speaker.backend.queuedBuffers(kSpeaker), 0);
        player->stop();
        EXPECT_EQ(finished, 1);
    }
}

TEST(StateSoundManagerPlayer, AnEndlessPlayRepeatsUntilStoppedAndPlaysAgainFromTheStart) {
    FakeSpeaker speaker;
    const std::vector<int16_t> sound = countingSound();
    auto player = AudioFilePlayer::withSamples(sound);
    player->setNumberOfLoops(-1);
    ASSERT_TRUE(player->play());
    EXPECT_EQ(speaker.drain(40), 40);
    EXPECT_TRUE(player->isPlaying());
    std::vector<int16_t> expected = expectedPlay(sound, 30);
    expected.resize(40 * kBuffer);
    EXPECT_EQ(speaker.played(), expected);
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(speaker.drain(), 0);
    // Started again: the silent buffers, then the sound from its beginning.
    ASSERT_TRUE(player->play());
    EXPECT_EQ(speaker.backend.outputQueuesOpened(), 2);
    EXPECT_EQ(speaker.drain(5), 5);
    const std::vector<int16_t> played = speaker.played();
    const std::vector<int16_t> again(played.begin() + 40 * kBuffer, played.end());
    std::vector<int16_t> fromStart = expectedPlay(sound, 2);
    fromStart.resize(5 * kBuffer);
    EXPECT_EQ(again, fromStart);
    // Playing already: not restarted, no stream more.
    EXPECT_TRUE(player->play());
    EXPECT_EQ(speaker.backend.outputQueuesOpened(), 2);
}

TEST(StateSoundManagerPlayer, APlayTheBackEndRefusesIsNotPlaying) {
    const std::vector<int16_t> sound = countingSound();
    for (bool failOpen : {true, false}) {
        SCOPED_TRACE(failOpen ? "open" : "start");
        FakeSpeaker speaker;
        speaker.backend.failOpenOutput = failOpen;
        speaker.backend.failOutputStart = !failOpen;
        auto player = AudioFilePlayer::withSamples(sound);
        EXPECT_FALSE(player->play());
        EXPECT_FALSE(player->isPlaying());
        EXPECT_EQ(player->lastStatus(), coreaudio::kErrorFailed);
        EXPECT_EQ(speaker.drain(), 0);
        player->stop();
        // The back-end's next answer is a success again.
        speaker.backend.failOpenOutput = false;
        speaker.backend.failOutputStart = false;
        EXPECT_TRUE(player->play());
        EXPECT_GT(speaker.drain(), 0);
    }
}

// The back-end's audio thread pulls without pause while the main thread
// starts and stops the tones and the test sound ends by itself again and
// again; its posts give the stream back on the main thread.
TEST(StateSoundManagerPlayerThreads, TheAudioThreadPullsWhileTheMainThreadPlaysAndStops) {
    FakeSpeaker speaker;
    speaker.backend.recordPlayed = false;
    std::atomic<bool> running{true};
    std::atomic<long> pulled{0};
    std::thread audio([&] {
        while (running.load()) {
            if (speaker.backend.pullOutput(kSpeaker)) {
                ++pulled;
            } else {
                std::this_thread::yield();
            }
        }
    });
    {
        const std::vector<int16_t> sound = countingSound();
        state::SoundManager manager(QStringLiteral("/tones"), [&](const QString&) {
            return std::unique_ptr<avfoundation::AudioPlayer>(AudioFilePlayer::withSamples(sound));
        });
        manager.initialize();
        for (int round = 0; round < 200; ++round) {
            manager.audioTest();
            if (round % 3 == 0) manager.ringIncomingStart();
            if (round % 5 == 0) manager.busyStart();
            QCoreApplication::processEvents();
            if (round % 3 == 2) manager.ringIncomingStop();
            if (round % 5 == 4) manager.busyStop();
        }
        // The scripted back-end serves one queue per pull, the first that has
        // a buffer: with the endless tones stopped, the test sound's last
        // play ends and is given back.
        manager.ringIncomingStop();
        manager.busyStop();
        EXPECT_TRUE(
            state_test::runEventsUntil([&] { return !manager.audioTestPlayer()->isPlaying(); }));
    }
    running = false;
    audio.join();
    EXPECT_GT(pulled.load(), 0);
    EXPECT_EQ(speaker.drain(), 0);
}

}  // namespace
