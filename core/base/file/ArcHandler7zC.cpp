#include "base/file/ArcHandler7zC.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/file/ReaderRes7z.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "base/text/TextScan.h"
#include "base/text/UniStrList.h"

// The archive is decoded by libarchive, which reads 7z strictly forwards: a
// cursor walks the entries in archive order and decodes an entry when asked
// for it. A solid block is decoded once for a run of entries read in order;
// asking for an earlier entry reopens the archive and walks again.

namespace {

// Bytes the archive reader is read through at a time.
constexpr int kLookAheadSize = 16384;
// Bytes decoded per call; the entry buffer grows by what actually arrives, so
// a size claimed by a damaged header costs nothing until the data is there.
constexpr int kDecodeChunkSize = 65536;
// Entries are handled with 32-bit sizes.
constexpr int64_t kMaxEntrySize = 0x7FFFFFFF;

UniLogger* arc7zLogger() {
    static UniLogger* const instance = UniLogger::getLogger("libquenbitbase.ArcHandler7zC");
    return instance;
}

// libarchive turns the archive's UTF-16 names into the calling thread's
// character set. While it runs, this thread uses a UTF-8 character set, so the
// names come out as exact UTF-8 whatever the process's locale is.
class Utf8NamesScope {
public:
    Utf8NamesScope() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
    }
    ~Utf8NamesScope() {
        if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
    }
    Utf8NamesScope(const Utf8NamesScope&) = delete;
    Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

// Equal ignoring ASCII case, with '\' and '/' taken as the same separator.
bool sameEntryName(const std::string& stored, const UniStr& wanted) {
    if (stored.size() != static_cast<size_t>(wanted.length())) return false;
    for (size_t i = 0; i < stored.size(); ++i) {
        const char a = stored[i] == '\\' ? '/' : text_scan::lower(stored[i]);
        const char b = text_scan::lower(wanted.c_str()[i]);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

struct ArcHandler7zC::Impl {
    struct Entry {
        std::string name;
        int64_t size = 0;
        bool folder = false;
    };

    explicit Impl(Reader* reader) : archive(reader) {
        if (archive != nullptr) archive->addRef();
    }
    ~Impl() {
        closeCursor();
        uniReleaseAndClear(archive);
    }

    // A libarchive reader over the archive from its start, or null.
    struct archive* openArchive();
    bool readIndex();
    void closeCursor();
    // Moves the cursor to the header of entry index; false on failure.
    bool moveCursorTo(int index);
    // Decodes the entry under the cursor; null when its data doesn't match.
    ReaderRes7z* decodeCurrent(int64_t size);

    static la_ssize_t readCallback(struct archive* a, void* client, const void** block);
    static la_int64_t seekCallback(struct archive* a, void* client, la_int64_t offset, int whence);

    Reader* archive;
    bool open = false;
    std::vector<Entry> entries;
    struct archive* cursor = nullptr;
    int cursorIndex = -1;  // the entry whose header the cursor read last
    unsigned char lookAhead[kLookAheadSize];
};

la_ssize_t ArcHandler7zC::Impl::readCallback(struct archive* a, void* client, const void** block) {
    Impl* impl = static_cast<Impl*>(client);
    *block = impl->lookAhead;
    const int count = impl->archive->readBytes(impl->lookAhead, kLookAheadSize);
    if (count > 0) return count;
    if (count == 0 || count == END_OF_FILE) return 0;
    archive_set_error(a, EIO, "reading the archive failed (%d)", count);
    return ARCHIVE_FATAL;
}

la_int64_t ArcHandler7zC::Impl::seekCallback(struct archive* a, void* client, la_int64_t offset,
                                             int whence) {
    Impl* impl = static_cast<Impl*>(client);
    // The archive reader numbers its origins as the system does.
    const long position = impl->archive->seek(static_cast<long>(offset), whence);
    if (position >= 0) return position;
    archive_set_error(a, EIO, "seeking in the archive failed (%ld)", position);
    return ARCHIVE_FATAL;
}

struct archive* ArcHandler7zC::Impl::openArchive() {
    if (archive == nullptr || !archive->isSeekable() ||
        archive->seek(0, Reader::SEEK_FROM_START) != 0) {
        return nullptr;
    }
    struct archive* a = archive_read_new();
    if (a == nullptr) return nullptr;
    if (archive_read_support_format_7zip(a) != ARCHIVE_OK ||
        archive_read_set_read_callback(a, readCallback) != ARCHIVE_OK ||
        archive_read_set_seek_callback(a, seekCallback) != ARCHIVE_OK ||
        archive_read_set_callback_data(a, this) != ARCHIVE_OK ||
        archive_read_open1(a) != ARCHIVE_OK) {
        if (arc7zLogger()->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            arc7zLogger()->debug("Cannot open 7z archive: %s.", archive_error_string(a) != nullptr
                                                                    ? archive_error_string(a)
                                                                    : "?");
        }
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

bool ArcHandler7zC::Impl::readIndex() {
    Utf8NamesScope utf8Names;
    struct archive* a = openArchive();
    if (a == nullptr) return false;
    bool complete = false;
    for (;;) {
        struct archive_entry* header = nullptr;
        const int result = archive_read_next_header(a, &header);
        if (result == ARCHIVE_EOF) {
            complete = true;
            break;
        }
        // A warning (a name that does not convert cleanly) still gives an entry.
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN) break;
        Entry entry;
        const char* name = archive_entry_pathname_utf8(header);
        if (name != nullptr) entry.name = name;
        entry.folder = archive_entry_filetype(header) == AE_IFDIR;
        if (entry.folder && !entry.name.empty() && entry.name.back() == '/') entry.name.pop_back();
        entry.size = archive_entry_size_is_set(header) ? archive_entry_size(header) : 0;
        entries.push_back(std::move(entry));
    }
    if (!complete && arc7zLogger()->isEnabledFor(UniLogger::LEVEL_WARN)) {
        arc7zLogger()->warn("Cannot read the entries of 7z archive: %s.",
                            archive_error_string(a) != nullptr ? archive_error_string(a) : "?");
    }
    archive_read_free(a);
    if (!complete) entries.clear();
    return complete;
}

void ArcHandler7zC::Impl::closeCursor() {
    if (cursor != nullptr) archive_read_free(cursor);
    cursor = nullptr;
    cursorIndex = -1;
}

bool ArcHandler7zC::Impl::moveCursorTo(int index) {
    if (cursor == nullptr || cursorIndex >= index) {
        closeCursor();
        cursor = openArchive();
        if (cursor == nullptr) return false;
    }
    while (cursorIndex < index) {
        struct archive_entry* header = nullptr;
        const int result = archive_read_next_header(cursor, &header);
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
            closeCursor();
            return false;
        }
        ++cursorIndex;
    }
    return true;
}

ReaderRes7z* ArcHandler7zC::Impl::decodeCurrent(int64_t size) {
    std::vector<unsigned char> data;
    data.reserve(static_cast<size_t>(size < kDecodeChunkSize ? size : kDecodeChunkSize));
    unsigned char chunk[kDecodeChunkSize];
    for (;;) {
        const la_ssize_t count = archive_read_data(cursor, chunk, sizeof(chunk));
        if (count == 0) break;
        if (count < 0 || static_cast<int64_t>(data.size()) + count > size) return nullptr;
        data.insert(data.end(), chunk, chunk + count);
    }
    if (static_cast<int64_t>(data.size()) != size) return nullptr;

    ReaderRes7z* reader = new ReaderRes7z(static_cast<int>(size));
    if ((size > 0 && reader->getData() == nullptr) ||
        !reader->fill(data.data(), static_cast<int>(size))) {
        reader->release();
        return nullptr;
    }
    return reader;
}

ArcHandler7zC::ArcHandler7zC(Reader* archive)
    : ArcHandler(KIND_7Z), impl_(std::make_unique<Impl>(archive)) {
    impl_->open = impl_->readIndex();
}

ArcHandler7zC::~ArcHandler7zC() {
    std::lock_guard<UniMutex> guard(mutex_);
    impl_.reset();
}

bool ArcHandler7zC::isOpen() const {
    return impl_->open;
}

Reader* ArcHandler7zC::openReader(const char* name) {
    const int index = findEntry(name);
    if (index < 0) return nullptr;
    const int64_t size = impl_->entries[static_cast<size_t>(index)].size;
    if (size < 0 || size > kMaxEntrySize) return nullptr;

    std::lock_guard<UniMutex> guard(mutex_);
    Utf8NamesScope utf8Names;
    if (!impl_->moveCursorTo(index)) return nullptr;
    ReaderRes7z* reader = impl_->decodeCurrent(size);
    if (reader == nullptr) {
        // The cursor stands somewhere inside the entry: start afresh next time.
        impl_->closeCursor();
        if (arc7zLogger()->isEnabledFor(UniLogger::LEVEL_WARN)) {
            arc7zLogger()->warn("Cannot decode 7z entry \"%s\".", name);
        }
    }
    return reader;
}

bool ArcHandler7zC::exists(const char* name) {
    return findEntry(name) >= 0;
}

long ArcHandler7zC::getSize(const char* name) {
    const int index = findEntry(name);
    if (index < 0) return -1;
    return static_cast<long>(impl_->entries[static_cast<size_t>(index)].size);
}

long ArcHandler7zC::getStoredSize(const char* name) {
    (void)name;
    return -1;
}

bool ArcHandler7zC::listEntries(UniStrList& names) {
    names.clear();
    for (const Impl::Entry& entry : impl_->entries) {
        if (!entry.folder)
            names.add(UniStr(entry.name.c_str(), static_cast<int>(entry.name.size())));
    }
    return true;
}

UniStr ArcHandler7zC::getEntryName(int index) {
    if (index < 0 || static_cast<size_t>(index) >= impl_->entries.size()) return UniStr();
    const std::string& name = impl_->entries[static_cast<size_t>(index)].name;
    return UniStr(name.c_str(), static_cast<int>(name.size()));
}

int ArcHandler7zC::getEntryCount() {
    return static_cast<int>(impl_->entries.size());
}

UniStr ArcHandler7zC::normalizeName(const char* name) {
    UniStr text(name);
    return text.replaceAll(UniStr("\\"), UniStr("/"));
}

int ArcHandler7zC::findEntry(const char* name) {
    if (name == nullptr) return -1;
    const UniStr wanted = normalizeName(name);
    for (size_t i = 0; i < impl_->entries.size(); ++i) {
        const Impl::Entry& entry = impl_->entries[i];
        if (!entry.folder && sameEntryName(entry.name, wanted)) return static_cast<int>(i);
    }
    return -1;
}
