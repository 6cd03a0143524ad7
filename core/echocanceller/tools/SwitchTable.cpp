#include "echocanceller/tools/SwitchTable.h"

#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

SwitchTable::SwitchTable() {
    programName_[0] = '\0';
    for (Entry& entry : entries_) entry = Entry{"", "", ""};
}

bool SwitchTable::SplitPath(const char* path, std::string& directory, std::string& name,
                            std::string& extension) {
    directory.clear();
    name.clear();
    extension.clear();
    if (path == nullptr) return false;
    const size_t length = std::strlen(path);
    size_t nameStart = 0;
    for (size_t i = 0; i < length; ++i)
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') nameStart = i + 1;
    const char* dot = std::strchr(path + nameStart, '.');
    const size_t nameEnd = dot != nullptr ? static_cast<size_t>(dot - path) : length;
    const size_t extensionLength = dot != nullptr ? length - nameEnd - 1 : 1;
    if (nameStart >= kPathPartSize || nameEnd - nameStart >= kPathPartSize ||
        extensionLength >= kPathPartSize) {
        PrintWarning("Path too long: %.40s...", path);
        return false;
    }
    directory.assign(path, nameStart);
    name.assign(path + nameStart, nameEnd - nameStart);
    extension = dot != nullptr ? std::string(dot + 1) : std::string(" ");
    return true;
}

void SwitchTable::ParseArgs(int argc, char** argv) {
    if (argc < 1 || argv == nullptr) return;
    std::string directory, name, extension;
    if (SplitPath(argv[0], directory, name, extension) && name.size() < kProgramNameSize) {
        std::memcpy(programName_, name.c_str(), name.size() + 1);
    } else {
        if (!name.empty()) PrintWarning("Program name too long: refused");
        programName_[0] = '\0';
    }
    if (numSwitchArgs_ != 0) return;
    numSwitches_ = 0;
    switchArgs_ = argv + 1;
    int count = 0;
    while (count < argc - 1 && argv[1 + count] != nullptr && argv[1 + count][0] == '-') ++count;
    numSwitchArgs_ = count;
    args_ = argv + 1 + count;
    numArgs_ = argc - 1 - count;
}

int SwitchTable::findSwitch(const char* name) const {
    for (int i = 0; i < numSwitches_; ++i)
        if (std::strcmp(entries_[i].name, name) == 0) return i;
    return -1;
}

void SwitchTable::AddSwitch(const char* name, const char* placeholder, const char* help) {
    if (findSwitch(name) >= 0) PrintFatal("Option switch '%s' redefinition", name);
    if (numSwitches_ >= kMaxSwitches) PrintFatal("Max number of switches exceeded");
    entries_[numSwitches_++] = Entry{name, placeholder, help};
}

const char* SwitchTable::GetSwitch(const char* name) const {
    if (findSwitch(name) < 0) PrintFatal("An unknown switch '%s' is checked", name);
    const size_t nameLength = std::strlen(name);
    const char* found = nullptr;
    for (int i = 0; i < numSwitchArgs_; ++i) {
        const char* arg = switchArgs_[i] + 1;
        if (std::strncmp(arg, name, nameLength) != 0) continue;
        if (arg[nameLength] == ':')
            found = arg + nameLength + 1;
        else if (arg[nameLength] == '\0')
            found = arg;  // a non-empty mark holding the name
    }
    return found;
}

const char* SwitchTable::AddAndGetSwitch(const char* name, const char* placeholder,
                                         const char* help) {
    AddSwitch(name, placeholder, help);
    return GetSwitch(name);
}

bool SwitchTable::IsSwitchDefined(const char* name) const {
    return findSwitch(name) >= 0;
}

void SwitchTable::PrintUsage() const {
    if (numArgs_ > 0) return;
    PrintMessage("switches\n");
    for (int i = 0; i < numSwitches_; ++i) {
        const Entry& entry = entries_[i];
        const int pad = 24 - static_cast<int>(std::strlen(entry.name)) -
                        static_cast<int>(std::strlen(entry.placeholder));
        PrintMessage("  -%s:%s %*s %s\n", entry.name, entry.placeholder, pad > 0 ? pad : 0, "",
                     entry.help);
    }
}

const char* SwitchTable::GetArg(int index) const {
    return index >= 0 && index < numArgs_ ? args_[index] : nullptr;
}

void ReadProbeFormatSwitch(SwitchTable& switches, Probe& probe) {
    const char* value =
        switches.AddAndGetSwitch("probe", "format", "Set probe files format [bin|txt|con|pkb]");
    if (value == nullptr) return;
    const int format = Probe::FormatFromName(value);
    if (format != Probe::kFormatOff) {
        if (probe.GetProbeFormat() == Probe::kFormatOff) probe.SetProbeFormat(format);
        return;
    }
    if (probe.GetProbeFormat() == Probe::kFormatOff)
        PrintWarning("Invalid Probe Format: probe disabled");
    PrintWarning("Unknown probe file format : probe disabled");
}
