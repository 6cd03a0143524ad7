/*
 * Carries calls from the application's threads over to one event-loop thread, and reports back to
 * the core's report target. Login, logout and the contact flag are posted as tasks, while state
 * checks take a mutex and answer at once. Presence updates and live messages gather in batches
 * that a 500 ms timer flushes; live messages wait longer while the sync state is not Completed,
 * and archived ones collect on their conversation. Reports go through postToCore, whose result
 * settles who frees the payload. The loop's thread must end before the members go, so the
 * destructor calls stop() first.
 */
#include "chat/manager/XmppManagerImpl.h"

#include <ctype.h>
#include <openssl/crypto.h>

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/thread/UniThread.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "chat/xmpp/Client.h"
#include "chat/xmpp/StanzaText.h"

namespace {

constexpr int kManagerThreadPriority = 3;

// Empty text passes too, as no character fails. The cast is needed because isdigit is undefined
// for the negative values that bytes above 127 have where char is signed.
bool allDigits(const std::string& text) {
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

// The table is indexed by the state's value, so its order must follow the enum. The range check
// lets a log call pass any int: 4 or -1 gives "Invalid".
const char* xmppStateName(int state) {
    static const char* const kNames[] = {"XmppState_Idle", "XmppState_LoggingIn",
                                         "XmppState_Active", "XmppState_LoggingOut"};
    return state >= 0 && state <= 3 ? kNames[state] : "Invalid";
}

const char* XmppManagerImpl::syncStateName(int state) {
    static const char* const kNames[] = {"SyncState_Idle", "SyncState_Available",
                                         "SyncState_Completed"};
    return state >= 0 && state <= 2 ? kNames[state] : "Invalid";
}

XmppManager* XmppManager::getInstance() {
    return XmppManagerImpl::getInstance();
}

XmppManagerImpl* XmppManagerImpl::getInstance() {
    // A thread-safe one-time initialisation: two first callers get one manager.
    static XmppManagerImpl* const instance = new XmppManagerImpl();
    return instance;
}

XmppManagerImpl::XmppManagerImpl() : XmppManagerImpl(Options()) {}

XmppManagerImpl::XmppManagerImpl(const Options& options)
    : logger_(UniLogger::getLogger("TaveshCore")), options_(options), loop_(options.clock) {
    thread_ = new UniThread(this, kManagerThreadPriority, kThreadStackKB);
    thread_->setName(kThreadName);
    logger_->info("PRIM Created XMPP Manager Thread");
    // Started last, because run() may begin using the loop and the other members at once.
    thread_->start();
}

// stop() comes first so that the loop's thread no longer uses what is freed after it. The
// conversation vector holds plain pointers, so its nodes are deleted by hand.
XmppManagerImpl::~XmppManagerImpl() {
    stop();
    thread_->release();
    clientPostDisconnectCleanup();
    presences_.clear();
    for (int i = 0; i < conversations_.size(); ++i) delete conversations_.get(i);
}

void XmppManagerImpl::stop() {
    // Lets the destructor call stop() again after an explicit call: the second one returns here.
    if (!thread_->isRunning()) return;
    // The client and the timers belong to the loop's thread: gone before it ends.
    loop_.post([this] {
        stopLoginRetryTimer();
        stopLogoutRetryTimer();
        batchTimer_.reset();
        if (client_) {
            // Cleared before the client goes, so that a disconnect signal cannot reach
            // handleDisConnected, which would start a new login retry timer.
            client_->onDisconnected = nullptr;
            client_.reset();
        }
    });
    thread_->stop(true);
}

void XmppManagerImpl::run() {
    loop_.run([this] { return isStopRequested(); });
    // The TLS sessions made OpenSSL keep state for this thread (its error
    // queue, its random generators), freed only as the thread ends, after
    // stop() has already returned. A process that stops the manager and exits
    // at once would end that thread's state unfreed: free it before run()
    // returns.
    OPENSSL_thread_stop();
}

void XmppManagerImpl::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    // Wakes the loop after the flag is set, so that the condition given in run() is read again
    // even when no work is waiting.
    loop_.wake();
}

int XmppManagerImpl::randomIn(int low, int high) {
    if (options_.random) return options_.random(low, high);
    return UniRand::getInstance()->getRange(low, high);
}

// ---- the interface -------------------------------------------------------

bool XmppManagerImpl::login(XmppReportTarget* core, const XmppManagerCfg& cfg) {
    {
        // Set on the caller's thread, before the tasks run, so reports posted from now on go to
        // this target. The return value only says that the login was queued; its outcome comes as
        // an availability report.
        std::lock_guard<UniMutex> guard(stateMutex_);
        core_ = core;
    }
    loop_.post([this] {
        // Clearing the flag holds the Active state back until setContactDownloadCompleted is
        // called for this login.
        contactDownloadCompleted_ = false;
        logger_->info("PRIM %s service %d", "setContactDownloadCompleted", 0);
        setActive();
    });
    // The configuration is captured by value, since the caller's object may be gone when the task
    // runs.
    loop_.post([this, cfg] { doLogin(cfg); });
    return true;
}

bool XmppManagerImpl::logout() {
    {
        // Takes effect before the disconnection does: the reports the clean-up makes later find no
        // target, and their payloads are deleted.
        std::lock_guard<UniMutex> guard(stateMutex_);
        core_ = nullptr;
    }
    loop_.post([this] {
        contactDownloadCompleted_ = false;
        logger_->info("PRIM %s service %d", "setContactDownloadCompleted", 0);
        setActive();
    });
    loop_.post([this] { doLogout(); });
    return true;
}

// May come before or after the login phase ends; setActive is tried at both points and passes when
// the second condition is met.
void XmppManagerImpl::setContactDownloadCompleted() {
    loop_.post([this] {
        contactDownloadCompleted_ = true;
        logger_->info("PRIM %s service %d", "setContactDownloadCompleted", 1);
        setActive();
    });
}

bool XmppManagerImpl::isActive() {
    std::lock_guard<UniMutex> guard(stateMutex_);
    return state_ == XmppState_Active;
}

XmppState XmppManagerImpl::getState() {
    std::lock_guard<UniMutex> guard(stateMutex_);
    return state_;
}

void XmppManagerImpl::setState(XmppState state, const char* caller) {
    std::lock_guard<UniMutex> guard(stateMutex_);
    logger_->info("PRIM %s %s->%s", caller, xmppStateName(state_), xmppStateName(state));
    state_ = state;
}

XmppManagerImpl::SyncState XmppManagerImpl::getSyncState() {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    return syncState_;
}

// The offset is kept in milliseconds and the time in microseconds, hence the factor: an offset of
// 1500 adds 1500000.
int64_t XmppManagerImpl::serverNowUtc() const {
    return xmpp::datetime::nowUtc() + serverClockOffsetMs_.load() * 1000;
}

UniStr XmppManagerImpl::configuredJid() {
    std::lock_guard<UniMutex> guard(stateMutex_);
    return cfg_.jid;
}

bool XmppManagerImpl::instantMessaging() {
    std::lock_guard<UniMutex> guard(stateMutex_);
    return cfg_.istant;
}

// For the manager thread, which owns client_ and is the one that writes cfg_, so no lock is taken.
// Without a client the configured JID is used.
xmpp::JID XmppManagerImpl::ownJID() {
    if (client_) return client_->getJID();
    return xmpp::JID(cfg_.jid.c_str());
}

// Error 1 means instant messaging is off in the configuration, 2 that the manager is not active;
// on success error is left untouched. The change is posted because setSyncState touches the
// message batch, which belongs to the manager thread. Two quick calls may both post, but the
// second finds the state unchanged and reports nothing.
bool XmppManagerImpl::syncConversations(int& error) {
    if (!instantMessaging()) {
        error = 1;
        return false;
    }
    if (!isActive()) {
        error = 2;
        return false;
    }
    if (getSyncState() != SyncState_Completed) {
        loop_.post([this] { setSyncState(SyncState_Completed, "syncConversations"); });
    }
    return true;
}

// ---- reports ---------------------------------------------------------------

int XmppManagerImpl::postToCore(int kind, XmppReportPayload* payload) {
    // The lock is held through the post, so once logout() has cleared core_ no report can still be
    // on its way into the old target. On 0 the target has the payload; on -1 it is still the
    // caller's to delete.
    std::lock_guard<UniMutex> guard(stateMutex_);
    if (core_ == nullptr || payload == nullptr) return -1;
    return core_->postXmppReport(kind, payload) == 0 ? 0 : -1;
}

void XmppManagerImpl::notifyAvailability(bool available, const char* reason) {
    auto* payload = new XmppReportPayload;
    payload->addBool(available);
    if (reason != nullptr) payload->addText(reason);
    if (postToCore(XmppReportTarget::XMPP_AVAILABILITY, payload) != 0) {
        logger_->info("PRIM notifyAvailability failed %d", available ? 1 : 0);
        delete payload;
    }
}

void XmppManagerImpl::postConversationChange(XmppReportPayload* payload) {
    if (postToCore(XmppReportTarget::XMPP_CONVERSATIONS, payload) != 0) delete payload;
}

void XmppManagerImpl::postMessages(XmppReportPayload* payload) {
    if (postToCore(XmppReportTarget::XMPP_MESSAGES, payload) != 0) delete payload;
}

void XmppManagerImpl::postParticipantsEvent(XmppReportPayload* payload) {
    // Outside Completed the second test is not reached, so the payload was never handed over and
    // can be deleted.
    if (getSyncState() != SyncState_Completed ||
        postToCore(XmppReportTarget::XMPP_PARTICIPANTS, payload) != 0) {
        delete payload;
    }
}

// Appends four values per contact, with the idle time before the chat flag, unlike the parameters.
// A reader of the batch depends on this order.
void XmppManagerImpl::queuePresenceUpdate(const UniStr& bareJid, int status, bool chatAvailable,
                                          uint64_t idleSince) {
    if (!presenceBatch_) presenceBatch_ = std::make_unique<XmppReportPayload>();
    presenceBatch_->addText(bareJid);
    presenceBatch_->addInt(status);
    presenceBatch_->addUInt64(idleSince);
    presenceBatch_->addBool(chatAvailable);
    startBatchTimer();
}

// Live messages join the shared batch; archived ones go to their conversation's own list, to be
// handed over with its archive page. Both use the same six values, the last one telling archived
// from live.
void XmppManagerImpl::queueMessage(const UniStr& jid, const UniStr& body, const UniStr& timestamp,
                                   const UniStr& messageId, bool outgoing, bool archived) {
    if (!archived) {
        if (!messageBatch_) messageBatch_ = std::make_unique<XmppReportPayload>();
        messageBatch_->addText(jid);
        messageBatch_->addText(body);
        messageBatch_->addText(timestamp);
        messageBatch_->addText(messageId);
        messageBatch_->addBool(outgoing);
        messageBatch_->addBool(false);
        startBatchTimer();
        return;
    }
    // The list is searched by the JID without its resource: "room@host/nick" has its slash at 9
    // and gives "room@host". The report keeps the full JID. An archived message whose conversation
    // is not in the list is dropped.
    const int slash = jid.indexOf('/', 0);
    const UniStr conversation = slash >= 0 ? UniStr(jid, 0, slash) : jid;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    for (int i = conversations_.size() - 1; i >= 0; --i) {
        ConversationNode* node = conversations_.get(i);
        if (!node->jid.equals(conversation.c_str())) continue;
        if (!node->pendingArchive) node->pendingArchive = std::make_unique<XmppReportPayload>();
        node->pendingArchive->addText(jid);
        node->pendingArchive->addText(body);
        node->pendingArchive->addText(timestamp);
        node->pendingArchive->addText(messageId);
        node->pendingArchive->addBool(outgoing);
        node->pendingArchive->addBool(true);
        return;
    }
}

bool XmppManagerImpl::isBatchTimerRunning() const {
    return batchTimer_ != nullptr && batchTimer_->isRunning();
}

void XmppManagerImpl::startBatchTimer() {
    // A running timer is not restarted, so a batch leaves about 500 ms after its first entry,
    // however many follow.
    if (isBatchTimerRunning()) return;
    batchTimer_ = std::make_unique<xmpp::Timer>(loop_, kBatchDelayMs);
    batchTimer_->onTick = [this] { flushBatches(); };
    batchTimer_->start();
}

void XmppManagerImpl::flushBatches() {
    // The loop calls a copy of the tick, so the timer may go inside it.
    batchTimer_.reset();
    if (presenceBatch_ && !presenceBatch_->isEmpty()) {
        XmppReportPayload* batch = presenceBatch_.release();
        if (postToCore(XmppReportTarget::XMPP_PRESENCE_BATCH, batch) != 0) delete batch;
    }
    // Before Completed the messages stay in the batch, and setSyncState sends them on reaching
    // that state. Presences do not wait for it.
    if (getSyncState() == SyncState_Completed && messageBatch_ && !messageBatch_->isEmpty()) {
        postMessages(messageBatch_.release());
    }
}

// Only a real change makes a report: "created" with the conversations' JIDs for Completed, "reset"
// for Available, none for Idle.
void XmppManagerImpl::setSyncState(SyncState state, const char* reason) {
    SyncState old;
    XmppReportPayload* change = nullptr;
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        old = syncState_;
        syncState_ = state;
        if (state != old && state == SyncState_Completed) {
            change = new XmppReportPayload;
            change->addText("created");
            for (int i = conversations_.size() - 1; i >= 0; --i) {
                change->addText(conversations_.get(i)->jid);
            }
        } else if (state != old && state == SyncState_Available) {
            change = new XmppReportPayload;
            change->addText("reset");
        }
    }
    logger_->info("PRIM %s %s->%s", reason, syncStateName(old), syncStateName(state));
    if (change != nullptr) postConversationChange(change);
    // Sent after the "created" report, so the receiver learns of the conversations before the
    // messages held for them.
    if (state == SyncState_Completed && messageBatch_ && !messageBatch_->isEmpty()) {
        postMessages(messageBatch_.release());
    }
}

UniStr XmppManagerImpl::conversationIdOf(const xmpp::JID& jid) {
    if (!jid.getNode().empty()) return UniStr(jid.toBare().toString().c_str());
    const std::string ownDomain = ownJID().getDomain();
    const std::string& domain = jid.getDomain();
    const std::string id =
        allDigits(domain) ? domain + "@" + ownDomain : domain + "@conference." + ownDomain;
    return UniStr(id.c_str());
}

std::shared_ptr<xmpp::Message> XmppManagerImpl::parseMessageText(const UniStr& text) {
    lastParsedMessage_.reset();
    lastParsedMessage_ = xmpp::parseMessageText(text.c_str());
    // The caller shares ownership, so a stanza it keeps outlives the next parse.
    return lastParsedMessage_;
}
