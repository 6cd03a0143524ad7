#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http/DSocketWebSocket.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpServer.h"
#include "net/http/HttpServerListener.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "net/uri/Url.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

using loopback_test::connectRaw;
using loopback_test::receiveAll;
using loopback_test::runCommand;
using loopback_test::sendAll;
using loopback_test::waitFor;

// The tools and the script live beside this file.
std::string testsFolder() {
    return UNI_TEST_SOURCE_DIR;
}

struct SeenRequest {
    std::string host;
    int port = 0;
    std::string path;
    std::string query;
    std::string token;
};

// Answers "/hello" and "/cb" with fields, anything else with 404; echoes
// newline-terminated lines on admitted web sockets.
class TestListener : public HttpServerListener {
public:
    ~TestListener() override {
        for (std::thread& thread : echoThreads_) thread.join();
    }

    HttpResponse handleRequest(const Url& url, const DSocketAddr& /*remote*/,
                               int /*workerId*/) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            SeenRequest seen;
            seen.host = url.getHost();
            seen.port = url.getPort();
            seen.path = url.getPath();
            seen.query = url.getQuery();
            seen.token = url.getQueryParameter("token").c_str();
            requests_.push_back(seen);
        }
        HttpResponse response(url);
        const std::string path = url.getPath();
        if (path == "/hello" || path == "/cb") {
            response.setValue("res", "OK");
            response.setValue("name", "abc");
        } else {
            response.setStatusLine(UniStr("HTTP/1.0 404 Not Found\r\n"));
            response.setRawBody(true);
            response.setBody(UniStr("not here"));
        }
        return response;
    }

    bool onWebSocket(DSocketWebSocket* socket) override {
        webSockets_.fetch_add(1);
        socket->addRef();
        std::lock_guard<std::mutex> guard(mutex_);
        echoThreads_.emplace_back([socket] { echoLines(socket); });
        return true;
    }

    void onWorkerError(int result, int /*workerId*/) override {
        std::lock_guard<std::mutex> guard(mutex_);
        errors_.push_back(result);
    }
    void onBusy() override { busy_.fetch_add(1); }
    void onListening(DSocketTCPServer* /*socket*/) override { listening_.fetch_add(1); }
    void onClosed(DSocketTCPServer* /*socket*/) override { closed_.fetch_add(1); }

    std::vector<SeenRequest> requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> guard(mutex_);
        return errors_;
    }
    int webSockets() const { return webSockets_.load(); }
    int busy() const { return busy_.load(); }
    int listening() const { return listening_.load(); }
    int closed() const { return closed_.load(); }

private:
    // Echoes each line as one frame until the peer closes.
    static void echoLines(DSocketWebSocket* socket) {
        waitFor([socket] { return socket->isOpen(); });
        ReaderDSocket* reader = socket->getReader();
        WriterDSocket* writer = socket->getWriter();
        if (reader != nullptr && writer != nullptr) {
            reader->setTimeout(50);
            std::string pending;
            char chunk[4096];
            for (;;) {
                const int got = reader->readBytes(chunk, sizeof(chunk));
                if (got < 0 && got != SOCKET_TIMEOUT) break;
                if (got > 0) pending.append(chunk, static_cast<size_t>(got));
                size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    writer->writeBytes(pending.data(), static_cast<int>(end + 1));
                    pending.erase(0, end + 1);
                }
            }
        }
        socket->close();
        if (reader != nullptr) reader->release();
        if (writer != nullptr) writer->release();
        socket->release();
    }

    std::mutex mutex_;
    std::vector<SeenRequest> requests_;
    std::vector<int> errors_;
    std::vector<std::thread> echoThreads_;
    std::atomic<int> webSockets_{0};
    std::atomic<int> busy_{0};
    std::atomic<int> listening_{0};
    std::atomic<int> closed_{0};
};

// One raw request; the whole reply (the server closes after it).
std::string roundTrip(int port, const std::string& request) {
    const int fd = connectRaw(port);
    if (fd < 0) return "connect failed";
    sendAll(fd, request);
    const std::string reply = receiveAll(fd);
    close(fd);
    return reply;
}

std::string curl(const std::string& arguments) {
    return runCommand("curl -s -S --max-time 10 -o - -w ' %{http_code}' " + arguments + " 2>&1");
}

HttpServer* startedServer(TestListener* listener, int maxWorkers = 8, int readTimeoutMs = 1000) {
    auto* server = new HttpServer(loopback_test::address(0), maxWorkers, readTimeoutMs, true);
    server->setListener(listener);
    EXPECT_TRUE(server->start());
    return server;
}

TEST(HttpServerThreads, HandsGetRequestsToTheListener) {
    TestListener listener;
    std::unique_ptr<HttpServer> server(startedServer(&listener));
    const int port = server->getPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(listener.listening(), 1);
    EXPECT_FALSE(server->start());

    EXPECT_EQ(roundTrip(port, "GET /cb?token=a%20b HTTP/1.1\r\nHost: localhost:8123\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain;charset=ISO-8859-1\r\n"
              "Content-Length: 18\r\n\r\nres=OK\r\nname=abc\r\n");
    struct Case {
        std::string request;
        std::string host;
        int port;
        std::string path;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"GET /a%2Fb?x=1 HTTP/1.0\r\n\r\n", "", 80, "/a/b", "?x=1"},
        {"GET /a%2Fb HTTP/1.0\r\n\r\n", "", 80, "/a%2Fb", ""},
        {"GET /hello HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.1", 80, "/hello", ""},
        {"POST /hello HTTP/1.0\r\nHost: h:81\r\nContent-Length: 3\r\n\r\nabc", "h", 81, "", ""},
    };
    for (const Case& c : cases) roundTrip(port, c.request);
    // A body is never read, not even a large one: the reply comes at once.
    EXPECT_EQ(roundTrip(port, "POST /x HTTP/1.0\r\nContent-Length: 200000\r\n\r\n" +
                                  std::string(200000, 'x')),
              "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain;charset=ISO-8859-1\r\n"
              "Content-Length: 8\r\n\r\nnot here");
    ASSERT_TRUE(waitFor([&] { return listener.requests().size() == 2 + cases.size(); }));
    const std::vector<SeenRequest> seen = listener.requests();
    EXPECT_EQ(seen[0].host, "localhost");
    EXPECT_EQ(seen[0].port, 8123);
    EXPECT_EQ(seen[0].path, "/cb");
    EXPECT_EQ(seen[0].query, "?token=a%20b");
    EXPECT_EQ(seen[0].token, "a b");
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i + 1].host, cases[i].host) << cases[i].request;
        EXPECT_EQ(seen[i + 1].port, cases[i].port) << cases[i].request;
        EXPECT_EQ(seen[i + 1].path, cases[i].path) << cases[i].request;
        EXPECT_EQ(seen[i + 1].query, cases[i].query) << cases[i].request;
    }
    server->stop();
    EXPECT_EQ(listener.closed(), 1);
    EXPECT_EQ(server->getPort(), 0);
}

TEST(HttpServerThreads, MalformedRequestLinesGet400WithoutTheListener) {
    TestListener listener;
    std::unique_ptr<HttpServer> server(startedServer(&listener));
    const int port = server->getPort();
    const std::string badRequest =
        "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"no request line", "\r\n\r\n"},
        {"no method", " /hello HTTP/1.0\r\n\r\n"},
        {"no target", "GET HTTP/1.0\r\n\r\n"},
        {"no version", "GET /hello\r\nHost: h\r\n\r\n"},
        {"not a version", "GET /hello HTTP/x\r\n\r\n"},
        {"lower-case version", "GET /hello http/1.0\r\n\r\n"},
        {"words after the version", "GET /hello HTTP/1.0 extra\r\n\r\n"},
        {"blank inside the target", "GET /hel lo HTTP/1.0\r\n\r\n"},
        {"NUL in the target", std::string("GET /he\0llo HTTP/1.0\r\n\r\n", 24)},
        {"tab in the target", "GET /he\tllo HTTP/1.0\r\n\r\n"},
        {"escape in the method",
         "G\x1b"
         "ET /hello HTTP/1.0\r\n\r\n"},
        {"DEL in the version", "GET /hello HTTP/1.0\x7f\r\n\r\n"},
        {"separator in the method", "GE(T /hello HTTP/1.0\r\n\r\n"},
        {"web-socket upgrade without version",
         "GET /chat\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundTrip(port, c.request), badRequest) << c.name;
    }
    // What the request line rules accept keeps its answer: other methods,
    // runs of blanks, empty lines before the request line, any version number.
    const std::vector<std::string> accepted = {
        "POST /hello HTTP/1.1\r\n\r\n",      "GET   /hello   HTTP/1.0  \r\n\r\n",
        "\r\nGET /hello HTTP/1.0\r\n\r\n",   "GET /hello HTTP/2.0\r\n\r\n",
        "GET /hello?x=%00 HTTP/1.0\r\n\r\n",
    };
    for (const std::string& request : accepted) {
        const std::string reply = roundTrip(port, request);
        EXPECT_EQ(reply.rfind("HTTP/1.0 ", 0), 0u) << request;
        EXPECT_NE(reply.rfind("HTTP/1.0 400", 0), 0u) << request;
    }
    // A NUL in a header line does not cut the head short: the upgrade line
    // after it still makes this a (refused, keyless) web-socket request, which
    // the listener never sees as a page request.
    EXPECT_EQ(roundTrip(port, std::string("GET /chat HTTP/1.1\r\nX-Odd: a\0b\r\n"
                                          "Upgrade: websocket\r\nHost: 127.0.0.1\r\n\r\n",
                                          71))
                  .rfind("HTTP/1.1 400 Bad Request\r\n", 0),
              0u);
    ASSERT_TRUE(waitFor([&] { return listener.requests().size() == accepted.size(); }));
    EXPECT_EQ(listener.requests()[0].path, "");
    EXPECT_EQ(listener.requests()[1].path, "/hello");
    EXPECT_EQ(listener.webSockets(), 0);
    ASSERT_TRUE(waitFor([&] { return listener.errors().size() == cases.size() + 1; }));
    EXPECT_EQ(listener.errors(), std::vector<int>(cases.size() + 1, HttpServer::RESULT_REFUSED));
}

TEST(HttpServerThreads, AnswersWithoutListener) {
    HttpServer server(loopback_test::address(0), 1, 1000, true);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(
        roundTrip(server.getPort(), "GET /x HTTP/1.0\r\n\r\n"),
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain;charset=ISO-8859-1\r\n"
        "Content-Length: 55\r\n\r\nres=ERR\r\nerrorDescription=HttpListener not configured\r\n");
}

TEST(HttpServerThreads, CurlGetsPagesAndOversizeHeadersAreRefused) {
    ASSERT_EQ(runCommand("command -v curl").empty(), false)
        << "curl missing: scripts/install-deps.sh";
    TestListener listener;
    std::unique_ptr<HttpServer> server(startedServer(&listener));
    const std::string base = "http://127.0.0.1:" + std::to_string(server->getPort());
    EXPECT_EQ(curl(base + "/hello"), "res=OK\r\nname=abc\r\n 200");
    EXPECT_EQ(curl(base + "/missing"), "not here 404");
    const std::string big(20000, 'b');
    EXPECT_EQ(curl("-H 'X-Big: " + big + "' " + base + "/hello"), " 431");
    // Just below the limit is still served.
    const std::string fits(HttpServer::DEFAULT_MAX_HEADER_BYTES - 200, 'f');
    EXPECT_EQ(curl("-H 'X-Fits: " + fits + "' " + base + "/hello"), "res=OK\r\nname=abc\r\n 200");
    ASSERT_TRUE(waitFor([&] { return listener.errors().size() == 1; }));
    EXPECT_EQ(listener.errors(), std::vector<int>{HttpServer::RESULT_REFUSED});
}

TEST(HttpServerThreads, HeaderLimitsAndEarlyCloseEndConnections) {
    TestListener listener;
    std::unique_ptr<HttpServer> server(startedServer(&listener, 2, 300));
    server->setMaxHeaderBytes(1024);
    const int port = server->getPort();
    // A header without its empty line that grows past the limit.
    const std::string reply = roundTrip(port, "GET / HTTP/1.0\r\nX: " + std::string(1100, 'a'));
    EXPECT_EQ(reply.rfind("HTTP/1.0 431 Request Header Fields Too Large\r\n", 0), 0u) << reply;
    // A client that closes before the empty line, and one that goes quiet; each
    // comes once the workers are idle again, so that none finds them busy.
    const auto idle = [&] { return server->getBusyWorkerCount() == 0; };
    ASSERT_TRUE(waitFor(idle));
    int fd = connectRaw(port);
    sendAll(fd, "GET / HTTP/1.0\r\n");
    close(fd);
    ASSERT_TRUE(waitFor([&] { return listener.errors().size() == 2; }));
    ASSERT_TRUE(waitFor(idle));
    fd = connectRaw(port);
    sendAll(fd, "GET / HTTP/1.0\r\n");
    EXPECT_TRUE(loopback_test::peerClosed(fd, 5000));
    close(fd);
    ASSERT_TRUE(waitFor([&] { return listener.errors().size() == 3; }));
    EXPECT_EQ(listener.errors(),
              (std::vector<int>{HttpServer::RESULT_REFUSED, HttpServer::RESULT_READ_FAILED,
                                HttpServer::RESULT_READ_FAILED}));
    EXPECT_TRUE(listener.requests().empty());
}

TEST(HttpServerThreads, BusyWhenAllWorkersServe) {
    TestListener listener;
    std::unique_ptr<HttpServer> server(startedServer(&listener, 2, 5000));
    const int port = server->getPort();
    const int first = connectRaw(port);
    const int second = connectRaw(port);
    ASSERT_TRUE(waitFor([&] { return server->getBusyWorkerCount() == 2; }));
    const int third = connectRaw(port);
    ASSERT_TRUE(waitFor([&] { return listener.busy() == 1; }));
    EXPECT_TRUE(loopback_test::peerClosed(third, 5000));
    EXPECT_EQ(server->getWorkerCount(), 2);
    for (int fd : {first, second}) {
        sendAll(fd, "GET /hello HTTP/1.0\r\n\r\n");
        EXPECT_NE(receiveAll(fd).find("res=OK"), std::string::npos);
        close(fd);
    }
    close(third);
    ASSERT_TRUE(waitFor([&] { return server->getIdleWorkerCount() == 2; }));
    EXPECT_EQ(server->getBusyWorkerCount(), 0);
}

TEST(HttpServerThreads, StopsPromptlyWithConnectionsOpen) {
    TestListener listener;
    auto* server = startedServer(&listener, 0, 60000);
    const int quiet = connectRaw(server->getPort());
    sendAll(quiet, "GET / HTTP/1.0\r\n");
    ASSERT_TRUE(waitFor([&] { return server->getBusyWorkerCount() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    delete server;
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(loopback_test::peerClosed(quiet, 1000));
    close(quiet);
}

TEST(HttpServerThreads, BindsTheFirstFreePortOfARange) {
    // A range of 4 ports at a fixed, likely free place; occupy the first.
    TestListener listener;
    for (int base = 47000; base < 48000; base += 50) {
        HttpServer first(loopback_test::address(0), base, base + 3, 1, 1, 1000, true);
        if (!first.start() || first.getPort() != base) continue;
        HttpServer second(loopback_test::address(0), base, base + 3, 1, 1, 1000, true);
        second.setListener(&listener);
        ASSERT_TRUE(second.start());
        EXPECT_EQ(second.getPort(), base + 1);
        EXPECT_NE(roundTrip(second.getPort(), "GET /hello HTTP/1.0\r\n\r\n").find("res=OK"),
                  std::string::npos);
        return;
    }
    FAIL() << "no free port range found";
}

// Accepts every upgrade and closes the web socket at once from another thread,
// racing with the handshake answer.
class ClosingListener : public HttpServerListener {
public:
    ~ClosingListener() override {
        for (std::thread& thread : closers_) thread.join();
    }
    HttpResponse handleRequest(const Url& url, const DSocketAddr& /*remote*/,
                               int /*workerId*/) override {
        return HttpResponse(url);
    }
    bool onWebSocket(DSocketWebSocket* socket) override {
        socket->addRef();
        std::lock_guard<std::mutex> guard(mutex_);
        closers_.emplace_back([socket] {
            socket->close();
            socket->release();
        });
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> closers_;
};

TEST(HttpServerThreads, WebSocketClosedRightAfterOpeningEndsTheConnection) {
    ClosingListener listener;
    auto* server = new HttpServer(loopback_test::address(0), 4, 1000, true);
    server->setListener(&listener);
    ASSERT_TRUE(server->start());
    const int port = server->getPort();
    const std::string request = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    const std::string closeFrame("\x88\x02\x03\xe8", 4);
    // The close lands before, during or after the answer; whichever it is, the
    // connection ends, and an answered web socket sends its close frame.
    for (int round = 0; round < 20; ++round) {
        const int fd = connectRaw(port, 3000);
        ASSERT_GE(fd, 0);
        sendAll(fd, request);
        // Read until the server closes (or the receive time-out gives up).
        const std::string reply = receiveAll(fd);
        EXPECT_TRUE(loopback_test::peerClosed(fd, 0)) << "round " << round << ": " << reply;
        close(fd);
        if (reply.empty()) continue;
        EXPECT_EQ(reply.rfind("HTTP/1.1 101 ", 0), 0u) << reply;
        ASSERT_GE(reply.size(), closeFrame.size());
        EXPECT_EQ(reply.substr(reply.size() - closeFrame.size()), closeFrame) << "round " << round;
    }
    delete server;
}

TEST(HttpServerThreads, PythonWebSocketClientEchoesAndForeignOriginIsRefused) {
    const std::string python = "/usr/bin/python3";
    ASSERT_EQ(runCommand(python + " -c 'import websockets' 2>&1"), "")
        << "python3-websockets missing: scripts/install-deps.sh";
    TestListener listener;
    std::unique_ptr<HttpServer> server(startedServer(&listener));
    const std::string script =
        python + " " + testsFolder() + "/ws_echo_client.py " + std::to_string(server->getPort());
    EXPECT_EQ(runCommand(script + " echo 2>&1"), "ECHO OK\n");
    EXPECT_EQ(runCommand(script + " cross-origin 2>&1"), "REFUSED 403\n");
    EXPECT_EQ(listener.webSockets(), 1);
    ASSERT_TRUE(waitFor([&] { return server->getIdleWorkerCount() == server->getWorkerCount(); }));
    EXPECT_EQ(listener.errors(), std::vector<int>{HttpServer::RESULT_REFUSED});
}

}  // namespace
