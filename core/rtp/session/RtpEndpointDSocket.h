#pragma once

#include <map>
#include <mutex>

#include "base/text/UniStr.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/session/RtpEndpoint.h"

class DSocketUDP;
class PortManager;
class ReaderHandlerUDP;
class RtpSessionDSocket;

// The RTP endpoint over plain UDP sockets: each session gets a fresh pair of
// local ports (RTP even, RTCP odd) from the configured range, bound to the
// endpoint's bind address, with socket buffers and the low-delay type of
// service set, registered with the endpoint's UDP reader threads.
class RtpEndpointDSocket : public RtpEndpoint {
public:
    static constexpr int kRtpReceiveBufferSize = 65536;
    static constexpr int kRtpSendBufferSize = 8192;

    // An invalid range (last port not above first port, or a port below 1)
    // leaves the endpoint without port manager and reader: it opens no
    // session. readerThreads UDP reader threads are started at once; their
    // control sockets bind to readerControlAddress.
    RtpEndpointDSocket(const DSocketAddr& bindAddress, int firstPort, int lastPort, int diffServ,
                       int readerThreads, int threadUnits, const DSocketAddr& readerControlAddress);

    // Logs that no QoS marking is applied (this platform has no QoS manager)
    // when diffServ is above 0; nothing otherwise.
    void applyQoS(const DSocketAddr& address);

    const DSocketAddr& getBindAddress() const { return bindAddress_; }
    int getDiffServ() const { return diffServ_; }
    // Null for an endpoint with an invalid range.
    PortManager* getPortManager() const { return portManager_; }
    ReaderHandlerUDP* getReader() const { return reader_; }

protected:
    ~RtpEndpointDSocket() override;

    RtpSession* createSession(const char* logId) override;
    // Unregisters the session's sockets from the reader, closes them and
    // gives their port pair back.
    void releaseSession(RtpSession* session) override;

    // The address to bind: the bind address (0.0.0.0 when it has no family)
    // with the port.
    DSocketAddr bindAddressWithPort(int port) const;
    // The bind address with the port for log lines ("null" without family).
    UniStr describeBind(int port) const;
    // Registers both sockets of the session with the reader and remembers the
    // session's port pair. False (the session cannot work: its sockets are
    // closed and the pair given back) when the RTP socket is refused; a
    // refused RTCP socket is logged and tolerated.
    bool registerSession(RtpSessionDSocket* session, int port);
    void logCreationFailure(int freeBefore, const char* logId);

private:
    void rememberPair(RtpSession* session, int port);
    // The pair's even port, -1 when the session has none.
    int forgetPair(RtpSession* session);

    std::mutex pairsMutex_;
    std::map<RtpSession*, int> pairs_;
    DSocketAddr bindAddress_;
    PortManager* portManager_ = nullptr;
    ReaderHandlerUDP* reader_ = nullptr;
    int diffServ_ = 0;
};
