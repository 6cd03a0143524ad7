#include "CorehostScript.h"

#include <cstdlib>
#include <sstream>

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace corehost {

bool readBoundedLine(std::FILE* input, std::size_t maxBytes, std::string& line) {
    line.clear();
    bool any = false;
    for (int c = std::fgetc(input); c != EOF; c = std::fgetc(input)) {
        any = true;
        if (c == '\n') return true;
        if (line.size() <= maxBytes) line.push_back(static_cast<char>(c));
    }
    return any;
}

std::string expandEnvironment(const std::string& line) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        const size_t open = line.find("${", i);
        if (open == std::string::npos) break;
        const size_t close = line.find('}', open + 2);
        if (close == std::string::npos) break;
        out.append(line, i, open - i);
        const std::string name = line.substr(open + 2, close - open - 2);
        const char* value = std::getenv(name.c_str());
        if (value != nullptr) out += value;
        i = close + 1;
    }
    out.append(line, i, std::string::npos);
    return out;
}

ScriptLine parseScriptLine(const std::string& raw) {
    ScriptLine result;
    const std::string line = expandEnvironment(raw);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') return result;
    std::istringstream words(line.substr(first));
    std::string word;
    words >> word;
    if (word == "sleep") {
        double seconds = -1;
        std::string rest;
        if (!(words >> seconds) || seconds < 0 || seconds > 3600 || (words >> rest)) {
            result.kind = ScriptLine::Kind::BAD;
            result.problem = "sleep needs 0 <= SECONDS <= 3600";
            return result;
        }
        result.kind = ScriptLine::Kind::SLEEP;
        result.sleepMs = static_cast<int>(seconds * 1000);
        return result;
    }
    if (word != "await") {
        result.kind = ScriptLine::Kind::COMMAND;
        result.command = line;
        return result;
    }
    result.kind = ScriptLine::Kind::AWAIT;
    if (!(words >> result.await.name)) {
        result.kind = ScriptLine::Kind::BAD;
        result.problem = "await without a name";
        return result;
    }
    while (words >> word) {
        if (word == "after") {
            result.await.afterPrevious = true;
            continue;
        }
        if (word == "within") {
            double seconds = 0;
            if (!(words >> seconds) || seconds <= 0 || seconds > 3600) {
                result.kind = ScriptLine::Kind::BAD;
                result.problem = "within needs 0 < SECONDS <= 3600";
                return result;
            }
            result.await.withinMs = static_cast<int>(seconds * 1000);
            continue;
        }
        const size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) {
            result.kind = ScriptLine::Kind::BAD;
            result.problem = "expected member=value, found " + word;
            return result;
        }
        result.await.members.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    return result;
}

bool answers(const Await& await, const std::string& name, const std::string& text, bool isEvent) {
    if (name != await.name) return false;
    JSON_object envelope;
    if (!envelope.fromText(text.data(), static_cast<int>(text.size()))) return false;
    bool found = false;
    const JSON_object* body = envelope.getObject(UniStr(isEvent ? "details" : "result"), &found);
    if (!found) return await.members.empty();
    for (const auto& [member, value] : await.members) {
        const JSON_abstract* held = body->getMember(UniStr(member.c_str()));
        if (held == nullptr) return false;
        UniStr content;
        if (held->getType() == JSON_abstract::TYPE_PRIMITIVE &&
            static_cast<const JSON_primitive*>(held)->getString(content)) {
            if (content != value.c_str()) return false;
        } else if (held->toString() != value.c_str()) {
            return false;
        }
    }
    return true;
}

}  // namespace corehost
