#include "ProbeChat.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "ProbeChatServer.h"
#include "ProbeSide.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "chat/manager/XmppConnectPlan.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/manager/XmppReportPayload.h"
#include "chat/manager/XmppReportTarget.h"
#include "chat/xmpp/JID.h"

namespace callprobe {

const char* const kChatHelp =
    "\n"
    "Chat (instead of a call; --ca FILE and --seconds S apply too):\n"
    "  --chat JID [--xmpp-server HOST]\n"
    "                    log our XMPP manager in as JID (password from CALLPROBE_PASSWORD) at\n"
    "                    HOST (port 5222; BOSH on 80 or 443), print its state changes, login\n"
    "                    lines and reports, stay --seconds (default 3) and log out\n"
    "                    without --xmpp-server: a private prosody on 127.0.0.1 for the domain\n"
    "                    localhost with the account and a private CA (BOSH as root only)\n"
    "  --bosh            (with --chat) BOSH instead of a direct connection\n"
    "  --xmpp-tls        (with --chat) direct: TLS required; BOSH: https\n"
    "  --proxy HOST:PORT (with --chat --bosh) through this HTTP CONNECT proxy; --proxy-user\n"
    "                    USER with the password from CALLPROBE_PROXY_PASSWORD\n";

namespace {

constexpr const char* kChatSide = "chat";
constexpr const char* kChatPasswordVariable = "CALLPROBE_PASSWORD";
constexpr const char* kChatProxyPasswordVariable = "CALLPROBE_PROXY_PASSWORD";
// A login: TCP or HTTP, TLS, SASL, binding and the three login-phase answers;
// a logout: the stream closed (BOSH waits for its pending request).
constexpr int kChatLoginTimeoutMs = 30000;
constexpr int kChatLogoutTimeoutMs = 20000;
constexpr int kChatPollMs = 10;
constexpr double kChatDefaultSeconds = 3.0;

struct ChatArguments {
    std::string jid;
    std::string server;
    bool bosh = false;
    bool tls = false;
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string caFile;
    double seconds = kChatDefaultSeconds;
};

void chatSay(const std::string& text) {
    say(kChatSide, text);
}

int chatFail(int status, const std::string& reason) {
    std::printf("FAIL: %s\n", reason.c_str());
    std::fflush(stdout);
    return status;
}

// "HOST:PORT" or "[IPv6]:PORT"; false when not so.
bool splitHostPort(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    const std::string digits = text.substr(colon + 1);
    if (digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    port = std::atoi(digits.c_str());
    host = text.substr(0, colon);
    return port > 0 && port < 65536;
}

bool usableHost(const std::string& host) {
    return !XmppConnectPlan::hostOf(host.c_str()).isEmpty();
}

// Empty when the arguments make a run; otherwise why not.
std::string parseChat(int argc, char** argv, ChatArguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--chat" && hasValue) {
            args.jid = argv[++i];
        } else if (arg == "--xmpp-server" && hasValue) {
            args.server = argv[++i];
        } else if (arg == "--bosh") {
            args.bosh = true;
        } else if (arg == "--xmpp-tls") {
            args.tls = true;
        } else if (arg == "--proxy" && hasValue) {
            if (!splitHostPort(argv[++i], args.proxyHost, args.proxyPort) ||
                !usableHost(args.proxyHost)) {
                return "--proxy takes HOST:PORT (an IPv6 address in brackets)";
            }
        } else if (arg == "--proxy-user" && hasValue) {
            args.proxyUser = argv[++i];
        } else if (arg == "--ca" && hasValue) {
            args.caFile = argv[++i];
            if (access(args.caFile.c_str(), R_OK) != 0) return "--ca: cannot read " + args.caFile;
        } else if (arg == "--seconds" && hasValue) {
            char* end = nullptr;
            args.seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(args.seconds >= 0.0 && args.seconds <= 3600.0))
                return "--seconds takes 0 to 3600";
        } else {
            const bool takesValue = arg == "--chat" || arg == "--xmpp-server" || arg == "--proxy" ||
                                    arg == "--proxy-user" || arg == "--ca" || arg == "--seconds";
            return arg + (takesValue ? " needs a value" : " is not an option of --chat");
        }
    }
    const xmpp::JID jid(args.jid);
    if (args.jid.find('@') == std::string::npos || !jid.isValid() || jid.getNode().empty())
        return "--chat takes the account's JID, user@domain";
    if (args.server.empty() && jid.getDomain() != ProbeChatServer::kDomain)
        return std::string("without --xmpp-server the probe's own server serves the domain ") +
               ProbeChatServer::kDomain + " only";
    if (args.server.empty() && !args.proxyHost.empty()) return "--proxy goes with --xmpp-server";
    if (!args.server.empty() && !usableHost(args.server))
        return "--xmpp-server takes a host name or an IP address (IPv6 in brackets)";
    if (!args.proxyHost.empty() && !args.bosh)
        return "--proxy goes with --bosh: a direct connection takes no proxy";
    if (!args.proxyUser.empty() && args.proxyHost.empty()) return "--proxy-user goes with --proxy";
    return "";
}

// The core's side of the reports: each printed as it comes, availability
// kept for the verdict.
class ChatReportPrinter : public XmppReportTarget {
public:
    int postXmppReport(int kind, XmppReportPayload* payload) override {
        std::unique_ptr<XmppReportPayload> owned(payload);
        std::string line = kindName(kind);
        for (int i = 0; i < payload->size(); ++i) {
            line += ' ';
            line += itemText(*payload->at(i));
        }
        chatSay(line);
        if (kind == XMPP_AVAILABILITY && payload->size() > 0) {
            const XmppReportItem* first = payload->at(0);
            std::lock_guard<std::mutex> guard(lock_);
            if (first->kind == XmppReportItem::Bool && first->flag) {
                availableSeen_ = true;
            } else if (refusal_.empty()) {
                const XmppReportItem* reason = payload->at(1);
                refusal_ = reason != nullptr && reason->kind == XmppReportItem::Text
                               ? reason->text.c_str()
                               : "unavailable";
            }
        }
        return 0;
    }

    bool availableSeen() {
        std::lock_guard<std::mutex> guard(lock_);
        return availableSeen_;
    }
    // The reason of the first availability false, "" before one.
    std::string refusal() {
        std::lock_guard<std::mutex> guard(lock_);
        return refusal_;
    }

private:
    static std::string kindName(int kind) {
        switch (kind) {
            case XMPP_AVAILABILITY:
                return "availability:";
            case XMPP_PRESENCE_BATCH:
                return "presence batch:";
            case XMPP_MESSAGES:
                return "messages:";
            case XMPP_CONVERSATIONS:
                return "conversations:";
            case XMPP_PARTICIPANTS:
                return "participants:";
            default:
                return "report " + std::to_string(kind) + ":";
        }
    }
    static std::string itemText(const XmppReportItem& item) {
        switch (item.kind) {
            case XmppReportItem::Bool:
                return item.flag ? "true" : "false";
            case XmppReportItem::Int:
                return std::to_string(item.number);
            case XmppReportItem::UInt64:
                return std::to_string(item.wide);
            case XmppReportItem::Text:
                break;
        }
        return item.text.c_str();
    }

    std::mutex lock_;
    bool availableSeen_ = false;
    std::string refusal_;
};

// The manager's own log lines ("PRIM ..."): its state changes, the login,
// the login-phase requests and their answers, retries, the logout.
class ChatLineAppender : public UniAppender {
public:
    ChatLineAppender() : UniAppender("%m") {}
    void write(const UniLoggingEvent&, const char* line) override {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind("PRIM ", 0) == 0) say("xmpp", text.substr(5));
    }
};

// Notes the end of the login phase (polled: the manager offers no observer
// of its own). The state changes themselves are the manager's own log lines,
// "<caller> <from>-><to>", which a poll could miss.
class ChatLoginPhaseWatch {
public:
    explicit ChatLoginPhaseWatch(XmppManagerImpl& manager) : manager_(manager) {}
    void poll() {
        const bool done = manager_.isLoginRequestsDone();
        if (done && !loginRequestsDone_) {
            chatSay("login-phase requests answered: entity time, own node items, subscriptions");
        }
        loginRequestsDone_ = done;
    }
    // Polls until done() or the time is up; true when done.
    template <typename Done>
    bool waitFor(Done done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            poll();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kChatPollMs));
        }
    }

private:
    XmppManagerImpl& manager_;
    bool loginRequestsDone_ = false;
};

bool chatEncrypted(XmppManagerImpl& manager) {
    auto answer = std::make_shared<std::atomic<int>>(-1);
    manager.eventLoop().post([&manager, answer] { *answer = manager.isConnectionEncrypted(); });
    for (int i = 0; i < 1000 && answer->load() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(kChatPollMs));
    return answer->load() == 1;
}

std::string chatRandomPassword() {
    std::random_device source;
    static const char kDigits[] = "0123456789abcdef";
    std::string password;
    for (int i = 0; i < 24; ++i) password += kDigits[source() % 16];
    return password;
}

std::string describeMode(const ChatArguments& args) {
    std::string mode =
        args.bosh ? (args.tls ? "BOSH over https" : "BOSH over http")
                  : (args.tls ? "direct TCP, TLS required" : "direct TCP, TLS when offered");
    if (!args.proxyHost.empty())
        mode += " through the proxy " + args.proxyHost + ":" + std::to_string(args.proxyPort);
    return mode;
}

}  // namespace

bool isChatRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chat") == 0) return true;
    }
    return false;
}

int runChat(int argc, char** argv) {
    ChatArguments args;
    const std::string refused = parseChat(argc, argv, args);
    if (!refused.empty()) return chatFail(2, refused);
    const char* given = std::getenv(kChatPasswordVariable);
    std::string password = given != nullptr ? given : "";
    // Without a server the probe starts its own, with the account made for
    // the run (a password drawn when none is given).
    std::unique_ptr<ProbeChatServer> ownServer;
    if (args.server.empty()) {
        if (password.empty()) password = chatRandomPassword();
        ownServer = std::make_unique<ProbeChatServer>();
        const std::string problem =
            ownServer->start(xmpp::JID(args.jid).getNode(), password, args.bosh);
        if (!problem.empty()) return chatFail(2, "the probe's own server: " + problem);
        chatSay("own server: prosody on 127.0.0.1 for the domain " +
                std::string(ProbeChatServer::kDomain) + ", TLS from a private CA" +
                (args.bosh ? ", BOSH on 80 and 443" : ""));
        args.server = "127.0.0.1";
        args.caFile = ownServer->caFile();
    }
    if (password.empty())
        return chatFail(2, std::string("no password: set ") + kChatPasswordVariable);

    XmppManagerCfg cfg;
    cfg.jid = args.jid.c_str();
    cfg.password = password.c_str();
    std::fill(password.begin(), password.end(), '\0');
    cfg.srvAddr = args.server.c_str();
    cfg.TLS = args.tls;
    cfg.Tun = args.bosh;
    cfg.istant = true;
    cfg.softwareName = "callprobe";
    cfg.softwareVersion = "1";
    cfg.softwareOS = "Linux";
    if (!args.proxyHost.empty()) {
        cfg.HttpEn = true;
        cfg.httpAddr = args.proxyHost.c_str();
        cfg.httpPort = args.proxyPort;
        cfg.proxyUser = args.proxyUser.c_str();
        if (const char* proxyPassword = std::getenv(kChatProxyPasswordVariable))
            cfg.proxyPassword = proxyPassword;
    }
    chatSay(std::string(cfg.toString().c_str()));
    chatSay("mode: " + describeMode(args));

    auto* appender = new ChatLineAppender();
    UniLogger* logger = UniLogger::getLogger("TaveshCore");
    logger->setLevel(UniLogger::LEVEL_INFO);
    logger->addAppender(appender);

    XmppManagerImpl::Options options;
    options.trustedCAFile = args.caFile;
    ChatReportPrinter core;
    std::string failure;
    {
        XmppManagerImpl manager(options);
        ChatLoginPhaseWatch watch(manager);
        watch.poll();
        const auto start = std::chrono::steady_clock::now();
        manager.login(&core, cfg);
        // The probe has no contacts to fetch: the download is complete at once.
        manager.setContactDownloadCompleted();
        // Active, and the availability report seen: reports come in batches,
        // so the report can follow the state by up to a batch's interval.
        const bool active = watch.waitFor(
            [&] { return (manager.isActive() && core.availableSeen()) || !core.refusal().empty(); },
            kChatLoginTimeoutMs);
        if (active && manager.isActive() && core.availableSeen()) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            chatSay("logged in as " + manager.ownJID().toString() + " in " +
                    std::to_string(took.count()) + " ms, the connection " +
                    (chatEncrypted(manager) ? "encrypted" : "NOT encrypted"));
            watch.waitFor([] { return false; }, static_cast<int>(args.seconds * 1000));
        } else if (!core.refusal().empty()) {
            failure = "the login failed: " + core.refusal();
        } else {
            failure = "not logged in within " + std::to_string(kChatLoginTimeoutMs / 1000) + " s";
        }
        manager.logout();
        const bool idle = watch.waitFor([&] { return manager.getState() == XmppState_Idle; },
                                        kChatLogoutTimeoutMs);
        if (!idle && failure.empty()) failure = "the logout did not end";
        if (idle && failure.empty()) chatSay("logged out");
        manager.stop();
    }
    logger->removeAppender(appender);
    appender->release();
    if (!failure.empty()) return chatFail(1, failure);
    std::printf("PASS\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace callprobe
