#include "net/socket/DSocketUDP.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocketUDP.h"

DSocketUDP::DSocketUDP() : DSocketIP(KIND_UDP, SOCK_DGRAM, IPPROTO_UDP, -1) {}

ReaderDSocket* DSocketUDP::createReader() {
    return new ReaderDSocket(this);
}

WriterDSocket* DSocketUDP::createWriter() {
    return new WriterDSocketUDP(this);
}
