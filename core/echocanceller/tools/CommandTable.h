#pragma once

// Text command lines (a command name, then arguments) run against a table of
// named commands with argument counts, help texts and handlers. Names and help
// texts are not copied and must outlive the table. Not locked: one thread at a
// time.
class CommandTable {
public:
    // Called with the arguments found (possibly fewer than declared), their
    // texts and the context given to Execute.
    using Handler = void (*)(int argc, char** argv, void* context);

    static constexpr int kMaxArgs = 20;

    CommandTable() = default;
    ~CommandTable();
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // Makes room for capacity entries and registers "help" and "#".
    void Init(int capacity);
    // False, with a warning, for a name already present or a full table.
    bool AddCommand(const char* name, int argCount, const char* help, Handler handler);
    int FindCommand(const char* name) const;
    void PrintHelp() const;
    // Splits the line in place and runs its command; 1 when one ran (also
    // "help" and "#"), 0 otherwise. The line is left empty after a lookup.
    int Execute(char* line, void* context);

    int GetNumCommands() const { return used_; }

private:
    struct Entry {
        const char* name;
        int argCount;
        const char* help;
        Handler handler;
    };
    Entry* entries_ = nullptr;
    int used_ = 0;
    int capacity_ = 0;
};
