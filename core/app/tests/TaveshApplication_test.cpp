#include "app/facade/TaveshApplicationJSON.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/core/TaveshCore.h"
#include "base/event/EvEvent.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTimer.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "testsupport/LogCapture.h"

namespace {

TEST(TaveshApplicationJSON, FixedAnswersOfTheMediaQueries) {
    AppTestFolders folders;
    FakeApplicationChannel channel;
    TaveshApplicationJSON app("Tavesh", &channel);
    const struct {
        UniStr value;
        const char* expected;
    } texts[] = {
        {app.getAudioOnlySlidePath(), "slides/AudioOnly.bmp"},
        {app.getNoWebcamSlidePath(), "slides/NoWebcam.bmp"},
        {app.getPrivacyModeSlidePath(), "slides/PrivacyMode.bmp"},
        {app.getCallStartSlidePath(), "slides/CallStart.bmp"},
        {app.getCallOnHoldSlidePath(), "slides/CallOnHold.bmp"},
        {app.getRecordingOverlayPath(), "slides/RecordingOverlay.bmp"},
        {app.getTranscodingOverlayPath(), "slides/TranscodingOverlay.bmp"},
        {app.getCpuSaturationIconPath(), "slides/hud_icon_cpu.bmp"},
        {app.getPacketLossIconPath(), "slides/hud_icon_packetloss.bmp"},
        {app.getEncryptedMediaIconPath(), "slides/hud_icon_encrypted.bmp"},
        {app.getStatusOverlayAlarmText(), ""},
        {app.getStatusOverlayMediaPrefix(), ""},
        {app.getStatusOverlayNoMediaText(), ""},
        {app.getOnHoldMusicPath(), "wav/onhold.wav"},
    };
    for (const auto& row : texts) EXPECT_STREQ(row.value.c_str(), row.expected);
    EXPECT_EQ(app.getStatusOverlayAlarmDelay(), 5000);
    EXPECT_EQ(app.getStatusOverlayPeriod(), 1000);
    EXPECT_EQ(app.getStatusOverlayMediaDuration(), 5000);
    EXPECT_EQ(app.getStatusOverlayAlarmColor(), 0xff00ffffu);
    EXPECT_EQ(app.getStatusOverlayMediaColor(), 0xff00ffffu);
    EXPECT_FALSE(app.isMultipleInstanceAllowed(true));
    EXPECT_FALSE(app.isMultipleInstanceAllowed(false));
    EXPECT_EQ(app.findTable(UniStr("address_book")), nullptr);
    EXPECT_EQ(app.newRecord(UniStr("address_book")), nullptr);
    EXPECT_EQ(app.getChannel(), &channel);
    EXPECT_STREQ(app.getName().c_str(), "Tavesh");
}

TEST(TaveshApplicationJSON, TheArchiveIsTheChannelsWithAReferenceAdded) {
    AppTestFolders folders;
    FakeApplicationChannel channel;
    channel.archive = UniRef<ArcHandler>::adopt(new ArcHandlerFileSys("/nonexistent"));
    TaveshApplicationJSON app("Tavesh", &channel);
    {
        UniRef<ArcHandler> archive = app.getDefaultArcHandler();
        EXPECT_EQ(archive.get(), channel.archive.get());
        EXPECT_EQ(channel.archive->getRefCount(), 2);
    }
    EXPECT_EQ(channel.archive->getRefCount(), 1);
    TaveshApplicationJSON withoutChannel("Tavesh", nullptr);
    EXPECT_EQ(withoutChannel.getDefaultArcHandler().get(), nullptr);
}

TEST(TaveshApplication, DestructionDeletesTheCoreBetweenItsTwoLines) {
    AppTestFolders folders;
    LogCapture log({TaveshApplication::kLoggerName, TaveshCore::kLoggerName},
                   UniLogger::LEVEL_INFO);
    FakeApplicationChannel channel;
    { TaveshApplicationJSON app("Tavesh", &channel); }
    // The core's shut-down runs inside its destruction; the chat manager's
    // own lines (its log-out, on its thread) are left out.
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        if (line.rfind("PRIM ", 0) != 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "Destroying.");
    EXPECT_EQ(lines[2], "Deleting TaveshCore");
    EXPECT_EQ(lines[3], "Uninitializing TaveshCore");
    EXPECT_EQ(lines[5].rfind("TaveshCore destroyed.", 0), 0u);
    EXPECT_EQ(lines[6], "Application terminated.");
}

TEST(TaveshApplication, TheMarkerIsNamedForProductAndUser) {
    const std::string uid = std::to_string(getuid());
    const struct {
        bool runtime;
        const char* whiteLabel;
        const char* name;
    } cases[] = {
        {true, nullptr, "Global_Tavesh_fifo_"},
        {false, nullptr, "Global_Tavesh_fifo_"},
        {true, "productName = Acme\n", "Global_Acme_fifo_"},
    };
    for (const auto& row : cases) {
        AppTestFolders folders(row.runtime);
        if (row.whiteLabel != nullptr) folders.writeResource("whitelabel", row.whiteLabel);
        TaveshApplicationJSON app("Tavesh", nullptr);
        const std::string folder = row.runtime ? folders.folder("runtime") : "/tmp/";
        EXPECT_EQ(std::string(app.getFifoPath().c_str()), folder + row.name + uid);
    }
}

// Counts the timers that reach it.
class TimerCountingApplication : public TaveshApplicationJSON {
public:
    TimerCountingApplication() : TaveshApplicationJSON("Tavesh", nullptr) {}
    void onTimer(UniTimer* timer) override {
        ++timers;
        last = timer;
    }
    int timers = 0;
    UniTimer* last = nullptr;
};

class OtherEvDesc : public EvNullEventDescriptor {
public:
    uint32_t getId() const override { return 0x12345678; }
    const char* getName() const override { return "Other"; }
};

TEST(TaveshApplication, OnlyTimerEventsReachOnTimer) {
    AppTestFolders folders;
    TimerCountingApplication app;
    UniTimerEvDesc timerKind;
    OtherEvDesc otherKind;
    int source = 0;
    UniTimerEv other(&source, &otherKind);
    app.onEvent(&other);
    app.onEvent(nullptr);
    EXPECT_EQ(app.timers, 0);
    UniTimerEv fired(&source, &timerKind);
    app.onEvent(&fired);
    EXPECT_EQ(app.timers, 1);
    EXPECT_EQ(static_cast<void*>(app.last), static_cast<void*>(&source));
}

}  // namespace
