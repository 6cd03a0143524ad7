// confservice: a scripted conferencing service on 127.0.0.1 for a client to
// register with (ConferenceService.h, ConferenceScript.h).
//
//   confservice --script FILE [--port P] [--step-timeout MS]
//
// Prints what it does and receives; its last line is PASS or FAIL: and the
// reason (exit status 0, 1; 2 for bad arguments or a port it cannot bind).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ConferenceScript.h"
#include "ConferenceService.h"

int main(int argc, char** argv) {
    std::string scriptPath;
    int port = 0;
    int stepTimeoutMs = ConferenceService::kDefaultStepTimeoutMs;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--script" && hasValue) {
            scriptPath = argv[++i];
        } else if (option == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (option == "--step-timeout" && hasValue) {
            stepTimeoutMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: confservice --script FILE [--port P] [--step-timeout MS]\n");
            return 2;
        }
    }
    std::ifstream file(scriptPath);
    if (scriptPath.empty() || !file) {
        std::fprintf(stderr, "confservice: cannot read the script \"%s\"\n", scriptPath.c_str());
        return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    ConferenceScript script;
    std::string error;
    if (!script.parse(text.str(), &error)) {
        std::fprintf(stderr, "confservice: %s\n", error.c_str());
        return 2;
    }
    ConferenceService service;
    if (!service.start(port)) {
        std::fprintf(stderr, "confservice: cannot bind 127.0.0.1:%d\n", port);
        return 2;
    }
    service.setStepTimeoutMs(stepTimeoutMs);
    service.setPrinter([](const std::string& line) {
        std::printf("[service] %s\n", line.c_str());
        std::fflush(stdout);
    });
    std::printf("[service] listening on 127.0.0.1:%d\n", service.port());
    std::fflush(stdout);
    if (!service.run(script, &error)) {
        std::printf("FAIL: %s\n", error.c_str());
        return 1;
    }
    std::printf("PASS\n");
    return 0;
}
