#pragma once

#include <cstdint>
#include <memory>

#include "base/text/UniStr.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/xmpp/DateTime.h"

// One conversation of the signed-in user: a peer's bare JID or a room's JID,
// with its archive reading state and the requests it has outstanding. Owned
// by the manager's conversation list, guarded by its conversation mutex.
struct ConversationNode {
    ConversationNode(const UniStr& conversation, const UniStr& cursor)
        : jid(conversation), archiveCursor(cursor) {}

    UniStr jid;
    UniStr archiveCursor;
    // Archived message reports (groups of six items) not yet handed over.
    std::unique_ptr<XmppReportPayload> pendingArchive;
    bool archiveQueryRunning = false;
    // Microseconds UTC on the server clock; not a time until opened.
    int64_t openedAt = xmpp::datetime::kNotATime;
    bool awaitingContact = false;
    bool joined = false;
    UniStr publishRequestId;
    UniStr subscribeRequestId;
    UniStr retractRequestId;
    UniStr unsubscribeRequestId;
    UniStr participantsRequestId;
    // The archive request of the page being read, so that its error answer
    // can end the page.
    UniStr archiveRequestId;
};
