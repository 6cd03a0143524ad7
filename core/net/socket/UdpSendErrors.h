#pragma once

#include <vector>

#include "net/socket/DSocketAddr.h"

// ICMP errors for datagrams a UDP socket sent (port or host unreachable).
// An unconnected socket hears of them only through the kernel's error queue,
// which must be asked for per socket; once asked for, a queued error makes
// the socket poll as ready (EPOLLERR) until the queue is read, so a socket
// that enables it reads the queue whenever its reads fail.
struct UdpSendError {
    // Where the datagram that met the error was going.
    DSocketAddr destination;
    // ECONNREFUSED for a closed port, EHOSTUNREACH, ENETUNREACH and so on.
    int error = 0;
};

// Asks the kernel to queue the ICMP errors of the socket's datagrams. False
// when the socket takes neither the IPv4 nor the IPv6 option.
bool enableUdpSendErrors(int fd);

// Takes at most max queued errors off the socket's error queue without
// blocking, oldest first; errors of another origin than ICMP are skipped.
std::vector<UdpSendError> takeUdpSendErrors(int fd, int max);
