#pragma once

// Helpers of the video tests: real media made at test time by ffmpeg (with
// libx264) and ImageMagick, readers over bytes, PSNR.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/stream/Reader.h"
#include "testsupport/TestFiles.h"

namespace video_test {

// Runs a shell command; its standard output and error together (and the
// exit status through *status).
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        if (status) *status = -1;
        return output;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return output;
}

// An H.264 Annex B stream of testsrc frames, encoded by libx264 with the
// given ffmpeg output options. Empty when ffmpeg fails.
inline std::string makeH264(const std::string& path, int width, int height, int frames,
                            const std::string& options) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
        std::to_string(width) + "x" + std::to_string(height) + ":rate=15 -frames:v " +
        std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 " + options + " -f h264 " + path;
    int status = 0;
    runCommand(command, &status);
    return status == 0 ? test_files::readFile(path) : std::string();
}

// ffmpeg's own decode of a stream as raw yuv420p frames.
inline std::string referenceYuv(const std::string& stream, const std::string& out) {
    int status = 0;
    runCommand("ffmpeg -hide_banner -loglevel error -y -i " + stream +
                   " -f rawvideo -pix_fmt yuv420p " + out,
               &status);
    return status == 0 ? test_files::readFile(out) : std::string();
}

// A reader over bytes held by the test; readBytes answers 0 ("nothing yet")
// while `available` bytes are used up and the stream is not closed, END_OF_FILE
// after the end once closed.
class ChunkReader : public Reader {
public:
    explicit ChunkReader(std::string bytes, bool closed = true)
        : bytes_(std::move(bytes)), closed_(closed) {
        available_ = bytes_.size();
    }
    void limit(size_t available) {
        available_ = available < bytes_.size() ? available : bytes_.size();
    }
    void append(const std::string& more) {
        bytes_ += more;
        available_ = bytes_.size();
    }
    void close() { closed_ = true; }
    int readBytes(void* buffer, int size) override {
        if (size <= 0) return 0;
        if (position_ >= available_)
            return (closed_ && available_ == bytes_.size()) ? END_OF_FILE : 0;
        const size_t n = std::min(static_cast<size_t>(size), available_ - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<int>(n);
    }
    long getSize() override { return static_cast<long>(bytes_.size()); }

private:
    std::string bytes_;
    size_t available_ = 0;
    size_t position_ = 0;
    bool closed_;
};

// Whether a UDP socket is bound to the port on this host (a receiver such as
// ffmpeg is ready). Only the local address column counts: a socket sending
// to the port is no receiver.
inline bool udpPortBound(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        if (fields >> slot >> local && local.size() > 5 &&
            local.compare(local.size() - 5, 5, hex) == 0)
            return true;
    }
    return false;
}

// Writes an SDP file for one RTP video stream to 127.0.0.1 and answers the
// ffmpeg command that plays it into raw I420 pictures (stopping after frames
// pictures, at most 20 s), its messages into log.
inline std::string ffmpegRtpPlayCommand(const std::string& sdp, int port, int payloadType,
                                        const std::string& rtpmap, int frames,
                                        const std::string& yuv, const std::string& log) {
    std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=test\nc=IN IP4 127.0.0.1\nt=0 0\n"
                       << "m=video " << port << " RTP/AVP " << payloadType
                       << "\na=rtpmap:" << payloadType << " " << rtpmap << "\n";
    return "timeout 20 ffmpeg -hide_banner -loglevel error -y -protocol_whitelist file,udp,rtp "
           "-analyzeduration 300000 -probesize 32768 -i " +
           sdp + " -frames:v " + std::to_string(frames) +
           " -vsync passthrough -f rawvideo -pix_fmt yuv420p " + yuv + " > " + log + " 2>&1";
}

// Sends datagrams to a port on 127.0.0.1.
struct UdpForward {
    int fd = -1;
    sockaddr_in to{};
    explicit UdpForward(int port) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~UdpForward() {
        if (fd >= 0) ::close(fd);
    }
    void send(const std::vector<uint8_t>& b) {
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Splits an Annex B stream into its NAL units (without start codes).
inline std::vector<std::string> splitAnnexB(const std::string& s) {
    std::vector<std::string> units;
    size_t i = 0;
    auto isStart = [&](size_t at) {
        return at + 3 <= s.size() && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1;
    };
    while (i < s.size() && !isStart(i)) ++i;
    while (i < s.size()) {
        const size_t begin = i + 3;
        size_t j = begin;
        while (j < s.size() && !isStart(j)) ++j;
        size_t end = j;
        while (end > begin && s[end - 1] == 0) --end;
        units.push_back(s.substr(begin, end - begin));
        i = j;
    }
    return units;
}

}  // namespace video_test
