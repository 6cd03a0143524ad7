#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "chat/manager/XmppManagerCfg.h"

class XmppReportTarget;

// The connection state of the XMPP manager (the names are logged).
enum XmppState {
    XmppState_Idle = 0,
    XmppState_LoggingIn = 1,
    XmppState_Active = 2,
    XmppState_LoggingOut = 3,
};

// "XmppState_Idle" .. "XmppState_LoggingOut"; "Invalid" outside 0..3.
const char* xmppStateName(int state);

// The core's one gateway to chat and presence: a process-wide object whose
// every operation returns at once; the work on the XMPP connection runs on
// the manager's own thread. Reports come back through the report target given
// at login.
class XmppManager {
public:
    // The presence kind of the user and of contacts.
    enum Presence { Presence_Offline = 1, Presence_Idle = 2, Presence_Active = 3 };

    // The one manager, made on first use (from any thread).
    static XmppManager* getInstance();

    virtual bool login(XmppReportTarget* core, const XmppManagerCfg& cfg) = 0;
    virtual bool logout() = 0;
    virtual UniStr sendInstantMsg(const UniStr& jid, const UniStr& text) = 0;
    virtual bool contactUpdated(const UniStr& jid, int& status, uint64_t& idleSince,
                                bool& chatAvailable) = 0;
    virtual void notifyIdle(Presence kind, unsigned idleMillis) = 0;
    virtual bool syncConversations(int& error) = 0;
    virtual bool getConversation(const UniStr& jid, int limit, int& error) = 0;
    virtual bool joinConversation(const UniStr& jid, int& error) = 0;
    virtual bool leaveConversation(const UniStr& jid, int& error, bool immediate) = 0;
    virtual bool getConversationParticipants(const UniStr& jid, int& error) = 0;
    virtual void setConversationEnabled(const UniStr& jid, bool enabled) = 0;
    virtual void awaitContact(const UniStr& jid) = 0;
    virtual bool isActive() = 0;
    virtual void setContactDownloadCompleted() = 0;

protected:
    ~XmppManager() = default;
};
