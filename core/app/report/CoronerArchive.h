#pragma once

#include <array>
#include <cstdint>
#include <string>

// The tar-style archive a problem report is packed into before it is
// compressed: per file a 512-byte ustar-like header, the data and zero bytes
// up to the next multiple of 512, then one end block of 512 zero bytes.
// Every entry lies in the folder "osx_coroner/", the folder the service's log
// manager unpacks, whatever the platform.
//
// One thread at a time (the coroner's run).
class CoronerArchive {
public:
    static constexpr int BLOCK = 512;
    static constexpr const char* ENTRY_FOLDER = "osx_coroner/";
    // Bytes of the file name kept after the folder.
    static constexpr size_t MAX_NAME = 87;
    // The largest data size an entry records.
    static constexpr int64_t MAX_ENTRY_SIZE = 0x7fffffff;

    using Header = std::array<unsigned char, BLOCK>;

    CoronerArchive() = default;
    ~CoronerArchive();
    CoronerArchive(const CoronerArchive&) = delete;
    CoronerArchive& operator=(const CoronerArchive&) = delete;

    // The header of an entry named name (the file name with its extension,
    // cut to MAX_NAME bytes) holding size data bytes.
    static Header makeHeader(const std::string& name, int64_t size);

    // Creates a new archive file in folder, named prefix + the time as
    // digits + a random part + ".coroner.tmp", exclusively and readable by
    // the owner only; never opens a file that already exists. False when
    // none could be created. path() then names it.
    bool create(const std::string& folder, const std::string& prefix);
    const std::string& path() const { return path_; }

    // Adds the last limit bytes of the file at source (all of it when limit
    // is negative) as the entry name. False when the file cannot be read or
    // its entry cannot be written whole; a partly written entry is taken back
    // so that the next one overwrites it.
    bool addFile(const std::string& source, const std::string& name, int64_t limit);

    // Writes the end block and closes the file; false when the end block
    // was not written whole (the file is closed all the same).
    bool finish();
    // Closes (when open) and deletes the file; false when it could not be deleted.
    bool remove();

private:
    bool writeAll(const void* data, size_t length);

    int fd_ = -1;
    std::string path_;
};
