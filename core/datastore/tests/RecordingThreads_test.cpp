// The recordings under concurrent callers (run under ThreadSanitizer by
// scripts/tsan.sh): scans while a call's thread saves its metadata, the
// loader against additions, and the disposal thread fed from several
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "datastore/recording/CoreCleaner.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "support/RecordedCallFakes.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

// Found recordings whose remote party (written after a long description)
// is not their file's stem: a file read while it was being written.
class TornReadListener : public NotingRecordedCallListener {
public:
    void onRecordingFound(RecordedCall* recording, int total, int remaining, int number) override {
        const std::string path = recording->getFile(RecordedCall::FILE_METADATA).c_str();
        const std::string stem =
            path.substr(path.rfind('/') + 1, path.rfind('.') - path.rfind('/') - 1);
        if (stem != recording->getRemoteParty().c_str()) ++torn;
        ++found;
        (void)total;
        (void)remaining;
        (void)number;
    }
    std::atomic<int> torn{0};
    std::atomic<int> found{0};
};

UniRef<RecordedCall> namedRecording(const ScratchFolder& folder, const std::string& stem) {
    UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    recording->setMetadataPath(UniStr((folder / (stem + ".rec")).c_str()));
    recording->setName(UniStr(stem.c_str()));
    // A long description before the remote party, so that a torn write
    // would be seen.
    recording->setDescription(UniStr(std::string(8000, 'd').c_str()));
    recording->setRemoteParty(UniStr(stem.c_str()));
    return recording;
}

TEST(RecordingThreads, ScansWhileACallSavesItsMetadata) {
    ScratchFolder folder;
    FakeRecordingLines lines;
    TornReadListener listener;
    UniRef<RecordedCallList> list = UniRef<RecordedCallList>::adopt(
        new RecordedCallList(&lines, UniPath(folder.path().c_str())));
    list->setListener(&listener);
    constexpr int kFiles = 20;
    for (int i = 0; i < kFiles; ++i)
        namedRecording(folder, "rec" + std::to_string(i))->saveMetadata();
    list->reload(RecordedCallList::MODE_SCAN);
    std::atomic<bool> writing{true};
    std::thread call([&] {
        for (int round = 0; round < 15; ++round) {
            for (int i = 0; i < kFiles; ++i) {
                namedRecording(folder, "rec" + std::to_string(i))->saveMetadata();
            }
        }
        writing = false;
    });
    int scans = 0;
    int shortScans = 0;
    while (writing.load() || scans < 3) {
        list->rescan();
        shortScans += list->getCount() != kFiles ? 1 : 0;
        ++scans;
    }
    call.join();
    list->rescan();
    EXPECT_EQ(list->getCount(), kFiles);
    // Every file stays whole while it is replaced: each scan lists all.
    EXPECT_EQ(listener.torn.load(), 0);
    EXPECT_EQ(shortScans, 0);
    EXPECT_GT(listener.found.load(), kFiles);
}

TEST(RecordingThreads, LoaderAgainstAddRecording) {
    ScratchFolder folder;
    FakeRecordingLines lines;
    NotingRecordedCallListener listener;
    UniRef<RecordedCallList> list = UniRef<RecordedCallList>::adopt(
        new RecordedCallList(&lines, UniPath(folder.path().c_str())));
    for (int i = 0; i < 10; ++i) namedRecording(folder, "old" + std::to_string(i))->saveMetadata();
    constexpr int kAdded = 60;
    std::thread adder([&] {
        for (int i = 0; i < kAdded; ++i) {
            UniRef<RecordedCall> made = namedRecording(folder, "new" + std::to_string(i));
            list->addRecording(made.get());
        }
    });
    int contexts[8] = {};
    std::vector<std::thread> starters;
    for (int t = 0; t < 2; ++t) {
        starters.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(
                    list->start(RecordedCallList::MODE_SCAN, &listener, &contexts[t * 4 + i]));
            }
        });
    }
    adder.join();
    for (std::thread& starter : starters) starter.join();
    // The queued loads end with "state 2 ctx" each.
    ASSERT_TRUE(test_wait::waitFor([&] {
        int loads = 0;
        for (const std::string& call : listener.calls()) loads += call == "state 2 ctx" ? 1 : 0;
        return loads == 8;
    }));
    list->reload(RecordedCallList::MODE_SCAN);
    EXPECT_EQ(list->getCount(), 10 + kAdded);
}

TEST(RecordingThreads, CoreCleanerFedFromSeveralThreads) {
    struct Owner : public RecordedCallWorkerOwner {
        void removeRecordedCallWorker(int workerId) override {
            std::lock_guard<std::mutex> guard(mutex);
            byThread[workerId / 10000].push_back(workerId % 10000);
        }
        std::mutex mutex;
        std::map<int, std::vector<int>> byThread;
    };
    struct Counted : public ReferencedObject {
        explicit Counted(std::atomic<int>& gone) : gone_(gone) {}
        ~Counted() override { ++gone_; }
        std::atomic<int>& gone_;
    };
    Owner owner;
    std::atomic<int> gone{0};
    constexpr int kThreads = 4;
    constexpr int kJobs = 500;
    auto cleaner = std::make_unique<CoreCleaner>(&owner);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kJobs; ++i) {
                cleaner->postRemoveWorker(t * 10000 + i);
                cleaner->postRelease(new Counted(gone));
                cleaner->postDelete(new Counted(gone));
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    cleaner.reset();
    EXPECT_EQ(gone.load(), 2 * kThreads * kJobs);
    ASSERT_EQ(owner.byThread.size(), static_cast<size_t>(kThreads));
    std::vector<int> inOrder(kJobs);
    for (int i = 0; i < kJobs; ++i) inOrder[static_cast<size_t>(i)] = i;
    for (const auto& [thread, ids] : owner.byThread) EXPECT_EQ(ids, inOrder) << thread;
}

}  // namespace
