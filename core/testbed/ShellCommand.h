#pragma once

#include <cstdio>
#include <string>

namespace testbed {

// Runs a shell command and returns what it wrote on its standard output;
// status (when given) receives pclose's result, -1 when it could not start.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return output;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, got);
    const int result = pclose(pipe);
    if (status != nullptr) *status = result;
    return output;
}

}  // namespace testbed
