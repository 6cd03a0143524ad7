#pragma once

#include <string>

class Probe;

// Switches of the form -name:value from a hosting program's command line.
// Not shared: a hosting program keeps one and hands it to the readers that
// declare switches (ReadProbeFormatSwitch). Names, placeholders and help texts
// are not copied and must outlive the table (string literals in practice).
//
// Declaring a switch twice, more than 64 switches, or looking up an undeclared
// switch are mistakes of the hosting program's code and stay fatal. Over-long
// input (a program name of 80 characters or more, path parts of 256 or more)
// is outside input: it is refused with a warning.
class SwitchTable {
public:
    static constexpr int kMaxSwitches = 64;
    static constexpr int kProgramNameSize = 80;
    static constexpr int kPathPartSize = 256;

    SwitchTable();

    // Stores argv[0]'s base name; on the first call also records the leading
    // "-" arguments as switch arguments and the rest as plain arguments.
    void ParseArgs(int argc, char** argv);

    // Splits at the last '/', '\\' or ':': directory (with the separator),
    // name up to its first '.', extension after it (" " when there is none).
    // False, with a warning and empty parts, when a part would not fit in
    // kPathPartSize - 1 characters.
    static bool SplitPath(const char* path, std::string& directory, std::string& name,
                          std::string& extension);

    void AddSwitch(const char* name, const char* placeholder, const char* help);
    // The value of the last matching argument: the text after the first ':'
    // or, for -name alone, the name itself; nullptr when absent.
    const char* GetSwitch(const char* name) const;
    const char* AddAndGetSwitch(const char* name, const char* placeholder, const char* help);
    bool IsSwitchDefined(const char* name) const;
    void PrintUsage() const;

    const char* GetProgramName() const { return programName_; }
    int GetNumArgs() const { return numArgs_; }
    int GetNumSwitchArgs() const { return numSwitchArgs_; }
    const char* GetArg(int index) const;

private:
    struct Entry {
        const char* name;
        const char* placeholder;
        const char* help;
    };
    int findSwitch(const char* name) const;

    char programName_[kProgramNameSize];
    char** switchArgs_ = nullptr;
    int numSwitchArgs_ = 0;
    Entry entries_[kMaxSwitches];
    int numSwitches_ = 0;
    char** args_ = nullptr;
    int numArgs_ = 0;
};

// Declares and reads the switch "probe" and sets the probe format from "txt",
// "bin", "pkb" or "con" unless one is already set.
void ReadProbeFormatSwitch(SwitchTable& switches, Probe& probe);
