#pragma once

#include "base/container/TUniMap.h"
#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"

// One command-line option of a UniCmdLineOptions set, which owns it.
struct UniCmdLineOption {
    using Values = TUniVector<UniStr*, false, UniStr*&>;

    UniCmdLineOption(const char* optionName, int optionMaxValues, const char* optionDescription,
                     bool optionListed);
    ~UniCmdLineOption();
    UniCmdLineOption(const UniCmdLineOption&) = delete;
    UniCmdLineOption& operator=(const UniCmdLineOption&) = delete;

    int valueCount() const { return values.size(); }
    // The value at index, or UniStr::EMPTY.
    const UniStr& getValue(int index) const;
    // Whether the option holds as many values as it takes (never for -1).
    bool isFull() const { return maxValues >= 0 && values.size() >= maxValues; }

    Values values{32};  // owned copies of the values given, in order
    UniStr name;        // without the leading "--"; empty for the positional option
    int maxValues;      // 0 for a flag, -1 for no limit
    UniStr description;
    bool listed;  // printUsage shows it (false for options met only while parsing)
    bool present = false;
};

// The core's command-line parser: options registered by name with the number of
// values each takes; parse() hands every argument to the option named by the
// last "--name" argument before it, or to the positional option (empty name).
// Names match ignoring ASCII case unless setCaseSensitive(true) is called.
//
// Not locked: one thread builds and reads a set.
class UniCmdLineOptions {
public:
    UniCmdLineOptions() = default;
    ~UniCmdLineOptions();
    UniCmdLineOptions(const UniCmdLineOptions&) = delete;
    UniCmdLineOptions& operator=(const UniCmdLineOptions&) = delete;

    // Registers a listed option; an option of the same name is replaced and the
    // new one goes to the end of the order. Null texts count as empty.
    UniCmdLineOption* addOption(const char* name, int maxValues, const char* description);
    UniCmdLineOption* addOption(const char* name, int maxValues, const char* description,
                                bool listed);

    // The option of that name (null counts as empty), or null.
    UniCmdLineOption* getOption(const char* name) const;
    // The option at a position of the registration order, or null.
    UniCmdLineOption* getOptionAt(int index) const;
    int getCount() const { return options_.size(); }

    // Assigns every argument from index 0 on (null entries skipped); the number
    // of options afterwards, the ones created while parsing included.
    int parse(int argc, char** argv);
    // Splits the text at every one of " \t\r\n\"" (empty pieces dropped) and
    // parses the pieces as argv.
    int parse(const UniStrAbstract& commandLine);

    // Writes the usage text to standard output.
    void printUsage(const char* programName) const;
    // The usage text itself.
    UniStr usageText(const char* programName) const;
    // The present options: each name (without "--") and its values, separated
    // by spaces; a value containing a space is put in double quotes.
    UniStr toCommandLineText() const;

    bool isCaseSensitive() const { return options_.isKeysCaseSensitive(); }
    void setCaseSensitive(bool caseSensitive) { options_.setKeysCaseSensitive(caseSensitive); }

private:
    using OptionMap =
        TUniMap<const UniStr*, UniCmdLineOption*, false, UniMapFunctor::CompareString,
                UniMapFunctor::Delete, UniMapFunctor::ComparePtr, UniMapFunctor::Functor_NULL>;

    int indexOf(const char* name) const;
    // The option of that name, created unlisted without limit when missing,
    // marked present.
    UniCmdLineOption* presentOption(const char* name);

    OptionMap options_;  // owns the name keys; the options are deleted by the set
};
