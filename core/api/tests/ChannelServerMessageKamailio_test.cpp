// The whole road of a forced log-out, end to end: our standalone core
// registers with kamailio (registrar and proxy) and the listeners hear
// "endpointNotification" STATUS_REGISTERED; another user of the same
// registrar, the far end of a call say, sends the service's unregistering
// message to our address of record and kamailio relays it. It is refused:
// no forced log-out reaches the channel, which keeps running registered.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/core/TaveshCoreEv.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "services/config/TaveshCfg.h"
#include "settings/UserSettingsParams.h"
#include "testbed/FreePorts.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kWaitMs = 15000;
constexpr const char* kPassword = "s3cret-pw";

// Datagrams to and from kamailio, as another user's phone.
class FarEnd {
public:
    FarEnd() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        timeval timeout{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~FarEnd() { close(fd_); }
    void send(int port, const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // The first final status within 10 s (provisional ones skipped), or 0.
    int finalStatus() {
        for (int i = 0; i < 10; ++i) {
            char buffer[8192];
            const ssize_t got = recv(fd_, buffer, sizeof buffer - 1, 0);
            if (got <= 0) continue;
            const std::string text(buffer, static_cast<size_t>(got));
            if (text.rfind("SIP/2.0 ", 0) != 0) continue;
            const int status = std::atoi(text.c_str() + 8);
            if (status >= 200) return status;
        }
        return 0;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string forcedLogOut(int fromPort) {
    const std::string body = "cmd=UNREGISTER\r\nreason=#TCS_DROP#\r\n";
    return "PUBLISH sip:alice@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(fromPort) +
           ";branch=z9hG4bK-far-end-1;rport\r\n"
           "From: <sip:bob@127.0.0.1>;tag=bob\r\nTo: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: far-end-logout@127.0.0.1\r\nCSeq: 1 PUBLISH\r\nMax-Forwards: 70\r\n"
           "Event: x-tavesh-server\r\nContent-Type: text/plain\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

int countEvents(const RecordingListener& listener, const std::string& name,
                const std::string& type) {
    int count = 0;
    for (const RecordingListener::Delivery& d : listener.deliveries()) {
        if (!d.isEvent || d.name != name) continue;
        const nlohmann::json details = nlohmann::json::parse(d.text)["details"];
        if (type.empty() || details.value("type", "") == type ||
            details.value("notification", "") == type)
            ++count;
    }
    return count;
}

TEST(ChannelServerMessageKamailio, ARelayedForcedLogOutDoesNotEndTheSession) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings registrar;
    registrar.port = loopback_test::freeLoopbackPort();
    registrar.tlsPort = registrar.port + 1;
    registrar.expires = 600;
    registrar.proxy = true;
    registrar.users = {{"alice", "127.0.0.1", kPassword}};
    KamailioServer kamailio(registrar);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();

    AppTestFolders folders;
    CoreFileDevices devices(folders.folder("resources"));
    ASSERT_TRUE(devices.ok()) << devices.error();
    const std::string config = folders.folder("config") + "Tavesh/";
    mkdir(config.c_str(), 0700);
    const int rtp = loopback_test::freeLoopbackPorts(16);
    std::ofstream(config + "Tavesh.ini")
        << "[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\nenableAEC=0\nautostart=0\n"
        << "micDevice=" << CoreFileDevices::kMicrophone
        << "\nspeakerDevice=" << CoreFileDevices::kLoudspeaker
        << "\ncameraDevice=" << CoreFileDevices::kCamera << "\nringNotifications=[]\n"
        << "curSIP_useRegistrar=1\ncurSIP_registrar=127.0.0.1\ncurSIP_customportRegistrar="
        << registrar.port << "\ncurSIP_authUsername=alice\ncurSIP_authPassword=" << kPassword
        << "\ncurIPlocal=127.0.0.1\ncurSIP_localport=" << loopback_test::freeLoopbackPort()
        << "\ncurRTPportLow=" << rtp << "\ncurRTPportHigh=" << rtp + 15
        << "\ncurSIP_useTCP=0\ncurSIP_useTLS=0\n";

    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    TaveshCore* core = channel.getCore();
    core->initialize();
    if (const std::shared_ptr<TaveshCfg> cfg = core->getCfg())
        cfg->setUserSettings(UserSettingsParams());
    ASSERT_EQ(core->initialize(), 0u);
    ASSERT_TRUE(core->postCoreEvent(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, UniStr()));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return countEvents(*listener, "endpointNotification", "STATUS_REGISTERED") > 0; },
        kWaitMs))
        << kamailio.log();
    const TaveshCoreJSONState state = channel.getState();

    FarEnd farEnd;
    farEnd.send(registrar.port, forcedLogOut(farEnd.port()));
    EXPECT_EQ(farEnd.finalStatus(), 403);
    // Time for a quit to have begun, had one been made.
    test_wait::sleepMs(500);
    EXPECT_EQ(countEvents(*listener, "endpointNotification", "STATUS_UNREGISTERED"), 0);
    EXPECT_EQ(countEvents(*listener, "applicationNotification", "quitting"), 0);
    EXPECT_EQ(channel.getState(), state);
    EXPECT_FALSE(channel.isCoreUninitialized());
    channel.stop();
}

}  // namespace
