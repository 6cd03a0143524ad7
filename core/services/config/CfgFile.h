#pragma once

#include <functional>
#include <mutex>

#include "base/text/UniStr.h"

class UniConfigSections;
class UniLogger;

// The configuration store's INI file: one section of the store's keys beside
// whatever other sections and keys the file holds, which every write keeps.
//
// Each access reads the whole file; a change writes the whole file back
// through a temporary file renamed over it (mode 0600), so a failed write
// loses nothing. Every read-change-write holds one file mutex from the read
// to the rename, so writers on different threads (save, the key accessors)
// never lose each other's keys. The store never creates the file: a file that
// cannot be read fails every access and nothing is written.
class CfgFile {
public:
    CfgFile(const UniStr& path, const UniStr& section, UniLogger* logger);

    const UniStr& getPath() const { return path_; }
    const UniStr& getSection() const { return section_; }

    // Reads the file and hands it to use; false (use not called) when it
    // cannot be read.
    bool read(const std::function<void(UniConfigSections& file)>& use);
    // Reads the file, lets change alter it and writes it back when change
    // answers true. False when the file cannot be read or written; true when
    // change had nothing to write.
    bool update(const std::function<bool(UniConfigSections& file)>& change);

    // The value of one key of the section, empty when absent or unreadable.
    UniStr readKey(const char* key);
    // Sets one key of the section (removes it for the empty value) and writes
    // the file; nothing when it cannot be read.
    bool writeKey(const char* key, const UniStrAbstract& value);

private:
    UniStr path_;
    UniStr section_;
    UniLogger* logger_;
    std::mutex mutex_;
};
