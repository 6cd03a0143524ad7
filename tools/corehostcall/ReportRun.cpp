/*
 * Prepares a call script that asks for a problem report, finds a file by name below a folder, and
 * lists the contents of a packed report. The three functions share no state and tell of failure
 * through what they return. The listing is done by xz and tar in a shell pipeline, whose exit
 * status and output are judged together.
 */
#include "ReportRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corehostcall {
namespace {

// Single-quoted for sh: every "'" closed, escaped and reopened.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

bool writeReportScript(const std::string& aliceScript, const std::string& path,
                       std::string& problem) {
    std::ifstream in(aliceScript);
    if (!in) {
        problem = "cannot read " + aliceScript;
        return false;
    }
    // The new text is gathered in memory first, so a script without a quit command leaves no file
    // at path.
    std::ostringstream out;
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        // The steps go before the first quit only, since nothing after it could still wait for the
        // report.
        if (!placed && line.find("\"command\":\"quit\"") != std::string::npos) {
            out << "# The problem report after the call: started, then the report (or\n"
                   "# its failure) as the next coronerEvent.\n"
                   "{\"appID\":1,\"seqN\":90,\"command\":\"startCoroner\",\"params\":"
                   "{\"reportFile\":\""
                << kReportFile
                << "\",\"upload\":false}}\n"
                   "await startCoroner resCode=1 within 10\n"
                   "await coronerEvent info=started within 10\n"
                   "await coronerEvent within 180\n";
            placed = true;
        }
        out << line << "\n";
    }
    if (!placed) {
        problem = aliceScript + " has no quit command";
        return false;
    }
    std::ofstream file(path);
    file << out.str();
    // Closing flushes the buffered text, so a failed write shows in the test that follows.
    file.close();
    if (!file) {
        problem = "cannot write " + path;
        return false;
    }
    return true;
}

// With several files of that name the first one met wins, and the order of the walk is
// unspecified. No match gives an empty string.
std::string findFile(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && it->path().filename() == name) return it->path().string();
    }
    return "";
}

// The path is quoted twice: once for the bash command, and again with that whole command for the
// sh that popen() starts.
ReportListing listReport(const std::string& path) {
    ReportListing listing;
    // bash for pipefail: xz's status counts as well as tar's.
    const std::string wrapped = "bash -c " + shellQuoted("set -o pipefail; xz --format=lzma -dc " +
                                                         shellQuoted(path) + " | tar -tvf - 2>&1");
    FILE* pipe = popen(wrapped.c_str(), "r");
    if (pipe == nullptr) {
        listing.problem = "cannot run xz and tar";
        return listing;
    }
    // Pieces are joined before the split into lines, so a line longer than the buffer stays whole.
    char buffer[4096];
    std::string text;
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    const int status = pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) listing.lines.push_back(line);
    // pclose() gives a wait status, not an exit code: an exit with 2 appears as 512 in the problem
    // text.
    const bool exited = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // tar's error messages land among the lines too, so lines alone prove nothing; a clean exit
    // that listed nothing is not ok either.
    listing.ok = exited && !listing.lines.empty();
    if (!listing.ok)
        listing.problem = "xz | tar ended with status " + std::to_string(status) + ", " +
                          std::to_string(listing.lines.size()) + " lines";
    return listing;
}

}  // namespace corehostcall
