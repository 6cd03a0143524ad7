#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// The plain references' way of replacing a file as the stores do: the lines
// go to a private temporary beside it, which is synced and renamed over the
// file; with a folder descriptor (not -1) the folder is synced after.
inline bool rewriteSynced(const std::string& path, int folderFd,
                          const std::function<void(FILE*)>& writeLines) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
        return false;
    }
    writeLines(file);
    bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    return ok && (folderFd < 0 || fsync(folderFd) == 0);
}
