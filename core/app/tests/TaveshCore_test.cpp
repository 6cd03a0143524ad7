/*
 * Builds cores through their facade on a fake channel, without running the start-up, and checks
 * what construction and destruction alone do: log lines, initial values, store locations and
 * reference counts. Each test makes its AppTestFolders before the facade, because the core takes
 * its paths and product name from them while it is being built. Locals are destroyed in reverse
 * order, so the core goes first, while its channel and folders still stand. The core belongs to
 * the facade, and references to it are good only as long as the facade lives.
 */
#include "app/core/TaveshCore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "calls/stats/CallStatsMonitor.h"
#include "conference/ConferenceManager.h"
#include "datastore/callslog/CallSummary.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/recording/RecordedCallList.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "testsupport/LogCapture.h"

namespace {

std::string pid() {
    return std::to_string(getpid());
}

TEST(TaveshCore, ConstructionAndDestructionAreLoggedWithTheProcess) {
    AppTestFolders folders;
    // The capture opens before the facade is built and outlives the inner block, so it sees the
    // first line of construction and the last of destruction.
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
    FakeApplicationChannel channel;
    { TaveshApplicationJSON application("Tavesh", &channel); }
    // Destruction runs the shut-down between its two lines. The chat
    // manager's own lines (its log-out, on its thread) are left out.
    const std::vector<std::string> expected = {
        "Creating TaveshCore for \"Tavesh\" application (v9.15.375 build 375). Current process "
        "ID is: \"" +
            pid() + "\"",
        "Deleting TaveshCore",
        "Uninitializing TaveshCore",
        "TaveshCore uninitialized. Current process was: \"" + pid() + "\"",
        "TaveshCore destroyed. Current process was: \"" + pid() + "\"",
    };
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        // rfind with position 0 matches only at the start of the line, so a line that merely
        // contains "PRIM " further on is kept.
        if (line.rfind("PRIM ", 0) != 0) lines.push_back(line);
    }
    // Comparing whole vectors makes an extra, missing or reordered line fail, not only a changed
    // text.
    EXPECT_EQ(lines, expected);
}

TEST(TaveshCore, StartsWithTheValuesOfACoreNeverStarted) {
    AppTestFolders folders;
    FakeApplicationChannel channel;
    TaveshApplicationJSON application("Probe", &channel);
    TaveshCore& core = *application.getCore();
    EXPECT_EQ(core.getApplication(), &application);
    EXPECT_STREQ(core.getApplicationName().c_str(), "Probe");
    // A core that was never started reads 1 here, whereas initialize() returns 0 for a completed
    // start-up.
    EXPECT_EQ(core.getLastResult(), 1u);
    EXPECT_EQ(core.getCompletionMask(), 0u);
    EXPECT_FALSE(core.isShuttingDown());
    EXPECT_FALSE(core.isUninitialized());
    EXPECT_TRUE(core.isLocalPTZControlByDevice());
    EXPECT_STREQ(TaveshCore::getVersion().c_str(), "9.15.375");
    EXPECT_STREQ(TaveshCore::getBuildNumber().c_str(), "375");
    EXPECT_EQ(std::string(TaveshCore::getProcessId().c_str()), pid());
    EXPECT_FALSE(TaveshCore::getOSDescription().isEmpty());
    // The stores and the conference manager exist as soon as the facade is built; no start-up is
    // needed to get them.
    EXPECT_NE(core.getAddressBook().get(), nullptr);
    EXPECT_NE(core.getCallsLogger().get(), nullptr);
    EXPECT_NE(core.getRecordedCallList().get(), nullptr);
    EXPECT_NE(core.getCallSummary().get(), nullptr);
    EXPECT_NE(core.getConferenceManager(), nullptr);
}

// The names are loaded before the stores are made, so another product keeps
// its contacts, calls log and recordings in folders of its own.
TEST(TaveshCore, TheWhiteLabelPlacesTheStores) {
    const struct {
        const char* whiteLabel;  // null: none
        const char* product;
    } cases[] = {{nullptr, "Tavesh"}, {"productName = Acme\n", "Acme"}};
    for (const auto& row : cases) {
        // Fresh folders for each row keep the white label written for one product from being seen
        // by the next.
        AppTestFolders folders;
        // The resource must be written before the facade is made, since the names are read during
        // construction; later it would have no effect on the paths checked below.
        if (row.whiteLabel != nullptr) folders.writeResource("whitelabel", row.whiteLabel);
        FakeApplicationChannel channel;
        // The application name is "Tavesh" in both rows, so "Acme" can only come from the white
        // label.
        TaveshApplicationJSON application("Tavesh", &channel);
        TaveshCore& core = *application.getCore();
        const std::string product = row.product;
        EXPECT_STREQ(core.getProductName().c_str(), row.product);
        // folder() already ends with a slash, so the product follows directly: for Acme the path
        // ends in "config/Acme/contacts.db".
        EXPECT_EQ(std::string(core.getAddressBook()->getFilePath().c_str()),
                  folders.folder("config") + product + "/contacts.db");
        EXPECT_EQ(std::string(core.getCallsLogger()->getFileName().c_str()),
                  folders.folder("state") + product + "/log/log.db");
        EXPECT_EQ(std::string(core.getRecordedCallList()->getFolder().c_str()),
                  folders.folder("data") + product + "/rec/");
    }
}

// Fifty cores in a row: each releases every store it made, so that what a
// caller still holds is the last reference.
TEST(TaveshCore, EveryCoreReleasesItsStores) {
    AppTestFolders folders;
    for (int round = 0; round < 50; ++round) {
        // Declared outside the inner block so that these references outlive the core and can be
        // counted after it is gone.
        UniRef<AddressBook> contacts;
        UniRef<CallsLogger> callsLog;
        UniRef<RecordedCallList> recordings;
        UniRef<CallSummary> summary;
        {
            FakeApplicationChannel channel;
            TaveshApplicationJSON application("Tavesh", &channel);
            TaveshCore& core = *application.getCore();
            contacts = core.getAddressBook();
            callsLog = core.getCallsLogger();
            recordings = core.getRecordedCallList();
            summary = core.getCallSummary();
            // One reference is the core's and one is held here. Without this check, a count of 1
            // afterwards would not show that the core had let go of anything.
            ASSERT_EQ(contacts->getRefCount(), 2);
        }
        // Only the local reference may remain; 2 or more would mean that something of the
        // destroyed core still holds the store. ASSERT stops at the first failing round and prints
        // its number.
        ASSERT_EQ(contacts->getRefCount(), 1) << round;
        ASSERT_EQ(callsLog->getRefCount(), 1) << round;
        ASSERT_EQ(recordings->getRefCount(), 1) << round;
        ASSERT_EQ(summary->getRefCount(), 1) << round;
    }
}

}  // namespace

namespace {

// The callbacks do nothing; the tests look only at the reference count the listener inherits.
class CountedStatsListener : public CallStatsMonitorListener {
public:
    void startListening() override {}
    void onCallStats(CallStats*) override {}
    void stopListening() override {}
};

// The interface's two call-statistics slots: each keeps a reference of its
// own, a replaced listener is released exactly once, and an index outside
// the two reads none and stores nothing.
TEST(TaveshCore, TheCallStatsSlotsHoldAReferenceEach) {
    AppTestFolders folders;
    FakeApplicationChannel channel;
    TaveshApplicationJSON application("Tavesh", &channel);
    TaveshCore& core = *application.getCore();
    // adopt() takes over the reference that new created, so each listener starts at a count of 1.
    UniRef<CountedStatsListener> first =
        UniRef<CountedStatsListener>::adopt(new CountedStatsListener);
    UniRef<CountedStatsListener> second =
        UniRef<CountedStatsListener>::adopt(new CountedStatsListener);
    core.setCallStatsListener(first.get(), 0);
    EXPECT_EQ(first->getRefCount(), 2);
    // The reference returned by the getter is a temporary that is released at the end of the
    // statement, so it does not disturb the counts checked below.
    EXPECT_EQ(core.getCallStatsListener(0).get(), first.get());
    core.setCallStatsListener(second.get(), 0);
    EXPECT_EQ(first->getRefCount(), 1) << "the replaced listener is released once";
    EXPECT_EQ(second->getRefCount(), 2);
    // Valid indexes are 0 and 1, so 2 is the first one outside.
    core.setCallStatsListener(first.get(), 2);
    EXPECT_EQ(first->getRefCount(), 1) << "index 2 stores nothing";
    EXPECT_FALSE(core.getCallStatsListener(2));
    // Slot 1 was never set. Finding it empty also shows that index 2 was not clamped to the last
    // slot.
    EXPECT_FALSE(core.getCallStatsListener(1));
    // Setting null empties the slot and releases its listener, so second drops from 2 to 1.
    core.setCallStatsListener(nullptr, 0);
    EXPECT_EQ(second->getRefCount(), 1);
    EXPECT_FALSE(core.getCallStatsListener(0));
}

// The carrier edition is the one product name, compared ignoring case; the
// platform texts are fixed.
TEST(TaveshCore, TheCarrierEditionIsNamedByTheWhiteLabel) {
    // The two carrier rows differ only in case. The first row writes no resource, and the last
    // names another product.
    const struct {
        const char* whiteLabel;
        bool carrier;
    } cases[] = {{nullptr, false},
                 {"productName = Tavesh Carrier\n", true},
                 {"productName = tavesh carrier\n", true},
                 {"productName = Acme\n", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.whiteLabel ? row.whiteLabel : "none");
        AppTestFolders folders;
        if (row.whiteLabel != nullptr) folders.writeResource("whitelabel", row.whiteLabel);
        FakeApplicationChannel channel;
        TaveshApplicationJSON application("Tavesh", &channel);
        EXPECT_EQ(application.getCore()->isCarrierEdition(), row.carrier);
    }
    // These are static calls made after the loop's cores are gone, so the answers depend on no
    // instance and no white label.
    EXPECT_STREQ(TaveshCore::getOperatingSystemPlatform().c_str(), "UNKNOWN");
    EXPECT_TRUE(TaveshCore::getMinSupportedOS().isEmpty());
}

}  // namespace
