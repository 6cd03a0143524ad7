// The recordings list: what a scan lists and in which order, the recordings
// in progress it leaves out, the ids it writes back, its states and reports,
// the table operations with their reports; the stub worker; the disposal
// thread's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "datastore/recording/CoreCleaner.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "datastore/recording/RecordedCallWorker.h"
#include "support/RecordedCallFakes.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using Calls = std::vector<std::string>;

std::string listFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A 28-byte ".dat" file without texts.
std::string emptyLegacy() {
    std::string bytes(28, '\0');
    bytes[0] = static_cast<char>(2024 & 0xFF);
    bytes[1] = static_cast<char>(2024 >> 8);
    bytes[2] = 5;
    bytes[6] = 6;
    return bytes;
}

bool waitForCalls(const NotingRecordedCallListener& listener, size_t count) {
    return test_wait::waitFor([&] { return listener.calls().size() >= count; });
}

struct ListFixture {
    ListFixture() {
        list = UniRef<RecordedCallList>::adopt(
            new RecordedCallList(&lines, UniPath(UniStr(folder.path().c_str()))));
    }
    std::string writeRec(const std::string& name, int id = 99) {
        return folder.write(name, recText(id, name, "20240506070809123", "20240506071009123"));
    }
    void load() {
        list->reload(RecordedCallList::MODE_SCAN);
        listener.clear();
    }
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (int i = 0; i < list->getCount(); ++i) {
            UniRef<RecordedCall> r =
                UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(list->getAt(i)));
            const std::string path = r->getFile(RecordedCall::FILE_METADATA).c_str();
            names.push_back(path.substr(path.rfind('/') + 1));
        }
        return names;
    }

    ScratchFolder folder;
    FakeRecordingLines lines;
    NotingRecordedCallListener listener;
    UniRef<RecordedCallList> list;
};

TEST(RecordedCallList, ScanListsDatThenRecFilesOnly) {
    ListFixture f;
    f.writeRec("b.rec");
    f.folder.write("a.dat", emptyLegacy());
    f.folder.write("c.REC", recText(1, "c", "", ""));
    f.folder.write("d.rec.txt", "");
    f.folder.write("e.rec_AI.qrv", "");
    ASSERT_EQ(mkdir((f.folder / "sub.rec").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((f.folder / "sub.dat").c_str(), 0700), 0);
    f.list->setListener(&f.listener);
    f.list->reload(RecordedCallList::MODE_SCAN);
    EXPECT_EQ(f.listedNames(), (std::vector<std::string>{"a.dat", "b.rec"}));
    // Loading from state 0: 1, the scan's emptying of the list (ends in 2),
    // the files, then 2.
    EXPECT_EQ(f.listener.calls(), (Calls{"state 1 -", "state 2 -", "found a.dat 2/1/1",
                                         "found b.rec 2/0/2", "state 2 -"}));
    EXPECT_EQ(f.list->getState(), RecordedCallList::STATE_LOADED);
}

TEST(RecordedCallList, UnreadableFilesAreCountedButNotListed) {
    ListFixture f;
    f.folder.write("broken.dat", std::string(27, '\0'));
    f.folder.write("empty.rec", "");
    f.writeRec("good.rec");
    f.list->setListener(&f.listener);
    f.list->reload(RecordedCallList::MODE_SCAN);
    EXPECT_EQ(f.listedNames(), (std::vector<std::string>{"good.rec"}));
    const Calls found = {f.listener.calls()[2]};
    EXPECT_TRUE(found == Calls{"found good.rec 3/0/3"} || found == Calls{"found good.rec 3/1/2"})
        << found[0];
}

TEST(RecordedCallList, LeavesOutTheRecordingsInProgress) {
    ListFixture f;
    const std::string live = f.writeRec("live.rec");
    const std::string other = f.writeRec("other.rec");
    const std::string legacy = f.folder.write("LIVE.dat", emptyLegacy());
    std::string upper = live;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    upper.replace(upper.size() - 4, 4, ".DAT");
    // Compared without case: the second line's path names LIVE.dat.
    f.lines.setRecordings({live, "", upper});
    const std::string before = listFileBytes(live);
    f.list->reload(RecordedCallList::MODE_SCAN);
    EXPECT_EQ(f.listedNames(), (std::vector<std::string>{"other.rec"}));
    EXPECT_EQ(listFileBytes(live), before);
    f.lines.setRecordings({});
    f.list->rescan();
    EXPECT_EQ(f.list->getCount(), 3);
}

TEST(RecordedCallList, EveryScanGivesNewIdsAndWritesThemBack) {
    ListFixture f;
    const std::string a = f.writeRec("a.rec", 40);
    const std::string b = f.writeRec("b.rec", 41);
    f.list->setListener(&f.listener);
    f.load();
    auto idLine = [](const std::string& path) {
        const std::string text = listFileBytes(path);
        return text.substr(0, text.find("\r\n"));
    };
    std::vector<std::string> first = {idLine(a), idLine(b)};
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"id = 0", "id = 1"}));
    f.list->rescan();
    std::vector<int> keys = f.listener.foundKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<int>{2, 3}));
    std::vector<std::string> second = {idLine(a), idLine(b)};
    std::sort(second.begin(), second.end());
    EXPECT_EQ(second, (std::vector<std::string>{"id = 2", "id = 3"}));
    // The rest of each file is as written.
    EXPECT_EQ(listFileBytes(a).substr(listFileBytes(a).find("\r\n")),
              recText(0, "a.rec", "20240506070809123", "20240506071009123").substr(6));
}

TEST(RecordedCallList, RemoveAllAndLoadsFollowTheStates) {
    ListFixture f;
    f.list->setListener(&f.listener);
    EXPECT_FALSE(f.list->removeAll());
    EXPECT_TRUE(f.listener.calls().empty());
    f.list->rescan();
    EXPECT_TRUE(f.listener.calls().empty());

    f.writeRec("a.rec");
    f.load();
    ASSERT_EQ(f.list->getCount(), 1);
    EXPECT_TRUE(f.list->removeAll());
    EXPECT_EQ(f.list->getCount(), 0);
    EXPECT_EQ(f.listener.calls(), (Calls{"state 1 -", "state 2 -"}));
    EXPECT_TRUE(f.folder.names().size() == 1);

    // Any mode but 1 keeps the list empty and ends in state 0.
    f.load();
    ASSERT_EQ(f.list->getCount(), 1);
    f.list->reload(0);
    EXPECT_EQ(f.listener.calls(), (Calls{"state 1 -", "state 0 -"}));
    EXPECT_EQ(f.list->getCount(), 0);
    EXPECT_EQ(f.list->getState(), RecordedCallList::STATE_NOT_LOADED);
}

TEST(RecordedCallList, StartLoadsOnItsThreadWithTheContext) {
    ListFixture f;
    f.writeRec("a.rec");
    int context = 0;
    ASSERT_TRUE(f.list->start(RecordedCallList::MODE_SCAN, &f.listener, &context));
    // The load empties the list (from state 1: to 2), the scan empties it
    // again (from 2 through 1 to 2), then the files.
    ASSERT_TRUE(waitForCalls(f.listener, 6)) << ::testing::PrintToString(f.listener.calls());
    EXPECT_EQ(f.listener.calls(), (Calls{"state 1 ctx", "state 2 -", "state 1 -", "state 2 -",
                                         "found a.rec 1/0/1", "state 2 ctx"}));
    f.listener.clear();
    ASSERT_TRUE(f.list->start(0, &f.listener, &context));
    ASSERT_TRUE(waitForCalls(f.listener, 3));
    EXPECT_EQ(f.listener.calls(), (Calls{"state 1 ctx", "state 2 -", "state 0 ctx"}));
    EXPECT_EQ(f.list->getCount(), 0);
}

TEST(RecordedCallList, TableOperationsSaveAndReport) {
    ListFixture f;
    f.list->setListener(&f.listener);
    f.load();
    UniRef<RecordedCall> made = UniRef<RecordedCall>::adopt(new RecordedCall());
    made->setMetadataPath(UniStr((f.folder / "new.rec").c_str()));
    made->setName(UniStr("fresh"));
    ASSERT_TRUE(f.list->addRecording(made.get()));
    EXPECT_EQ(made->key(), 0);
    EXPECT_EQ(listFileBytes(f.folder / "new.rec").substr(0, 25), "id = 0\r\nname = fresh\r\ndes");
    // A record that comes with its key is added as it is, not saved.
    UniRef<RecordedCall> keyed = UniRef<RecordedCall>::adopt(new RecordedCall());
    keyed->setMetadataPath(UniStr((f.folder / "keyed.rec").c_str()));
    keyed->setKey(7);
    keyed->setName(UniStr("keyed"));
    ASSERT_TRUE(f.list->addRecording(keyed.get()));
    EXPECT_FALSE(pathExists(f.folder / "keyed.rec"));
    EXPECT_FALSE(f.list->addRecording(keyed.get()));

    UniRef<RecordedCall> edited =
        UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(made->clone()));
    edited->setKey(made->key());
    edited->setName(UniStr("renamed"));
    ASSERT_TRUE(f.list->replace(made.get(), edited.get()));
    EXPECT_EQ(listFileBytes(f.folder / "new.rec").substr(0, 24), "id = 0\r\nname = renamed\r\n");
    EXPECT_FALSE(f.list->replace(made.get(), edited.get()));
    ASSERT_TRUE(f.list->remove(edited.get()));
    EXPECT_FALSE(f.list->remove(edited.get()));
    EXPECT_TRUE(pathExists(f.folder / "new.rec"));
    EXPECT_EQ(f.list->getCount(), 1);
    EXPECT_EQ(f.listener.calls(),
              (Calls{"created fresh", "created keyed", "updated renamed", "deleted renamed"}));
}

TEST(RecordedCallWorker, NeverWorksAndReportsNoError) {
    for (bool transcoding : {false, true}) {
        UniRef<RecordedCallWorker> worker = UniRef<RecordedCallWorker>::adopt(
            transcoding ? new RecordedCallWorker(true) : new RecordedCallWorker());
        EXPECT_EQ(worker->isTranscoding(), transcoding);
        EXPECT_FALSE(worker->start());
        EXPECT_EQ(worker->getId(), -1);
        EXPECT_EQ(worker->getProgressPercent(), -1);
        EXPECT_EQ(worker->getErrorCode(), 0);
        EXPECT_EQ(worker->getOutputPath(), "");
        EXPECT_EQ(worker->pause() + worker->resume() + worker->seek(5) + worker->setVolume(50), 0);
        EXPECT_EQ(worker->getDurationMs() + worker->getPositionMs() + worker->getBytesWritten(), 0);
        worker->stop();
        worker->shutdown();
        EXPECT_FALSE(worker->start());
    }
}

// The disposal thread's jobs note themselves in one log.
struct CleanerLog : public RecordedCallWorkerOwner {
    void note(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    void removeRecordedCallWorker(int workerId) override {
        if (blockFirst != nullptr && workerId == 0) {
            started = true;
            // Held until the cleaner is asked to stop, so that every later
            // job is still queued then.
            EXPECT_TRUE(test_wait::waitFor([&] { return blockFirst->isStopRequested(); }));
        }
        note("worker " + std::to_string(workerId));
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    CoreCleaner* blockFirst = nullptr;
    std::atomic<bool> started{false};
};

class NotedReferenced : public ReferencedObject {
public:
    NotedReferenced(CleanerLog& log, int id) : log_(log), id_(id) {}

protected:
    ~NotedReferenced() override { log_.note("released " + std::to_string(id_)); }

private:
    CleanerLog& log_;
    int id_;
};

struct NotedDeletable {
    NotedDeletable(CleanerLog& log, int id) : log_(log), id_(id) {}
    ~NotedDeletable() { log_.note("deleted " + std::to_string(id_)); }
    CleanerLog& log_;
    int id_;
};

TEST(CoreCleaner, CarriesOutJobsInTheOrderPosted) {
    CleanerLog log;
    auto cleaner = std::make_unique<CoreCleaner>(&log);
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        switch (i % 3) {
            case 0: {
                auto* object = new NotedReferenced(log, i);
                object->addRef();
                // Two references: the first release leaves it, the second ends it.
                cleaner->postRelease(object);
                cleaner->postRelease(object);
                expected.push_back("released " + std::to_string(i));
                break;
            }
            case 1:
                cleaner->postDelete(new NotedDeletable(log, i));
                expected.push_back("deleted " + std::to_string(i));
                break;
            default:
                cleaner->postRemoveWorker(i);
                expected.push_back("worker " + std::to_string(i));
        }
    }
    cleaner->postRelease(nullptr);
    cleaner->postDelete<NotedDeletable>(nullptr);
    ASSERT_TRUE(test_wait::waitFor([&] { return log.taken().size() == expected.size(); }));
    EXPECT_EQ(log.taken(), expected);
    cleaner.reset();
    EXPECT_EQ(log.taken(), expected);
}

TEST(CoreCleaner, JobsPostedBeforeTheStopStillRun) {
    CleanerLog log;
    auto* cleaner = new CoreCleaner(&log);
    log.blockFirst = cleaner;
    cleaner->postRemoveWorker(0);
    ASSERT_TRUE(test_wait::waitFor([&] { return log.started.load(); }));
    std::vector<std::string> expected = {"worker 0"};
    for (int i = 1; i <= 20; ++i) {
        if (i % 2 == 0) {
            cleaner->postDelete(new NotedDeletable(log, i));
            expected.push_back("deleted " + std::to_string(i));
        } else {
            cleaner->postRemoveWorker(i);
            expected.push_back("worker " + std::to_string(i));
        }
    }
    delete cleaner;
    EXPECT_EQ(log.taken(), expected);
}

TEST(CoreCleaner, AJobPostedOnceItsThreadEndedRunsOnThePoster) {
    struct ThreadNotingOwner : public RecordedCallWorkerOwner {
        void removeRecordedCallWorker(int workerId) override {
            std::lock_guard<std::mutex> guard(mutex);
            threads[workerId] = std::this_thread::get_id();
        }
        bool ranOn(int workerId, std::thread::id thread) {
            std::lock_guard<std::mutex> guard(mutex);
            auto found = threads.find(workerId);
            return found != threads.end() && found->second == thread;
        }
        size_t count() {
            std::lock_guard<std::mutex> guard(mutex);
            return threads.size();
        }
        std::mutex mutex;
        std::map<int, std::thread::id> threads;
    };
    ThreadNotingOwner owner;
    CoreCleaner cleaner(&owner);
    // The thread is asked to stop while the cleaner lives on: it ends soon,
    // and from then on a job runs within its post, on the posting thread.
    cleaner.setStopRequested(true);
    int posted = 0;
    const bool inline_ = test_wait::waitFor([&] {
        cleaner.postRemoveWorker(posted);
        return owner.ranOn(posted++, std::this_thread::get_id());
    });
    EXPECT_TRUE(inline_);
    // None was lost on the way: those the thread still took ran there.
    EXPECT_TRUE(test_wait::waitFor([&] { return owner.count() == static_cast<size_t>(posted); }));
}

}  // namespace
