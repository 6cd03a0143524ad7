// The XMPP layer against a bare gloox client with gloox's own TLS (GnuTLS in
// Debian's build), same program, same prosody: a login over direct TCP with
// TLS required, a login over BOSH over https, and 1,000 IQ round trips
// (XEP-0199 pings to the server) on a logged-in session, both without
// stream acknowledgements (XEP-0198; gloox with them waits about 15 ms per
// round trip here), and ours once more with them, as the manager runs it. Each login
// iteration connects, authenticates, binds and waits for the session, then
// disconnects (not timed). prosody runs on its fixed ports in a network
// namespace of the benchmark's own, which needs root; without it (or without
// prosody) the benchmarks report an error.

#include <benchmark/benchmark.h>

#include <gloox/client.h>
#include <gloox/connectionbosh.h>
#include <gloox/connectionlistener.h>
#include <gloox/connectiontcpclient.h>
#include <gloox/connectiontls.h>
#include <gloox/eventhandler.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "XmppBenchServer.h"
#include "chat/xmpp/Client.h"
#include "chat/xmpp/EventLoop.h"

namespace {

// Compares two XMPP client implementations by running matching benchmark bodies over two session
// wrappers with the same login and logout steps. A session makes progress only while until() turns
// its network loop on the calling thread. The library's callbacks set plain flags and counters,
// and the predicates given to until() read them. The login bodies make a new session for each
// iteration, while the round-trip bodies log in once and time only the pings. Each body checks
// server().problem first and reports a failure through SkipWithError, then returns.
constexpr int kWaitMs = 20000;
constexpr int kRoundTrips = 1000;
constexpr const char* kUser = "1001";
constexpr const char* kPassword = "Secret-1001";

XmppBenchServer& server() {
    return xmppBenchServer({{kUser, kPassword}});
}

// The turn callback has to do the network work, because nothing else here reads the socket. The
// flags that done reads are not synchronised, so they must change on this same thread.
bool until(const std::function<bool()>& done, const std::function<void()>& turn) {
    return xmppBenchUntil(done, turn, kWaitMs);
}

// ---- ours ----------------------------------------------------------------

struct OurSession {
    // Declared before client, so it is destroyed after the client that was constructed with it.
    xmpp::EventLoop loop;
    std::unique_ptr<xmpp::Client> client;
    // Neither flag is ever set back to false, so a session object is good for one login only.
    bool connected = false;
    bool ended = false;

    bool login(bool bosh, bool acks = true) {
        std::string password = kPassword;
        client = std::make_unique<xmpp::Client>(xmpp::JID(std::string(kUser) + "@localhost"),
                                                password, loop);
        // The handlers are set before connect() so that no event is missed. They capture this, so
        // the session must stay at its address from here on.
        client->onConnected = [this] { connected = true; };
        client->onDisconnected = [this](std::optional<xmpp::ClientError>) { ended = true; };
        xmpp::ClientOptions options;
        options.useAcks = acks;
        options.trustedCAFile = server().pki.path("ca.pem");
        if (bosh) {
            options.boshURL = "https://localhost:443/http-bind";
        } else {
            options.useTLS = xmpp::ClientOptions::RequireTLS;
            // The connection goes to the loopback address while the JID's domain stays localhost.
            options.manualHostname = "127.0.0.1";
        }
        client->connect(options);
        // Stopping on either flag lets a refused login fail at once instead of using up the 20
        // seconds. The final test of connected turns such an early end into false.
        return until([this] { return connected || ended; }, [this] { loop.runOnce(50); }) &&
               connected;
    }
    // Needs an earlier login(), since client is null before it. The loop is turned until the end
    // is reported, so the client is not destroyed halfway through disconnecting; if the wait runs
    // out, it is destroyed anyway.
    void logout() {
        client->disconnect();
        until([this] { return ended; }, [this] { loop.runOnce(50); });
        client.reset();
    }
};

void oursLogin(benchmark::State& state, bool bosh) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    for (auto _ : state) {
        // Setting up the session and its client counts towards the login time. The client is
        // destroyed in logout() while timing is paused.
        OurSession session;
        if (!session.login(bosh)) {
            state.SkipWithError("login failed");
            return;
        }
        state.PauseTiming();
        session.logout();
        state.ResumeTiming();
    }
}

void BM_Login_TcpTls_Ours(benchmark::State& state) {
    oursLogin(state, false);
}
void BM_Login_BoshHttps_Ours(benchmark::State& state) {
    oursLogin(state, true);
}

void oursRoundTrips(benchmark::State& state, bool acks) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    OurSession session;
    if (!session.login(false, acks)) {
        state.SkipWithError("login failed");
        return;
    }
    int answered = 0;
    // Counts every incoming IQ without comparing ids, which suffices as only one ping is
    // outstanding at a time.
    session.client->onIQReceived = [&](std::shared_ptr<xmpp::IQ>) { ++answered; };
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            auto ping = std::make_shared<xmpp::IQ>(xmpp::IQ::Get);
            ping->setTo(xmpp::JID("localhost"));
            ping->addPayload(
                std::make_shared<xmpp::RawXMLPayload>("<ping xmlns='urn:xmpp:ping'/>"));
            // Taken before sending, so the reply is recognised as a rise: with 41 answered so far,
            // the wait ends at 42.
            const int before = answered;
            session.client->sendIQ(ping);
            if (!until([&] { return answered > before; }, [&] { session.loop.runOnce(50); })) {
                state.SkipWithError("no answer");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    session.logout();
}

void BM_IqRoundTrips_Ours(benchmark::State& state) {
    oursRoundTrips(state, false);
}
void BM_IqRoundTrips_OursWithAcks(benchmark::State& state) {
    oursRoundTrips(state, true);
}

// ---- bare gloox --------------------------------------------------------------

class GlooxSession : public gloox::ConnectionListener, public gloox::EventHandler {
public:
    bool login(bool bosh) {
        client_ = std::make_unique<gloox::Client>(gloox::JID(std::string(kUser) + "@localhost"),
                                                  kPassword);
        client_->registerConnectionListener(this);
        // With its roster handling on, gloox fetches the roster before it calls onConnect, which
        // would add a round trip to the timed login.
        client_->disableRoster();
        client_->setCACerts({server().pki.path("ca.pem")});
        if (bosh) {
            // The transport is built from the inside out: TCP, TLS around it, BOSH on top. Each
            // layer takes ownership of the one below and the client owns the outermost, so nothing
            // is deleted here.
            auto* tcp = new gloox::ConnectionTCPClient(client_->logInstance(), "localhost", 443);
            auto* tls = new gloox::ConnectionTLS(tcp, client_->logInstance());
            // This TLS layer is separate from the client's own, so it needs the CA file as well.
            tls->setCACerts({server().pki.path("ca.pem")});
            auto* connection = new gloox::ConnectionBOSH(client_.get(), tls, client_->logInstance(),
                                                         "localhost:443", "localhost");
            connection->setPath("/http-bind");
            // Keeps the HTTP connection open between requests, which avoids a new TLS handshake
            // for each one.
            connection->setMode(gloox::ConnectionBOSH::ModePersistentHTTP);
            client_->setConnectionImpl(connection);
        } else {
            client_->setTls(gloox::TLSRequired);
            client_->setServer("127.0.0.1");
            client_->setPort(5222);
        }
        // The false makes connect() return without entering gloox's receive loop. recv() then
        // drives the login; its timeout is in microseconds, so 50000 is 50 ms.
        client_->connect(false);
        return until([this] { return connected_ || ended_; }, [this] { client_->recv(50000); }) &&
               connected_;
    }
    void logout() {
        client_->disconnect();
        client_.reset();
    }
    int pongs() const { return pongs_; }
    gloox::Client& client() { return *client_; }

    void onConnect() override { connected_ = true; }
    void onDisconnect(gloox::ConnectionError) override { ended_ = true; }
    // Returning false would make gloox drop the connection.
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }
    void handleEvent(const gloox::Event& event) override {
        // An error reply to a ping arrives as a different event type and is not counted, so the
        // round trip then ends in "no answer" after the wait.
        if (event.eventType() == gloox::Event::PingPong) ++pongs_;
    }

private:
    std::unique_ptr<gloox::Client> client_;
    bool connected_ = false;
    bool ended_ = false;
    int pongs_ = 0;
};

void glooxLogin(benchmark::State& state, bool bosh) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    for (auto _ : state) {
        GlooxSession session;
        if (!session.login(bosh)) {
            state.SkipWithError("login failed");
            return;
        }
        state.PauseTiming();
        session.logout();
        state.ResumeTiming();
    }
}

void BM_Login_TcpTls_Gloox(benchmark::State& state) {
    glooxLogin(state, false);
}
void BM_Login_BoshHttps_Gloox(benchmark::State& state) {
    glooxLogin(state, true);
}

void BM_IqRoundTrips_Gloox(benchmark::State& state) {
    if (!server().problem.empty()) {
        state.SkipWithError(server().problem.c_str());
        return;
    }
    GlooxSession session;
    if (!session.login(false)) {
        state.SkipWithError("login failed");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            const int before = session.pongs();
            // The session is passed as the event handler for this ping, so the pong reaches its
            // handleEvent() during recv().
            session.client().xmppPing(gloox::JID("localhost"), &session);
            if (!until([&] { return session.pongs() > before; },
                       [&] { session.client().recv(50000); })) {
                state.SkipWithError("no answer");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    session.logout();
}

}  // namespace

BENCHMARK(BM_Login_TcpTls_Ours)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Login_TcpTls_Gloox)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Login_BoshHttps_Ours)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Login_BoshHttps_Gloox)->Unit(benchmark::kMillisecond)->Iterations(20);
// One iteration is 1,000 round trips, so the milliseconds shown read directly as microseconds per
// round trip: 80 ms means 80 us each. Three iterations give 3,000 items.
BENCHMARK(BM_IqRoundTrips_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IqRoundTrips_Gloox)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IqRoundTrips_OursWithAcks)->Unit(benchmark::kMillisecond)->Iterations(3);
