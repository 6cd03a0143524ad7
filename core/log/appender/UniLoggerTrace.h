#pragma once

#include <cstdint>

#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"

// Writes "Entering " + name when created and "Leaving  " + name when
// destroyed, each when the logger admits the level at that moment. The name is
// not copied and must outlive the object.
//
//   UniLogger::Trace trace(logger, UniLogger::LEVEL_DEBUG, "connect");
class UniLogger::Trace {
public:
    Trace(UniLogger* logger, int level, const char* name);
    ~Trace();

    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    UniLogger* logger_;
    int level_;
    const char* name_;
};

// Measures its own life and writes it at DEBUG: "[PROFILER] name: IN" when
// created and "[PROFILER] name: OUT in N ms" when destroyed (with a prefix:
// "prefix [PROFILER] name: IN" and "prefix [PROFILER] name: OUT  in N ms").
// A profiler created while the logger is below DEBUG does nothing at all.
class UniLogger::Profiler {
public:
    Profiler(UniLogger* logger, const UniStrAbstract& name, const UniStrAbstract& prefix);
    ~Profiler();

    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    bool isEnabled() const { return logger_ != nullptr; }

private:
    UniLogger* logger_ = nullptr;  // null: disabled
    UniStr name_;
    UniStr prefix_;
    uint32_t startMs_ = 0;  // monotonic milliseconds, cut to 32 bits
};
