#pragma once

#include "net/socket/DSocketIP.h"

// An IPv4 datagram socket, opened at construction, never "connected" in the
// stream sense; always readable and writable.
class DSocketUDP : public DSocketIP {
public:
    DSocketUDP();

    bool canWrite() override { return true; }
    bool canRead() override { return true; }

protected:
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;
};
