#include "base/file/UniPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// The working folder is read into a buffer of this size, as it always was.
constexpr int kWorkingFolderMax = 1024;

int leadingSlashes(const UniStrAbstract& text) {
    int n = 0;
    while (n < text.length() && text.c_str()[n] == '/') ++n;
    return n;
}

void appendSlashes(UniStrBuf& text, int count) {
    for (int i = 0; i < count; ++i) text.append('/');
}

bool isDotName(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// An environment value, or null when it is unset or empty.
const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// The user's home folder: $HOME, else the account entry's, else "/tmp".
UniStr homeFolderText() {
    if (const char* home = environmentValue("HOME")) return UniStr(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return UniStr(found->pw_dir);
    }
    return UniStr("/tmp");
}

// An XDG base folder: the variable's value when it is an absolute path (the
// XDG rule: relative values are ignored), else the home folder + fallback.
UniStrBuf xdgBaseFolder(const char* variable, const char* homeRelative) {
    UniStrBuf text;
    const char* value = environmentValue(variable);
    if (value != nullptr && value[0] == '/') {
        text.append(value);
    } else {
        text.append(homeFolderText());
        UniPath::normalizeDirText(text);
        text.append(homeRelative);
    }
    UniPath::normalizeDirText(text);
    return text;
}

// The first absolute entry of $XDG_DATA_DIRS, else its default's first entry.
UniStrBuf sharedDataFolder() {
    UniStrBuf text;
    if (const char* dirs = environmentValue("XDG_DATA_DIRS")) {
        UniStrList entries(UniStr(dirs), ':', true);
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.get(i).startsWith("/")) {
                text.append(entries.get(i));
                break;
            }
        }
    }
    if (text.isEmpty()) text.append("/usr/local/share");
    UniPath::normalizeDirText(text);
    return text;
}

// The folder of the running executable ("/usr/bin/"), or empty when the
// system doesn't tell.
UniStr executableFolderText() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer)) || buffer[0] != '/') return UniStr();
    int end = static_cast<int>(n);
    while (end > 0 && buffer[end - 1] != '/') --end;
    return UniStr(buffer, end);
}

// <install prefix>/<below>/<app>/: the prefix is the executable folder's
// parent; empty when the executable's folder is unknown.
UniStrBuf besidePrefix(const char* below) {
    UniStrBuf text;
    const UniStr exeFolder = executableFolderText();
    if (exeFolder.isEmpty()) return text;
    const UniPath folder(exeFolder);
    const int count = folder.getComponentCount();
    if (count > 1) {
        text.append(folder.subPath(0, count - 1).getText());
    } else {
        text.append('/');
    }
    text.append(below);
    text.append('/');
    text.append(UniPath::APP_FOLDER_NAME);
    text.append('/');
    return text;
}

// Whether a directory entry is a folder. Symbolic links are not: listing
// never follows them, so a link loop can't make it run forever.
bool isFolderEntry(int dirFd, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat status {};
    return fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

// Appends the full paths of one folder's files to files and the names of its
// subfolders (without "." and "..") to subfolders. False when it can't be read.
bool readFolder(const UniStrAbstract& folderText, bool (*exclude)(const UniStrAbstract&),
                UniStrList& files, std::vector<UniStr>& subfolders) {
    DIR* dir = opendir(folderText.c_str());
    if (dir == nullptr) return false;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (isFolderEntry(dirFd, entry)) {
            if (!isDotName(entry->d_name)) subfolders.emplace_back(entry->d_name);
            continue;
        }
        const UniStr name(entry->d_name);
        if (exclude != nullptr && exclude(name)) continue;
        files.add(folderText + name);
    }
    closedir(dir);
    return true;
}

}  // namespace

UniPath::UniPath() : components_(TUniVector<UniStr*, false, UniStr*&>::kDefaultCapacity) {}

UniPath::UniPath(const char* text) {
    setPath(text);
}

UniPath::UniPath(const UniStrAbstract& text) {
    setPath(text);
}

UniPath::UniPath(const UniPath& other) {
    copyFrom(other);
}

UniPath& UniPath::operator=(const UniPath& other) {
    assign(other);
    return *this;
}

UniPath::~UniPath() {
    clearComponents();
}

void UniPath::assign(const UniPath& other) {
    if (this == &other) return;
    clearComponents();
    copyFrom(other);
}

void UniPath::clearComponents() {
    for (int i = components_.size() - 1; i >= 0; --i) delete components_.get(i);
    components_.clear();
}

void UniPath::copyFrom(const UniPath& other) {
    text_ = other.text_;
    host_ = other.host_;
    for (const UniStr* component : other.components_) {
        UniStr* copy = new UniStr(*component);
        if (!components_.add(copy)) delete copy;
    }
}

void UniPath::setPath(const char* text) {
    setPath(UniStr(text));
}

void UniPath::setPath(const UniStrAbstract& text) {
    UniStrBuf normalized(text);
    normalizeDirText(normalized);
    text_ = normalized;
    host_.clear();
    clearComponents();
    const char* chars = text_.c_str();
    int start = 0;
    for (int i = 0; i < text_.length(); ++i) {
        if (chars[i] != '/') continue;
        if (i > start) {
            UniStr* component = new UniStr(chars + start, i - start);
            if (!components_.add(component)) delete component;
        }
        start = i + 1;
    }
}

void UniPath::normalizeDirText(UniStrBuf& text) {
    text.replace('\\', '/');
    if (!text.endsWith('/')) text.append('/');
}

bool UniPath::isAbsolute(const UniStrAbstract& text) {
    return text.startsWith("/") || text.indexOf(':') >= 0;
}

bool UniPath::isAbsolute() const {
    return isAbsolute(text_);
}

bool UniPath::isConfinedRelative(const UniStrAbstract& text) {
    const UniPath path(text);
    return !path.isAbsolute() && !path.hasParentComponent();
}

bool UniPath::hasParentComponent() const {
    for (const UniStr* component : components_) {
        if (component->equals("..")) return true;
    }
    return false;
}

bool UniPath::exists() const {
    struct stat status {};
    return !text_.isEmpty() && stat(text_.c_str(), &status) == 0;
}

bool UniPath::append(const UniPath& other) {
    // Joining a name onto a folder must keep the result inside that folder.
    if (!isEmpty() && (other.isAbsolute() || other.hasParentComponent())) return false;
    const int expectedLength = text_.length() + other.text_.length();
    text_.append(other.text_);
    if (text_.length() != expectedLength) return false;  // the text couldn't grow
    for (const UniStr* component : other.components_) {
        UniStr* copy = new UniStr(*component);
        if (!components_.add(copy)) delete copy;
    }
    return true;
}

bool UniPath::appendText(const UniStrAbstract& text) {
    return append(UniPath(text));
}

bool UniPath::appendCString(const char* text) {
    return append(UniPath(text));
}

bool UniPath::insertAt(const UniStrAbstract& text, int index) {
    const UniPath inserted(text);
    const int count = components_.size();
    if (index < 0 || index > count) return false;
    const bool thisAbsolute = isAbsolute();
    if (inserted.isAbsolute() && !(index == 0 && !thisAbsolute)) return false;
    if (index == 0 && thisAbsolute && !inserted.isAbsolute()) return false;
    if (!isEmpty() && inserted.hasParentComponent()) return false;

    // The result is rebuilt from its components, so that text and components
    // agree; the leading slashes are those of whichever part comes first.
    UniStrBuf rebuilt;
    appendSlashes(rebuilt, index == 0 ? leadingSlashes(inserted.text_) : leadingSlashes(text_));
    for (int i = 0; i < index; ++i) {
        rebuilt.append(*components_.get(i));
        rebuilt.append('/');
    }
    for (const UniStr* component : inserted.components_) {
        rebuilt.append(*component);
        rebuilt.append('/');
    }
    for (int i = index; i < count; ++i) {
        rebuilt.append(*components_.get(i));
        rebuilt.append('/');
    }
    setPath(rebuilt);
    return true;
}

UniPath UniPath::subPath(int first, int count) const {
    const int total = components_.size();
    if (first < 0 || first >= total) return UniPath();
    const int last = (count <= 0 || count > total - first) ? total : first + count;
    UniStrBuf text;
    if (first == 0) appendSlashes(text, leadingSlashes(text_));
    for (int i = first; i < last; ++i) {
        text.append(*components_.get(i));
        text.append('/');
    }
    return UniPath(text);
}

UniPath UniPath::getRoot(bool nameOnly) const {
    if (components_.size() == 0) return UniPath();
    if (nameOnly) return UniPath(*components_.get(0));
    return subPath(0, 1);
}

bool UniPath::createDirectories(unsigned mode) const {
    const int total = components_.size();
    for (int i = 1; i <= total; ++i) {
        const UniPath prefix = subPath(0, i);
        struct stat status {};
        if (stat(prefix.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return false;
            continue;
        }
        if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) continue;
        // Another thread or process may have made it in the meantime; a file
        // of that name is no folder.
        if (errno != EEXIST || stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return false;
        }
    }
    return true;
}

bool UniPath::removeDirectory(bool emptyOnly) const {
    return emptyOnly && rmdir(text_.c_str()) == 0;
}

UniPath UniPath::getXdgBaseFolder(const char* variable, const char* homeRelative) {
    return UniPath(xdgBaseFolder(variable, homeRelative));
}

UniPath UniPath::getSpecialFolder(int kind, bool create) {
    UniStrBuf text;
    unsigned mode = SHARED_FOLDER_MODE;
    switch (kind) {
        case FOLDER_CURRENT: {
            char buffer[kWorkingFolderMax];
            if (getcwd(buffer, sizeof(buffer)) != nullptr) text.append(buffer);
            break;
        }
        case FOLDER_TEMP:
            text.append("/tmp");
            break;
        case FOLDER_SHARED_SUPPORT:
            text.append(sharedDataFolder());
            text.append(APP_FOLDER_NAME);
            break;
        case FOLDER_APP_SUPPORT:
            text.append(xdgBaseFolder("XDG_DATA_HOME", ".local/share"));
            text.append(APP_FOLDER_NAME);
            mode = PRIVATE_FOLDER_MODE;
            break;
        case FOLDER_HOME:
            text.append(homeFolderText());
            mode = PRIVATE_FOLDER_MODE;
            break;
        case FOLDER_EXECUTABLE:
            text.append(executableFolderText());
            break;
        case FOLDER_RESOURCES:
            if (const char* resourceDir = environmentValue(RESOURCE_DIR_ENV)) {
                text.append(resourceDir);
            } else {
                text.append(besidePrefix("share"));
            }
            break;
        case FOLDER_PRIVATE_FRAMEWORKS:
            text.append(besidePrefix("lib"));
            break;
        case FOLDER_FONTS:
            text.append("/usr/share/fonts");
            break;
        case FOLDER_CACHES:
            text.append(xdgBaseFolder("XDG_CACHE_HOME", ".cache"));
            text.append(APP_FOLDER_NAME);
            mode = PRIVATE_FOLDER_MODE;
            break;
        case FOLDER_PREFERENCES:
            text.append(xdgBaseFolder("XDG_CONFIG_HOME", ".config"));
            text.append(APP_FOLDER_NAME);
            mode = PRIVATE_FOLDER_MODE;
            break;
        case FOLDER_LOGS:
            text.append(xdgBaseFolder("XDG_STATE_HOME", ".local/state"));
            text.append(APP_FOLDER_NAME);
            text.append("/logs");
            mode = PRIVATE_FOLDER_MODE;
            break;
        default:
            // Unknown kinds give '/' and never create anything.
            return UniPath("");
    }
    // A location the system didn't give (working folder, executable) is '/'.
    UniPath folder(text);
    if (create && !folder.exists()) folder.createDirectories(mode);
    return folder;
}

UniStrList UniPath::listFiles(const UniPath& folder, bool (*exclude)(const UniStrAbstract& name),
                              bool recursive) {
    UniStrList files;
    // Depth first with an explicit stack, so that deep trees cost heap, not
    // stack: each folder's files come before those of its subfolders, and the
    // subfolders follow in the order the system reported them.
    std::vector<UniStr> pending;
    pending.emplace_back(folder.getText());
    while (!pending.empty()) {
        const UniStr current = pending.back();
        pending.pop_back();
        std::vector<UniStr> subfolders;
        if (!readFolder(current, exclude, files, subfolders) || !recursive) continue;
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            pending.push_back(current + *it + "/");
        }
    }
    return files;
}

UniStrList UniPath::listDirectories(const UniPath& folder,
                                    bool (*exclude)(const UniStrAbstract& name), bool includeDots) {
    UniStrList folders;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return folders;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!isFolderEntry(dirFd, entry)) continue;
        if (!includeDots && isDotName(entry->d_name)) continue;
        const UniStr name(entry->d_name);
        if (exclude != nullptr && exclude(name)) continue;
        folders.add(folder.getText() + name + "/");
    }
    closedir(dir);
    return folders;
}

const char* UniPath::c_str() const {
    return text_.c_str();
}

const UniStrAbstract& UniPath::getComponent(int index) const {
    const UniStr* component = components_.get(index);
    return component != nullptr ? *component : UniStr::EMPTY;
}

bool UniPath::isEmpty() const {
    return text_.isEmpty();
}

bool UniPath::operator==(const UniPath& other) const {
    return text_ == other.text_ && host_ == other.host_;
}
