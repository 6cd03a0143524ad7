#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Child processes of the tools and the tests: the peers they start (a
// registrar, a far-end host) and how those end.
namespace testbed {

// Ends a child that has been asked to end: sends ask (0: it was asked
// otherwise, its input closed say), polls waitpid for up to waitMs, then
// SIGKILL. The child is reaped and pid becomes -1. Its wait status when it
// ended by itself, -1 when it had to be killed (or there was none).
int endChild(pid_t& pid, int ask, int waitMs);

// A child with standard input from /dev/null and both outputs into a log
// file, run through setpriv where there is one so that it dies with us (no
// peer left holding its port after a crash). It ends with its object.
class ChildRun {
public:
    ChildRun() = default;
    ~ChildRun() { stop(); }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Runs argv (found on PATH) with the extra environment ("NAME=value",
    // replacing the process's own of the same names).
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& log);
    bool running();
    // The exit status within the milliseconds; -1 when it did not end (it is
    // then stopped).
    int wait(int milliseconds);
    // SIGTERM, then SIGKILL after waitMs.
    void stop(int waitMs = 3000);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace testbed
