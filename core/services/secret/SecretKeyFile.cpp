#include "services/secret/SecretKeyFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads exactly SecretKey::SIZE bytes from a regular file; one more byte
// makes the file no key.
SecretKeyFile::Status readKey(const char* path, SecretKey& key) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno == ENOENT ? SecretKeyFile::Status::Missing : SecretKeyFile::Status::Unreadable;
    }
    struct stat status {};
    SecretKeyFile::Status result = SecretKeyFile::Status::Unreadable;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == SecretKey::SIZE) {
        uint8_t buffer[SecretKey::SIZE + 1];
        int got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - static_cast<size_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<int>(n);
            if (got == static_cast<int>(sizeof buffer)) break;
        }
        if (got == SecretKey::SIZE) {
            memcpy(key.data(), buffer, SecretKey::SIZE);
            result = SecretKeyFile::Status::Ok;
        }
        volatile uint8_t* wipe = buffer;
        for (size_t i = 0; i < sizeof buffer; ++i) wipe[i] = 0;
    }
    close(fd);
    return result;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The private folder: made when missing, its group and other bits taken
// away when present.
bool makePrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), SecretKeyFile::FOLDER_MODE) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    if ((status.st_mode & 077) == 0) return true;
    return chmod(folder.c_str(), status.st_mode & SecretKeyFile::FOLDER_MODE) == 0;
}

}  // namespace

SecretKeyFile::Status SecretKeyFile::read(const UniStr& path, SecretKey& key) {
    return readKey(path.c_str(), key);
}

SecretKeyFile::Status SecretKeyFile::readOrCreate(const UniStr& path, SecretKey& key,
                                                  UniLogger* logger) {
    const Status existing = readKey(path.c_str(), key);
    if (existing != Status::Missing) return existing;

    const std::string target = path.c_str();
    const std::string folder = folderOf(target);
    if (!makePrivateFolder(folder)) {
        if (logger != nullptr) {
            logger->error("Cannot make the private folder \"%s\" for the key file: %s",
                          folder.c_str(), strerror(errno));
        }
        return Status::Failed;
    }
    std::string temporary = target + ".XXXXXX";
    // mkstemp creates the file 0600 whatever the process's file mask.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        if (logger != nullptr) {
            logger->error("Cannot create the key file \"%s\": %s", target.c_str(), strerror(errno));
        }
        return Status::Failed;
    }
    SecretKey fresh;
    UniRand::fillSecure(fresh.data(), SecretKey::SIZE);
    const bool written =
        fchmod(fd, FILE_MODE) == 0 && writeAll(fd, fresh.data(), SecretKey::SIZE) && fsync(fd) == 0;
    close(fd);
    // link() refuses an existing name: a key that another writer put there
    // first stays, and is the one read below.
    const bool linked = written && link(temporary.c_str(), target.c_str()) == 0;
    const int linkError = errno;
    unlink(temporary.c_str());
    if (!linked && (!written || linkError != EEXIST)) {
        if (logger != nullptr) {
            logger->error("Cannot create the key file \"%s\": %s", target.c_str(),
                          strerror(linkError));
        }
        return Status::Failed;
    }
    if (linked) {
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        if (logger != nullptr) logger->info("Created the key file \"%s\".", target.c_str());
    }
    return readKey(target.c_str(), key);
}

const char* SecretKeyFile::statusName(Status status) {
    switch (status) {
        case Status::Ok:
            return "Ok";
        case Status::Missing:
            return "Missing";
        case Status::Unreadable:
            return "Unreadable";
        case Status::Failed:
            return "Failed";
    }
    return "?";
}
