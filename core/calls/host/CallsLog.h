#pragma once

class LogLine;

// The calls log as a call handler sees it: the place a finished call's entry
// goes. The core's calls log implements it; tests and tools keep or print
// what they are given.
class CallsLog {
public:
    virtual ~CallsLog() = default;

    // Takes a reference of its own when it keeps the entry; the caller keeps
    // its reference.
    virtual void addLogLine(LogLine* entry) = 0;
};
