#pragma once

#include "base/file/ArcHandler.h"

// Resources in a folder of the file system: the entry "a.wav" of the root
// "res" is the file "res/a.wav". Names are relative paths below the root;
// absolute names and names with a ".." component are never opened, so a name
// from outside can't reach a file beyond the root. Folders are not entries.
// No shared mutable state: usable from any thread.
class ArcHandlerFileSys : public ArcHandler {
public:
    // Paths (root + name) longer than this give no reader.
    static constexpr int MAX_PATH_LENGTH = 511;

    // Keeps root followed by '/' unless root is empty or already ends with '/'.
    // The empty root makes each name a path relative to the working folder.
    explicit ArcHandlerFileSys(const char* root);
    ~ArcHandlerFileSys() override;

    // A ReaderFile ("rb") on root + name, or null when the name is refused,
    // the path is too long, the file can't be opened or is a folder.
    Reader* openReader(const char* name) override;
    bool exists(const char* name) override;
    long getSize(const char* name) override;
    long getStoredSize(const char* name) override { return getSize(name); }
    // The file's modification time.
    int64_t getChangeTime(const char* name) override;
    // False (list unchanged) when the root folder does not exist; otherwise
    // every file below the root, recursively, as paths relative to the root.
    bool listEntries(UniStrList& names) override;

    const char* getRoot() const { return root_; }

private:
    // root + name into path (MAX_PATH_LENGTH + 1 bytes); false for a refused
    // or too long name.
    bool pathOf(const char* name, char* path) const;

    char* root_ = nullptr;
};
