#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The input of corehost: command lines, read whole up to a bound, and in a
// script the await lines, comments and environment references.
namespace corehost {

// Reads one line (without its newline) of at most maxBytes + 1 bytes; the
// rest of a longer line is read and thrown away up to the newline, so the
// channel sees an oversized text and refuses it. False at the end of input
// with nothing read.
bool readBoundedLine(std::FILE* input, std::size_t maxBytes, std::string& line);

// "${NAME}" replaced by the environment's value (empty when unset).
std::string expandEnvironment(const std::string& line);

// "await NAME [member=value ...] [within SECONDS]".
struct Await {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
    int withinMs = 10000;
    // Only deliveries that came after the one the previous await took.
    bool afterPrevious = false;
};

// What a script line is.
struct ScriptLine {
    enum class Kind { SKIP, COMMAND, AWAIT, SLEEP, BAD };
    Kind kind = Kind::SKIP;
    std::string command;
    Await await;
    int sleepMs = 0;  // SLEEP
    std::string problem;
};

// Blank lines and lines starting with "#" (after blanks) are skipped;
// "await" lines are parsed; "sleep SECONDS" (0 <= SECONDS <= 3600) lets
// the call run for a while; anything else is a command, as it stands after
// the expansion.
ScriptLine parseScriptLine(const std::string& line);

// True when a delivered text (response or event) named name answers the
// await: same name, and each member of its "result" (responses) or
// "details" (events) equal to the value (a string member by its content,
// any other by its JSON text).
bool answers(const Await& await, const std::string& name, const std::string& text, bool isEvent);

}  // namespace corehost
