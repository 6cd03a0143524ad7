#include "log/appender/detail/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "base/file/UniFile.h"

namespace log_detail {

FILE* openLogFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    UniFileUtils::makeDirectories(path, false);  // a failure shows as a failed open
    const int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC,
                          static_cast<mode_t>(UniFile::PRIVATE_FILE_MODE));
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "a+b");
    if (file == nullptr) ::close(fd);
    return file;
}

void writeLogLine(FILE* file, const char* line) {
    if (file == nullptr || line == nullptr) return;
    std::fputs(line, file);
    std::fflush(file);
}

void formatFileName(char* area, int size, const char* pattern, const struct tm& time) {
    if (size <= 0) return;
    area[0] = '\0';
    if (pattern == nullptr || pattern[0] == '\0') return;
    if (std::strftime(area, static_cast<size_t>(size), pattern, &time) == 0) area[0] = '\0';
}

FILE* reopenLogFile(FILE* current, const char* path) {
    if (current != nullptr) std::fclose(current);
    return openLogFile(path);
}

bool closeLogFile(FILE*& file) {
    if (file == nullptr) return false;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return closed;
}

}  // namespace log_detail
