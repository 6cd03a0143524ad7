#include "base/text/UniCmdLineOptions.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"

namespace {

// Characters that separate the arguments of a command-line text; the double
// quote separates like a space.
constexpr const char* kArgumentSeparators = " \t\r\n\"";

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

void appendPadded(UniStrBuf& out, const UniStrAbstract& text, int width) {
    out.append(text);
    for (int i = text.length(); i < width; ++i) out.append(' ');
}

}  // namespace

UniCmdLineOption::UniCmdLineOption(const char* optionName, int optionMaxValues,
                                   const char* optionDescription, bool optionListed)
    : name(orEmpty(optionName)),
      maxValues(optionMaxValues),
      description(orEmpty(optionDescription)),
      listed(optionListed) {}

UniCmdLineOption::~UniCmdLineOption() {
    for (UniStr* value : values) delete value;
    values.clear();
}

const UniStr& UniCmdLineOption::getValue(int index) const {
    const UniStr* value = values.get(index);
    return value != nullptr ? *value : UniStr::EMPTY;
}

UniCmdLineOptions::~UniCmdLineOptions() {
    // The map deletes its name keys; the options are ours.
    for (int i = 0; i < options_.size(); ++i) delete options_.getValueAt(i);
    options_.clear();
}

UniCmdLineOption* UniCmdLineOptions::addOption(const char* name, int maxValues,
                                               const char* description) {
    return addOption(name, maxValues, description, true);
}

UniCmdLineOption* UniCmdLineOptions::addOption(const char* name, int maxValues,
                                               const char* description, bool listed) {
    auto* option = new UniCmdLineOption(name, maxValues, description, listed);
    UniCmdLineOption* replaced = nullptr;
    const int index = indexOf(option->name.c_str());
    if (index >= 0) {
        replaced = options_.getValueAt(index);
        options_.removeAt(index);  // deletes the old key only
    }
    const UniStr* key = new UniStr(option->name);
    if (!options_.put(key, option)) {
        // Only when memory runs out: nothing was stored and both are still ours.
        delete key;
        delete option;
        option = nullptr;
    }
    delete replaced;
    return option;
}

int UniCmdLineOptions::indexOf(const char* name) const {
    const UniStr key(orEmpty(name));
    return options_.indexOfKey(&key);
}

UniCmdLineOption* UniCmdLineOptions::getOption(const char* name) const {
    const int index = indexOf(name);
    return index >= 0 ? options_.getValueAt(index) : nullptr;
}

UniCmdLineOption* UniCmdLineOptions::getOptionAt(int index) const {
    if (index < 0 || index >= options_.size()) return nullptr;
    return options_.getValueAt(index);
}

UniCmdLineOption* UniCmdLineOptions::presentOption(const char* name) {
    UniCmdLineOption* option = getOption(name);
    if (option == nullptr) option = addOption(name, -1, "", false);
    if (option != nullptr) option->present = true;
    return option;
}

int UniCmdLineOptions::parse(int argc, char** argv) {
    if (argv == nullptr) argc = 0;
    UniCmdLineOption* current = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        const bool namesOption = std::strncmp(argument, "--", 2) == 0;
        if (namesOption) {
            current = presentOption(argument + 2);
            // "--" alone names the positional option and is its value too.
            if (argument[2] != '\0') continue;
        }
        // A value; it may be examined twice when a full option hands it on.
        while (true) {
            if (current == nullptr) current = presentOption("");
            if (current == nullptr) break;  // out of memory: the value is lost
            if (current->isFull()) {
                const bool positional = current->name.isEmpty();
                current = nullptr;
                if (positional) break;  // nowhere left to put it
                continue;
            }
            current->values.add(new UniStr(argument));
            break;
        }
    }
    return options_.size();
}

int UniCmdLineOptions::parse(const UniStrAbstract& commandLine) {
    const UniStrList pieces(commandLine, kArgumentSeparators, true);
    std::vector<char*> argv;
    argv.reserve(static_cast<size_t>(pieces.size()));
    for (int i = 0; i < pieces.size(); ++i) {
        // parse() only reads the arguments.
        argv.push_back(const_cast<char*>(pieces.get(i).c_str()));
    }
    return parse(static_cast<int>(argv.size()), argv.data());
}

UniStr UniCmdLineOptions::usageText(const char* programName) const {
    int notPresent = 0;
    int nameWidth = 0;
    int descriptionWidth = 0;
    bool emptyNameAmongThem = false;
    for (int i = 0; i < options_.size(); ++i) {
        const UniCmdLineOption* option = options_.getValueAt(i);
        if (option->present) continue;
        ++notPresent;
        if (option->name.length() > nameWidth) nameWidth = option->name.length();
        if (option->description.length() > descriptionWidth) {
            descriptionWidth = option->description.length();
        }
        if (option->name.isEmpty()) emptyNameAmongThem = true;
    }

    UniStrBuf out;
    out.append("Usage:\n");
    out.append(orEmpty(programName));
    out.append(' ');
    const bool withOptions = notPresent > (emptyNameAmongThem ? 1 : 0);
    if (withOptions) out.append("[ OPTIONS ] ");
    const UniCmdLineOption* positional = getOption("");
    if (positional != nullptr && positional->maxValues != 0) out.append(positional->description);
    out.append('\n');
    if (withOptions) out.append("\nAvailable Options:\n\n");
    for (int i = 0; i < options_.size(); ++i) {
        const UniCmdLineOption* option = options_.getValueAt(i);
        if (option->name.isEmpty() || !option->listed) continue;
        out.append("--");
        appendPadded(out, option->name, nameWidth);
        out.append(' ');
        appendPadded(out, option->description, descriptionWidth);
        out.append('\n');
    }
    out.append('\n');
    return UniStr(out);
}

void UniCmdLineOptions::printUsage(const char* programName) const {
    const UniStr text = usageText(programName);
    std::fwrite(text.c_str(), 1, static_cast<size_t>(text.length()), stdout);
    std::fflush(stdout);
}

UniStr UniCmdLineOptions::toCommandLineText() const {
    UniStrBuf out;
    for (int i = 0; i < options_.size(); ++i) {
        const UniCmdLineOption* option = options_.getValueAt(i);
        if (!option->present) continue;
        if (!option->name.isEmpty()) {
            out.append(option->name);
            out.append(' ');
        }
        for (const UniStr* value : option->values) {
            const bool quote = value->indexOf(' ') >= 0;
            if (quote) out.append('"');
            out.append(*value);
            if (quote) out.append('"');
            out.append(' ');
        }
    }
    return out.trim();
}
