#include "platform/loginitems/LoginItems.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file/AtomicFileSave.h"
#include "base/logging/UniLogger.h"

namespace {

constexpr mode_t kEntryMode = 0600;
constexpr mode_t kFolderMode = 0700;
// An entry of ours is a few hundred bytes; anything far larger is no entry of
// ours and is not read whole.
constexpr size_t kMaxEntryBytes = 65536;

bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    UniLogger::getLogger("LoginItems")->error("%s", why.c_str());
    return false;
}

bool makeFolders(const std::string& folder) {
    std::string made;
    size_t from = 0;
    while (from <= folder.size()) {
        const size_t slash = folder.find('/', from);
        const size_t end = slash == std::string::npos ? folder.size() : slash;
        made = folder.substr(0, end);
        if (!made.empty() && mkdir(made.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    struct stat status {};
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The value of a key in the "[Desktop Entry]" group of an entry's text, with
// the string escapes of the format undone; false when absent.
bool keyValue(const std::string& text, const char* key, std::string& value) {
    bool inGroup = false;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        size_t start = equals + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        value.clear();
        for (size_t i = start; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                value += next == 's'   ? ' '
                         : next == 'n' ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                                       : next;
            } else {
                value += line[i];
            }
        }
        return true;
    }
    return false;
}

bool readSmallFile(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<size_t>(status.st_size) <= kMaxEntryBytes;
    text.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        ok = text.size() <= kMaxEntryBytes;
    }
    close(fd);
    return ok;
}

// A string value of the format: '\' escaped, the control characters that a
// line cannot hold refused.
bool stringValue(const std::string& text, std::string& value) {
    value.clear();
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        if (c == '\\') value += '\\';
        value += c;
    }
    return true;
}

// The file name of the product's entry: its name with '/' and the characters
// below the space left out, so that it stays one name in the folder.
std::string entryNameFor(const std::string& productName) {
    std::string name;
    for (const char c : productName) {
        if (c != '/' && static_cast<unsigned char>(c) >= 0x20) name += c;
    }
    if (name.empty() || name == "." || name == "..") name = "application";
    return name + LoginItems::ENTRY_EXTENSION;
}

bool isEntryName(const std::string& name) {
    const size_t extension = std::strlen(LoginItems::ENTRY_EXTENSION);
    return name.size() > extension && name.compare(name.size() - extension, std::string::npos,
                                                   LoginItems::ENTRY_EXTENSION) == 0;
}

bool writeEntry(const std::string& path, const std::string& text) {
    AtomicSaveOptions options;
    options.mode = kEntryMode;
    options.exactMode = false;
    options.temporarySuffix = ".tmp";
    return saveFileAtomically(path, text.data(), text.size(), options);
}

}  // namespace

std::string LoginItems::autostartFolder() {
    const char* home = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (home != nullptr && home[0] == '/') {
        base = home;
    } else {
        const char* user = getenv("HOME");
        if (user == nullptr || user[0] != '/') return "";
        base = std::string(user) + "/.config";
    }
    return base + "/" + AUTOSTART_FOLDER;
}

std::string LoginItems::executablePath() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<size_t>(n));
}

bool LoginItems::execValueFor(const std::string& path, std::string& value) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return stringValue(quoted, value);
}

bool LoginItems::setLoginItem(const std::string& productName, bool enable, std::string* error) {
    return setLoginItem(Target{productName, "", "", {}}, enable, error);
}

bool LoginItems::hasLoginItem(const Target& target) {
    const std::string program = target.executable.empty() ? executablePath() : target.executable;
    const std::string folder = target.folder.empty() ? autostartFolder() : target.folder;
    if (program.empty() || folder.empty()) return false;
    bool found = false;
    if (DIR* entries = opendir(folder.c_str())) {
        while (!found) {
            const dirent* entry = readdir(entries);
            if (entry == nullptr) break;
            std::string text;
            std::string path;
            found = isEntryName(entry->d_name) &&
                    readSmallFile(folder + "/" + entry->d_name, text) &&
                    keyValue(text, PATH_KEY, path) && path == program;
        }
        closedir(entries);
    }
    return found;
}

bool LoginItems::setLoginItem(const Target& target, bool enable, std::string* error) {
    const std::string program = target.executable.empty() ? executablePath() : target.executable;
    if (program.empty()) return fail(error, "The running program's path cannot be read");
    const std::string folder = target.folder.empty() ? autostartFolder() : target.folder;
    if (folder.empty()) return fail(error, "No autostart folder: neither XDG_CONFIG_HOME nor HOME");

    std::string exec;
    std::string pathValue;
    std::string nameValue;
    bool representable = execValueFor(program, exec) && stringValue(program, pathValue) &&
                         stringValue(target.productName, nameValue);
    for (const std::string& argument : target.arguments) {
        std::string quoted;
        representable = representable && execValueFor(argument, quoted);
        exec += " " + quoted;
    }
    // An entry that cannot be written is refused before the old one goes.
    if (enable && !representable) {
        return fail(error,
                    "The program's path, an argument or the product name cannot go into an entry");
    }
    // Every entry of ours that names this program goes, so that one stays
    // after enabling however many there were.
    bool removedAll = true;
    if (DIR* entries = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (!isEntryName(name)) continue;
            std::string text;
            std::string path;
            if (!readSmallFile(folder + "/" + name, text) || !keyValue(text, PATH_KEY, path) ||
                path != program) {
                continue;
            }
            if (unlink((folder + "/" + name).c_str()) != 0) removedAll = false;
        }
        closedir(entries);
    }
    if (!removedAll) return fail(error, "An autostart entry in " + folder + " cannot be removed");
    if (!enable) return true;

    if (!makeFolders(folder))
        return fail(error, "The autostart folder " + folder + " cannot be made");
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + nameValue +
                             "\nExec=" + exec + "\nTerminal=false\n" + PATH_KEY + "=" + pathValue +
                             "\n";
    if (!writeEntry(folder + "/" + entryNameFor(target.productName), text)) {
        return fail(error, "The autostart entry cannot be written into " + folder);
    }
    return true;
}
