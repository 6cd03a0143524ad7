#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"

class Reader;
class UniStrAbstract;
class UniStrList;

// A container of named resources (sounds, images, layouts): a folder of the
// file system or a 7z archive. Entries are opened as Readers, measured, listed,
// read whole into memory or extracted into a file. Reference counted (count 1
// after construction).
class ArcHandler : public ReferencedObject {
public:
    static constexpr int KIND_FOLDER = 1;
    static constexpr int KIND_7Z = 2;

    // Results of the whole-entry operations (readEntry, extractEntry).
    enum Result : int {
        AHR_NO_ERROR = 0,
        AHR_GENERIC_ERROR = 1,
        AHR_NOT_SUPPORTED = 2,
        AHR_NOT_FOUND = 3,
    };

    explicit ArcHandler(int kind) : kind_(kind) {}
    ~ArcHandler() override = default;

    // A new reader of the entry (one reference for the caller) or null.
    virtual Reader* openReader(const char* name) = 0;
    virtual bool exists(const char* name) = 0;
    // The entry's size in bytes, -1 when it is missing.
    virtual long getSize(const char* name) = 0;
    // The bytes the entry occupies in its container; -1 when it can't tell.
    virtual long getStoredSize(const char* name) = 0;
    // When the entry last changed, in nanoseconds since the epoch; -1 when it
    // is missing or the container cannot tell. Whoever keeps what it read of
    // an entry reads it again when this or the size differs, and always when
    // this is -1.
    virtual int64_t getChangeTime(const char* name) {
        (void)name;
        return -1;
    }
    // Replaces the list's content with the names of all entries (files only).
    virtual bool listEntries(UniStrList& names) = 0;

    // Reads the whole entry into buffer, which must hold getSize(name) bytes:
    // AHR_NO_ERROR when exactly that many bytes came, else AHR_GENERIC_ERROR.
    int readEntry(const char* name, void* buffer);

    // Copies the entry into destFolder + name (destFolder ends with '/'),
    // creating missing folders and replacing an existing file.
    // AHR_NO_ERROR when data was copied; AHR_NOT_FOUND when the entry or the
    // target can't be opened, and for an empty entry (which leaves an empty
    // file); AHR_GENERIC_ERROR when reading or writing fails. A name that is
    // absolute or climbs out of destFolder with ".." is refused with
    // AHR_NOT_SUPPORTED and nothing is written: archive entry names come from
    // outside.
    int extractEntry(const char* name, const UniStrAbstract& destFolder);

    // "AHR_NO_ERROR" .. "AHR_NOT_FOUND"; "AHR_?" for any other value.
    static const char* getResultName(int result);

    int getKind() const { return kind_; }

private:
    const int kind_;
};
