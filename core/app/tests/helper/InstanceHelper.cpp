// The second process of the single-instance tests: one facade's start with
// the arguments after the program's name ("--empty" alone: argc 0), then its
// stop when the start succeeded. Prints the facade's log lines and exits 0
// when the start succeeded, 1 when it failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

int main(int argc, char** argv) {
    bool started = false;
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
    {
        TaveshApplicationJSON app("Tavesh", nullptr);
        if (argc == 2 && std::strcmp(argv[1], "--empty") == 0) {
            started = app.start(0, nullptr);
        } else {
            started = app.start(argc - 1, argv + 1);
        }
        if (started) app.stop();
    }
    for (const std::string& line : log.lines()) std::printf("%s\n", line.c_str());
    return started ? 0 : 1;
}
