#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>

#include "base/object/Runnable.h"
#include "log/config/FileChangedEventHandler.h"

class UniStr;
class UniThread;

// Watches one file from a thread of its own ("CfgFileObserver") and tells a
// FileChangedEventHandler, on that thread, each time the file changes. The
// logger uses it to re-apply its configuration while the program runs.
//
// A change is a new modification time (to the nanosecond), a new size or a new
// file at the path; a missing or unreadable file is ignored and polling goes
// on, so a file created or recreated later is reported once. Deleting the file
// is not a change.
//
// Lifecycle: created (thread made, not running) -> start() -> polling ->
// stop() -> stopped -> start() again, or destruction (which stops first).
class ConfigFileObserver : public Runnable {
public:
    static constexpr int kThreadPriority = 3;
    static constexpr int kThreadStackKB = 512;
    static constexpr const char* kThreadName = "CfgFileObserver";

    // handler is not owned and must outlive the observer; pollMs of 0 or less
    // only yields between checks.
    ConfigFileObserver(const UniStr& fileName, int pollMs, FileChangedEventHandler* handler,
                       void* userData);
    ~ConfigFileObserver() override;

    ConfigFileObserver(const ConfigFileObserver&) = delete;
    ConfigFileObserver& operator=(const ConfigFileObserver&) = delete;

    // The polling loop; runs on the observer's thread.
    void run() override;

    // Starts (or resumes) polling; a polling observer is left as it is, and
    // one whose loop is still ending is started again once it has ended.
    // False only when the thread could not be started.
    bool start();

    // Ends polling and waits until the loop has returned. Called from the
    // handler (on the observer's own thread) it only asks the loop to end.
    void stop();

    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    const char* getFileName() const;

    // What identifies one version of a file: a rewrite changes the modification
    // time (to the nanosecond) or the size, a replacement (save by rename) the
    // inode. Whole seconds alone would miss a second edit within the same second.
    struct FileStamp {
        bool present = false;
        struct timespec modified {};
        off_t size = 0;
        ino_t inode = 0;
        dev_t device = 0;

        bool sameAs(const FileStamp& other) const {
            return present == other.present && modified.tv_sec == other.modified.tv_sec &&
                   modified.tv_nsec == other.modified.tv_nsec && size == other.size &&
                   inode == other.inode && device == other.device;
        }
    };

private:
    // True when called by the polling loop itself (from the handler).
    bool onOwnThread() const;
    // Sleeps pollMs_ in short slices so that stop() is answered promptly.
    void pausePollInterval() const;

    UniThread* thread_ = nullptr;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> started_{false};  // the thread was started at least once
    UniStr* fileName_ = nullptr;
    int pollMs_ = 0;
    FileChangedEventHandler* handler_ = nullptr;
    void* userData_ = nullptr;
    FileStamp baseline_;  // written by start() before the thread runs
};
