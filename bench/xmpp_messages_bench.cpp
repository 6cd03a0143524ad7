// 10,000 one-to-one messages from a bare gloox sender through prosody to the
// XMPP manager, until the core has had every one of them as a message report
// (the client's reading over its TLS, the message handler, the 500 ms report
// batches), against a bare gloox client with gloox's own TLS receiving the
// same stream (until its message handler has had every one). The figure is
// the CPU of the receiving thread per message: the manager's thread for ours
// (read on that thread before the first message is sent and after the last
// report), the benchmark's thread, which runs gloox's recv, for gloox. The
// sender runs on a thread of its own and is not counted. prosody runs on
// its fixed ports in a network namespace of the benchmark's own, which needs
// root; without it (or without prosody) the benchmarks report an error.

#include <benchmark/benchmark.h>
#include <time.h>

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "XmppBenchServer.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/manager/XmppReportPayload.h"
#include "chat/manager/XmppReportTarget.h"

namespace {

constexpr int kMessages = 10000;
constexpr int kWaitMs = 400000;

XmppBenchServer& server() {
    return xmppBenchServer({{"1001", "Secret-1001"}, {"1002", "Secret-1002"}}, {"1001@localhost"});
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

bool until(const std::function<bool()>& done, const std::function<void()>& turn) {
    return xmppBenchUntil(done, turn, kWaitMs);
}

// A bare gloox client logged in over STARTTLS.
class GlooxClient : public gloox::ConnectionListener, public gloox::MessageHandler {
public:
    explicit GlooxClient(const std::string& user, const char* resource) {
        client_ = std::make_unique<gloox::Client>(gloox::JID(user + "@localhost/" + resource),
                                                  "Secret-" + user);
        client_->registerConnectionListener(this);
        client_->registerMessageHandler(this);
        client_->disableRoster();
        client_->setCACerts({server().pki.path("ca.pem")});
        client_->setTls(gloox::TLSRequired);
        client_->setServer("127.0.0.1");
        client_->setPort(5222);
    }
    bool login() {
        client_->connect(false);
        return until([this] { return connected_ || ended_; }, [this] { client_->recv(50000); }) &&
               connected_;
    }
    void onConnect() override { connected_ = true; }
    void onDisconnect(gloox::ConnectionError) override { ended_ = true; }
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }
    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
        if (!message.body().empty()) ++received_;
    }
    gloox::Client& client() { return *client_; }
    int received() const { return received_; }

private:
    std::unique_ptr<gloox::Client> client_;
    bool connected_ = false;
    bool ended_ = false;
    int received_ = 0;
};

// The sender on a thread of its own: logs in, sends the messages, then
// keeps its session read until told to stop.
class Sender {
public:
    Sender() : thread_([this] { run(); }) {}
    ~Sender() {
        stop_ = true;
        thread_.join();
    }
    bool ready() {
        return until([this] { return state_.load() != 0; },
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }) &&
               state_.load() == 1;
    }
    void start() { go_ = true; }

private:
    void run() {
        GlooxClient sender("1002", "bench");
        if (!sender.login()) {
            state_ = 2;
            return;
        }
        state_ = 1;
        while (!go_ && !stop_) sender.client().recv(1000);
        for (int i = 0; i < kMessages && !stop_; ++i) {
            gloox::Message message(gloox::Message::Chat, gloox::JID("1001@localhost"),
                                   "message " + std::to_string(i));
            sender.client().send(message);
            if (i % 100 == 0) sender.client().recv(0);
        }
        while (!stop_) sender.client().recv(1000);
        sender.client().disconnect();
    }

    std::atomic<int> state_{0};
    std::atomic<bool> go_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class CountingCore : public XmppReportTarget {
public:
    int postXmppReport(int kind, XmppReportPayload* payload) override {
        if (kind == XMPP_MESSAGES) messages_ += payload->size() / 6;
        delete payload;
        return 0;
    }
    int messages() const { return messages_.load(); }

private:
    std::atomic<int> messages_{0};
};

// Microseconds of the measured CPU per message of the stream.
benchmark::Counter perMessage() {
    return benchmark::Counter(
        kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

void BM_Messages_Ours(benchmark::State& state) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    for (auto _ : state) {
        CountingCore core;
        XmppManagerImpl::Options options;
        options.trustedCAFile = server().pki.path("ca.pem");
        XmppManagerImpl manager(options);
        XmppManagerCfg cfg;
        cfg.jid = "1001@localhost";
        cfg.password = "Secret-1001";
        cfg.srvAddr = "127.0.0.1";
        cfg.TLS = true;
        cfg.istant = true;
        manager.login(&core, cfg);
        manager.setContactDownloadCompleted();
        int error = 0;
        const auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
        if (!until([&] { return manager.isActive(); }, sleep) ||
            !manager.syncConversations(error) ||
            !until([&] { return manager.getSyncState() == XmppManagerImpl::SyncState_Completed; },
                   sleep)) {
            state.SkipWithError("the manager did not log in");
            return;
        }
        Sender sender;
        if (!sender.ready()) {
            state.SkipWithError("the sender did not log in");
            return;
        }
        auto cpuOfManager = [&] {
            std::atomic<bool> done{false};
            double cpu = 0;
            manager.eventLoop().post([&] {
                cpu = threadCpuSeconds();
                done = true;
            });
            until([&] { return done.load(); }, [] { std::this_thread::yield(); });
            return cpu;
        };
        const double start = cpuOfManager();
        sender.start();
        const bool all = until([&] { return core.messages() >= kMessages; }, sleep);
        const double cpu = cpuOfManager() - start;
        manager.logout();
        until([&] { return manager.getState() == XmppState_Idle; }, sleep);
        manager.stop();
        if (!all) {
            const std::string why =
                "not every message was reported: " + std::to_string(core.messages());
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(cpu);
    }
    state.counters["us_per_message"] = perMessage();
}

void BM_Messages_Gloox(benchmark::State& state) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    for (auto _ : state) {
        GlooxClient receiver("1001", "bench");
        if (!receiver.login()) {
            state.SkipWithError("the receiver did not log in");
            return;
        }
        Sender sender;
        if (!sender.ready()) {
            state.SkipWithError("the sender did not log in");
            return;
        }
        // The receiver's own presence is through before the stream begins.
        receiver.client().recv(100000);
        const double start = threadCpuSeconds();
        sender.start();
        const bool all = until([&] { return receiver.received() >= kMessages; },
                               [&] { receiver.client().recv(50000); });
        const double cpu = threadCpuSeconds() - start;
        receiver.client().disconnect();
        if (!all) {
            const std::string why =
                "not every message arrived: " + std::to_string(receiver.received());
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(cpu);
    }
    state.counters["us_per_message"] = perMessage();
}

}  // namespace

BENCHMARK(BM_Messages_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Messages_Gloox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
