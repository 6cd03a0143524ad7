#pragma once

// The probe's options, one table per kind of run (the call, the chat, the
// recordings' scan): each row names the option, what it takes, its help and
// the check that stores its value. The parser and --help both read the
// table, so an option the parser takes is one --help lists.

#include <cstring>
#include <string>
#include <vector>

namespace callprobe {

// What follows an option on the command line.
enum class OptionTakes {
    Nothing,   // a switch
    One,       // one value, always
    Optional,  // one value when the next argument is not an option ("--...")
    Two,       // two values
};

template <class Args>
struct ProbeOption {
    const char* name;      // "--seconds"
    const char* argument;  // as --help shows it ("S"; "" for a switch)
    OptionTakes takes;
    // The help, lines separated by '\n' (each indented under the first).
    const char* help;
    // Stores the value(s) (null when not given) into args: "" when they
    // are taken, else the refusal, which names the option.
    std::string (*check)(Args& args, const char* value, const char* second);
    // A heading printed above the row ("Modes:"), or null.
    const char* heading = nullptr;
};

// What a table refuses beyond its rows' checks: an argument no row names
// (row null) or an option whose value is missing.
template <class Args>
using OptionRefusal = std::string (*)(const std::string& argument, const ProbeOption<Args>* row);

// Runs argv[1..] through the table: "" when every argument was taken,
// otherwise the first refusal.
template <class Args>
std::string parseOptions(const std::vector<ProbeOption<Args>>& table, OptionRefusal<Args> refusal,
                         int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const ProbeOption<Args>* row = nullptr;
        for (const ProbeOption<Args>& candidate : table) {
            if (arg == candidate.name) row = &candidate;
        }
        if (row == nullptr) return refusal(arg, nullptr);
        const char* value = nullptr;
        const char* second = nullptr;
        const int left = argc - 1 - i;
        switch (row->takes) {
            case OptionTakes::Nothing:
                break;
            case OptionTakes::One:
                if (left < 1) return refusal(arg, row);
                value = argv[++i];
                break;
            case OptionTakes::Optional:
                if (left >= 1 && std::strncmp(argv[i + 1], "--", 2) != 0) value = argv[++i];
                break;
            case OptionTakes::Two:
                if (left < 2) return refusal(arg, row);
                value = argv[++i];
                second = argv[++i];
                break;
        }
        std::string why = row->check(args, value, second);
        if (!why.empty()) return why;
    }
    return "";
}

// The table as --help lists it: "  --name ARG" and the help beside it from
// the 21st column (under it when the two do not fit), each further line of
// the help indented to that column.
template <class Args>
std::string optionsHelp(const std::vector<ProbeOption<Args>>& table) {
    constexpr size_t kHelpColumn = 20;
    const std::string indent(kHelpColumn, ' ');
    std::string text;
    for (const ProbeOption<Args>& row : table) {
        if (row.heading != nullptr) text += std::string("\n") + row.heading + "\n";
        std::string lead = std::string("  ") + row.name;
        if (row.argument[0] != '\0') lead += std::string(" ") + row.argument;
        if (lead.size() < kHelpColumn) {
            lead.resize(kHelpColumn, ' ');
        } else if (lead.size() <= kHelpColumn + 4) {
            lead += "  ";
        } else {
            lead += "\n" + indent;
        }
        text += lead;
        for (const char* at = row.help; *at != '\0'; ++at) {
            text += *at;
            if (*at == '\n' && at[1] != '\0') text += indent;
        }
        text += '\n';
    }
    return text;
}

}  // namespace callprobe
