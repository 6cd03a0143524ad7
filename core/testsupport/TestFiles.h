#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Whole-file access through the standard library, so that tests of our own
// readers and writers check them against an independent path.
namespace test_files {

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    // One bulk read: the tests read decoded video of many megabytes, which a
    // character-by-character copy takes seconds for in the unoptimised build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Creates or truncates the file and writes the bytes; whether all went out.
inline bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Replaces a file in one step, as editors and installers do, so that a
// watcher never reads it half written.
inline bool replaceFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new";
    return writeFile(temporary, bytes) && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The text split at '\n'; a final line without one still counts.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The file's lines (see splitLines); none when it cannot be read.
inline std::vector<std::string> readLines(const std::string& path) {
    return splitLines(readFile(path));
}

}  // namespace test_files
