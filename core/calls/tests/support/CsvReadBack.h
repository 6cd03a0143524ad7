#pragma once

// Reads a CSV file back through Python's csv module, the reader that the
// statistics service's own tools use, so that a test sees the cells as
// they would: quoting and separators included. Each file row becomes a
// vector of cells with the blank after each comma removed
// (skipinitialspace).

#include <cstdio>
#include <string>
#include <vector>

namespace csv_read_back {

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::string error;  // empty when the file was read
};

inline Table read(const std::string& path) {
    Table table;
    // Cells leave Python separated by the unit separator, rows by a line
    // feed; neither occurs in the files' texts.
    const std::string script =
        "import csv,sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    for row in csv.reader(f, skipinitialspace=True):\n"
        "        sys.stdout.write('\\x1f'.join(row) + '\\n')\n";
    std::string command = "python3 -c \"" + script + "\" '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        table.error = "python3 could not be run";
        return table;
    }
    std::string output;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    if (status != 0) {
        table.error = "python3 failed: " + output.substr(0, 400);
        return table;
    }
    size_t start = 0;
    bool first = true;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::vector<std::string> cells;
        size_t cell = start;
        for (;;) {
            const size_t sep = output.find('\x1f', cell);
            if (sep == std::string::npos || sep > end) {
                cells.push_back(output.substr(cell, end - cell));
                break;
            }
            cells.push_back(output.substr(cell, sep - cell));
            cell = sep + 1;
        }
        if (first) {
            table.header = std::move(cells);
            first = false;
        } else {
            table.rows.push_back(std::move(cells));
        }
        start = end + 1;
    }
    return table;
}

}  // namespace csv_read_back
