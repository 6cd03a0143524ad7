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
//
// The sending pair: 500 "sendInstantMsg" commands through the channel
// (the command's parsing, the core's chat resolving the contact, the
// manager's sending) against as many XmppManager::sendInstantMsg calls on a
// manager of its own, each to a bare gloox receiver that counts them. The
// figure is the wall time from the first send until the receiver has had
// the last one (the CPU column is the process's: the channel's or the
// manager's threads and the receiver, which is the same on both sides; the
// server is a process of its own); the summary prints the ratios of the
// medians (goal 1.2x).
// The channel's core is standalone on the tests' file devices; its chat is
// logged in through the core's own login with a manager that trusts the
// benchmark's CA (the login after the carrier's registration is the live
// test's, ChannelConferencesNetns).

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

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "MedianReporter.h"
#include "XmppBenchServer.h"
#include "api/channel/TaveshCoreJSONListener.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/AppTestFolders.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "devices/files/FileMediaDevices.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testbed/FreePorts.h"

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

// ---- sending ------------------------------------------------------------------------------

constexpr int kSent = 500;
constexpr int kSetUpWaitMs = 30000;

XmppManagerCfg aliceConfig() {
    XmppManagerCfg cfg;
    cfg.jid = "1001@localhost";
    cfg.password = "Secret-1001";
    cfg.srvAddr = "127.0.0.1";
    cfg.TLS = true;
    cfg.istant = true;
    return cfg;
}

// Bob's side: available, one message to us (our conversation with him
// begins with it), then it reads until it has had the messages.
class Receiver {
public:
    Receiver() : client_("1002", "bench") {}
    bool ready() {
        if (!client_.login()) return false;
        client_.client().send(gloox::Presence(gloox::Presence::Available, gloox::JID()));
        client_.client().send(
            gloox::Message(gloox::Message::Chat, gloox::JID("1001@localhost"), "hello"));
        client_.client().recv(100000);
        return true;
    }
    // Reads until count more messages came; false when they did not.
    bool receive(int count, int waitMs) {
        const int target = client_.received() + count;
        return xmppBenchUntil([&] { return client_.received() >= target; },
                              [&] { client_.client().recv(20000); }, waitMs);
    }
    int received() const { return client_.received(); }

private:
    GlooxClient client_;
};

// The channel's answers by their "seqN"; the sendInstantMsg answers that
// said true, counted.
class ChannelAnswers : public TaveshCoreJSONListener {
public:
    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract&, const UniStrAbstract&) override {}
    void responseReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        const nlohmann::json parsed = nlohmann::json::parse(text.c_str(), nullptr, false);
        if (!parsed.is_object()) return;
        const nlohmann::json result = parsed.value("result", nlohmann::json::object());
        std::lock_guard<std::mutex> guard(mutex_);
        if (std::string(name.c_str()) == "sendInstantMsg" && result.value("returnValue", false))
            ++sent_;
        answers_[parsed.value("seqN", -1)] = result;
        changed_.notify_all();
    }
    nlohmann::json waitFor(int seqN, int waitMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs),
                          [&] { return answers_.count(seqN) > 0; });
        const auto found = answers_.find(seqN);
        return found == answers_.end() ? nlohmann::json::object() : found->second;
    }
    bool waitSent(int count, int waitMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [&] { return sent_ >= count; });
    }
    int sent() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, nlohmann::json> answers_;
    int sent_ = 0;
};

// The standalone core behind its channel, made once and kept for the run.
class ChannelChat {
public:
    bool start(std::string& why) {
        std::string error;
        if (!devices_.open(folders_.folder("resources"), &error)) return fail(why, error);
        mkdir((folders_.folder("config") + "Tavesh").c_str(), 0700);
        std::ofstream(folders_.folder("config") + "Tavesh/Tavesh.ini")
            << "[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\n"
            << "curIPlocal=127.0.0.1\ncurSIP_localport="
            << loopback_test::freeLoopbackPort(SOCK_DGRAM) << "\nenableAEC=0\nautostart=0\n"
            << "micDevice=" << FileMediaDevices::kMicrophone
            << "\nspeakerDevice=" << FileMediaDevices::kLoudspeaker
            << "\ncameraDevice=" << FileMediaDevices::kCamera << "\nringNotifications=[]\n";
        channel_ = std::make_unique<TaveshCoreJSON>(1, "Tavesh", nullptr);
        channel_->registerListener(answers_.get());
        if (!channel_->start(0, nullptr)) return fail(why, "the channel did not start");
        channel_->processCommand(std::string_view(
            R"({"seqN":1,"command":"setUserSettings","params":{"userSettings":{}}})"));
        const auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
        if (!xmppBenchUntil(
                [&] { return channel_->getState() == TaveshCoreJSONState::INITIALIZED; }, sleep,
                kSetUpWaitMs))
            return fail(why, "the core did not initialise");
        TaveshCore& core = *channel_->getCore();
        const UniRef<AddressBook> book = core.getAddressBook();
        if (!book) return fail(why, "no address book");
        book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        JSON_object form;
        form.set(UniStr("id"), JSON_primitive(UniStr("b1")));
        Contact* contact = Contact::fromJSON(form, CfgParams());
        contact->setText(Contact::TEXT_NAME, "Bob");
        contact->setText(Contact::TEXT_EXTENSION, "1002");
        contact->setText(Contact::TEXT_SIP_ID, "1002@localhost");
        contact->setPresenceSourceEnabled(Contact::SOURCE_CHAT, true);
        contact->setPresenceSourceEnabled(Contact::SOURCE_SERVICE, false);
        contact->setPresence(Contact::STATUS_AVAILABLE, true, 0);
        const int added = book->addContact(contact);
        contact->release();
        if (added < 0) return fail(why, "the contact was not added");

        XmppManagerImpl::Options options;
        options.trustedCAFile = server().pki.path("ca.pem");
        manager_ = std::make_unique<XmppManagerImpl>(options);
        core.getChatLogin().setManager(manager_.get());
        core.getChatLogin().login(aliceConfig());
        // As the interface: the contacts fetched after the login, then the
        // conversations synchronised.
        if (!xmppBenchUntil(
                [&] {
                    command("getContacts", "{}");
                    return manager_->isActive();
                },
                sleep, kSetUpWaitMs) ||
            !command("syncConversations", "{}").value("returnValue", false))
            return fail(why, "the chat did not log in");
        return true;
    }
    void stop() {
        if (!channel_) return;
        channel_->getCore()->getChatLogin().logout();
        xmppBenchUntil([&] { return manager_->getState() == XmppState_Idle; },
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
                       kSetUpWaitMs);
        channel_->stop();
        channel_.reset();
        manager_->stop();
        manager_.reset();
    }
    // Sends the command and waits for its answer's result.
    nlohmann::json command(const std::string& name, const std::string& params) {
        const int seqN = post(name, params);
        return answers_->waitFor(seqN, kSetUpWaitMs);
    }
    // Sends the command without waiting; its seqN.
    int post(const std::string& name, const std::string& params) {
        const int seqN = ++seqN_;
        channel_->processCommand("{\"seqN\":" + std::to_string(seqN) + ",\"command\":\"" + name +
                                 "\",\"params\":" + params + "}");
        return seqN;
    }
    static std::string message(const std::string& text) {
        return R"({"destinationUri":"contact:b1","message":")" + text + "\"}";
    }
    bool sendAndWait(const std::string& text) {
        return command("sendInstantMsg", message(text)).value("returnValue", false);
    }
    void send(const std::string& text) { post("sendInstantMsg", message(text)); }
    ChannelAnswers& answers() { return *answers_; }

private:
    static bool fail(std::string& why, const std::string& what) {
        why = what;
        return false;
    }

    AppTestFolders folders_;
    FileMediaDevices devices_;
    std::unique_ptr<XmppManagerImpl> manager_;
    UniRef<ChannelAnswers> answers_ = UniRef<ChannelAnswers>::adopt(new ChannelAnswers);
    std::unique_ptr<TaveshCoreJSON> channel_;
    int seqN_ = 10;
};

ChannelChat* channelChat(std::string& why) {
    static std::string problem;
    static ChannelChat* const made = [] {
        auto* chat = new ChannelChat;
        if (!chat->start(problem)) {
            delete chat;
            return static_cast<ChannelChat*>(nullptr);
        }
        return chat;
    }();
    why = problem;
    return made;
}

// Sends kSent messages with send(i), once the receiver is ready and the
// conversation known (send(-1) answers true); the wall time until every
// send was taken (allTaken) and the last message arrived.
void measureSending(benchmark::State& state, const std::function<bool(int)>& send,
                    const std::function<bool()>& allTaken) {
    for (auto _ : state) {
        Receiver bob;
        if (!bob.ready()) {
            state.SkipWithError("the receiver did not log in");
            return;
        }
        // Our side has bob's first message, and so the conversation.
        if (!xmppBenchUntil([&] { return send(-1); },
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); },
                            kSetUpWaitMs) ||
            !bob.receive(1, kSetUpWaitMs)) {
            state.SkipWithError("no conversation with the receiver");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSent; ++i) {
            if (!send(i)) {
                state.SkipWithError("a message was refused");
                return;
            }
        }
        if (!allTaken() || !bob.receive(kSent, kWaitMs)) {
            state.SkipWithError("not every message was taken and arrived");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["us_per_message"] = benchmark::Counter(
        kSent, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

void BM_SendInstantMsg_Channel(benchmark::State& state) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    std::string why;
    ChannelChat* chat = channelChat(why);
    if (chat == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    int mark = 0;
    measureSending(
        state,
        [&](int i) {
            if (i < 0) {
                const bool taken = chat->sendAndWait("probe");
                mark = chat->answers().sent();
                return taken;
            }
            chat->send("message " + std::to_string(i));
            return true;
        },
        [&] { return chat->answers().waitSent(mark + kSent, kWaitMs); });
}

void BM_SendInstantMsg_Manager(benchmark::State& state) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    CountingCore core;
    XmppManagerImpl::Options options;
    options.trustedCAFile = server().pki.path("ca.pem");
    XmppManagerImpl manager(options);
    manager.login(&core, aliceConfig());
    manager.setContactDownloadCompleted();
    int error = 0;
    const auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    if (!until([&] { return manager.isActive(); }, sleep) || !manager.syncConversations(error)) {
        state.SkipWithError("the manager did not log in");
        return;
    }
    const UniStr bob("1002@localhost");
    measureSending(
        state,
        [&](int i) {
            const std::string text = i < 0 ? "probe" : "message " + std::to_string(i);
            return !manager.sendInstantMsg(bob, UniStr(text.c_str())).isEmpty();
        },
        [] { return true; });
    manager.logout();
    until([&] { return manager.getState() == XmppState_Idle; }, sleep);
    manager.stop();
}

void printSummary(const MedianReporter& reporter) {
    const MedianReporter::Figure* channel = reporter.find("BM_SendInstantMsg_Channel");
    const MedianReporter::Figure* manager = reporter.find("BM_SendInstantMsg_Manager");
    if (channel == nullptr || manager == nullptr) {
        std::printf("sendInstantMsg ratio not measured: a row was skipped\n");
        return;
    }
    const double ratio = channel->realTime / manager->realTime;
    std::printf(
        "sendInstantMsg through the channel over the manager's own sending, medians: "
        "wall %.2f (goal <= 1.2): %s; process CPU %.2f (%.1f against %.1f ms)\n",
        ratio, ratio <= 1.2 ? "PASS" : "FAIL", channel->cpuTime / manager->cpuTime,
        channel->cpuTime, manager->cpuTime);
}

}  // namespace

BENCHMARK(BM_Messages_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Messages_Gloox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SendInstantMsg_Channel)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_SendInstantMsg_Manager)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

int main(int argc, char** argv) {
    const int status = runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
    std::string why;
    if (ChannelChat* chat = channelChat(why)) chat->stop();
    return status;
}
