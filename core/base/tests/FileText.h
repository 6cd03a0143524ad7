#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Whole-file access through the standard library, so that tests of our own
// readers and writers check them against an independent path.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
