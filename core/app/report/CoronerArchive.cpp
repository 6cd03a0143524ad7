/*
 * Writes a tar-style archive to a temporary file, one header block plus padded data per entry. The
 * calls go in order: create() opens the file, addFile() appends entries, finish() ends and closes
 * it, and remove() deletes it. The open descriptor marks the writable phase, while the path
 * outlives finish() so that the result can still be read and deleted. An entry that cannot be
 * completed is cut off again, which keeps the entries before it usable.
 */
#include "app/report/CoronerArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace {

void putText(CoronerArchive::Header& header, size_t offset, const char* text) {
    // Copies no terminator; the header starts zeroed, so the bytes after the text end the field.
    std::memcpy(header.data() + offset, text, std::strlen(text));
}

std::string timeDigits() {
    timeval now{};
    gettimeofday(&now, nullptr);
    struct tm local {};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    char text[96];
    // Gives 17 digits from year down to milliseconds. tm_year counts from 1900 and tm_mon from 0,
    // hence the additions.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return text;
}

}  // namespace

CoronerArchive::~CoronerArchive() {
    // Only the descriptor is released here; the file on disk stays until remove() is called.
    if (fd_ >= 0) ::close(fd_);
}

CoronerArchive::Header CoronerArchive::makeHeader(const std::string& name, int64_t size) {
    Header header{};
    std::string entry = ENTRY_FOLDER;
    entry += name.substr(0, MAX_NAME);
    // ENTRY_FOLDER and MAX_NAME together have to fit the 100 bytes of the name field, or the name
    // would run into the mode at offset 100.
    std::memcpy(header.data(), entry.data(), entry.size());
    putText(header, 100, "0000644");
    putText(header, 108, "0000000");
    putText(header, 116, "0000000");
    if (size < 0) size = 0;
    if (size > MAX_ENTRY_SIZE) size = MAX_ENTRY_SIZE;
    char number[16];
    // Tar stores numbers as octal text: 1000 becomes "00000001750".
    std::snprintf(number, sizeof number, "%011o", static_cast<unsigned>(size));
    putText(header, 124, number);
    // The modification time is written as 0 and not taken from the source file.
    std::snprintf(number, sizeof number, "%011o", 0U);
    putText(header, 136, number);
    header[156] = '0';
    putText(header, 257, "ustar ");
    putText(header, 263, " ");
    putText(header, 265, "root");
    putText(header, 297, "root");
    putText(header, 329, "0000000");
    putText(header, 337, "0000000");
    // The checksum is defined over the header with its own field filled with spaces, so this has
    // to come after all other fields and before the sum. The result goes in as six octal digits, a
    // zero byte and a space.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char byte : header) sum += byte;
    std::snprintf(number, sizeof number, "%06o", sum & 0x3ffffU);
    std::memcpy(header.data() + 148, number, 6);
    header[154] = 0;
    header[155] = ' ';
    return header;
}

bool CoronerArchive::create(const std::string& folder, const std::string& prefix) {
    if (fd_ >= 0) return false;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "-%08x", static_cast<unsigned>(random()));
        std::string candidate = folder;
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        candidate += prefix + timeDigits() + tag + ".coroner.tmp";
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            fd_ = fd;
            path_ = candidate;
            return true;
        }
        // Only a name collision is worth another try with a new tag; other errors would just
        // repeat.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool CoronerArchive::writeAll(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd_, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        // write() may take only part: if 1000 of 4096 bytes go out, the loop continues with the
        // other 3096. A result of 0 counts as failure, so the loop cannot spin.
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool CoronerArchive::addFile(const std::string& source, const std::string& name, int64_t limit) {
    if (fd_ < 0) return false;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info {};
    // Anything but a regular file is packed as an empty entry.
    int64_t size = (::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) ? info.st_size : 0;
    if (limit >= 0 && size > limit) {
        // Keeps the end of the file, where a log has its latest lines: 10486760 bytes with a limit
        // of 10485760 are read from offset 1000.
        if (::lseek(in, static_cast<off_t>(size - limit), SEEK_SET) < 0) {
            ::close(in);
            return false;
        }
        size = limit;
    }
    // The same cap as in makeHeader(), so that the header and the data copied below agree on the
    // size.
    if (size > MAX_ENTRY_SIZE) size = MAX_ENTRY_SIZE;
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    const Header header = makeHeader(name, size);
    bool whole = writeAll(header.data(), header.size());
    int64_t remaining = size;
    unsigned char chunk[4096];
    while (whole && remaining > 0) {
        // Never asks for more than the header promised, so a log that grows meanwhile does not
        // spill into the next entry.
        const size_t want = remaining < static_cast<int64_t>(sizeof chunk)
                                ? static_cast<size_t>(remaining)
                                : sizeof chunk;
        const ssize_t got = ::read(in, chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        whole = writeAll(chunk, static_cast<size_t>(got));
        remaining -= got;
    }
    ::close(in);
    // A file that shrank while it was read leaves its entry short: take it
    // back rather than leave a header whose size the data does not match.
    if (whole && remaining == 0) {
        // Data is filled up to a whole block: with 512-byte blocks, 1000 bytes get 24 more. The
        // outer remainder turns a full block into 0 when the size already fits.
        const size_t padding = static_cast<size_t>((BLOCK - size % BLOCK) % BLOCK);
        static const unsigned char zeros[BLOCK] = {};
        if (padding == 0 || writeAll(zeros, padding)) return true;
    }
    if (start >= 0) {
        ::lseek(fd_, start, SEEK_SET);
        // Truncating does not move the write position, so the seek before it is needed as well;
        // otherwise the next entry would start after a gap of zeros.
        if (::ftruncate(fd_, start) != 0) return false;
    }
    return false;
}

bool CoronerArchive::finish() {
    if (fd_ < 0) return false;
    static const unsigned char zeros[BLOCK] = {};
    const bool written = writeAll(zeros, sizeof zeros);
    // Closed even if the write failed, and the result is checked because close() can report a
    // delayed write error.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return written && closed;
}

bool CoronerArchive::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A second call finds no path and returns true.
    if (path_.empty()) return true;
    const bool removed = ::unlink(path_.c_str()) == 0;
    path_.clear();
    return removed;
}
