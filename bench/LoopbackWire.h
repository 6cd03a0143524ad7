#pragma once

// The IPv4 packets that arrive on the loopback interface, each with the
// kernel's receive time: a packet socket on "lo" (the benchmarks run as
// root), read on a thread of its own that hands every packet to the owner. A
// classic BPF program keeps the socket's buffer for the packets the owner
// wants: other programs' loopback floods must not fill it.

#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

class LoopbackWire {
public:
    // ip: the packet from its IPv4 header on; seconds: its arrival on the
    // kernel's real-time clock. Called on the reader thread.
    using Handler = std::function<void(const unsigned char* ip, size_t length, double seconds)>;

    // program: the filter from the start (empty: every packet until
    // setFilter); receiveBuffer: the socket's buffer in bytes (0: the
    // system's default). The owner's state that the handler touches must be
    // made before the wire, which starts reading at once.
    explicit LoopbackWire(Handler handler, std::vector<sock_filter> program = {},
                          int receiveBuffer = 0)
        : handler_(std::move(handler)) {
        fd_ = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
        if (fd_ < 0) return;
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int on = 1;
        sockaddr_ll bind{};
        bind.sll_family = AF_PACKET;
        bind.sll_protocol = htons(ETH_P_IP);
        bind.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (bind.sll_ifindex == 0 || (!program.empty() && !setFilter(program)) ||
            setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&bind), sizeof bind) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        reader_ = std::thread([this] { run(); });
    }
    ~LoopbackWire() {
        stop_.store(true);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    LoopbackWire(const LoopbackWire&) = delete;
    LoopbackWire& operator=(const LoopbackWire&) = delete;

    bool valid() const { return fd_ >= 0; }

    // Replaces the kernel's filter; false when it refused the program.
    bool setFilter(std::vector<sock_filter> program) {
        sock_fprog compiled{static_cast<unsigned short>(program.size()), program.data()};
        return setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &compiled, sizeof compiled) == 0;
    }

private:
    void run() {
        std::vector<unsigned char> packet(65536);
        alignas(cmsghdr) unsigned char control[256];
        while (!stop_.load()) {
            pollfd poller{fd_, POLLIN, 0};
            if (poll(&poller, 1, 50) <= 0) continue;
            sockaddr_ll from{};
            iovec io{packet.data(), packet.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t length = recvmsg(fd_, &message, 0);
            // On the loopback interface every packet passes twice; it is taken
            // where it arrives.
            if (length <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                handler_(packet.data(), static_cast<size_t>(length),
                         static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
            }
        }
    }

    const Handler handler_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};
