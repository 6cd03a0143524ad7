#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A fresh private folder for one test, removed with everything in it when the
// test ends. Symbolic links inside are removed, never followed. Its path ends
// without '/'.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* base = nullptr) {
        std::string pattern = base != nullptr ? std::string(base) + "/" : ::testing::TempDir();
        pattern += "uniscratch-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
    }
    ~ScratchFolder() { removeTree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // The path of a name inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::string file(const std::string& name) const { return *this / name; }

    // Names in the folder, "." and ".." left out.
    std::vector<std::string> names() const { return namesIn(path_); }

    // Writes the bytes to a file in the folder; its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    static std::vector<std::string> namesIn(const std::string& path) {
        std::vector<std::string> names;
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) return names;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return names;
    }

    // Subfolders a test made unreadable are opened up first; links are
    // removed, never followed.
    static void removeTree(const std::string& path) {
        if (path.empty()) return;
        chmod(path.c_str(), 0700);
        for (const std::string& name : namesIn(path)) {
            const std::string child = path + "/" + name;
            struct stat status {};
            if (lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                removeTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        rmdir(path.c_str());
    }

    std::string path_;
};

// Sets the process's file-creation mask for one test and restores it, so that
// permission checks don't depend on the shell the tests run from.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// The permission bits of a path, or -1 when it has no status.
inline int permissionsOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return -1;
    return static_cast<int>(status.st_mode & 07777);
}

inline bool isFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

inline bool pathExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}
