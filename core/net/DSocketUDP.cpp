#include "net/DSocketUDP.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/ReaderDSocket.h"
#include "net/WriterDSocketUDP.h"

DSocketUDP::DSocketUDP() : DSocketIP(KIND_UDP, SOCK_DGRAM, IPPROTO_UDP, -1) {}

ReaderDSocket* DSocketUDP::createReader() {
    return new ReaderDSocket(this);
}

WriterDSocket* DSocketUDP::createWriter() {
    return new WriterDSocketUDP(this);
}
