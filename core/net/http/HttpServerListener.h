#pragma once

#include "net/socket/DSocketAddr.h"

class DSocketTCPServer;
class DSocketWebSocket;
class HttpResponse;
class Url;

// The application side of an HttpServer. Called on the server's worker threads
// (several at once) except onBusy, which comes on the accepting thread with the
// server's lock held, and onListening / onClosed, which come from start / stop.
// Not reference counted: it outlives the server or removes itself first.
class HttpServerListener {
public:
    // Answers one GET request. url carries scheme "http", the "Host:" host and
    // port (port 80 without one), the path and the still encoded query.
    virtual HttpResponse handleRequest(const Url& url, const DSocketAddr& remote, int workerId) = 0;
    // An admitted web-socket upgrade (its origin and host already checked): true
    // to take it. The handshake is answered after a true return; the worker then
    // waits until the web socket is closed (by the listener, from any thread).
    // A listener that keeps the socket past that adds its own reference.
    virtual bool onWebSocket(DSocketWebSocket* /*socket*/) { return false; }
    // A connection ended with a worker result other than 0.
    virtual void onWorkerError(int /*result*/, int /*workerId*/) {}
    // A connection arrived while every allowed worker was busy; it is not served.
    virtual void onBusy() {}
    virtual void onListening(DSocketTCPServer* /*socket*/) {}
    virtual void onClosed(DSocketTCPServer* /*socket*/) {}
    virtual ~HttpServerListener() = default;
};
