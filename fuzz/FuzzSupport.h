// Helpers that several fuzz targets share: invariant checks, exact-size copies
// of the input, socket pairs for parsers that read through a socket, a scratch
// folder, and a loopback peer that answers every connection with given bytes.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fuzz_support {

// Stops the run with the failed condition and its line, so that a finding
// says which property broke.
inline void checkAt(bool condition, const char* file, int line, const char* text) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s:%d: %s\n", file, line, text);
    std::abort();
}

#define FUZZ_CHECK(condition) fuzz_support::checkAt((condition), __FILE__, __LINE__, #condition)

// The input as a string, and its pieces.
inline std::string asText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A stream socket pair (AF_UNIX), close-on-exec; both -1 on failure.
struct SocketPair {
    int mine = -1;
    int theirs = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            mine = fds[0];
            theirs = fds[1];
        }
    }
    ~SocketPair() {
        if (mine >= 0) close(mine);
        if (theirs >= 0) close(theirs);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    bool ok() const { return mine >= 0 && theirs >= 0; }
    // Hands "theirs" to an owner that closes it.
    int release() {
        const int fd = theirs;
        theirs = -1;
        return fd;
    }
};

// Sends all bytes without SIGPIPE; false when the peer went away.
inline bool sendAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer closes, at most limit bytes, giving up after timeoutMs
// without data.
inline std::string receiveUntilClosed(int fd, int timeoutMs, size_t limit = 1 << 20) {
    std::string all;
    char chunk[4096];
    while (all.size() < limit) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) break;
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        all.append(chunk, static_cast<size_t>(n));
    }
    return all;
}

// A scratch folder made once per process and emptied on request.
class ScratchFolder {
public:
    ScratchFolder() {
        // In memory where the system offers it: saving syncs to the disk.
        char pattern[] = "/dev/shm/uni-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            char fallback[] = "/tmp/uni-fuzz-XXXXXX";
            made = mkdtemp(fallback);
            if (made != nullptr) path_ = made;
        } else {
            path_ = made;
        }
        FUZZ_CHECK(made != nullptr);
        path_ += "/";
    }
    ~ScratchFolder() {
        empty();
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Removes everything inside the folder (not the folder itself).
    void empty() const {
        nftw(
            path_.c_str(),
            [](const char* path, const struct stat*, int, FTW* walk) {
                if (walk->level > 0) remove(path);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }

private:
    std::string path_;
};

// A TCP listener on 127.0.0.1 whose thread answers every connection: it reads
// the request up to the end marker (an HTTP header's empty line by default;
// at most 64 KiB), writes the bytes set with setReply and closes. One
// connection at a time.
class LoopbackReplier {
public:
    explicit LoopbackReplier(std::string endMarker = "\r\n\r\n")
        : endMarker_(std::move(endMarker)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(listener_ >= 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
        FUZZ_CHECK(listen(listener_, 16) == 0);
        socklen_t length = sizeof(address);
        FUZZ_CHECK(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackReplier() {
        stop_.store(true);
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    void setReply(std::string reply) {
        std::lock_guard<std::mutex> guard(mutex_);
        reply_ = std::move(reply);
    }

private:
    void serve() {
        while (!stop_.load()) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stop_.load()) return;
                continue;
            }
            std::string request;
            char chunk[4096];
            while (request.find(endMarker_) == std::string::npos && request.size() < 65536) {
                pollfd entry{fd, POLLIN, 0};
                if (poll(&entry, 1, 1000) <= 0) break;
                const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0) break;
                request.append(chunk, static_cast<size_t>(n));
            }
            std::string reply;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                reply = reply_;
            }
            // The client may stop reading early (a refused header); a bounded
            // send time keeps this thread from waiting on it for long.
            timeval limit{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            sendAll(fd, reply.data(), reply.size());
            shutdown(fd, SHUT_WR);
            // Drain what the client still sends, so that closing sends no reset.
            while (true) {
                pollfd entry{fd, POLLIN, 0};
                if (poll(&entry, 1, 1000) <= 0) break;
                if (recv(fd, chunk, sizeof(chunk), 0) <= 0) break;
            }
            close(fd);
        }
    }

    std::string endMarker_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string reply_;
};

}  // namespace fuzz_support
