/*
 * Drives the application facade through its media answers, tables, listeners, command line, marker
 * file, timers, start and stop. Each test sets up its scratch folders first, then a fake channel
 * where one is needed, then the facade, so that destruction runs the other way round and the
 * facade goes before what it uses. The facade brings its own core, which the tests reach through
 * getCore to compare results. Where order matters, as in shut-down, the evidence is the log: a
 * capture or an appender is attached to the loggers of the application and the core, and the lines
 * are checked by position.
 */
#include "app/facade/TaveshApplicationJSON.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/TaveshCore.h"
#include "base/container/UniTable.h"
#include "base/event/EvEvent.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"
#include "base/time/UniTimer.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/recording/RecordedCallList.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"

namespace {

TEST(TaveshApplicationJSON, FixedAnswersOfTheMediaQueries) {
    AppTestFolders folders;
    FakeApplicationChannel channel;
    TaveshApplicationJSON app("Tavesh", &channel);
    // The getters all run while this array is being built; the loop below only compares the stored
    // answers.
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
    // These two answer null even for "address_book", a name that getTable and createRecord do
    // serve in TablesByName. The two pairs are not interchangeable.
    EXPECT_EQ(app.findTable(UniStr("address_book")), nullptr);
    EXPECT_EQ(app.newRecord(UniStr("address_book")), nullptr);
    EXPECT_EQ(app.getChannel(), &channel);
    EXPECT_STREQ(app.getName().c_str(), "Tavesh");
}

TEST(TaveshApplicationJSON, TheArchiveIsTheChannelsWithAReferenceAdded) {
    AppTestFolders folders;
    FakeApplicationChannel channel;
    // adopt takes over the reference the new object starts with instead of adding one, so the
    // count is 1 here. The counts below rely on that.
    channel.archive = UniRef<ArcHandler>::adopt(new ArcHandlerFileSys("/nonexistent"));
    TaveshApplicationJSON app("Tavesh", &channel);
    {
        UniRef<ArcHandler> archive = app.getDefaultArcHandler();
        EXPECT_EQ(archive.get(), channel.archive.get());
        // One reference belongs to the channel and one to the returned handle. When the handle
        // leaves its block the count falls back to 1, which shows that the facade keeps none for
        // itself.
        EXPECT_EQ(channel.archive->getRefCount(), 2);
    }
    EXPECT_EQ(channel.archive->getRefCount(), 1);
    // A facade may be built without a channel; the archive is then an empty reference.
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
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // test that doesn't search the rest of the line.
        if (line.rfind("PRIM ", 0) != 0) lines.push_back(line);
    }
    // An ASSERT, since the checks below index up to 6 and would read past the end of a shorter
    // list.
    ASSERT_EQ(lines.size(), 7u);
    // Positions 1 to 6 put the core's whole shut-down between the application's "Destroying." and
    // "Application terminated.", so the core is gone before the last line is written.
    EXPECT_EQ(lines[1], "Destroying.");
    EXPECT_EQ(lines[2], "Deleting TaveshCore");
    EXPECT_EQ(lines[3], "Uninitializing TaveshCore");
    EXPECT_EQ(lines[5].rfind("TaveshCore destroyed.", 0), 0u);
    EXPECT_EQ(lines[6], "Application terminated.");
}

TEST(TaveshApplication, TheMarkerIsNamedForProductAndUser) {
    const std::string uid = std::to_string(getuid());
    // The expected path is the folder, "Global_", the product name, "_fifo_" and the user id. For
    // user 1000 without a runtime folder that makes /tmp/Global_Tavesh_fifo_1000; the white label
    // of the third row changes just the product part.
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
        // Written before the facade is built, so the product name is in place however early it is
        // read.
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
        // The pointer is stored and never followed, which lets the test pass something that is no
        // timer at all.
        last = timer;
    }
    int timers = 0;
    UniTimer* last = nullptr;
};

// A second event kind with its own id, for an event that differs from a timer event in nothing but
// its descriptor.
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
    // The same C++ class as the real timer event, only with the other descriptor. Dispatch must
    // therefore go by the descriptor; a check on the event's class would let this one through.
    UniTimerEv other(&source, &otherKind);
    app.onEvent(&other);
    // A null event is ignored, not followed.
    app.onEvent(nullptr);
    EXPECT_EQ(app.timers, 0);
    UniTimerEv fired(&source, &timerKind);
    app.onEvent(&fired);
    EXPECT_EQ(app.timers, 1);
    // The event's source arrives as the timer. Only the addresses are compared, as the source is
    // really an int.
    EXPECT_EQ(static_cast<void*>(app.last), static_cast<void*>(&source));
}

TEST(TaveshApplication, TablesByName) {
    AppTestFolders folders;
    TaveshApplicationJSON app("Tavesh", nullptr);
    TaveshCore* core = app.getCore();
    // The core's table is cast to its UniTable base first, so both sides are pointers to the same
    // base type.
    EXPECT_EQ(app.getTable(UniStr("address_book")).get(),
              static_cast<UniTable*>(core->getAddressBook().get()));
    EXPECT_EQ(app.getTable(UniStr("calls_log")).get(),
              static_cast<UniTable*>(core->getCallsLogger().get()));
    EXPECT_EQ(app.getTable(UniStr("recorded_calls")).get(),
              static_cast<UniTable*>(core->getRecordedCallList().get()));
    // Names must match exactly: a different case, an empty text or an unknown name gives an empty
    // reference for the table and the record alike.
    for (const char* none : {"application_list", "Address_Book", "", "contacts"}) {
        EXPECT_FALSE(app.getTable(UniStr(none))) << none;
        EXPECT_FALSE(app.createRecord(UniStr(none))) << none;
    }
    UniRef<UniRecord> record = app.createRecord(UniStr("address_book"));
    ASSERT_TRUE(record);
    EXPECT_NE(dynamic_cast<Contact*>(record.get()), nullptr);
    // Having a table doesn't imply that records can be created for it: "calls_log" was found above
    // and still gives none.
    EXPECT_FALSE(app.createRecord(UniStr("calls_log")));

    // A copy of a stored record, not the record itself.
    UniRef<Contact> stored = UniRef<Contact>::adopt(new Contact());
    // The key is set before the record goes into the table, because the lookup by "c1" below
    // depends on it.
    stored->setKey(UniStr("c1"));
    stored->setText(Contact::TEXT_NAME, "Ann");
    UniRef<AddressBook> book = core->getAddressBook();
    ASSERT_TRUE(book->UniTableStr::add(stored.get()));
    const UniStr key("c1");
    UniRef<UniRecord> copy = app.getRecordCopy(UniStr("address_book"), &key);
    ASSERT_TRUE(copy);
    // A different object with the same key and name: a caller gets the contents without getting
    // hold of the stored record.
    EXPECT_NE(copy.get(), static_cast<UniRecord*>(stored.get()));
    EXPECT_STREQ(static_cast<Contact*>(copy.get())->key().c_str(), "c1");
    EXPECT_EQ(static_cast<Contact*>(copy.get())->text(Contact::TEXT_NAME), "Ann");
    const UniStr missing("c2");
    // An unknown key in a known table and a known key in an unknown table both end in an empty
    // reference.
    EXPECT_FALSE(app.getRecordCopy(UniStr("address_book"), &missing));
    EXPECT_FALSE(app.getRecordCopy(UniStr("nothing"), &key));
    EXPECT_FALSE(app.releaseTable(UniStr("application_list")));
    // False even for a table the application has handed out, so the result can't be used to tell
    // whether a name exists.
    EXPECT_FALSE(app.releaseTable(UniStr("address_book")));
}

TEST(TaveshApplication, TableListenersByExactName) {
    AppTestFolders folders;
    TaveshApplicationJSON app("Tavesh", nullptr);
    const UniStr table("address_book");
    app.addTableListener(table, UniStr("a"));
    app.addTableListener(table, UniStr("b"));
    // Adding "a" again changes nothing: the list stays a, b in the order of first addition, and
    // the single removal below is enough to get rid of it.
    app.addTableListener(table, UniStr("a"));
    app.addTableListener(UniStr("Address_Book"), UniStr("c"));
    UniStrList names = app.getTableListeners(table);
    ASSERT_EQ(names.size(), 2);
    EXPECT_STREQ(names.get(0).c_str(), "a");
    EXPECT_STREQ(names.get(1).c_str(), "b");
    // Table names are compared exactly here too, but not checked against the existing tables:
    // getTable refuses "Address_Book", yet it has a listener list of its own.
    EXPECT_EQ(app.getTableListeners(UniStr("Address_Book")).size(), 1);
    app.removeTableListener(table, UniStr("a"));
    // Removing a name that isn't listed is harmless; only "b" remains after these two calls.
    app.removeTableListener(table, UniStr("x"));
    EXPECT_EQ(app.getTableListeners(table).size(), 1);
    app.removeTableListener(table, UniStr("b"));
    EXPECT_TRUE(app.getTableListeners(table).isEmpty());
    EXPECT_TRUE(app.getTableListeners(UniStr("calls_log")).isEmpty());
}

TEST(TaveshApplication, CommandLineOptionsAreParsedAndLogged) {
    AppTestFolders folders;
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_DEBUG);
    TaveshApplicationJSON app("Tavesh", nullptr);
    // argv needs pointers to writable characters, hence arrays and not literals. The closing null
    // follows the usual argv form and isn't counted in the 2 passed to start.
    char program[] = "/path/app";
    char minimized[] = "--minimized";
    char* argv[] = {program, minimized, nullptr};
    ASSERT_TRUE(app.start(2, argv));
    EXPECT_EQ(log.count("Commandline has 2 items"), 1);
    EXPECT_EQ(log.count("  Commandline parameter #0:\"/path/app\""), 1);
    EXPECT_EQ(log.count("  Commandline parameter #1:\"--minimized\""), 1);
    ASSERT_NE(app.getCommandLineOptions().getOption("minimized"), nullptr);
    // "caprgb" was not on the command line, yet it is found. A non-null option therefore means
    // that it is known, not that the user gave it.
    ASSERT_NE(app.getCommandLineOptions().getOption("caprgb"), nullptr);
    app.stop();
    UniCmdLineOptions other;
    TaveshApplication::addCommandLineOptions(other);
    // The static function fills any options object, so the set of known options can be checked
    // without a running application.
    EXPECT_EQ(other.getCount(), 2);
}

TEST(TaveshApplication, SleepWakeRegistrationWithoutABus) {
    AppTestFolders folders;  // the system bus's address leads nowhere
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
    TaveshApplicationJSON app("Tavesh", nullptr);
    // Before any registration there is nothing to undo, and the answer is false.
    EXPECT_FALSE(app.unregisterSleepWakeCallback());
    EXPECT_EQ(log.count(""), 0) << "nothing to unregister, nothing logged";
    // Start goes on without sleep and wake.
    ASSERT_TRUE(app.start(0, nullptr));
    EXPECT_EQ(log.count("Registering OS sleep/wake callback."), 1);
    EXPECT_EQ(log.count("Cannot register OS sleep/wake callback: IORegisterForSystemPower failed.",
                        UniLogger::LEVEL_ERROR),
              1);
    EXPECT_EQ(log.count("Sleep and wake are not followed: no system bus"), 1);
    // The failed registration's record stays: a second one is refused.
    EXPECT_FALSE(app.registerSleepWakeCallback());
    EXPECT_EQ(log.count("OS sleep/wake callback already registered.", UniLogger::LEVEL_ERROR), 1);
    app.stop();
    // stop unregisters although the registration failed, because the record of the attempt is
    // still there. That is why an error about a failed registration turns up at this point as
    // well.
    EXPECT_EQ(log.count("Unregistering OS sleep/wake callback."), 1);
    EXPECT_EQ(log.count("Cannot unregister OS sleep/wake callback: IORegisterForSystemPower "
                        "failed."),
              1);
    // stop has cleared the record, so the application is back where it began and answers false
    // again.
    EXPECT_FALSE(app.unregisterSleepWakeCallback());
}

// Notes, for each line of the core's shut-down, whether the marker's FIFO
// was still at its path when the line was written.
class MarkerWitness : public UniAppender {
public:
    explicit MarkerWitness(std::string fifo) : fifo_(std::move(fifo)) {}
    void write(const UniLoggingEvent& /*event*/, const char* line) override {
        // Log lines can come from more than one thread, so both the writing and the copying of the
        // list hold the mutex.
        std::lock_guard<std::mutex> guard(mutex_);
        // The path is checked at the moment the line is written. Looking after stop has returned
        // would show only the final state and not when the marker went.
        lines_.push_back(std::string(line) + (pathExists(fifo_) ? " [marked]" : " [unmarked]"));
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    std::string fifo_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// stop takes the core down right after its first line, while the marker is
// still held, and only then lets the marker go.
TEST(TaveshApplication, StopUninitialisesTheCoreBeforeTheMarkerGoes) {
    AppTestFolders folders;
    TaveshApplicationJSON app("Tavesh", nullptr);
    ASSERT_TRUE(app.start(0, nullptr));
    const std::string fifo = app.getFifoPath().c_str();
    // The marker has to be there after start; otherwise "[unmarked]" at the end would say nothing
    // about stop.
    ASSERT_TRUE(pathExists(fifo));
    UniRef<MarkerWitness> witness = UniRef<MarkerWitness>::adopt(new MarkerWitness(fifo));
    // One witness listens to both loggers, so the lines of application and core fall into a single
    // sequence whose positions can be compared.
    UniLogger* loggers[] = {UniLogger::getLogger(TaveshApplication::kLoggerName),
                            UniLogger::getLogger(TaveshCore::kLoggerName)};
    std::vector<int> levels;
    for (UniLogger* logger : loggers) {
        // The loggers are looked up by name and outlive this test. Their levels are saved here and
        // put back below, so later tests find them as they were.
        levels.push_back(logger->getLevel());
        logger->setLevel(UniLogger::LEVEL_DEBUG);
        logger->addAppender(witness.get());
    }
    app.stop();
    for (size_t i = 0; i < 2; ++i) {
        // Detached before the lines are read and before the witness goes out of scope, so neither
        // logger goes on writing to it.
        loggers[i]->removeAppender(witness.get());
        loggers[i]->setLevel(levels[i]);
    }
    const std::vector<std::string> lines = witness->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "TaveshApplication::stop() [marked]");
    // Gives the position of the first line with that beginning, or -1. A missing line therefore
    // fails the comparisons below: begun must be at least 1, since position 0 belongs to stop's
    // own first line.
    auto find = [&](const std::string& prefix) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        }
        return -1;
    };
    const int begun = find("Uninitializing TaveshCore");
    const int ended = find("TaveshCore uninitialized.");
    const int stopped = find("Application stopped.");
    ASSERT_GE(begun, 1);
    ASSERT_GT(ended, begun);
    ASSERT_GT(stopped, ended);
    // The core's last line still sees the marker and the application's last line doesn't, so the
    // marker is released between the two.
    EXPECT_NE(lines[static_cast<size_t>(ended)].find("[marked]"), std::string::npos);
    EXPECT_EQ(lines[static_cast<size_t>(stopped)], "Application stopped. [unmarked]");
    EXPECT_TRUE(app.getCore()->isUninitialized());
}

// initialize is one call of the core's start-up, with its mask; uninitialize
// the core's shut-down.
TEST(TaveshApplication, InitializeAndUninitializeAreTheCores) {
    AppTestFolders folders;
    TaveshApplicationJSON app("Tavesh", nullptr);
    TaveshCore& core = *app.getCore();
    const uint64_t first = app.initialize();
    EXPECT_NE(first, 0u);  // no user settings yet
    // initialize hands back the same value that the core keeps as its last result.
    EXPECT_EQ(first, core.getLastResult());
    EXPECT_NE(core.getCompletionMask(), 0u);
    EXPECT_FALSE(core.isUninitialized());
    EXPECT_TRUE(app.uninitialize());
    EXPECT_TRUE(core.isUninitialized());
    // A second shut-down also reports success, so callers needn't keep track of whether one has
    // already run.
    EXPECT_TRUE(app.uninitialize());
}

TEST(TaveshApplication, OSEventsAreNamedInTheLog) {
    AppTestFolders folders;
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
    TaveshApplicationJSON app("Tavesh", nullptr);
    app.notifyOSEvent(0);
    app.notifyOSEvent(1);
    app.notifyOSEvent(7);
    // The whole log is compared, so construction must add no line of its own at this level. An
    // event without a name, such as 7, is still logged, as "unknown" with its number.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Received OS event OS_EVT_SUSPEND (0).",
                                                     "Received OS event OS_EVT_RESUME (1).",
                                                     "Received OS event unknown (7)."}));
}

}  // namespace
