#pragma once

#include <string>

// A per-call statistics file as the call handler writes it: a header line of
// column names, then one row of numbers per second. Deterministic, so a test
// and a benchmark compress the same bytes.
inline std::string statisticsRows(int rows, int columns) {
    std::string text;
    text.reserve(static_cast<size_t>(rows) * static_cast<size_t>(columns) * 6);
    for (int c = 0; c < columns; ++c) text += (c ? ",col" : "col") + std::to_string(c);
    text += "\n";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (c) text += ',';
            text += std::to_string((r * 7919 + c * 104729) % 100000 / (c % 5 + 1));
        }
        text += "\n";
    }
    return text;
}
