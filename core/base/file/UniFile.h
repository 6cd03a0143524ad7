#pragma once

#include "base/file/UniPath.h"
#include "base/text/UniStr.h"

class ReaderFile;
class WriterFile;

// A file named by its folder and its name; the full path is the folder's text
// followed directly by the name. Queries go to the file system each time.
//
// Files that this class creates (create, openWriter, copyTo, moveTo across
// file systems) are private to the user: mode 0600 when they are new.
//
// Not locked: a file is a value used by one thread at a time.
class UniFile {
public:
    static constexpr unsigned PRIVATE_FILE_MODE = 0600;

    UniFile() = default;
    // Splits at the last '/': the part before it is the folder ("/name" has
    // the folder '/'), the rest the name; without '/' the folder is empty.
    explicit UniFile(const UniStrAbstract& fullPath);
    explicit UniFile(const char* fullPath);

    const UniPath& getFolder() const { return folder_; }
    UniStr getFullPath() const;
    // The name; without its extension (cut at the last '.') unless asked.
    UniStr getName(bool withExtension = true) const;
    // The text after the name's last '.', or the empty text.
    UniStr getExtension() const;

    bool exists() const;
    bool isDirectory() const;
    // Seconds since 1970-01-01 UTC, or -1 when the status can't be read.
    long getModificationTime() const;
    // Not tracked on this platform: always -1.
    long getCreationTime() const;
    // The size a reader on the file reports, or -1 when it can't be opened.
    long getSize() const;

    // A new binary reader (the caller releases it), or null when it can't open.
    ReaderFile* openReader() const;
    // A new truncating writer (the caller releases it), or null on error.
    WriterFile* openWriter() const;

    // Creates the file empty; false when it exists already. With createFolder a
    // missing folder is created first.
    bool create(bool createFolder) const;
    // Deletes the file (never a folder); true on success.
    bool remove() const;

    // Copies the whole file. False when this file is missing or is a folder,
    // when the target is this same file, and when the target exists without
    // overwrite. The copy goes to a temporary file beside the target that is
    // renamed over it at the end, so a failed copy leaves the target as it was.
    bool copyTo(const UniFile& target, bool overwrite) const;
    // Moves the file: a rename where possible, else copyTo and then remove of
    // this file, whose result is returned. The same refusals as copyTo.
    bool moveTo(const UniFile& target, bool overwrite) const;

private:
    UniPath folder_;
    UniStr name_;
};

class UniFileUtils {
public:
    // Creates the folders that a path needs (private, 0700), each prefix in
    // turn. The last name is a file's unless lastIsFolder is set; "." and ".."
    // are passed over. True when the last folder exists afterwards (made now
    // or before), also for the empty path and a lone file name; false when it
    // can't be made, and for a path without any name ("/") unless lastIsFolder.
    static bool makeDirectories(const char* path, bool lastIsFolder);
};
