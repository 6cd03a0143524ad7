// Embedded HTTP server throughput: requests per second that HttpServer answers
// on loopback, against Python's http.server serving a file of the same size on
// the same machine. Both get the same request over a new connection each time
// (HTTP/1.0, one request per connection, as the single-sign-on callback sees
// it), from one client and from four concurrent clients. Every run is bounded:
// a fixed number of requests per client.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/http/HttpResponse.h"
#include "net/http/HttpServer.h"
#include "net/http/HttpServerListener.h"
#include "net/uri/Url.h"

namespace {

constexpr int kRequestsPerClient = 2000;
constexpr char kRequest[] = "GET /hello HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
constexpr char kBody[] = "hello from the callback server\n";

// One request over a new connection; true when a 200 reply came back whole.
bool requestOnce(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0 &&
              send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(sizeof(kRequest) - 1);
    std::string reply;
    char chunk[2048];
    ssize_t got;
    while (ok && (got = recv(fd, chunk, sizeof(chunk), 0)) > 0) {
        reply.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return ok && reply.rfind("HTTP/1.0 200", 0) == 0 && reply.size() >= sizeof(kBody) - 1 &&
           reply.compare(reply.size() - (sizeof(kBody) - 1), std::string::npos, kBody) == 0;
}

class FixedPage : public HttpServerListener {
public:
    HttpResponse handleRequest(const Url& url, const DSocketAddr& /*remote*/,
                               int /*workerId*/) override {
        HttpResponse response(url);
        response.setRawBody(true);
        response.setBody(UniStr(kBody));
        return response;
    }
};

// Python's http.server over a folder holding "hello", started and ended by id.
class PythonServer {
public:
    PythonServer() {
        char folder[] = "/tmp/http_bench_XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        FILE* file = fopen((folder_ + "/hello").c_str(), "wb");
        if (file == nullptr) return;
        fputs(kBody, file);
        fclose(file);
        port_ = freePort();
        pid_ = fork();
        if (pid_ == 0) {
            const std::string port = std::to_string(port_);
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1",
                  "--directory", folder_.c_str(), port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it answers.
        for (int i = 0; i < 200 && !requestOnce(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~PythonServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) {
            unlink((folder_ + "/hello").c_str());
            rmdir(folder_.c_str());
        }
    }
    int port() const { return port_; }

private:
    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Only whole 200 replies count as served; refused or cut connections are
// reported as failures (summed over the clients).
// Set by the first client before the loop, whose start all clients pass
// together, and read only inside it.
std::atomic<int> serverPort{0};

void runClients(benchmark::State& state) {
    int64_t served = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        if (requestOnce(serverPort.load(std::memory_order_relaxed))) {
            ++served;
        } else {
            ++failures;
        }
    }
    state.SetItemsProcessed(served);
    state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

HttpServer* ourServer = nullptr;
FixedPage ourPage;
PythonServer* pythonServer = nullptr;

void BM_HttpServer(benchmark::State& state) {
    if (state.thread_index() == 0) {
        DSocketAddr address;
        address.setLoopback(false, 0);
        ourServer = new HttpServer(address, 8, 1000, true);
        ourServer->setListener(&ourPage);
        if (!ourServer->start()) state.SkipWithError("server did not start");
        serverPort.store(ourServer->getPort());
    }
    runClients(state);
    if (state.thread_index() == 0) {
        delete ourServer;
        ourServer = nullptr;
    }
}

void BM_PythonHttpServer(benchmark::State& state) {
    if (state.thread_index() == 0) {
        pythonServer = new PythonServer();
        if (!requestOnce(pythonServer->port())) state.SkipWithError("python3 http.server missing");
        serverPort.store(pythonServer->port());
    }
    runClients(state);
    if (state.thread_index() == 0) {
        delete pythonServer;
        pythonServer = nullptr;
    }
}

BENCHMARK(BM_HttpServer)->Iterations(kRequestsPerClient)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_PythonHttpServer)
    ->Iterations(kRequestsPerClient)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4);

}  // namespace
