#include "audio/aec/AECRecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

AECRecordingFile::AECRecordingFile(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // An existing file keeps its old mode through O_TRUNC: make it private too.
    if (fd_ >= 0) (void)::fchmod(fd_, 0600);
}

AECRecordingFile::~AECRecordingFile() {
    if (fd_ >= 0) ::close(fd_);
}

int AECRecordingFile::write(const void* data, int length) {
    if (fd_ < 0) return -2;
    const char* bytes = static_cast<const char*>(data);
    int written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd_, bytes + written, static_cast<size_t>(length - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        written += static_cast<int>(n);
    }
    return written;
}

void AECRecordingFile::flush() {
    // Plain descriptor writes reach the system at once; nothing is buffered here.
}

bool aecCreatePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::string path;
    size_t start = 0;
    while (start <= folder.size()) {
        const size_t slash = folder.find('/', start);
        const size_t end = slash == std::string::npos ? folder.size() : slash;
        path = folder.substr(0, end);
        if (!path.empty()) {
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
