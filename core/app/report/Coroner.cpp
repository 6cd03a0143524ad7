/*
 * Gathers files into one compressed problem report on a background thread and passes progress to a
 * callback. startInvestigation() stores the callback and the report path under the lock and starts
 * the thread. run() then copies the setup and path, runs the tools, writes the issue context, lets
 * buildReport() pack and compress, tells the listeners and clears the running flag last. The
 * thread object is kept between runs and is stopped and joined before it is started again. Setup
 * and issue context have to be given before the start, because setSetup() does nothing during a
 * run and the run uses up the context.
 */
#include "app/report/Coroner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/report/CoronerArchive.h"
#include "base/file/CompressFileLZMA.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "log/json/JSON_abstract.h"

extern char** environ;

namespace {

std::atomic<Coroner*> gInstance{nullptr};

void deleteInstanceAtExit() {
    // The pointer is swapped out before the delete, so findInstance() already returns null while
    // the destructor is still waiting for the thread.
    Coroner* coroner = gInstance.exchange(nullptr);
    // The destructor stops the run and waits for its thread first.
    delete coroner;
}

bool lowerEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower() is undefined for negative values other than EOF, and a plain char above 127
        // can be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    // An empty part matches every text, so a setup without a version does not filter on it in
    // addCrashReports().
    if (part.empty()) return true;
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (lowerEquals(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

std::string withSlash(std::string folder) {
    // An empty folder stays empty, so a name appended to it is relative to the working directory
    // and not to the root "/".
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string baseName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string executableName() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink() returns the length and adds no terminator, so the string is built from exactly
    // that many bytes. On failure the name is empty, which addCrashReports() treats as an unknown
    // application.
    if (length <= 0) return std::string();
    return baseName(std::string(buffer, static_cast<size_t>(length)));
}

}  // namespace

Coroner::Coroner()
    : logger_(UniLogger::getLogger(LOGGER_NAME)),
      childLogger_(UniLogger::getLogger("Coroner.Child")) {}

Coroner::~Coroner() {
    stopAndWait();
    // The thread object goes only after stopAndWait() has joined it, and while the members that
    // run() uses are still alive.
    thread_.reset();
}

Coroner* Coroner::getInstance() {
    // Channels of one process each run their commands under their own lock.
    static std::mutex creation;
    // Without this lock two callers could both see a null pointer and each make a coroner. The
    // pointer itself is atomic, so findInstance() can read it without waiting here.
    std::lock_guard<std::mutex> guard(creation);
    if (gInstance.load() == nullptr) {
        auto* made = new Coroner();
        gInstance.store(made);
        if (std::atexit(deleteInstanceAtExit) != 0) made->logger_->warn("atexit() failed.");
    }
    return gInstance.load();
}

Coroner* Coroner::findInstance() {
    return gInstance.load();
}

void Coroner::setSetup(const CoronerSetup& setup) {
    std::lock_guard<UniMutex> guard(lock_);
    // Ignored during a run, so the setup that getSetup() returns stays the one the run was started
    // with.
    if (!running_) setup_ = setup;
}

CoronerSetup Coroner::getSetup() const {
    std::lock_guard<UniMutex> guard(lock_);
    return setup_;
}

int Coroner::startInvestigation(EventSink sink, const std::string& reportPath) {
    logger_->info("Starting investigation, report=\"%s\".", reportPath.c_str());
    UniThread* thread = nullptr;
    {
        std::lock_guard<UniMutex> guard(lock_);
        // Refusing here leaves the callback and report path of the current run untouched; the new
        // ones are simply not stored.
        if (running_) {
            logger_->error("Another investigation is running, thread = %p.",
                           static_cast<void*>(thread_.get()));
            return START_BUSY;
        }
        // Set under the same lock as the check above, so of two simultaneous callers only one gets
        // past it. From here on, each failing path has to clear the flag again, or later starts
        // would report START_BUSY for good.
        running_ = true;
        if (!thread_) {
            thread_ = std::make_unique<UniThread>(this, 3, 512);
            if (!thread_) {
                logger_->error("Cannot create thread.");
                running_ = false;
                return START_NO_THREAD;
            }
            thread_->setName("Coroner thread");
        }
        sink_ = std::move(sink);
        reportPath_ = reportPath;
        thread = thread_.get();
    }
    // Outside the lock, which the run takes while the thread holds its own:
    // the last run has cleared its flag but may still be on its way out, so
    // it is joined first and start() then really starts a new run.
    thread->stop(true);
    if (!thread->start()) {
        logger_->error("Cannot start thread %p", static_cast<void*>(thread));
        // run() will not come to clean up, so the state it would have cleared at its end is
        // cleared here.
        std::lock_guard<UniMutex> guard(lock_);
        reportPath_.clear();
        sink_ = nullptr;
        running_ = false;
        return START_THREAD_FAILED;
    }
    logger_->info("Start thread %p", static_cast<void*>(thread));
    return START_OK;
}

bool Coroner::stopInvestigation() {
    UniThread* thread = nullptr;
    {
        // Only the pointer is fetched under the lock. The thread object outlives its run, so a
        // non-null pointer does not mean that an investigation is going on.
        std::lock_guard<UniMutex> guard(lock_);
        thread = thread_.get();
    }
    return thread != nullptr && thread->stop(false);
}

void Coroner::stopAndWait() {
    UniThread* thread = nullptr;
    {
        std::lock_guard<UniMutex> guard(lock_);
        thread = thread_.get();
    }
    // thread_ is only replaced under the command worker, which is the caller
    // here or has ended; the join runs without the lock, which the run takes.
    if (thread != nullptr) thread->stop(true);
    std::lock_guard<UniMutex> guard(lock_);
    sink_ = nullptr;
}

bool Coroner::isInvestigating() const {
    std::lock_guard<UniMutex> guard(lock_);
    return running_;
}

void Coroner::setIssueContext(const JSON_abstract* context) {
    if (context == nullptr) {
        issueContext_.reset();
        return;
    }
    const UniStr text = context->toString();
    // The text is printed now, so the caller's JSON object need not live until the run writes it.
    issueContext_ = std::make_unique<std::string>(text.c_str(), static_cast<size_t>(text.length()));
}

void Coroner::addListener(CoronerListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<UniMutex> guard(listenersLock_);
    for (CoronerListener* known : listeners_) {
        // A listener added twice is still told once. The list holds plain pointers and owns
        // nothing, so a listener has to be removed before it is destroyed.
        if (known == listener) return;
    }
    listeners_.push_back(listener);
}

void Coroner::removeListener(CoronerListener* listener) {
    // The run holds this lock while it tells the listeners, so a removal from another thread waits
    // until that round is over and the listener is not called afterwards.
    std::lock_guard<UniMutex> guard(listenersLock_);
    std::erase(listeners_, listener);
}

void Coroner::postCoronerEvent(const UniStr& key, const UniStr& value) {
    EventSink sink;
    {
        std::lock_guard<UniMutex> guard(lock_);
        // The callback is copied and then called without the lock, so it can take its time or ask
        // isInvestigating() without blocking on this call. Without a callback the event is
        // dropped.
        sink = sink_;
    }
    if (sink) sink(key, value);
}

int64_t Coroner::pcmLimitOf(int megabytes) {
    if (megabytes == -1) return -1;
    if (megabytes < -1) megabytes = 15;
    // Widened before the multiplication: 2048 MB is 2147483648 bytes, one more than a 32-bit int
    // holds. A value of 0 gives a limit of 0, with which addFile() packs just a header, while -5
    // becomes 15 and so 15728640 bytes.
    return static_cast<int64_t>(megabytes) * 1048576;
}

int64_t Coroner::limitFor(const std::string& name, int64_t pcmLimit) {
    if (lowerEquals(name, "console.log") || lowerEquals(name, "previous.log")) return LOG_LIMIT;
    const size_t dot = name.rfind('.');
    // Only the text after the last dot counts, in either case: "aec_rIn.PCM" gets the PCM limit,
    // whereas "x.pcm.txt" gets OTHER_LIMIT.
    if (dot != std::string::npos && lowerEquals(name.substr(dot + 1), "pcm")) return pcmLimit;
    return OTHER_LIMIT;
}

std::vector<Coroner::Entry> Coroner::fileList(const CoronerSetup& setup) const {
    const std::string d = withSlash(setup.userData);
    const std::string log = withSlash(setup.log);
    const std::string cfg = withSlash(setup.cfg);
    const std::string report = withSlash(setup.report);
    // The name is both the file looked up in the folder and the name of its archive entry. Files
    // with the same name in two folders, such as "output.log" in log and report, therefore give
    // two entries of that name. Their order here is their order in the archive.
    std::vector<Entry> list = {
        {d, "console.log"},
        {d, "previous.log"},
        {d, "pdcwin.log"},
        {d, "pdcwin previous.log"},
        {log, "output.log"},
        {log, "coroner.log"},
        {log, "ccoroner.log"},
        {cfg, "unilog.cfg"},
        {cfg, "app.ini"},
        {cfg, "issueContext.txt"},
        {cfg, setup.productName + ".ini"},
    };
    for (const char* name :
         {"output.log", "coroner.log", "ccoroner.log", "console.log", "previous.log", "pdcwin.log",
          "pdcwin previous.log", "aec_rIn.pcm", "aec_rOut.pcm", "aec_sIn.pcm", "aec_sOut.pcm"})
        list.push_back({report, name});
    return list;
}

void Coroner::runTool(const CoronerSetup& setup, const CoronerTool& tool) {
    // Everything the child needs is prepared here: after fork in a threaded
    // process only async-signal-safe calls are sound, so the child only
    // rearranges its descriptors and replaces itself by the tool.
    std::string executable;
    // The first folder that has an executable of this name wins, so the order of toolFolders
    // decides which one runs.
    for (const std::string& folder : setup.toolFolders) {
        const std::string candidate = withSlash(folder) + tool.name;
        childLogger_->debug("Trying \"%s\" ...", candidate.c_str());
        if (::access(candidate.c_str(), X_OK) == 0) {
            executable = candidate;
            break;
        }
    }
    if (executable.empty()) {
        childLogger_->error("Executable not found.");
        childLogger_->error("Cannot run \"%s\".", tool.name.c_str());
        return;
    }
    const std::string report = withSlash(setup.report);
    const std::string outPath = report + tool.name + ".txt";
    const std::string errPath = report + tool.name + ".err.txt";
    // O_TRUNC drops the output of an earlier run, O_NOFOLLOW makes the open fail if the last path
    // component is a symbolic link, and O_CLOEXEC keeps these descriptors out of other programs
    // started meanwhile.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    const int out = ::open(outPath.c_str(), flags, 0600);
    if (out < 0)
        childLogger_->error(
            "Cannot redirected stdout for \"%s\", open \"%s\" failed with err = %d.",
            tool.name.c_str(), outPath.c_str(), errno);
    const int err = ::open(errPath.c_str(), flags, 0600);
    if (err < 0)
        childLogger_->error(
            "Cannot redirected stderr for \"%s\", open \"%s\" failed with err = %d.",
            tool.name.c_str(), errPath.c_str(), errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not inherit close-on-exec, so the tool keeps its output
    // stream while the original descriptor closes. If an open failed, the tool still runs and uses
    // the stream of this process.
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char*> argv;
    // The array borrows the text of executable and tool.arguments, both of which have to stay
    // unchanged until posix_spawn() has returned. The closing null pointer marks its end.
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : tool.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now, so these would otherwise leak two descriptors per tool.
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    if (spawned != 0) {
        logger_->error("Forking failed \"%s\".", tool.name.c_str());
        return;
    }
    childLogger_->debug("Started child for \"%s\" ...", tool.name.c_str());
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        // Polled and not waited for, so that a stop request can be noticed while the tool is
        // running.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        // Errors other than EINTR also end the wait, for example ECHILD when there is no such
        // child to wait for any more.
        if (ended == child || (ended < 0 && errno != EINTR)) return;
        UniThread::sleepMs(10);
        // A stop request is acted on only after the tool has had 200 ms. One that ends after 50 ms
        // is found by the poll above and finishes normally even if a stop came at 20 ms.
        if (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(200)) continue;
        if (!isStopRequested()) continue;
        // Looks once more before the signal, so a tool that ended during the sleep is just reaped.
        if (::waitpid(child, &status, WNOHANG) == child) return;
        logger_->info("Stop requested, terminating \"%s\".", tool.name.c_str());
        ::kill(child, SIGTERM);
        // Reaped, so that no finished tool stays behind as a zombie.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
}

void Coroner::writeIssueContext(const CoronerSetup& setup) {
    const std::string path = withSlash(setup.cfg) + "issueContext.txt";
    // The file is truncated even when no context was set, so the text of an earlier report does
    // not get packed again. buildReport() picks the file up from the cfg folder through
    // fileList().
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        logger_->error(
            "\"Coroner::manageIssueContextFile\": new WriterFile() was unable to open the "
            "file %s for writing",
            path.c_str());
    } else {
        if (issueContext_) {
            const ssize_t written = ::write(fd, issueContext_->data(), issueContext_->size());
            if (written != static_cast<ssize_t>(issueContext_->size()))
                logger_->error(
                    "\"Coroner::manageIssueContextFile\": writeBytes() returned unexpected "
                    "value [writer = %s; bytesToWrite = %d; writtenBytes = %d].",
                    path.c_str(), static_cast<int>(issueContext_->size()),
                    static_cast<int>(written));
        }
        ::close(fd);
    }
    issueContext_.reset();
}

int Coroner::addCrashReports(const CoronerSetup& setup, CoronerArchive& archive) {
    std::string prefix = setup.crashPrefix;
    if (prefix.empty()) {
        const std::string name = executableName();
        if (!name.empty()) prefix = name + "_";
    }
    // The parentheses keep build "47" from matching "(471)".
    const std::string version = "(" + setup.buildNumber + ")";
    const std::string shortVersion = setup.version;
    logger_->debug("Report prefix name   : \"%s\".", prefix.c_str());
    logger_->debug("Program version      : \"%s\".", version.c_str());
    logger_->debug("Program short version: \"%s\".", shortVersion.c_str());
    int total = 0;
    for (const std::string& folderText : setup.crashFolders) {
        const std::string folder = withSlash(folderText);
        if (prefix.empty()) {
            logger_->error("Unknown application name.");
            continue;
        }
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            logger_->warn("CrashReporter path \"%s\" not found.", folder.c_str());
            continue;
        }
        std::vector<std::string> kept;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Names are collected first and the folder is closed before the files are opened and
            // searched.
            if (name.size() >= prefix.size() && lowerEquals(name.substr(0, prefix.size()), prefix))
                kept.push_back(name);
        }
        ::closedir(dir);
        logger_->info("Found %d report files.", static_cast<int>(kept.size()));
        int added = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            const std::string path = folder + kept[i];
            logger_->info("#%2d: \"%s\".", static_cast<int>(i), path.c_str());
            std::ifstream in(path, std::ios::binary);
            std::string line;
            bool matches = false;
            while (!matches && std::getline(in, line)) {
                // All three texts have to be on the same line: with version "9.15.375" and build
                // "47", the line "Version: 9.15.375 (47)" matches. A file that cannot be opened
                // yields no lines and is skipped like one of another version.
                matches = containsIgnoringCase(line, "Version") &&
                          containsIgnoringCase(line, version) &&
                          containsIgnoringCase(line, shortVersion);
            }
            if (!matches) {
                logger_->info("Skipping report for different version \"%s\".", path.c_str());
                continue;
            }
            // The limit -1 packs the crash file without a size limit from the setup.
            if (archive.addFile(path, kept[i], -1)) {
                logger_->info("    added \"%s\" to coroner report.", path.c_str());
                ++added;
            } else {
                logger_->error("Cannot add report \"%s\" to coroner report.", path.c_str());
            }
        }
        logger_->info("Found %d crash dump(s) in %s.", added, folder.c_str());
        total += added;
    }
    return total;
}

// Returns false if the temporary archive cannot be created, an old report cannot be removed or the
// compression fails. A source file that is absent is only logged, so a report can succeed with few
// entries.
bool Coroner::buildReport(const CoronerSetup& setup, const std::string& reportPath) {
    logger_->info("Coroner report started, destination file is \"%s\".", reportPath.c_str());
    CoronerArchive archive;
    if (!archive.create(setup.temp, setup.productName)) {
        logger_->error("Cannot create temporary file in \"%s\".", setup.temp.c_str());
        logger_->info("Coroner report completed (ret %s).", "false");
        return false;
    }
    logger_->info("Coroner temporary file is \"%s\".", archive.path().c_str());
    addCrashReports(setup, archive);
    const int64_t pcmLimit = pcmLimitOf(setup.pcmMaxSizeMB);
    for (const Entry& entry : fileList(setup)) {
        const std::string path = entry.folder + entry.name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            const int64_t modified = info.st_mtime;
            // Keeps the newest modification time of the listed files for
            // getLatestModificationTime(). Crash files are not counted, and the value stays -1 if
            // none of the listed files exists.
            if (latestTime_ < modified) latestTime_ = modified;
        }
        if (archive.addFile(path, entry.name, limitFor(entry.name, pcmLimit)))
            logger_->info("Added file \"%s\" to coroner report.", path.c_str());
        else
            logger_->error("Failed to add file \"%s\" to coroner report.", path.c_str());
    }
    if (!archive.finish())
        logger_->warn("Error closing temporary file \"%s\".", archive.path().c_str());
    bool ok = true;
    if (::access(reportPath.c_str(), F_OK) == 0) {
        if (::unlink(reportPath.c_str()) == 0) {
            logger_->warn("Destroyed already existing coroner report \"%s\".", reportPath.c_str());
        } else {
            logger_->error("Cannot overwrite already existing coroner report \"%s\".",
                           reportPath.c_str());
            ok = false;
        }
    }
    if (ok) {
        // Made here, readable by the owner only; the compression then
        // replaces its content and keeps the mode.
        const int fd =
            ::open(reportPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) ::close(fd);
        ok =
            fd >= 0 && compressFileLZMA(UniStr(archive.path().c_str()), UniStr(reportPath.c_str()));
        if (!ok) {
            logger_->error("Cannot compress coroner report to file \"%s\".", reportPath.c_str());
            // Removes a half-written report, but only if it was created by the open above; a file
            // that made O_EXCL fail is left alone.
            if (fd >= 0) ::unlink(reportPath.c_str());
        }
    }
    // Copied first because remove() clears the path, which the warning still needs. The removal
    // happens whether or not the compression succeeded.
    const std::string temporary = archive.path();
    if (!archive.remove())
        logger_->warn("Error destroying temporary file \"%s\".", temporary.c_str());
    logger_->info("Coroner report completed (ret %s).", ok ? "true" : "false");
    return ok;
}

void Coroner::run() {
    // Forgets the previous run, since the same object serves one investigation after another.
    latestTime_ = -1;
    earliestTime_ = -1;
    CoronerSetup setup;
    std::string reportPath;
    {
        std::lock_guard<UniMutex> guard(lock_);
        setup = setup_;
        reportPath = reportPath_;
    }
    postCoronerEvent(UniStr("info"), UniStr("started"));
    for (const CoronerTool& tool : setup.tools) {
        if (isStopRequested()) break;
        runTool(setup, tool);
    }
    // With an empty report path the tools still run, but nothing is packed and no listener is
    // told. The issue context is dropped in both branches, so it never carries over to the next
    // run.
    if (!isStopRequested() && !reportPath.empty()) {
        // Has to come before buildReport(), which packs the file written here.
        writeIssueContext(setup);
        const bool ok = buildReport(setup, reportPath);
        postCoronerEvent(UniStr(ok ? "report" : "failed"), UniStr(reportPath.c_str()));
        // The callback is still set at this point, so what a listener sends through postResult()
        // reaches the interface before "stopped".
        std::lock_guard<UniMutex> guard(listenersLock_);
        for (CoronerListener* listener : listeners_)
            listener->onReportReady(*this, UniStr(reportPath.c_str()), ok);
    } else {
        issueContext_.reset();
    }
    EventSink sink;
    {
        std::lock_guard<UniMutex> guard(lock_);
        running_ = false;
        reportPath_.clear();
        // The callback is taken out together with clearing the flag. A new start can store its own
        // callback right away, and "stopped" still goes to the one that belongs to this run.
        sink = std::move(sink_);
        sink_ = nullptr;
    }
    if (sink) sink(UniStr("info"), UniStr("stopped"));
}
