#pragma once

#include "base/object/Runnable.h"
#include "log/appender/UniFileAppender.h"

class UniPeriodicRollingFileAppender;
class UniThread;

// The roll thread of a periodic appender with ".ForceCreate": every 60
// seconds it lets the appender re-evaluate its file name, so that files appear
// even when no line is written. Owned by the appender.
class PRFAHelper : public Runnable {
public:
    static constexpr const char* kThreadName = "UniPeriodicRollingFileAppender";
    static constexpr int kThreadPriority = 3;
    static constexpr int kThreadStackKB = 512;
    // 600 slices of 100 ms: one check a minute, a stop answered within 100 ms.
    static constexpr int kSliceMs = 100;
    static constexpr int kSlicesPerCheck = 600;

    // Creates and starts the thread.
    explicit PRFAHelper(UniPeriodicRollingFileAppender* appender);
    // Stops the thread and waits for it.
    ~PRFAHelper() override;

    PRFAHelper(const PRFAHelper&) = delete;
    PRFAHelper& operator=(const PRFAHelper&) = delete;

    // Returns at once when the appender's period is 0 or less.
    void run() override;

    bool isRunning() const;

private:
    UniPeriodicRollingFileAppender* appender_;
    UniThread* thread_;
};

// File appender whose file name is the strftime expansion of .Root + .File at
// the local time cut down to a multiple of a period of minutes counted from
// midnight ("appender.<name>.FreqMins", 0..1440; 0 does not roll). With
// ".FreqMins" 15 and ".File" "app_%H%M.log", a line at 10:07 goes to
// "app_1000.log" and one at 10:16 to "app_1015.log". The last period of a day
// may be shorter.
class UniPeriodicRollingFileAppender : public UniFileAppender {
public:
    static constexpr int kMaxPeriodMinutes = 1440;
    // The longest file name that the pattern may expand to.
    static constexpr int kMaxNameLength = 98;

    UniPeriodicRollingFileAppender(const UniStrAbstract& name, UniConfig* configuration);
    // Stops the roll thread first, then closes the file.
    ~UniPeriodicRollingFileAppender() override;

    void write(const UniLoggingEvent& event, const char* line) override;

    // Closes the file and opens the current name.
    virtual bool reopen();
    // Opens the file of the current period when the name has changed (with a
    // period) or, without a period, when no file is open yet.
    virtual void rollIfNeeded();

    int getPeriodMinutes() const { return periodMinutes_; }
    bool isForceCreate() const { return forceCreate_; }
    // The roll thread's object, null without ".ForceCreate".
    const PRFAHelper* getHelper() const { return helper_; }
    UniStr getCurrentName();

private:
    int periodMinutes_ = 0;
    bool forceCreate_ = false;
    PRFAHelper* helper_ = nullptr;
    UniStr currentName_;
};
