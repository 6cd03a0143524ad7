#pragma once

#include <cstdio>

#include "base/logging/UniAppender.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class UniConfig;

// Appender that writes every line to one file, opened (created when missing,
// appended to otherwise) at the first line and flushed after each line so
// that a crash loses nothing. A file that cannot be opened drops the line and
// is tried again at the next one.
//
// Settings of an appender called name:
//   appender.<name>.Pattern  the layout (default UniAppender::kDefaultPattern)
//   appender.<name>.File     the file path
//   appender.<name>.Root     a folder text put in front of .File when .File
//                            holds no '/' or '\' (no separator is added)
// Log files hold private data: missing folders are created 0700 and new files
// 0600.
//
// Lines of different loggers sharing the appender never interleave: opening,
// writing and closing happen under the appender's mutex.
class UniFileAppender : public UniAppender {
public:
    // Reads its settings at once; later changes of the configuration reach the
    // appender only when the logger creates its appenders again.
    UniFileAppender(const UniStrAbstract& name, UniConfig* configuration);
    // Closes the file.
    ~UniFileAppender() override;

    void write(const UniLoggingEvent& event, const char* line) override;

    virtual bool isOpen();
    // The path: .Root + .File with every '\' turned into '/'.
    virtual UniStr getFileName();
    virtual void emptyHook();
    // open() of the path; true when a file is open afterwards.
    virtual bool openDefault();
    // Creates the missing folders of the path and opens it for appending;
    // true when open.
    virtual bool open(const char* path);
    // True when a file was open and closing it succeeded.
    virtual bool close();

    const UniStr& getName() const { return name_; }

protected:
    // Writes and flushes one line when a file is open; under mutex_.
    void writeLine(const char* line);

    UniStr name_;
    UniStr path_;
    FILE* file_ = nullptr;
    UniMutex mutex_;
    bool opened_ = false;
};
