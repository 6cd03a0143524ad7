#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/container/TUniVector.h"
#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "chat/conversation/ConversationNode.h"
#include "chat/manager/StoredPresences.h"
#include "chat/manager/XmppManager.h"
#include "chat/manager/XmppManagerCfg.h"
#include "chat/manager/XmppProxyChallenge.h"
#include "chat/xmpp/ClientOptions.h"
#include "chat/xmpp/EventLoop.h"
#include "chat/xmpp/HTTPTrafficFilter.h"
#include "chat/xmpp/JID.h"
#include "chat/xmpp/Stanza.h"
#include "datastore/host/AddressBookChatView.h"

class MillisecondClock;
class UniLogger;
class UniThread;
class XmppReportPayload;
class XmppReportTarget;

namespace xmpp {
class Client;
class Timer;
}  // namespace xmpp

// The XMPP manager: its thread ("XMPP Manager Thread", 1024 KB) runs the
// layer's event loop, where every posted member, the client's signals, the
// retry timers and the batch timer run.
//
// Locks (recursive): the state mutex guards the connection state and the
// report target; the presence mutex the stored presences; the conversation
// mutex the conversation list, the sync state and the nodes' pending archive
// lists. A report posted under the conversation mutex takes the state mutex
// inside it; the state mutex is held only for short reads and writes and
// while a report is posted.
//
// The batches and the timers are the manager thread's alone.
//
// Received stanzas (defined in chat/stanza): the client's message, presence
// and IQ signals go to the three handlers on the manager thread;
// handleStanzaReceived is the same way in for a stanza read from text.
//
// The address book asks the manager itself about chat presence
// (AddressBookChatView: isActive, contactUpdated, on the address book's
// threads).
//
// Lifetime: the process-wide instance lives until the process ends. Tests
// and tools may make instances of their own and stop() them; stop() ends the
// thread after the client is gone.
class XmppManagerImpl : public XmppManager,
                        public Runnable,
                        public xmpp::HTTPTrafficFilter,
                        public AddressBookChatView {
public:
    enum SyncState { SyncState_Idle = 0, SyncState_Available = 1, SyncState_Completed = 2 };
    static const char* syncStateName(int state);

    static constexpr int kInitialRetryTimeoutMs = 2000;
    // Above these the retries end: a login waits at most four times for the
    // login phase; a lost connection is retried at most nine times.
    static constexpr int kLogoutRetryLimitMs = 16000;
    static constexpr int kLoginRetryLimitMs = 512000;
    static constexpr int kBatchDelayMs = 500;
    static constexpr int kThreadStackKB = 1024;
    static constexpr const char* kThreadName = "XMPP Manager Thread";
    // Stored presences kept at most (one per full JID): past it new
    // resources are not stored, so that presences sent from ever new
    // resources cannot grow the list without end.
    static constexpr int kMaxStoredPresences = 50000;

    struct Options {
        // The clock of the event loop's timers (null: monotonic).
        MillisecondClock* clock = nullptr;
        // A whole number in [low, high] (null: the process's random source).
        std::function<int(int, int)> random;
        // Further roots for the server check (tests, tools).
        std::string trustedCAFile;
        // The stored presences' bound (tests use a small one).
        int maxStoredPresences = kMaxStoredPresences;
    };

    static XmppManagerImpl* getInstance();

    XmppManagerImpl();
    explicit XmppManagerImpl(const Options& options);
    ~XmppManagerImpl();

    // Ends the thread once the client is destroyed (not for the process-wide
    // instance).
    void stop();

    // The interface.
    bool login(XmppReportTarget* core, const XmppManagerCfg& cfg) override;
    bool logout() override;
    UniStr sendInstantMsg(const UniStr& jid, const UniStr& text) override;
    bool contactUpdated(const UniStr& jid, int& status, uint64_t& idleSince,
                        bool& chatAvailable) override;
    void notifyIdle(Presence kind, unsigned idleMillis) override;
    bool syncConversations(int& error) override;
    bool getConversation(const UniStr& jid, int limit, int& error) override;
    bool joinConversation(const UniStr& jid, int& error) override;
    bool leaveConversation(const UniStr& jid, int& error, bool immediate) override;
    bool getConversationParticipants(const UniStr& jid, int& error) override;
    void setConversationEnabled(const UniStr& jid, bool enabled) override;
    void awaitContact(const UniStr& jid) override;
    bool isActive() override;
    void setContactDownloadCompleted() override;

    // The HTTP proxy's challenges during a BOSH CONNECT.
    void filterHTTPResponseHeader(const std::string& response, std::string& newRequest,
                                  bool& close) override;
    void run() override;
    void setStopRequested(bool requested) override;

    // Reports (any thread): 0 posted, -1 not (the payload is then freed).
    int postToCore(int kind, XmppReportPayload* payload);
    void notifyAvailability(bool available, const char* reason = nullptr);
    void postConversationChange(XmppReportPayload* payload);
    void postMessages(XmppReportPayload* payload);
    void postParticipantsEvent(XmppReportPayload* payload);

    XmppState getState();
    SyncState getSyncState();
    void setState(XmppState state, const char* caller);
    void setSyncState(SyncState state, const char* reason);

    // The manager thread's batches.
    void queuePresenceUpdate(const UniStr& bareJid, int status, bool chatAvailable,
                             uint64_t idleSince);
    void queueMessage(const UniStr& jid, const UniStr& body, const UniStr& timestamp,
                      const UniStr& messageId, bool outgoing, bool archived);
    void flushBatches();
    bool isBatchTimerRunning() const;

    UniStr conversationIdOf(const xmpp::JID& jid);
    // A message stanza from its text; the last one parsed stays held.
    std::shared_ptr<xmpp::Message> parseMessageText(const UniStr& text);

    // The login and the connection (the manager thread).
    void doLogin(const XmppManagerCfg& cfg);
    void handleLogin();
    int clientInit();
    void handleConnected();
    void setActive();
    void doLogout();
    void handleLogout();
    int clientPreDisconnectCleanup();
    int clientPostDisconnectCleanup();
    void handleDisConnected(std::optional<xmpp::ClientError> error);
    void startLoginRetryTimer();
    void stopLoginRetryTimer();
    void startLogoutRetryTimer();
    void stopLogoutRetryTimer();

    // The received stanzas (the manager thread). Messages: live, room,
    // carbon and archived messages, archive ends and conversation
    // notifications. Presences: the stored presences and the contacts'
    // summaries. IQs: the login phase's answers, then the conversations'
    // request answers and room events.
    void handleMessageReceived(std::shared_ptr<xmpp::Message> message);
    void handlePresenceReceived(std::shared_ptr<xmpp::Presence> presence);
    void handleIQReceived(std::shared_ptr<xmpp::IQ> iq);
    // A stanza to the handler of its kind, as the client's signals do.
    void handleStanzaReceived(const std::shared_ptr<xmpp::Stanza>& stanza);
    // The end of the login phase: the own node made when it was missing, the
    // recent conversations asked for, the flags set, then setActive.
    void completeLoginPhase();
    // The user's presence (kind 2 idle with the idle time, 3 active).
    void handlePresenceState(Presence kind, unsigned idleMillis);
    // For tests and tools (the manager thread): the stored presences' count,
    // the server's time at login and the server clock offset.
    int storedPresenceCount();
    // The login phase as when its three requests went out with these ids.
    void expectLoginAnswers(const UniStr& entityTime, const UniStr& ownNodeItems,
                            const UniStr& subscriptions);
    int64_t getServerLoginTime() const { return serverLoginTime_; }
    int64_t getServerClockOffsetMs() const { return serverClockOffsetMs_.load(); }

    // The conversations (defined in chat/conversation): the list's
    // operations, the publish-subscribe builders (each sends its request to
    // "pubsub." plus the own domain and returns the id, empty when nothing
    // went out), the archive pages and the recent conversations. All on the
    // manager thread; each takes the conversation mutex (recursive) itself.
    void addConversation(const UniStr& jid, const UniStr& cursor, bool immediate);
    void registerConversation(const UniStr& jid);
    void openConversation(ConversationNode* node);
    void closeConversation(ConversationNode* node);
    void removeConversation(const UniStr& jid);
    void dropConversation(const UniStr& jid, bool immediate);
    void requestParticipants(const UniStr& jid);
    UniStr publishMember(const UniStr& node, const UniStr& member);
    UniStr subscribeNode(const UniStr& node);
    UniStr retractMember(const UniStr& node, const UniStr& item);
    UniStr unsubscribeNode(const UniStr& node);
    UniStr createConversationNode(const UniStr& node);
    UniStr requestNodeItems(const UniStr& node);
    UniStr requestSubscriptions();
    void queryArchive(const UniStr& jid, int n);
    void archivePageDone(const UniStr& jid, const UniStr& cursor);
    // An IQ answer to an archive request: true when it was one. An error
    // answer ends the page (held reports handed over, reading state cleared,
    // cursor kept) so that the next getConversation asks again.
    bool handleArchiveAnswer(const xmpp::IQ& iq);
    void fetchRecentConversations();
    // The record with this JID (last to first), or null; callers hold the
    // conversation mutex while they use it.
    ConversationNode* findConversation(const UniStr& jid);
    UniMutex& conversationMutex() { return conversationMutex_; }
    TUniVector<ConversationNode*>& conversations() { return conversations_; }

    // For tests and tools, read on any thread.
    int getRetryTimeout() const { return retryTimeout_.load(); }
    xmpp::EventLoop& eventLoop() { return loop_; }
    // The last retry delay drawn, in ms (0 before the first).
    int lastRetryDelay() const { return lastRetryDelay_.load(); }
    bool isLoginRequestsDone() const { return loginRequestsDone_.load(); }
    xmpp::JID ownJID();
    // Whether the present connection is encrypted (the manager thread).
    bool isConnectionEncrypted() const;

private:
    int randomIn(int low, int high);
    // The conversations' helpers (chat/conversation).
    UniStr sendConversationRequest(const std::shared_ptr<xmpp::IQ>& request);
    void sendRoomPresence(const UniStr& room, bool available);
    void endArchivePage(ConversationNode* node);
    void startRetryTimer(std::unique_ptr<xmpp::Timer>& timer, const char* name,
                         void (XmppManagerImpl::*tick)());
    void stopRetryTimer(std::unique_ptr<xmpp::Timer>& timer, const char* name);
    void startBatchTimer();
    void sendLoginRequests();
    // The IQ handler's two families of answers.
    void handleLoginAnswer(const xmpp::IQ& iq, UniStr& answered);
    void handleConversationAnswer(const xmpp::IQ& iq);
    // The message handler's steps.
    void handleConversationEvent(const xmpp::Message& message, const xmpp::JID& own);
    void lowerServerLoginTime(int64_t stamp);
    // The send of sendInstantMsg on the manager thread.
    void sendChatMessage(const UniStr& jid, const UniStr& text, const UniStr& messageId);
    int64_t serverNowUtc() const;
    // The configuration's values that interface callers read on their own
    // threads (the manager thread writes them under the state mutex).
    UniStr configuredJid();
    bool instantMessaging();

    UniLogger* logger_;
    const Options options_;
    xmpp::EventLoop loop_;
    UniThread* thread_ = nullptr;

    UniMutex presenceMutex_;
    StoredPresences presences_;
    UniMutex conversationMutex_;
    TUniVector<ConversationNode*> conversations_;

    int64_t serverLoginTime_ = xmpp::datetime::kNotATime;
    std::atomic<int64_t> serverClockOffsetMs_{0};
    UniStr entityTimeRequestId_;
    UniStr ownNodeItemsRequestId_;
    UniStr subscriptionsRequestId_;
    bool ownNodeKnown_ = true;
    std::atomic<bool> loginRequestsDone_{false};
    std::atomic<bool> contactDownloadCompleted_{false};

    XmppReportTarget* core_ = nullptr;
    UniMutex stateMutex_;
    XmppManagerCfg cfg_;
    std::unique_ptr<xmpp::Client> client_;
    std::unique_ptr<xmpp::Timer> loginRetryTimer_;
    std::unique_ptr<xmpp::Timer> logoutRetryTimer_;
    std::atomic<int> retryTimeout_{kInitialRetryTimeoutMs};
    std::atomic<int> lastRetryDelay_{0};
    XmppProxyChallenge proxyChallenge_;
    XmppState state_ = XmppState_Idle;
    SyncState syncState_ = SyncState_Idle;
    Presence presenceSent_ = Presence_Offline;

    std::unique_ptr<xmpp::Timer> batchTimer_;
    std::unique_ptr<XmppReportPayload> presenceBatch_;
    std::unique_ptr<XmppReportPayload> messageBatch_;

    std::shared_ptr<xmpp::Message> lastParsedMessage_;
};
