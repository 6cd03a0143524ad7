#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "services/upload/CoronerListener.h"

class JSON_abstract;
class UniLogger;
class UniThread;

// One inventory tool of a report: its file name (looked up in the search
// folders) and its arguments.
struct CoronerTool {
    std::string name;
    std::vector<std::string> arguments;
};

// Where a report is gathered from and what it holds. Every folder ends with
// '/'; the core fills them from its folder kinds (user data 0, log 5,
// configuration 4, report 7, private temporary folder 9).
struct CoronerSetup {
    std::string userData;
    std::string log;
    std::string cfg;
    std::string report;
    std::string temp;
    std::string productName = "Tavesh";
    // The program version ("9.15.375") and build number the crash files
    // must name to be packed.
    std::string version;
    std::string buildNumber;
    // Megabytes kept of each echo-canceller recording; -1 keeps all of it.
    int pcmMaxSizeMB = 15;
    std::vector<std::string> toolFolders = {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"};
    std::vector<CoronerTool> tools = {{"sysctl", {"-a"}}, {"lscpu", {}}};
    // systemd-coredump's folder: its compressed core files carry no version
    // line, so none of them is packed; the folder is still looked at.
    std::vector<std::string> crashFolders = {"/var/lib/systemd/coredump/"};
    // The start of the crash files' names that belong to this program;
    // empty: the executable's name (from /proc/self/exe) and "_".
    std::string crashPrefix;
};

// Packs a problem report on its own thread: runs the inventory tools, writes
// the issue context the interface gave, packs the logs, configuration files,
// echo-canceller recordings and this version's crash files into a tar-style
// archive (CoronerArchive), compresses it into the report file (.lzma), tells
// the interface how far it got ("coronerEvent" through the event sink) and
// hands the report to its listeners (the log uploader).
//
// Threads: the control operations run on the channel's command worker; the
// run on the "Coroner thread". The running flag, the report path and the
// sink are guarded by the lock; the listeners by their own lock, held while
// they are told.
class Coroner : public Runnable, public CoronerReporter {
public:
    static constexpr const char* LOGGER_NAME = "Coroner";
    static constexpr int64_t LOG_LIMIT = 104857600;
    static constexpr int64_t OTHER_LIMIT = 10485760;
    static constexpr int START_OK = 1;
    static constexpr int START_THREAD_FAILED = -1;
    static constexpr int START_NO_THREAD = -2;
    static constexpr int START_BUSY = -4;

    // Posts one "coronerEvent" member (key, text) to the interface.
    using EventSink = std::function<void(const UniStr& key, const UniStr& value)>;

    Coroner();
    // Stops a running investigation and waits for its thread.
    ~Coroner() override;
    Coroner(const Coroner&) = delete;
    Coroner& operator=(const Coroner&) = delete;

    // The process-wide coroner, made on first use. At exit it is stopped,
    // its thread waited for, and then deleted.
    static Coroner* getInstance();
    // The process-wide coroner when one was made and has not gone yet.
    static Coroner* findInstance();

    // Not while an investigation runs (ignored then).
    void setSetup(const CoronerSetup& setup);
    CoronerSetup getSetup() const;

    // 1 started, -4 another runs, -2 no thread, -1 the thread did not start.
    int startInvestigation(EventSink sink, const std::string& reportPath);
    // Asks the run to stop without waiting; false without a thread.
    bool stopInvestigation();
    // Asks the run to stop and waits for it to end; the sink is dropped, so
    // it is never called after this returns.
    void stopAndWait();
    bool isInvestigating() const;
    // Keeps a printed copy (none clears it); written to the report and dropped.
    void setIssueContext(const JSON_abstract* context);

    void addListener(CoronerListener* listener);
    void removeListener(CoronerListener* listener);

    void postCoronerEvent(const UniStr& key, const UniStr& value);

    // CoronerReporter
    int64_t getEarliestCreationTime() override { return earliestTime_; }
    int64_t getLatestModificationTime() override { return latestTime_; }
    void postResult(const UniStr& key, const UniStr& value) override {
        postCoronerEvent(key, value);
    }

    // The size limit of a packed file by its name: console.log and
    // previous.log 100 MB, ".pcm" files pcmLimit, every other 10 MB.
    static int64_t limitFor(const std::string& name, int64_t pcmLimit);
    // The PCM limit in bytes of a configured megabyte count (below -1: 15 MB).
    static int64_t pcmLimitOf(int megabytes);

    void run() override;

private:
    struct Entry {
        std::string folder;
        std::string name;
    };
    std::vector<Entry> fileList(const CoronerSetup& setup) const;
    void runTool(const CoronerSetup& setup, const CoronerTool& tool);
    void writeIssueContext(const CoronerSetup& setup);
    int addCrashReports(const CoronerSetup& setup, class CoronerArchive& archive);
    bool buildReport(const CoronerSetup& setup, const std::string& reportPath);

    UniLogger* logger_;
    UniLogger* childLogger_;
    mutable UniMutex lock_;
    std::unique_ptr<UniThread> thread_;
    std::string reportPath_;
    bool running_ = false;
    EventSink sink_;
    CoronerSetup setup_;
    std::atomic<int64_t> latestTime_{-1};
    std::atomic<int64_t> earliestTime_{-1};
    UniMutex listenersLock_;
    std::vector<CoronerListener*> listeners_;
    std::unique_ptr<std::string> issueContext_;
};
