#pragma once

#include <memory>

#include "base/file/ArcHandler.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class Reader;

// Resources in a 7z archive read from a seekable Reader (a ReaderFile or a
// ReaderMem). The entry index (names, sizes, folder flags) is read once at
// construction and never changes; entries are looked up by name ignoring ASCII
// case, with '\' taken as '/'. Entry names are the archive's UTF-16 names as
// UTF-8.
//
// An archive that can't be opened leaves an empty handler: no entries, every
// lookup fails. openReader decodes the entry and serialises on a mutex, since
// the decoder state is shared; the lookups only read the index.
class ArcHandler7zC : public ArcHandler {
public:
    // Takes a reference to the archive reader, which must be seekable with
    // seek() returning the new absolute position.
    explicit ArcHandler7zC(Reader* archive);
    ~ArcHandler7zC() override;

    // A ReaderRes7z holding the whole entry, or null when the entry is missing
    // or can't be decoded.
    Reader* openReader(const char* name) override;
    bool exists(const char* name) override;
    // The entry's unpacked size, -1 when it is missing.
    long getSize(const char* name) override;
    // Always -1: entries of a solid archive have no size of their own.
    long getStoredSize(const char* name) override;
    // Names of the entries that are not folders, in archive order.
    bool listEntries(UniStrList& names) override;

    // The entry's name (folders without a trailing '/'); empty outside the
    // index.
    virtual UniStr getEntryName(int index);
    // Entries in the archive, folders included; 0 when it couldn't be opened.
    virtual int getEntryCount();
    // The name with every '\' replaced by '/'.
    virtual UniStr normalizeName(const char* name);
    // Index of the first entry that is not a folder and whose name equals the
    // normalised name ignoring ASCII case; -1 when none.
    virtual int findEntry(const char* name);

    // Whether the archive was opened (an index is present).
    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    UniMutex mutex_;
};
