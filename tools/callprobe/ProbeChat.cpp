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
#include <utility>
#include <vector>

#include "ProbeChatServer.h"
#include "ProbeOptions.h"
#include "ProbeReport.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "chat/conversation/ConversationNode.h"
#include "chat/manager/XmppConnectPlan.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "chat/xmpp/JID.h"

namespace callprobe {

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
// An answer of the server, or a message through it to the other party.
constexpr int kChatAnswerTimeoutMs = 15000;
constexpr int kChatArchivePage = 10;
constexpr const char* kChatRoom = "probe";
constexpr const char* kChatBobUser = "1002";
constexpr const char* kChatBobOtherUser = "1003";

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
    std::string messageTo;
    std::string messageText;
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

// clang-format off
const std::vector<ProbeOption<ChatArguments>> kChatOptions{
    {"--chat", "JID", OptionTakes::One,
     "log our XMPP manager in as JID (password from CALLPROBE_PASSWORD) at\n"
     "--xmpp-server HOST (port 5222; BOSH on 80 or 443), print its state changes,\n"
     "login lines and reports, list its conversations, stay --seconds (default 3)\n"
     "and log out\n"
     "without --xmpp-server: a private prosody on 127.0.0.1 for the domain\n"
     "localhost with the account, a second one (bob) and a private CA (BOSH\n"
     "as root only); the two hold a conversation: one-to-one messages both\n"
     "ways, one in a room, then the archive read after a second login",
     [](ChatArguments& a, const char* v, const char*) { a.jid = v; return std::string(); }},
    {"--xmpp-server", "HOST", OptionTakes::One, "(with --chat) the XMPP server to log in at",
     [](ChatArguments& a, const char* v, const char*) { a.server = v; return std::string(); }},
    {"--message", "JID TEXT", OptionTakes::Two,
     "(with --chat --xmpp-server) send TEXT to JID once logged in",
     [](ChatArguments& a, const char* to, const char* text) {
         a.messageTo = to;
         a.messageText = text;
         return std::string();
     }},
    {"--bosh", "", OptionTakes::Nothing, "(with --chat) BOSH instead of a direct connection",
     [](ChatArguments& a, const char*, const char*) { a.bosh = true; return std::string(); }},
    {"--xmpp-tls", "", OptionTakes::Nothing, "(with --chat) direct: TLS required; BOSH: https",
     [](ChatArguments& a, const char*, const char*) { a.tls = true; return std::string(); }},
    {"--proxy", "HOST:PORT", OptionTakes::One,
     "(with --chat --bosh) through this HTTP CONNECT proxy",
     [](ChatArguments& a, const char* v, const char*) {
         if (splitHostPort(v, a.proxyHost, a.proxyPort) && usableHost(a.proxyHost))
             return std::string();
         return std::string("--proxy takes HOST:PORT (an IPv6 address in brackets)");
     }},
    {"--proxy-user", "USER", OptionTakes::One,
     "(with --proxy) the proxy's user, with the password from CALLPROBE_PROXY_PASSWORD",
     [](ChatArguments& a, const char* v, const char*) { a.proxyUser = v; return std::string(); }},
    {"--ca", "FILE", OptionTakes::One, "(with --chat) a private CA the server may chain to",
     [](ChatArguments& a, const char* v, const char*) {
         a.caFile = v;
         return access(v, R_OK) == 0 ? std::string() : "--ca: cannot read " + a.caFile;
     }},
    {"--seconds", "S", OptionTakes::One, "(with --chat) how long to stay logged in (default 3)",
     [](ChatArguments& a, const char* v, const char*) {
         char* end = nullptr;
         a.seconds = std::strtod(v, &end);
         if (end == v || *end != '\0' || !(a.seconds >= 0.0 && a.seconds <= 3600.0))
             return std::string("--seconds takes 0 to 3600");
         return std::string();
     }},
};
// clang-format on

std::string chatRefusal(const std::string& argument, const ProbeOption<ChatArguments>* row) {
    if (row == nullptr) return argument + " is not an option of --chat";
    return argument +
           (row->takes == OptionTakes::Two ? " needs a JID and a text" : " needs a value");
}

// Empty when the arguments make a run; otherwise why not.
std::string parseChat(int argc, char** argv, ChatArguments& args) {
    const std::string refused = parseOptions(kChatOptions, chatRefusal, argc, argv, args);
    if (!refused.empty()) return refused;
    const xmpp::JID jid(args.jid);
    if (args.jid.find('@') == std::string::npos || !jid.isValid() || jid.getNode().empty())
        return "--chat takes the account's JID, user@domain";
    if (args.server.empty() && jid.getDomain() != ProbeChatServer::kDomain)
        return std::string("without --xmpp-server the probe's own server serves the domain ") +
               ProbeChatServer::kDomain + " only";
    if (args.server.empty() && !args.proxyHost.empty()) return "--proxy goes with --xmpp-server";
    if (!args.messageTo.empty()) {
        // The own server's run holds its own conversation.
        if (args.server.empty()) return "--message goes with --xmpp-server";
        const xmpp::JID to(args.messageTo);
        if (!to.isValid() || to.getNode().empty())
            return "--message takes the recipient's JID, user@domain";
        if (args.messageText.empty()) return "--message takes a text that is not empty";
    }
    if (!args.server.empty() && !usableHost(args.server))
        return "--xmpp-server takes a host name or an IP address (IPv6 in brackets)";
    if (!args.proxyHost.empty() && !args.bosh)
        return "--proxy goes with --bosh: a direct connection takes no proxy";
    if (!args.proxyUser.empty() && args.proxyHost.empty()) return "--proxy-user goes with --proxy";
    return "";
}

// A peer's text as printed: control characters (line breaks, terminal
// escapes) as \xNN, so that a message neither forges lines nor drives
// the terminal.
std::string chatPrintable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

// The core's side of the reports: each printed as it comes, by kind with
// its fields, prefixed by the party's name when there are two; the
// availability and the messages and room events kept for the verdict.
class ChatReportPrinter : public XmppReportTarget {
public:
    explicit ChatReportPrinter(std::string name = "") : name_(std::move(name)) {}

    // One message of a message report: its six fields.
    struct Received {
        std::string jid;
        std::string body;
        std::string at;
        std::string id;
        bool outgoing = false;
        bool archived = false;
    };

    int postXmppReport(int kind, XmppReportPayload* payload) override {
        std::unique_ptr<XmppReportPayload> owned(payload);
        std::vector<std::string> items;
        for (int i = 0; i < payload->size(); ++i) items.push_back(itemText(*payload->at(i)));
        std::vector<std::string> shown;
        for (const std::string& item : items) shown.push_back(chatPrintable(item));
        printReport(kind, shown);
        std::lock_guard<std::mutex> guard(lock_);
        if (kind == XMPP_AVAILABILITY && !items.empty()) {
            const XmppReportItem* first = payload->at(0);
            if (first->kind == XmppReportItem::Bool && first->flag) {
                availableSeen_ = true;
            } else if (refusal_.empty()) {
                const XmppReportItem* reason = payload->at(1);
                refusal_ = reason != nullptr && reason->kind == XmppReportItem::Text
                               ? reason->text.c_str()
                               : "unavailable";
            }
        } else if (kind == XMPP_MESSAGES) {
            for (size_t i = 0; i + kMessageFields <= items.size(); i += kMessageFields) {
                received_.push_back(Received{items[i], items[i + 1], items[i + 2], items[i + 3],
                                             items[i + 4] == "true", items[i + 5] == "true"});
            }
        } else if (kind == XMPP_PARTICIPANTS && items.size() >= 2) {
            roomEvents_.push_back(items[0] + " " + items[1]);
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
    // The messages reported so far.
    std::vector<Received> received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    // Whether a live message (not archived) with this body, from this
    // conversation (a room's: any member of it), was reported.
    bool receivedLive(const std::string& from, const std::string& body) {
        for (const Received& message : received()) {
            if (!message.archived && !message.outgoing && message.body == body &&
                (message.jid == from || message.jid.rfind(from + "/", 0) == 0)) {
                return true;
            }
        }
        return false;
    }
    // Whether the room event (e.g. "selfJoined") of that room was reported.
    bool hadRoomEvent(const std::string& room, const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::find(roomEvents_.begin(), roomEvents_.end(), room + " " + event) !=
               roomEvents_.end();
    }

private:
    static constexpr size_t kMessageFields = 6;
    static constexpr size_t kPresenceFields = 4;

    void printReport(int kind, const std::vector<std::string>& items) {
        const std::string head = (name_.empty() ? "" : name_ + ": ") + std::to_string(kind) + " ";
        switch (kind) {
            case XMPP_AVAILABILITY:
                chatSay(head + "availability: " + joined(items, 0, items.size()));
                return;
            case XMPP_PRESENCE_BATCH:
                // One line per contact: bare JID, status, idle since, chat.
                for (size_t i = 0; i + kPresenceFields <= items.size(); i += kPresenceFields) {
                    chatSay(head + "presence: jid=" + items[i] + " status=" + items[i + 1] +
                            " idleSince=" + items[i + 2] + " chat=" + items[i + 3]);
                }
                return;
            case XMPP_MESSAGES:
                for (size_t i = 0; i + kMessageFields <= items.size(); i += kMessageFields) {
                    chatSay(head + "message: jid=" + items[i] + " body=\"" + items[i + 1] +
                            "\" at=" + items[i + 2] + " id=" + items[i + 3] +
                            " outgoing=" + items[i + 4] + " archived=" + items[i + 5]);
                }
                return;
            case XMPP_CONVERSATIONS:
                chatSay(head + "conversations: " + joined(items, 0, items.size()));
                return;
            case XMPP_PARTICIPANTS:
                chatSay(head + "participants: room=" + (items.empty() ? "" : items[0]) +
                        " event=" + (items.size() > 1 ? items[1] : "") +
                        " members=" + joined(items, 3, items.size()));
                return;
            default:
                chatSay(head + "report: " + joined(items, 0, items.size()));
        }
    }
    static std::string joined(const std::vector<std::string>& items, size_t from, size_t to) {
        std::string text;
        for (size_t i = from; i < to && i < items.size(); ++i) {
            if (!text.empty()) text += ' ';
            text += items[i];
        }
        return text;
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
    const std::string name_;
    std::mutex lock_;
    bool availableSeen_ = false;
    std::string refusal_;
    std::vector<Received> received_;
    std::vector<std::string> roomEvents_;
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
    ChatLoginPhaseWatch(XmppManagerImpl& manager, std::string label = "")
        : manager_(manager), label_(std::move(label)) {}
    void poll() {
        const bool done = manager_.isLoginRequestsDone();
        if (done && !loginRequestsDone_) {
            chatSay(label_ +
                    "login-phase requests answered: entity time, own node items, subscriptions");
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
    const std::string label_;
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

// One manager and the core it reports to, stopped at the end.
struct ChatParty {
    ChatParty(const std::string& partyName, const XmppManagerImpl::Options& options)
        : name(partyName),
          core(partyName),
          manager(options),
          watch(manager, partyName.empty() ? "" : partyName + " ") {
        watch.poll();
    }
    ~ChatParty() { manager.stop(); }
    ChatParty(const ChatParty&) = delete;
    ChatParty& operator=(const ChatParty&) = delete;

    template <typename Done>
    bool waitFor(Done done, int timeoutMs) {
        return watch.waitFor(done, timeoutMs);
    }

    const std::string name;
    ChatReportPrinter core;
    XmppManagerImpl manager;
    ChatLoginPhaseWatch watch;
};

std::string partyLabel(const ChatParty& party) {
    return party.name.empty() ? "" : party.name + " ";
}

// Logs in and waits for Active and (at the first login) the availability
// report: reports come in batches, so the report can follow the state by up
// to a batch's interval. "" when logged in, else why not.
std::string chatLogIn(ChatParty& party, const XmppManagerCfg& cfg) {
    const auto start = std::chrono::steady_clock::now();
    party.manager.login(&party.core, cfg);
    // The probe has no contacts to fetch: the download is complete at once.
    party.manager.setContactDownloadCompleted();
    const bool active = party.waitFor(
        [&] {
            return (party.manager.isActive() && party.core.availableSeen()) ||
                   !party.core.refusal().empty();
        },
        kChatLoginTimeoutMs);
    if (active && party.manager.isActive() && party.core.availableSeen()) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        chatSay(partyLabel(party) + "logged in as " + party.manager.ownJID().toString() + " in " +
                std::to_string(took.count()) + " ms, the connection " +
                (chatEncrypted(party.manager) ? "encrypted" : "NOT encrypted"));
        return "";
    }
    if (!party.core.refusal().empty()) return "the login failed: " + party.core.refusal();
    return "not logged in within " + std::to_string(kChatLoginTimeoutMs / 1000) + " s";
}

// "" once the manager is idle again, else why not.
std::string chatLogOut(ChatParty& party) {
    party.manager.logout();
    if (!party.waitFor([&] { return party.manager.getState() == XmppState_Idle; },
                       kChatLogoutTimeoutMs)) {
        return "the logout did not end";
    }
    chatSay(partyLabel(party) + "logged out");
    return "";
}

// Reads the user's conversations from the service; "" once complete.
std::string chatSynchronise(ChatParty& party) {
    int error = 0;
    if (!party.manager.syncConversations(error))
        return "the conversations were not read (error " + std::to_string(error) + ")";
    if (!party.waitFor(
            [&] { return party.manager.getSyncState() == XmppManagerImpl::SyncState_Completed; },
            kChatAnswerTimeoutMs)) {
        return "the conversations were not read within " +
               std::to_string(kChatAnswerTimeoutMs / 1000) + " s";
    }
    chatSay(partyLabel(party) + "conversations synchronised");
    return "";
}

// The JIDs of the conversations the manager holds.
std::vector<std::string> chatConversations(ChatParty& party) {
    std::vector<std::string> jids;
    std::lock_guard<UniMutex> guard(party.manager.conversationMutex());
    TUniVector<ConversationNode*>& list = party.manager.conversations();
    for (int i = 0; i < list.size(); ++i) jids.push_back(list.get(i)->jid.c_str());
    return jids;
}

bool chatHasConversation(ChatParty& party, const std::string& jid) {
    const std::vector<std::string> jids = chatConversations(party);
    return std::find(jids.begin(), jids.end(), jid) != jids.end();
}

// The conversations the manager holds, one line each.
void chatListConversations(ChatParty& party) {
    const std::vector<std::string> jids = chatConversations(party);
    chatSay(partyLabel(party) + std::to_string(jids.size()) + " conversation(s)");
    for (const std::string& jid : jids)
        chatSay(partyLabel(party) + "conversation " + chatPrintable(jid));
}

// Sends text to jid and waits until the receiving party reports it (from
// the conversation "from"); "" when it did.
std::string chatExchange(ChatParty& sender, ChatParty& receiver, const std::string& jid,
                         const std::string& from, const std::string& text) {
    const std::string id = sender.manager.sendInstantMsg(jid.c_str(), text.c_str()).c_str();
    if (id.empty()) return sender.name + "'s message to " + jid + " was not sent";
    chatSay(sender.name + " sent \"" + text + "\" to " + jid + " as " + id);
    if (!sender.waitFor([&] { return receiver.core.receivedLive(from, text); },
                        kChatAnswerTimeoutMs)) {
        return sender.name + "'s message to " + jid + " was not reported to " + receiver.name;
    }
    return "";
}

// Opens the conversation with jid, a contact or a room: a message goes only
// to a conversation the manager holds. A room is entered.
std::string chatJoin(ChatParty& party, const std::string& jid, bool room) {
    const std::string who = party.name.empty() ? "the manager" : party.name;
    int error = 0;
    if (!party.manager.joinConversation(jid.c_str(), error))
        return who + " could not join " + jid + " (error " + std::to_string(error) + ")";
    const bool joined = party.waitFor(
        [&] {
            return (chatHasConversation(party, jid) &&
                    (!room || party.core.hadRoomEvent(jid, "selfJoined"))) ||
                   party.core.hadRoomEvent(jid, "selfJoinFailed");
        },
        kChatAnswerTimeoutMs);
    if (party.core.hadRoomEvent(jid, "selfJoinFailed")) return who + " could not join " + jid;
    if (!joined) return who + " did not " + (room ? "enter " : "open ") + jid;
    return "";
}

std::string chatLeave(ChatParty& party, const std::string& room) {
    int error = 0;
    if (!party.manager.leaveConversation(room.c_str(), error, false))
        return party.name + " could not leave " + room + " (error " + std::to_string(error) + ")";
    if (!party.waitFor([&] { return party.core.hadRoomEvent(room, "selfLeft"); },
                       kChatAnswerTimeoutMs)) {
        return party.name + " did not leave " + room;
    }
    return "";
}

// One archive page of the conversation with jid, to its end marker (a
// report without a body); "" when it came and holds every text.
std::string chatReadArchive(ChatParty& party, const std::string& jid,
                            const std::vector<std::string>& texts) {
    int error = 0;
    if (!party.manager.getConversation(jid.c_str(), kChatArchivePage, error))
        return "the archive of " + jid + " was not asked for (error " + std::to_string(error) + ")";
    auto archived = [&] {
        std::vector<ChatReportPrinter::Received> found;
        for (const auto& message : party.core.received()) {
            if (message.archived) found.push_back(message);
        }
        return found;
    };
    if (!party.waitFor(
            [&] {
                for (const auto& message : archived()) {
                    if (message.body.empty()) return true;
                }
                return false;
            },
            kChatAnswerTimeoutMs)) {
        return "the archive page of " + jid + " did not end";
    }
    size_t messages = 0;
    for (const auto& message : archived()) messages += message.body.empty() ? 0 : 1;
    chatSay(party.name + " read the archive of " + jid + ": " + std::to_string(messages) +
            " message(s) and its end");
    for (const std::string& text : texts) {
        bool held = false;
        for (const auto& message : archived()) held = held || message.body == text;
        if (!held) return "the archive of " + jid + " lacks \"" + text + "\"";
    }
    return "";
}

// The conversation on the probe's own server: alice (the account of
// --chat) and bob log in, synchronise, exchange one-to-one messages both
// ways and one in a room; then alice logs in again and reads the archive of
// her conversation with bob, which holds the messages of the first login.
// "" when every message came back as a report on the other side.
std::string chatConversation(ChatParty& alice, const XmppManagerCfg& aliceCfg, ChatParty& bob,
                             const XmppManagerCfg& bobCfg) {
    std::string problem = chatLogIn(bob, bobCfg);
    if (!problem.empty()) return "bob: " + problem;
    for (ChatParty* party : {&alice, &bob}) {
        problem = chatSynchronise(*party);
        if (!problem.empty()) return party->name + ": " + problem;
    }
    const std::string aliceJid = alice.manager.ownJID().toBare().toString();
    const std::string bobJid = bob.manager.ownJID().toBare().toString();
    const std::string toBob = "hello bob, alice here";
    const std::string toAlice = "hello alice, bob here";
    // bob's first message from alice opens his side of the conversation.
    problem = chatJoin(alice, bobJid, false);
    if (problem.empty()) problem = chatExchange(alice, bob, bobJid, aliceJid, toBob);
    if (problem.empty()) problem = chatExchange(bob, alice, aliceJid, bobJid, toAlice);
    if (!problem.empty()) return problem;

    const std::string room = std::string(kChatRoom) + "@" + ProbeChatServer::kRoomService;
    problem = chatJoin(alice, room, true);
    if (problem.empty()) problem = chatJoin(bob, room, true);
    if (problem.empty()) problem = chatExchange(alice, bob, room, room, "hello room, alice here");
    if (problem.empty()) problem = chatLeave(bob, room);
    if (problem.empty()) problem = chatLeave(alice, room);
    if (!problem.empty()) return problem;

    // The archive's window ends where the conversation was opened: the
    // messages above are read after the next login.
    problem = chatLogOut(alice);
    if (problem.empty()) problem = chatLogIn(alice, aliceCfg);
    if (problem.empty()) problem = chatSynchronise(alice);
    if (problem.empty()) chatListConversations(alice);
    if (problem.empty()) problem = chatReadArchive(alice, bobJid, {toBob, toAlice});
    if (!problem.empty()) return "alice: " + problem;
    problem = chatLogOut(bob);
    return problem.empty() ? "" : "bob: " + problem;
}

// On a given server: the account's conversations listed and, when asked,
// one message sent while the manager is active.
std::string chatOnServer(ChatParty& party, const ChatArguments& args) {
    const std::string problem = chatSynchronise(party);
    if (problem.empty()) {
        chatListConversations(party);
    } else {
        // A service without conversations still carries messages.
        chatSay(problem);
    }
    if (!args.messageTo.empty()) {
        if (!party.manager.isActive()) return "the manager was not active to send the message";
        // A message goes only to a conversation the manager holds.
        if (!chatHasConversation(party, args.messageTo)) {
            const bool room = xmpp::JID(args.messageTo).getDomain().rfind("conference.", 0) == 0;
            const std::string opened = chatJoin(party, args.messageTo, room);
            if (!opened.empty()) return opened;
        }
        if (!party.manager.isActive()) return "the manager was not active to send the message";
        const std::string id =
            party.manager.sendInstantMsg(args.messageTo.c_str(), args.messageText.c_str()).c_str();
        if (id.empty()) return "the message to " + args.messageTo + " was not sent";
        chatSay("sent \"" + chatPrintable(args.messageText) + "\" to " + args.messageTo + " as " +
                id);
    }
    party.waitFor([] { return false; }, static_cast<int>(args.seconds * 1000));
    return "";
}

}  // namespace

std::string chatHelp() {
    return "\nChat (instead of a call):\n" + optionsHelp(kChatOptions);
}

std::vector<std::string> chatOptionNames() {
    std::vector<std::string> names;
    for (const ProbeOption<ChatArguments>& row : kChatOptions) names.push_back(row.name);
    return names;
}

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
    // Without a server the probe starts its own, with the accounts made for
    // the run (passwords drawn, alice's when none is given) and a second
    // party, bob, to hold the conversation with.
    std::unique_ptr<ProbeChatServer> ownServer;
    const std::string aliceUser = xmpp::JID(args.jid).getNode();
    // A contact's conversation is opened only with a number's account.
    const std::string bobUser = aliceUser == kChatBobUser ? kChatBobOtherUser : kChatBobUser;
    std::string bobPassword;
    if (args.server.empty()) {
        if (password.empty()) password = chatRandomPassword();
        bobPassword = chatRandomPassword();
        ownServer = std::make_unique<ProbeChatServer>();
        const std::string problem =
            ownServer->start({{aliceUser, password}, {bobUser, bobPassword}}, args.bosh);
        if (!problem.empty()) return chatFail(2, "the probe's own server: " + problem);
        chatSay("own server: prosody on 127.0.0.1 for the domain " +
                std::string(ProbeChatServer::kDomain) + ", TLS from a private CA" +
                (args.bosh ? ", BOSH on 80 and 443" : "") + ", the accounts " + aliceUser +
                " (alice) and " + bobUser + " (bob)");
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
    // bob: direct TCP with TLS required, on the same server.
    XmppManagerCfg bobCfg = cfg;
    bobCfg.jid = (bobUser + "@" + ProbeChatServer::kDomain).c_str();
    bobCfg.password = bobPassword.c_str();
    std::fill(bobPassword.begin(), bobPassword.end(), '\0');
    bobCfg.TLS = true;
    bobCfg.Tun = false;
    bobCfg.HttpEn = false;
    chatSay(std::string(cfg.toString().c_str()));
    chatSay("mode: " + describeMode(args));

    auto* appender = new ChatLineAppender();
    UniLogger* logger = UniLogger::getLogger("TaveshCore");
    logger->setLevel(UniLogger::LEVEL_INFO);
    logger->addAppender(appender);

    XmppManagerImpl::Options options;
    options.trustedCAFile = args.caFile;
    std::string failure;
    {
        const bool conversation = ownServer != nullptr;
        ChatParty alice(conversation ? "alice" : "", options);
        std::unique_ptr<ChatParty> bob;
        failure = chatLogIn(alice, cfg);
        if (failure.empty() && conversation) {
            bob = std::make_unique<ChatParty>("bob", options);
            failure = chatConversation(alice, cfg, *bob, bobCfg);
        } else if (failure.empty()) {
            failure = chatOnServer(alice, args);
        }
        // Whatever happened, each manager goes back to idle.
        const std::string ended = chatLogOut(alice);
        if (failure.empty()) failure = ended;
        if (bob && bob->manager.getState() != XmppState_Idle) {
            const std::string bobEnded = chatLogOut(*bob);
            if (failure.empty() && !bobEnded.empty()) failure = "bob: " + bobEnded;
        }
    }
    logger->removeAppender(appender);
    appender->release();
    if (!failure.empty()) return chatFail(1, failure);
    std::printf("PASS\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace callprobe
