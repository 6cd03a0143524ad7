/*
 * Turns a conference script's text into a list of typed steps, and a step back into a short label.
 * Parsing works line by line: the first word picks the step's kind, and that kind decides how the
 * remainder is read, as integers, as words or as a body running to the end of the line. The result
 * is all or nothing, since one unreadable line empties the list and reports that line.
 */
#include "ConferenceScript.h"

#include <cstdlib>
#include <sstream>

namespace {

// Carriage return counts as blank, so scripts with CRLF line ends parse the same. Text of nothing
// but blanks gives an empty string.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Takes one word and accepts it only if strtol consumes it whole: "12" passes, "12x" fails. On
// failure value keeps what it held.
bool readInt(std::istringstream& in, int& value) {
    std::string word;
    if (!(in >> word)) return false;
    char* end = nullptr;
    const long read = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0') return false;
    value = static_cast<int>(read);
    return true;
}

}  // namespace

// The label leaves out the JSON body, and contentType appears with the spaces parse put into it.
std::string ConferenceScriptStep::toString() const {
    switch (kind) {
        case Kind::Registered:
            return "registered";
        case Kind::Handshake:
            return "handshake " + std::to_string(resCode) + " " + std::to_string(version);
        case Kind::Notify:
            return "notify";
        case Kind::Expect:
            return "expect " + command + " " +
                   (drop ? std::string("drop") : std::to_string(resCode));
        case Kind::Stranger:
            return "stranger";
        case Kind::Sleep:
            return "sleep " + std::to_string(milliseconds);
        case Kind::Package:
        case Kind::StrangerPackage:
            return std::string(kind == Kind::Package ? "package " : "strangerpackage ") +
                   eventType + " " + contentType;
    }
    return "?";
}

bool ConferenceScript::parse(const std::string& text, std::string* error) {
    // Cleared before reading, so a failed parse also loses the steps of an earlier one.
    steps_.clear();
    std::istringstream lines(text);
    std::string raw;
    for (int number = 1; std::getline(lines, raw); ++number) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string word;
        in >> word;
        ConferenceScriptStep step;
        step.line = number;
        bool ok = true;
        if (word == "registered") {
            step.kind = ConferenceScriptStep::Kind::Registered;
        } else if (word == "handshake") {
            step.kind = ConferenceScriptStep::Kind::Handshake;
            ok = readInt(in, step.resCode) && readInt(in, step.version);
        } else if (word == "notify" || word == "stranger") {
            step.kind = word == "notify" ? ConferenceScriptStep::Kind::Notify
                                         : ConferenceScriptStep::Kind::Stranger;
            // The line is already trimmed, so the word starts at offset 0 and its length marks
            // where the body begins.
            step.json = trim(line.substr(word.size()));
            ok = !step.json.empty() && step.json.front() == '{';
        } else if (word == "expect") {
            step.kind = ConferenceScriptStep::Kind::Expect;
            std::string answer;
            ok = static_cast<bool>(in >> step.command >> answer);
            if (ok && answer == "drop") {
                step.drop = true;
            } else if (ok) {
                std::istringstream code(answer);
                ok = readInt(code, step.resCode);
            }
        } else if (word == "package" || word == "strangerpackage") {
            step.kind = word == "package" ? ConferenceScriptStep::Kind::Package
                                          : ConferenceScriptStep::Kind::StrangerPackage;
            ok = static_cast<bool>(in >> step.eventType >> step.contentType);
            // Words end at blanks, so a content type containing a space is written with '+': "a+b"
            // becomes "a b".
            for (char& c : step.contentType) {
                if (c == '+') c = ' ';
            }
            std::string body;
            std::getline(in, body);
            step.json = trim(body);
            ok = ok && !step.json.empty();
        } else if (word == "sleep") {
            step.kind = ConferenceScriptStep::Kind::Sleep;
            ok = readInt(in, step.milliseconds) && step.milliseconds >= 0;
        } else {
            ok = false;
        }
        std::string rest;
        const bool restIsBody = step.kind == ConferenceScriptStep::Kind::Notify ||
                                step.kind == ConferenceScriptStep::Kind::Stranger ||
                                step.kind == ConferenceScriptStep::Kind::Package ||
                                step.kind == ConferenceScriptStep::Kind::StrangerPackage;
        // Leftover words refuse the line, as in "sleep 5 6"; body kinds have already taken
        // everything up to its end.
        if (ok && !restIsBody && (in >> rest)) {
            ok = false;
        }
        if (!ok) {
            if (error != nullptr)
                *error = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            steps_.clear();
            return false;
        }
        steps_.push_back(step);
    }
    return true;
}
