// Fuzz target of the XMPP manager's handlers of received stanzas: any text
// read as a stanza by the layer (the client's way), then given to the
// manager's one entry for received stanzas twice, first while the login
// phase waits for its three answers, then logged in and synchronised, with a
// room and a one-to-one conversation that have requests of every kind
// outstanding. What must hold: no crash; the stored presences within their
// bound; the conversation list grows by at most one record per item the
// stanza names, plus one; every report has the shape of its kind (messages
// in groups of six, presences in groups of four, room events with their
// three leading texts); every payload freed (the core here frees each at
// once; LeakSanitizer checks the rest at the end).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "chat/conversation/ConversationList.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "chat/xmpp/PubSubPayloads.h"
#include "chat/xmpp/StanzaText.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int kPresenceBound = 64;
// The list is emptied past this, so that a long run stays small.
constexpr int kConversationsKept = 256;
const char* const kRoom = "team@conference.example.com";
const char* const kPeer = "1002@example.com";

class ShapeCheckingCore : public XmppReportTarget {
public:
    int postXmppReport(int kind, XmppReportPayload* payload) override {
        FUZZ_CHECK(payload != nullptr);
        const int n = payload->size();
        switch (kind) {
            case XMPP_MESSAGES:
                FUZZ_CHECK(n > 0 && n % 6 == 0);
                break;
            case XMPP_PRESENCE_BATCH:
                FUZZ_CHECK(n > 0 && n % 4 == 0);
                break;
            case XMPP_PARTICIPANTS:
                FUZZ_CHECK(n >= 3);
                break;
            case XMPP_CONVERSATIONS:
            case XMPP_AVAILABILITY:
                FUZZ_CHECK(n >= 1);
                break;
            default:
                FUZZ_CHECK(false);
        }
        delete payload;
        return 0;
    }
};

XmppManagerImpl& manager() {
    static ShapeCheckingCore core;
    static XmppManagerImpl* const made = [] {
        XmppManagerImpl::Options options;
        options.maxStoredPresences = kPresenceBound;
        auto* created = new XmppManagerImpl(options);
        XmppManagerCfg cfg;
        cfg.jid = "1001@example.com/desk";
        cfg.istant = true;
        // No server address: no client, nothing leaves the process.
        created->login(&core, cfg);
        created->setContactDownloadCompleted();
        return created;
    }();
    return *made;
}

// Runs the call on the manager thread and waits for it.
void onLoop(XmppManagerImpl& m, const std::function<void()>& call) {
    std::atomic<bool> done{false};
    m.eventLoop().post([&] {
        call();
        done = true;
    });
    while (!done.load()) std::this_thread::yield();
}

// The records a stanza may add: one per item or subscription it names, and
// one for a live message's peer.
size_t namedItems(const xmpp::Stanza& stanza) {
    size_t n = 1;
    if (auto pubsub = stanza.getPayload<xmpp::PubSub>()) {
        if (auto items = pubsub->getPayload<xmpp::PubSubItems>()) n += items->items.size();
        if (auto list = pubsub->getPayload<xmpp::PubSubSubscriptions>())
            n += list->subscriptions.size();
    }
    if (auto event = stanza.getPayload<xmpp::PubSubEvent>()) {
        if (auto items = event->getPayload<xmpp::PubSubEventItems>()) n += items->items.size();
    }
    return n;
}

void prepareConversations(XmppManagerImpl& m) {
    std::lock_guard<UniMutex> guard(m.conversationMutex());
    if (m.conversations().size() > kConversationsKept) conversation::clear(m.conversations());
    for (const char* jid : {kRoom, kPeer}) {
        if (m.findConversation(jid) == nullptr) m.registerConversation(jid);
        ConversationNode* node = m.findConversation(jid);
        node->pendingArchive.reset();
        node->archiveQueryRunning = true;
        node->archiveRequestId = "mam1";
        node->publishRequestId = "p1";
        node->subscribeRequestId = jid == kRoom ? "s1" : "";
        node->retractRequestId = "x1";
        node->unsubscribeRequestId = jid == kRoom ? "u1" : "";
        node->participantsRequestId = "q1";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<xmpp::Stanza> stanza = xmpp::parseStanzaText(text);
    if (!stanza) return 0;
    XmppManagerImpl& m = manager();
    const int allowed = static_cast<int>(namedItems(*stanza));
    onLoop(m, [&] {
        // The login phase, waiting for its three answers.
        m.setState(XmppState_LoggingIn, "fuzz");
        m.setSyncState(XmppManagerImpl::SyncState_Idle, "fuzz");
        m.expectLoginAnswers("login-time", "login-items", "login-subscriptions");
        int before = m.conversations().size();
        m.handleStanzaReceived(stanza);
        FUZZ_CHECK(m.conversations().size() - before <= allowed);

        // Logged in and synchronised.
        m.setState(XmppState_Active, "fuzz");
        m.setSyncState(XmppManagerImpl::SyncState_Completed, "fuzz");
        prepareConversations(m);
        before = m.conversations().size();
        m.handleStanzaReceived(stanza);
        FUZZ_CHECK(m.conversations().size() - before <= allowed);
        FUZZ_CHECK(m.storedPresenceCount() <= kPresenceBound);
        m.flushBatches();
    });
    return 0;
}
