#pragma once

class XmppReportPayload;

// Where the XMPP manager's reports go: the core posts them into the SIP
// call-control endpoint's queue, whose thread hands them to its handlers.
// Called from the manager's thread (and from interface callers' threads).
class XmppReportTarget {
public:
    // The report kinds.
    static constexpr int XMPP_AVAILABILITY = 73;
    static constexpr int XMPP_PRESENCE_BATCH = 74;
    static constexpr int XMPP_MESSAGES = 75;
    static constexpr int XMPP_CONVERSATIONS = 76;
    static constexpr int XMPP_PARTICIPANTS = 77;

    virtual ~XmppReportTarget() = default;

    // 0: posted, the payload now belongs to the target; -1: not posted (no
    // endpoint, shutting down), the payload stays with the caller.
    virtual int postXmppReport(int kind, XmppReportPayload* payload) = 0;
};
