#pragma once

#include <mutex>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class DSocketSecurityContext;

// The tunnel-server settings of a tunnelled socket and the setup message that
// opens a tunnel. On a tunnel stream every message travels as one frame:
//
//   byte 0     0x00
//   byte 1     kind: 0x00 setup message, 0x01 data
//   bytes 2-3  payload length, 16-bit big-endian
//   bytes 4..  payload (at most 65531 bytes: a frame is at most 65535)
//
// The setup message is one JSON object sent as a frame of kind 0 with its
// terminating NUL byte; the tunnel server answers with a text that contains
// "\"ResponseCode\":200" and then relays frames of kind 1.
class TunnelCommon {
public:
    // A text field holds at most this many characters.
    static constexpr int MAX_TEXT_LENGTH = 255;
    static constexpr int DEFAULT_TUNNEL_PORT = 443;

    TunnelCommon() = default;
    TunnelCommon(const TunnelCommon&) = delete;
    TunnelCommon& operator=(const TunnelCommon&) = delete;

    // Replaces out with the setup message, compact JSON with these string
    // members in this order: "Event" "setup", "RemoteIP", "RemotePort" (the
    // port in decimal, quoted), "Transport", "Type", "LocalIP", "LocalUser".
    // Every text is JSON-escaped, so no value can change the document's
    // structure.
    virtual void buildSetupMessage(UniStr& out, const char* remoteIp, int remotePort,
                                   const char* transport);
    // Copies the texts (null counts as empty), the port and the flag. A text
    // longer than MAX_TEXT_LENGTH is refused: its field stays empty and the
    // result is false (a cut host name would name another host).
    virtual bool init(const char* host, int port, bool tls, const char* type, const char* localIp,
                      const char* localUser);
    // Releases the TLS context.
    virtual ~TunnelCommon();
    // The TLS context of the tunnel connection with one reference for the
    // caller, or null.
    virtual DSocketSecurityContext* getTls();

    const UniStr& getTunnelHost() const { return tunnelHost_; }
    int getTunnelPort() const { return tunnelPort_; }
    bool getTunnelTls() const { return tunnelTls_; }
    const UniStr& getTunnelType() const { return tunnelType_; }
    const UniStr& getLocalIp() const { return localIp_; }
    const UniStr& getLocalUser() const { return localUser_; }
    bool hasTls();

protected:
    // Keeps a reference to the context (null clears), releasing the previous.
    void setTunnelAuth(DSocketSecurityContext* context);

private:
    UniStr tunnelHost_;
    int tunnelPort_ = DEFAULT_TUNNEL_PORT;
    bool tunnelTls_ = false;
    UniStr tunnelType_;
    UniStr localIp_;
    UniStr localUser_;
    UniMutex authMutex_;
    DSocketSecurityContext* tunnelAuth_ = nullptr;
};
