// OPTIONS answered per second over UDP on 127.0.0.1: our SIP manager (with a
// stand-in endpoint thread, as call control runs it) against kamailio, both
// driven by the same load generator from 1, 4 or 16 sending sockets and both
// with the same 1 MiB receive buffer (kamailio's maxbuffer). Each run is a
// repetition of its own, so every run's rate is reported, with the median and
// spread across them.
//
// Equal work: our manager answers each OPTIONS through a server transaction
// that it keeps for Timer J (64 T1 = 32 s over UDP) to absorb
// retransmissions. The comparable kamailio is the stateful one
// (BM_OptionsPerSecond_KamailioStateful): its transaction module makes a
// transaction for each request (t_newtran) and answers through it (t_reply),
// keeping it for its wait timer (wt_timer, 5 s by default) after the final
// answer. kamailio answering without a transaction (sl_send_reply,
// BM_OptionsPerSecond_KamailioStateless) is reported beside it, labelled as
// such: it does less than we do.
//
// Also: the cost of finding a transaction among 10,000 live ones, probed in a
// random order across the whole table; and the memory that ten SIPp floods
// of 20,000 OPTIONS at 4,000/s leave behind (resident size after each flood),
// with every answer counted.
//
// kamailio is started here with its own small configuration on 127.0.0.1
// and stopped at the end. Without kamailio installed its benchmarks report an
// error and ours still runs; likewise without SIPp (sip-tester) for the flood.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/sip/tests/SIPManagerFakes.h"
#include "sip/message/SIPRequest.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/SippRun.h"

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
        const int length =
            std::snprintf(text, sizeof(text),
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

// --- CPU spent by the server ----------------------------------------------------------------
// The answer rate depends on what else the pinned cores run; the CPU time
// the server spends per answer does not, so both are reported.

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// utime + stime of a process in seconds (0 when it is gone).
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU seconds of a process and of its direct children (kamailio's workers).
double processTreeCpuSeconds(pid_t root) {
    double total = processCpuSeconds(root);
    std::ifstream children("/proc/" + std::to_string(root) + "/task/" + std::to_string(root) +
                           "/children");
    pid_t child = 0;
    while (children >> child) total += processCpuSeconds(child);
    return total;
}

constexpr int kWindow = 32;
constexpr int kEndpointThreads = 4;
constexpr int kRequestsPerRun = 10000;
constexpr int kRuns = 5;

void BM_OptionsPerSecond_SIPManager(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int port = sip_manager_test::freeSignalingPort();
    // The endpoint dispatches on as many threads as kamailio has UDP workers
    // (children=4): call control's endpoint runs several (up to 20), not one.
    ManagerFixture fixture(true, false, false, port, kEndpointThreads);
    if (fixture.start() != 0) {
        state.SkipWithError("manager did not start");
        return;
    }
    // Every answered OPTIONS leaves one server transaction waiting out Timer
    // J (32 s, longer than the run): the heap grows by what one keeps.
    const size_t heapBefore = mallinfo2().uordblks;
    const int before = fixture.manager->getTransactionCount(SIPTransactionTable::SIDE_SERVER);
    drive(port, clients, kWindow, 2000, nullptr);  // warm up
    double rate = 0;
    int answered = 0;
    // The manager's threads: the whole process but this one, which sends.
    const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double senderBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        rate = drive(port, clients, kWindow, kRequestsPerRun, &answered);
        benchmark::DoNotOptimize(rate);
    }
    const double serverCpu = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore) -
                             (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - senderBefore);
    state.counters["server_cpu_us_per_answer"] = answered > 0 ? serverCpu * 1e6 / answered : 0;
    const int kept =
        fixture.manager->getTransactionCount(SIPTransactionTable::SIDE_SERVER) - before;
    const double grown =
        static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
    state.counters["answers_per_s"] = rate;
    state.counters["answered"] = answered;
    state.counters["kept_transactions"] = kept;
    state.counters["heap_bytes_per_kept"] = kept > 0 ? grown / kept : 0;
}

// kamailio with its own configuration: each OPTIONS answered through a
// transaction of its tm module (stateful), or by sl without one (stateless).
struct Kamailio {
    pid_t pid = -1;
    int port = 0;
    std::string folder;

    bool start(bool stateful) {
        port = sip_manager_test::freeSignalingPort();
        char pattern[] = "/tmp/kamailio-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        folder = pattern;
        const std::string config = folder + "/kamailio.cfg";
        std::ofstream out(config);
        out << "#!KAMAILIO\n"
               "debug=0\nlog_stderror=yes\nmemdbg=5\nmemlog=5\n"
               "children=4\n"
               // The receive buffer our UDP socket asks for.
               "maxbuffer="
            << SIPManager::kUdpReceiveBufferBytes
            << "\n"
               "auto_aliases=no\n"
               "listen=udp:127.0.0.1:"
            << port
            << "\n"
               "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
               "loadmodule \"sl.so\"\n"
            << (stateful
                    ? "loadmodule \"tm.so\"\n"
                      "request_route {\n"
                      "  if (method == \"OPTIONS\") {\n"
                      "    if (!t_newtran()) { sl_reply_error(); exit; }\n"
                      "    t_reply(\"200\", \"OK\");\n"
                      "    exit;\n"
                      "  }\n"
                      "  sl_send_reply(\"501\", \"Not Implemented\");\n"
                      "}\n"
                    : "request_route {\n"
                      "  if (method == \"OPTIONS\") { sl_send_reply(\"200\", \"OK\"); exit; }\n"
                      "  sl_send_reply(\"501\", \"Not Implemented\");\n"
                      "}\n");
        out.close();
        pid = fork();
        if (pid == 0) {
            const std::string pidFile = folder + "/kamailio.pid";
            freopen((folder + "/kamailio.log").c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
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

void optionsPerSecondKamailio(benchmark::State& state, bool stateful) {
    const int clients = static_cast<int>(state.range(0));
    Kamailio kamailio;
    if (!kamailio.start(stateful)) {
        state.SkipWithError("kamailio did not start");
        return;
    }
    drive(kamailio.port, clients, kWindow, 2000, nullptr);
    double rate = 0;
    int answered = 0;
    const double serverBefore = processTreeCpuSeconds(kamailio.pid);
    for (auto _ : state) {
        rate = drive(kamailio.port, clients, kWindow, kRequestsPerRun, &answered);
        benchmark::DoNotOptimize(rate);
    }
    const double serverCpu = processTreeCpuSeconds(kamailio.pid) - serverBefore;
    state.counters["server_cpu_us_per_answer"] = answered > 0 ? serverCpu * 1e6 / answered : 0;
    state.counters["answers_per_s"] = rate;
    state.counters["answered"] = answered;
}

// The comparable peer: a transaction per OPTIONS (tm: t_newtran, t_reply).
void BM_OptionsPerSecond_KamailioStateful(benchmark::State& state) {
    optionsPerSecondKamailio(state, true);
}

// Less work than ours: no transaction (sl_send_reply).
void BM_OptionsPerSecond_KamailioStateless(benchmark::State& state) {
    optionsPerSecondKamailio(state, false);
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
    // Every live transaction's own request, in a fixed random order: the
    // probes walk the whole table, as arriving traffic does.
    std::vector<UniRef<SIPMessage>> probes;
    for (SIPTransaction* transaction :
         manager.transactionTable().collect([](SIPTransaction*) { return true; })) {
        probes.push_back(transaction->getRequest());
        transaction->release();
    }
    std::shuffle(probes.begin(), probes.end(), std::mt19937(20251218));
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
    state.counters["probed"] = static_cast<double>(probes.size());
    manager.terminateCallTransactions(nullptr);
}

// --- memory under OPTIONS floods ---------------------------------------------------------

// The resident size of this process in bytes.
double residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
    }
    return 0;
}

constexpr int kFloods = 10;
constexpr int kFloodRequests = 20000;
constexpr int kFloodRate = 4000;

// SIPp's OPTIONS sender: one request per call, answered by a 200.
constexpr const char* kFloodScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="OPTIONS flood">
  <send retrans="500">
    <![CDATA[
OPTIONS sip:flood@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]
To: <sip:flood@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

// Runs one SIPp flood against the port; SIPp's exit status: 0 when every
// OPTIONS was answered, 1 when some failed, other values when it could not run.
int runSippFlood(const std::string& scenario, int port) {
    SippRun sipp;
    if (!sipp.start({"-sf", scenario, "-m", std::to_string(kFloodRequests), "-r",
                     std::to_string(kFloodRate), "127.0.0.1:" + std::to_string(port)},
                    sip_manager_test::freeSignalingPort(), sip_manager_test::freeSignalingPort(),
                    60)) {
        return -1;
    }
    return sipp.wait(90000);
}

void BM_OptionsFloodMemory(benchmark::State& state) {
    if (!SippRun::available()) {
        state.SkipWithError("sipp (sip-tester) is not installed");
        return;
    }
    ScratchFolder folder;
    const std::string scenario = folder.write("options.xml", kFloodScenario);
    const int port = sip_manager_test::freeSignalingPort();
    ManagerFixture fixture(true, false, false, port);
    if (fixture.start() != 0) {
        state.SkipWithError("manager did not start");
        return;
    }
    const double before = residentBytes();
    std::vector<double> after;
    int failedFloods = 0;
    for (auto _ : state) {
        for (int flood = 0; flood < kFloods; ++flood) {
            if (runSippFlood(scenario, port) != 0) ++failedFloods;
            after.push_back(residentBytes());
            std::fprintf(stderr, "flood %d: resident %.1f MB (%+.1f MB since the first), %s\n",
                         flood + 1, after.back() / 1e6, (after.back() - after.front()) / 1e6,
                         failedFloods == 0 ? "every OPTIONS answered" : "SIPp saw failures");
        }
    }
    constexpr double kMB = 1e6;
    state.counters["rss_before_MB"] = before / kMB;
    state.counters["rss_after_first_MB"] = after.front() / kMB;
    state.counters["rss_after_last_MB"] = after.back() / kMB;
    state.counters["growth_first_to_last_MB"] = (after.back() - after.front()) / kMB;
    state.counters["failed_floods"] = failedFloods;
    state.counters["ended_early"] = static_cast<double>(fixture.manager->getRecordsEndedEarly());
}

}  // namespace

// One timed run per repetition: each run's rate is its own line.
BENCHMARK(BM_OptionsPerSecond_SIPManager)
    ->ArgName("senders")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OptionsPerSecond_KamailioStateful)
    ->ArgName("senders")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OptionsPerSecond_KamailioStateless)
    ->ArgName("senders")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TransactionLookup10000);
BENCHMARK(BM_OptionsFloodMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
