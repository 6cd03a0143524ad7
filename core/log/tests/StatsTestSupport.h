#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

// Helpers of the statistics and measurement tests.
namespace stats_test {

// The rows and cells that Python's csv module reads from a measurement file
// (through csv_cells.py beside the tests). ok is false when python3 or the
// script failed, with its output in error.
struct PythonCsv {
    bool ok = false;
    std::string error;
    std::vector<std::vector<std::string>> rows;
};

inline std::string decodeHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline PythonCsv readCsvWithPython(const std::string& path) {
    PythonCsv result;
    const std::string script = UNI_TEST_SOURCE_DIR "/csv_cells.py";
    const std::string command = "python3 '" + script + "' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        result.error = "cannot run python3";
        return result;
    }
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) {
        result.error = "python3 failed (" + std::to_string(status) + "): " + output;
        return result;
    }
    for (const std::string& line : test_files::splitLines(output)) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        std::string token;
        while (in >> token) cells.push_back(token == "-" ? std::string() : decodeHex(token));
        result.rows.push_back(cells);
    }
    result.ok = true;
    return result;
}

}  // namespace stats_test
