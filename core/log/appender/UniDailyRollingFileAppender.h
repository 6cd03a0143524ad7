#pragma once

#include <cstdio>

#include "base/logging/UniAppender.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class UniConfig;

// Appender whose file is named by the date: when the ".File" setting holds
// '%' it is a strftime pattern of the local time, and the file changes at the
// first line of each new local day. Without '%' the file never changes. The
// file is opened at construction; ".Root" is not used.
//
// Missing folders are created 0700 and new files 0600 (log files hold private
// data). Opening, rolling and writing happen under the appender's mutex.
class UniDailyRollingFileAppender : public UniAppender {
public:
    // The longest file name that the pattern may expand to.
    static constexpr int kMaxNameLength = 98;

    UniDailyRollingFileAppender(const UniStrAbstract& name, UniConfig* configuration);
    ~UniDailyRollingFileAppender() override;

    void write(const UniLoggingEvent& event, const char* line) override;

    // Creates the missing folders of the path and opens it for appending.
    bool open(const char* path);
    bool close();
    bool isOpen();
    // The current file name.
    UniStr getFileName();
    // Sets the current name from the pattern and the current local time
    // (records the day); without a date pattern the name is the pattern.
    void updateFileName();
    // Closes the file, updates the name and opens the new file.
    void roll();
    // Records the current day and formats the name area without adopting it.
    void updateDay();

private:
    // Day of the year of now in local time, with the name area formatted.
    int currentDay(bool formatName);

    UniStr pattern_;
    UniStr currentName_;
    char nameArea_[kMaxNameLength + 1] = {};
    FILE* file_ = nullptr;
    bool hasDatePattern_ = false;
    UniMutex mutex_;
    int day_ = -1;
};
