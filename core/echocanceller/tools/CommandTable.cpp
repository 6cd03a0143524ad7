/*
 * Keeps a fixed-size array of commands and runs text lines against it. Init() must come first,
 * since a table without capacity refuses every AddCommand(). Execute() cuts the line into tokens
 * in place, finds the first one by linear search and passes the rest to the handler as pointers
 * into that same line.
 */
#include "echocanceller/tools/CommandTable.h"

#include <cstring>

#include "echocanceller/tools/Rozer.h"

CommandTable::~CommandTable() {
    delete[] entries_;
}

void CommandTable::Init(int capacity) {
    delete[] entries_;
    capacity_ = capacity > 0 ? capacity : 0;
    entries_ = capacity_ > 0 ? new Entry[capacity_] : nullptr;
    for (int i = 0; i < capacity_; ++i) entries_[i] = Entry{"", 0, "", nullptr};
    used_ = 0;
    // The built-ins take two of the capacity entries, so Init(10) leaves room for 8 further
    // commands.
    AddCommand("help", 1, "\tGive help on all available commands", nullptr);
    AddCommand("#", 0, "\tto be used to comment command scripts", nullptr);
}

bool CommandTable::AddCommand(const char* name, int argCount, const char* help, Handler handler) {
    if (name == nullptr || name[0] == '\0') return false;
    if (FindCommand(name) >= 0) {
        PrintWarning("Command '%s' redefinition", name);
        return false;
    }
    if (used_ >= capacity_) {
        PrintWarning("Max number of command exceeded");
        return false;
    }
    entries_[used_++] = Entry{name, argCount, help != nullptr ? help : "", handler};
    return true;
}

int CommandTable::FindCommand(const char* name) const {
    for (int i = 0; i < used_; ++i)
        if (std::strcmp(entries_[i].name, name) == 0) return i;
    return -1;
}

void CommandTable::PrintHelp() const {
    PrintMessage("\nCommands:\n");
    for (int i = 0; i < used_; ++i) PrintMessage("%s: %s\n", entries_[i].name, entries_[i].help);
}

int CommandTable::Execute(char* line, void* context) {
    if (line == nullptr || line[0] == '\0') return 0;
    static constexpr const char* kSeparators = " \t\n\r";
    char* cursor = nullptr;
    char* first = strtok_r(line, kSeparators, &cursor);
    if (first == nullptr) return 0;
    const int index = FindCommand(first);
    if (index < 0) {
        PrintWarning("Unknown command !");
        line[0] = '\0';
        return 0;
    }
    const Entry& entry = entries_[index];
    // The extra element keeps the list null-terminated even with kMaxArgs arguments.
    char* args[kMaxArgs + 1] = {};
    int argc = 0;
    // Tokens beyond the declared count are ignored: with argCount 1, "gain 3 7" passes only "3".
    const int wanted = entry.argCount < kMaxArgs ? entry.argCount : kMaxArgs;
    if (std::strcmp(entry.name, "#") != 0) {
        while (argc < wanted) {
            char* token = strtok_r(nullptr, kSeparators, &cursor);
            if (token == nullptr) break;
            args[argc++] = token;
        }
    }
    if (std::strcmp(entry.name, "help") == 0)
        PrintHelp();
    else if (entry.handler != nullptr)
        entry.handler(argc, args, context);
    // Cleared only after the handler returns, because its arguments point into this buffer.
    line[0] = '\0';
    return 1;
}
