#pragma once

class DSocketTCPServer;
class DSocketTCPClient;

// Told about a listening socket's connections. Calls come on the accepting
// thread (the server's own "DSocketTCP listener" thread, or whoever calls
// serve or acceptOne).
class DSocketConnectionListener {
public:
    virtual ~DSocketConnectionListener() = default;

    // Every accepted connection. The server releases its own reference after
    // the call, so a listener that keeps the client takes one (addRef).
    virtual void onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) = 0;
    virtual void onListenStarted(DSocketTCPServer* /*server*/) {}
    virtual void onListenStopped(DSocketTCPServer* /*server*/) {}
};
