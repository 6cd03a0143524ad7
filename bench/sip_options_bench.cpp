// OPTIONS answered per second over UDP on 127.0.0.1: our SIP manager (with a
// stand-in endpoint thread, as call control runs it) against kamailio
// answering OPTIONS statelessly, both driven by the same load generator;
// and the cost of finding a transaction among 10,000 live ones.
//
// kamailio is started here with its own small configuration on 127.0.0.1
// and stopped at the end. Without kamailio installed its benchmark reports an
// error and ours still runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/sip/tests/SIPManagerFakes.h"
#include "sip/message/SIPRequest.h"

namespace {

using sip_manager_test::ManagerFixture;

// --- the load generator ---------------------------------------------------------------

// Keeps `window` OPTIONS outstanding from each of `clients` UDP sockets
// towards the port until `total` answers came back (or a request is given up
// after a second without answer); returns answers per second.
double drive(int port, int clients, int window, int total, int* answeredOut) {
    struct Client {
        int fd = -1;
        int localPort = 0;
        int sent = 0;
        int answered = 0;
    };
    std::vector<Client> sockets(static_cast<size_t>(clients));
    for (Client& c : sockets) {
        c.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &length);
        c.localPort = ntohs(local.sin_port);
        const int buffer = 4 << 20;
        setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    static std::atomic<unsigned> serial{0};

    auto sendOne = [&](Client& c) {
        const unsigned n = serial.fetch_add(1);
        char text[512];
        const int length = std::snprintf(
            text, sizeof(text),
            "OPTIONS sip:bench@127.0.0.1:%d SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-bench-%u;rport\r\n"
            "From: <sip:load@127.0.0.1>;tag=load%u\r\n"
            "To: <sip:bench@127.0.0.1>\r\n"
            "Call-ID: bench-%u@127.0.0.1\r\n"
            "CSeq: 1 OPTIONS\r\n"
            "Max-Forwards: 70\r\n"
            "Content-Length: 0\r\n\r\n",
            port, c.localPort, n, n, n);
        sendto(c.fd, text, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
        ++c.sent;
    };

    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    int sentTotal = 0;
    for (Client& c : sockets) {
        for (int i = 0; i < window && sentTotal < total; ++i, ++sentTotal) sendOne(c);
    }
    std::vector<pollfd> polls;
    for (Client& c : sockets) polls.push_back({c.fd, POLLIN, 0});
    auto lastProgress = std::chrono::steady_clock::now();
    char buffer[4096];
    while (answered < total) {
        const int ready = poll(polls.data(), polls.size(), 100);
        if (ready <= 0) {
            if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(1)) {
                // Lost datagrams: refill the window so the run ends.
                for (Client& c : sockets) {
                    while (c.sent - c.answered < window && sentTotal < total + total / 10) {
                        sendOne(c);
                        ++sentTotal;
                    }
                }
                if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(5)) {
                    break;
                }
            }
            continue;
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            if ((polls[i].revents & POLLIN) == 0) continue;
            Client& c = sockets[i];
            while (recv(c.fd, buffer, sizeof(buffer), 0) > 0) {
                ++answered;
                ++c.answered;
                lastProgress = std::chrono::steady_clock::now();
                if (sentTotal < total) {
                    sendOne(c);
                    ++sentTotal;
                }
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (Client& c : sockets) close(c.fd);
    if (answeredOut) *answeredOut = answered;
    return answered / seconds;
}

constexpr int kClients = 4;
constexpr int kWindow = 32;
constexpr int kRequestsPerRun = 10000;

void BM_OptionsPerSecond_SIPManager(benchmark::State& state) {
    const int port = sip_manager_test::freeSignalingPort();
    ManagerFixture fixture(true, false, false, port);
    if (fixture.start() != 0) {
        state.SkipWithError("manager did not start");
        return;
    }
    // Every answered OPTIONS leaves one server transaction waiting out Timer
    // J (32 s, longer than the run): the heap grows by what one keeps.
    const size_t heapBefore = mallinfo2().uordblks;
    const int before = fixture.manager->getTransactionCount(SIPTransactionTable::SIDE_SERVER);
    drive(port, kClients, kWindow, 2000, nullptr);  // warm up
    double rate = 0;
    int answered = 0;
    for (auto _ : state) {
        rate = drive(port, kClients, kWindow, kRequestsPerRun, &answered);
        benchmark::DoNotOptimize(rate);
    }
    const int kept =
        fixture.manager->getTransactionCount(SIPTransactionTable::SIDE_SERVER) - before;
    const double grown = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
    state.counters["answers_per_s"] = rate;
    state.counters["answered"] = answered;
    state.counters["kept_transactions"] = kept;
    state.counters["heap_bytes_per_kept"] = kept > 0 ? grown / kept : 0;
}

// kamailio: its own configuration, one stateless reply per OPTIONS.
struct Kamailio {
    pid_t pid = -1;
    int port = 0;
    std::string folder;

    bool start() {
        port = sip_manager_test::freeSignalingPort();
        char pattern[] = "/tmp/kamailio-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        folder = pattern;
        const std::string config = folder + "/kamailio.cfg";
        std::ofstream out(config);
        out << "#!KAMAILIO\n"
               "debug=0\nlog_stderror=yes\nmemdbg=5\nmemlog=5\n"
               "children=4\n"
               "auto_aliases=no\n"
               "listen=udp:127.0.0.1:"
            << port
            << "\n"
               "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
               "loadmodule \"sl.so\"\n"
               "request_route {\n"
               "  if (method == \"OPTIONS\") { sl_send_reply(\"200\", \"OK\"); exit; }\n"
               "  sl_send_reply(\"501\", \"Not Implemented\");\n"
               "}\n";
        out.close();
        pid = fork();
        if (pid == 0) {
            const std::string pidFile = folder + "/kamailio.pid";
            freopen((folder + "/kamailio.log").c_str(), "w", stderr);
            execl("/usr/sbin/kamailio", "kamailio", "-f", config.c_str(), "-DD", "-E", "-w",
                  folder.c_str(), "-P", pidFile.c_str(), "-m", "64", "-M", "8",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0) return false;
        // Ready when it answers.
        for (int i = 0; i < 100; ++i) {
            int answered = 0;
            drive(port, 1, 1, 1, &answered);
            if (answered == 1) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
        }
        return false;
    }
    ~Kamailio() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
    }
};

void BM_OptionsPerSecond_Kamailio(benchmark::State& state) {
    Kamailio kamailio;
    if (!kamailio.start()) {
        state.SkipWithError("kamailio did not start");
        return;
    }
    drive(kamailio.port, kClients, kWindow, 2000, nullptr);
    double rate = 0;
    int answered = 0;
    for (auto _ : state) {
        rate = drive(kamailio.port, kClients, kWindow, kRequestsPerRun, &answered);
        benchmark::DoNotOptimize(rate);
    }
    state.counters["answers_per_s"] = rate;
    state.counters["answered"] = answered;
}

// --- transaction lookup -------------------------------------------------------------------

UniRef<SIPMessage> optionsMessage(SIPManager* manager, int n) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  "OPTIONS sip:bench@127.0.0.1 SIP/2.0\r\n"
                  "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-live-%d\r\n"
                  "From: <sip:load@127.0.0.1>;tag=t%d\r\n"
                  "To: <sip:bench@127.0.0.1>\r\n"
                  "Call-ID: live-%d\r\n"
                  "CSeq: 1 OPTIONS\r\n"
                  "Content-Length: 0\r\n\r\n",
                  n, n, n);
    auto* request = new SIPRequest(manager, 128, URI());
    request->parse(UniStr(text));
    return UniRef<SIPMessage>::adopt(request);
}

void BM_TransactionLookup10000(benchmark::State& state) {
    sip_manager_test::FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    constexpr int kLive = 10000;
    for (int i = 0; i < kLive; ++i) {
        UniRef<SIPMessage> request = optionsMessage(&manager, i);
        auto* transaction =
            new SIPTransaction(&manager, request.get(), SIPTransaction::ROLE_SERVER);
        manager.transactionTable().add(transaction);
        transaction->release();
    }
    std::vector<UniRef<SIPMessage>> probes;
    for (int i = 0; i < 64; ++i) probes.push_back(optionsMessage(&manager, (i * 7919) % kLive));
    size_t next = 0;
    for (auto _ : state) {
        SIPTransaction* found = manager.findTransaction(probes[next].get(), false);
        if (found == nullptr) {
            state.SkipWithError("lookup failed");
            break;
        }
        found->release();
        next = (next + 1) % probes.size();
    }
    manager.terminateCallTransactions(nullptr);
}

}  // namespace

BENCHMARK(BM_OptionsPerSecond_SIPManager)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OptionsPerSecond_Kamailio)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransactionLookup10000);
