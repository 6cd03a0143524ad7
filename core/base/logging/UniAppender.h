#pragma once

#include "base/logging/UniLoggingEvent.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// Destination of log lines, shared by every logger that lists it and
// reference counted: each holder (a logger, the appender table) keeps one
// reference. The concrete appenders (files, console) live with the logging
// configuration; the core logger only knows this interface.
//
// Pattern layout: format() copies the pattern and replaces, in this order and
// each left to right, continuing behind the inserted text:
//   "%20"          one space (keeps blanks that the configuration would trim)
//   "%n"           a line feed
//   "%t"           the thread text of the event
//   "%d{Z}"        the UTC offset, "+0100" or "-0330"
//   "%d{ISO8601}"  "2026-03-05 14:03:09,045" (local time)
//   "%d{RFC3164}"  "Mar  5 14:03:09"
//   "%d{MILLIS}"   the milliseconds, "%3u"
//   "%c"           the category name followed by one TAB
//   "%p"           the level name, five characters ("WARN ", "DEBUG")
//   "%s"           the process text of the event (empty)
//   "%m"           the message
// A conversion inside text inserted by an earlier one is replaced too (a
// category holding "%p" gets the level name); the message comes last and is
// never expanded. Any other '%' sequence stays as written.
class UniAppender : public ReferencedObject {
public:
    static constexpr const char* kDefaultPattern = "%d{ISO8601}|%s|%p|%t|%c|%m%n";

    // Without a pattern the line is the message as it stands (the pattern "%m").
    UniAppender();
    explicit UniAppender(const UniStrAbstract& pattern);
    explicit UniAppender(const char* pattern);
    ~UniAppender() override;

    UniAppender(const UniAppender&) = delete;
    UniAppender& operator=(const UniAppender&) = delete;

    const UniStr& getPattern() const { return pattern_; }

    // Lays the message out with the pattern and writes the line. The logger
    // calls it under its own mutex, once per appender and message; appenders
    // shared by several loggers may see calls from several threads at once.
    void format(const UniLoggingEvent& event, const char* message);

    // Writes one finished line as it comes (its line end, if any, included).
    virtual void write(const UniLoggingEvent& event, const char* line) = 0;

private:
    // The pattern prepared once at construction for the single-pass layout.
    struct Layout;

    UniStr pattern_;
    Layout* layout_;
};
