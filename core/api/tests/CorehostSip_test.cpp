// corehost's SIP endpoint after a standalone start from JSON lines, on the
// file devices: after "initCompleted" it answers an OPTIONS on its configured
// UDP port; against kamailio (one per suite, on loopback) the registrar named
// by setCoreSettings asks for credentials, the channel carries the realm in
// "authenticationNotification", performAuthentication "sip" answers it and
// kamailio's location table then holds the contact, until the quit
// unregisters it with the same credentials. After that run no
// password, in clear or base64, is in any file of the core's folders nor in
// corehost's transcript.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr const char* kPassword = "k4m-s3cret-77";
// kPassword in base64 without its padding, and the two other alignments of
// it inside a longer base64 text ("x" + password, "xx" + password).
constexpr const char* kPasswordBase64[] = {"azRtLXMzY3JldC03N", "bS1zM2NyZXQtNz",
                                           "NG0tczNjcmV0LTc3"};
constexpr int kStepMs = 30000;

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A corehost on the file devices in the scratch folder's XDG folders, its
// standard input a FIFO the test writes command lines into, its standard
// output (one JSON text a line) and standard error in files of the folder.
class LiveCorehost {
public:
    explicit LiveCorehost(const ScratchFolder& scratch) : scratch_(scratch) {}
    ~LiveCorehost() {
        if (writer_ >= 0) close(writer_);
        child_.stop();
    }

    bool start() {
        for (const char* kind :
             {"data", "config", "state", "cache", "runtime", "resources", "devices"}) {
            mkdir((scratch_.path() + "/" + kind).c_str(), 0700);
        }
        const std::string input = scratch_.path() + "/input";
        if (mkfifo(input.c_str(), 0600) != 0) return false;
        // Open for reading and writing before the host starts, so that its
        // own open of the FIFO does not wait for a writer.
        writer_ = open(input.c_str(), O_RDWR | O_CLOEXEC);
        if (writer_ < 0) return false;
        const std::string& s = scratch_.path();
        const std::string command =
            "XDG_DATA_HOME=" + s + "/data XDG_CONFIG_HOME=" + s + "/config XDG_STATE_HOME=" + s +
            "/state XDG_CACHE_HOME=" + s + "/cache XDG_RUNTIME_DIR=" + s +
            "/runtime UNI_RESOURCE_DIR=" + s + "/resources DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + s +
            "/no-bus exec " + UNI_COREHOST_PATH + " --file-devices " + s +
            "/devices --quit-wait 5 2>" + s + "/err.txt";
        return child_.start({"sh", "-c", command}, s + "/out.txt", input);
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    std::vector<std::string> lines() const {
        std::istringstream in(textOf(scratch_.path() + "/out.txt"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // The first output line (a whole one) that holds every one of the
    // parts, within timeoutMs; empty when none came.
    std::string awaitLine(const std::vector<std::string>& parts, int timeoutMs = kStepMs) const {
        std::string found;
        test_wait::waitFor(
            [&] {
                const std::string all = textOf(scratch_.path() + "/out.txt");
                std::istringstream in(all);
                for (std::string line; std::getline(in, line);) {
                    if (in.eof()) break;  // not yet ended by its newline
                    bool every = true;
                    for (const std::string& part : parts)
                        every = every && line.find(part) != std::string::npos;
                    if (every) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // Sends "quit" and waits for the host's end; its exit code.
    int quit() {
        send(R"({"seqN":99,"command":"quit","params":{}})");
        close(writer_);
        writer_ = -1;
        return child_.wait(kStepMs);
    }

    std::string transcript() const {
        return textOf(scratch_.path() + "/out.txt") + textOf(scratch_.path() + "/err.txt");
    }
    std::string log() const { return textOf(scratch_.path() + "/state/Tavesh/log/output.log"); }

private:
    const ScratchFolder& scratch_;
    ChildProcess child_;
    int writer_ = -1;
};

// The user settings asked and given, then the missing SIP configuration
// reported; setCoreSettings with the core settings given (useSIP, the port,
// the devices and the given members).
void answerTheStart(LiveCorehost& host, int sipPort, const std::string& moreSettings) {
    ASSERT_FALSE(host.awaitLine({"requestUserSettings"}).empty()) << host.transcript();
    host.send(R"({"seqN":1,"command":"setUserSettings","params":{"userSettings":)"
              R"({"enablePresence":false,"enableInstantMsg":false,"language":"en"}}})");
    ASSERT_FALSE(host.awaitLine({"missing_mandatory_configuration"}).empty()) << host.transcript();
    host.send(R"({"seqN":2,"command":"setCoreSettings","params":{"reinitEndpoints":true,)"
              R"("reinitAudioSubsystem":true,"reinitVideoSubsystem":true,"coreSettings":{)"
              R"("useSIP":true,"sip_displayName":"Alice","sip_localport":")" +
              std::to_string(sipPort) +
              R"(","micDevice":"File microphone","speakerDevice":"File loudspeaker",)"
              R"("cameraDevice":"File camera",)" +
              moreSettings + "}}}");
    ASSERT_FALSE(
        host.awaitLine({R"("command":"setCoreSettings")", R"("returnValue":true)"}).empty())
        << host.transcript();
}

// One OPTIONS over UDP from a port of the kernel's to 127.0.0.1:port, sent
// again every 500 ms (UDP may lose it) up to timeoutMs; the first datagram
// answered, or empty.
std::string optionsAnswer(int port, int timeoutMs) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd);
        return {};
    }
    const std::string own = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    const std::string target = "sip:alice@127.0.0.1:" + std::to_string(port);
    const std::string request = "OPTIONS " + target +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP " +
                                own +
                                ";branch=z9hG4bK-hostcheck-1;rport\r\n"
                                "Max-Forwards: 70\r\n"
                                "From: <sip:probe@" +
                                own +
                                ">;tag=probe-1\r\n"
                                "To: <" +
                                target +
                                ">\r\n"
                                "Call-ID: hostcheck-options-1@127.0.0.1\r\n"
                                "CSeq: 1 OPTIONS\r\n"
                                "Contact: <sip:probe@" +
                                own +
                                ">\r\n"
                                "Accept: application/sdp\r\n"
                                "Content-Length: 0\r\n\r\n";
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    for (int waited = 0; waited < timeoutMs && answer.empty(); waited += 500) {
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&peer),
               sizeof peer);
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 500) == 1) {
            char datagram[8192];
            const ssize_t got = recv(fd, datagram, sizeof datagram, 0);
            if (got > 0) answer.assign(datagram, static_cast<size_t>(got));
        }
    }
    close(fd);
    return answer;
}

}  // namespace

// After "initCompleted" the core's SIP endpoint is up on the port the core
// settings gave: an OPTIONS to it is answered, as the same transaction.
TEST(CorehostSip, TheEndpointAnswersOnItsPortAfterInitCompleted) {
    ScratchFolder scratch;
    const int sipPort = loopback_test::freeSignalingPort();
    ASSERT_GT(sipPort, 0);
    LiveCorehost host(scratch);
    ASSERT_TRUE(host.start());
    answerTheStart(host, sipPort,
                   R"("sip_alias":"alice","sip_useRegistrar":false,)"
                   R"("autoSelectLocalInterface":false,"ipLocal":"127.0.0.1")");
    ASSERT_FALSE(host.awaitLine({"initCompleted"}).empty()) << host.transcript();

    const std::string answer = optionsAnswer(sipPort, 10000);
    EXPECT_EQ(answer.rfind("SIP/2.0 ", 0), 0u) << answer << host.log();
    EXPECT_NE(answer.find("hostcheck-options-1@127.0.0.1"), std::string::npos) << answer;
    EXPECT_NE(answer.find("CSeq: 1 OPTIONS"), std::string::npos) << answer;
    EXPECT_EQ(host.quit(), 0) << host.transcript();
}

class CorehostKamailio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!KamailioServer::available()) return;
        KamailioServer::Settings settings;
        settings.port = loopback_test::freeSignalingPort();
        settings.users = {{"alice", "127.0.0.1", kPassword}};
        kamailio_ = std::make_unique<KamailioServer>(settings);
        started_ = kamailio_->start();
    }
    static void TearDownTestSuite() { kamailio_.reset(); }
    void SetUp() override {
        if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
        ASSERT_TRUE(started_) << kamailio_->log();
    }

    static inline std::unique_ptr<KamailioServer> kamailio_;
    static inline bool started_ = false;
};

// setCoreSettings names the registrar and the account without its password:
// the endpoint asks for credentials through the channel with kamailio's
// realm, performAuthentication "sip" answers, and the registration lands.
// Nothing the core or corehost wrote holds the password afterwards.
TEST_F(CorehostKamailio, RegistersWithTheCredentialsAskedThroughTheChannel) {
    ScratchFolder scratch;
    const int sipPort = loopback_test::freeSignalingPort();
    ASSERT_GT(sipPort, 0);
    LiveCorehost host(scratch);
    ASSERT_TRUE(host.start());
    answerTheStart(host, sipPort,
                   R"("sip_alias":"alice","sip_authUsername":"alice","sip_useRegistrar":true,)"
                   R"("sip_registrar":"127.0.0.1","sip_customportRegistrar":")" +
                       std::to_string(kamailio_->settings().port) +
                       R"(","sip_useUDP":true,"sip_useTCP":false,"sip_useTLS":false)");
    ASSERT_FALSE(host.awaitLine({"initCompleted"}).empty()) << host.transcript();

    const std::string asked = host.awaitLine({"authenticationNotification", "credentialNotValid"});
    ASSERT_FALSE(asked.empty()) << host.transcript() << host.log() << kamailio_->log();
    const nlohmann::json details = nlohmann::json::parse(asked)["details"];
    EXPECT_EQ(details.value("realm", ""), "127.0.0.1") << asked;
    EXPECT_EQ(details.value("requiredAuthType", ""), "SIP") << asked;
    EXPECT_EQ(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos);

    host.send(R"({"seqN":3,"command":"performAuthentication","params":{"authType":"sip",)"
              R"("username":"alice","password":")" +
              std::string(kPassword) + R"(","realm":")" + details.value("realm", "") + "\"}}");
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return kamailio_->control("ul.dump").find("AoR: alice") != std::string::npos; },
        kStepMs))
        << kamailio_->control("ul.dump") << host.log() << kamailio_->log();
    // The interface's own settings, so that "app.ini" is among the files.
    host.send(R"({"seqN":4,"command":"setApplicationSettings","params":{"applicationSettings":)"
              R"({"lastAccount":"alice","realm":"127.0.0.1"}}})");
    EXPECT_FALSE(
        host.awaitLine({R"("command":"setApplicationSettings")", R"("returnValue":true)"}).empty())
        << host.transcript();
    const std::string dump = kamailio_->control("ul.dump");
    EXPECT_NE(dump.find("127.0.0.1:" + std::to_string(sipPort)), std::string::npos) << dump;
    EXPECT_EQ(host.quit(), 0) << host.transcript();
    // The quit unregistered with the same credentials: no binding is left.
    EXPECT_EQ(kamailio_->control("ul.dump").find("AoR: alice"), std::string::npos)
        << kamailio_->control("ul.dump") << host.log();

    // Every file of the core's folders (its logs and configuration, an
    // "app.ini" among them when written) and corehost's transcript.
    std::vector<std::pair<std::string, std::string>> texts = {{"transcript", host.transcript()}};
    for (const char* folder : {"config", "data", "state", "cache", "runtime"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(scratch.path() + "/" + folder)) {
            if (entry.is_regular_file()) texts.emplace_back(entry.path(), textOf(entry.path()));
        }
    }
    bool appIni = false;
    for (const auto& [name, text] : texts)
        appIni = appIni || (name.size() >= 8 && name.substr(name.size() - 8) == "/app.ini");
    EXPECT_TRUE(appIni);
    EXPECT_GT(texts.size(), 3u);
    for (const auto& [name, text] : texts) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << name;
        for (const char* encoded : kPasswordBase64)
            EXPECT_EQ(text.find(encoded), std::string::npos) << name << " " << encoded;
    }
}
