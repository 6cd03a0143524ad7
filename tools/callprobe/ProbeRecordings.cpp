/*
 * Scans one folder for call recordings through RecordedCallList and prints what it finds, ending
 * in PASS or FAIL. One option table feeds both the parser and the help text. runRecordings parses,
 * checks the folder, starts the list with a listener and blocks on it; the listener prints and
 * counts on the list's thread, then wakes the main thread through a flag under a mutex. The count
 * is read after that wake-up.
 */
#include "ProbeRecordings.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ProbeOptions.h"
#include "base/object/UniRef.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "datastore/recording/RecordedCallListListener.h"

namespace callprobe {

namespace {

// Prints the recordings as the scan finds them (on the list's thread) and
// tells the main thread when the load it asked for has ended.
class PrintingRecordingsListener : public RecordedCallListListener {
public:
    // runRecordings gives start this listener as the context too, so a state change that carries
    // another context is ignored. Any state but STATE_LOADING counts as the end of the load.
    void onStateChanged(int state, void* context) override {
        if (context != this || state == RecordedCallList::STATE_LOADING) return;
        std::lock_guard<std::mutex> guard(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void onRecordingCreated(RecordedCall* /*recording*/) override {}
    void onRecordingFound(RecordedCall* recording, int total, int /*remaining*/,
                          int number) override {
        const std::string path = recording->getFile(RecordedCall::FILE_METADATA).c_str();
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is printed.
        std::printf("recording %d/%d %s: name \"%s\", start %s, duration %s, size %lld, chat %s\n",
                    number, total, path.substr(path.rfind('/') + 1).c_str(),
                    recording->getName().c_str(),
                    recording->getValue(UniStr("start_date@%Y-%m-%d %H:%M:%S.%q")).c_str(),
                    recording->getValue(UniStr("delta")).c_str(),
                    static_cast<long long>(recording->getTotalSize()),
                    recording->hasTextChat() ? "yes" : "no");
        ++found_;
    }
    void onRecordingUpdated(RecordedCall* /*recording*/) override {}
    void onRecordingDeleted(RecordedCall* /*recording*/) override {}

    void waitForEnd() {
        std::unique_lock<std::mutex> guard(mutex_);
        // The predicate lets the wait return at once when the load ended before the main thread
        // got here, and keeps it waiting through spurious wake-ups.
        changed_.wait(guard, [&] { return ended_; });
    }
    int found() const { return found_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    // Needs no lock as long as found() is called after waitForEnd: the mutex around ended_ makes
    // the earlier increments visible to the main thread.
    int found_ = 0;
};

int recordingsFail(int status, const std::string& reason) {
    std::printf("FAIL: %s\n", reason.c_str());
    std::fflush(stdout);
    return status;
}

}  // namespace

// Looks at every argument, not just the first: "--call X --recordings DIR" is a recordings run
// too, and the parser then refuses it by naming --call.
bool isRecordingsRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recordings") == 0) return true;
    }
    return false;
}

namespace {

struct RecordingsArguments {
    std::string folder;
};

const std::vector<ProbeOption<RecordingsArguments>> kRecordingsOptions{
    {"--recordings", "DIR", OptionTakes::One,
     "scan DIR as the core scans its recordings folder and print each recording\n"
     "found (metadata file, name, start, duration, size, chat); every metadata\n"
     "file is written back with its new id, as each scan does",
     [](RecordingsArguments& a, const char* v, const char*) {
         // A folder already stored means the option came before, so a second --recordings is
         // refused instead of replacing the first.
         if (!a.folder.empty())
             return std::string("--recordings DIR goes alone, not with --recordings");
         a.folder = v;
         return std::string();
     }},
};

std::string recordingsRefusal(const std::string& argument,
                              const ProbeOption<RecordingsArguments>* row) {
    // A row comes with the refusal when --recordings was the last argument and had no value after
    // it.
    if (row != nullptr) return "--recordings takes a folder";
    return "--recordings DIR goes alone, not with " + argument;
}

}  // namespace

std::string recordingsHelp() {
    return "\nRecordings (instead of a call):\n" + optionsHelp(kRecordingsOptions);
}

std::vector<std::string> recordingsOptionNames() {
    std::vector<std::string> names;
    for (const auto& row : kRecordingsOptions) names.push_back(row.name);
    return names;
}

int runRecordings(int argc, char** argv) {
    RecordingsArguments args;
    const std::string refused =
        parseOptions(kRecordingsOptions, recordingsRefusal, argc, argv, args);
    if (!refused.empty()) return recordingsFail(2, refused);
    const std::string& folder = args.folder;
    struct stat status {};
    // An empty folder also covers a command line without the option. stat follows symbolic links,
    // so a link to a directory is accepted.
    if (folder.empty() || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return recordingsFail(2, "--recordings takes a folder");
    }
    // Declared before the list, so that it is destroyed after the list's reference is released.
    PrintingRecordingsListener listener;
    UniRef<RecordedCallList> list = UniRef<RecordedCallList>::adopt(
        new RecordedCallList(nullptr, UniPath(UniStr(folder.c_str()))));
    if (!list->start(RecordedCallList::MODE_SCAN, &listener, &listener)) {
        return recordingsFail(1, "the recordings list could not start its thread");
    }
    listener.waitForEnd();
    // A folder without recordings prints 0 and still passes.
    std::printf("%d recordings in %s\n", listener.found(), folder.c_str());
    std::printf("PASS\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace callprobe
