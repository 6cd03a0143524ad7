#pragma once

// The SIP exchange of a run as lines, one per message our managers send or
// receive (none when quiet): time, direction, address, transport, the
// message's first line, Call-ID, CSeq and the From and To tags. With both
// ends in this process each message is shown once, as sent. It also keeps
// what the runs judge from the exchange: the last answer that refused one of
// our INVITEs (--call names it when its call does not connect) and the
// INVITEs the endpoint refused on its own (a busy endpoint answers 486
// before the application hears of the call; --serve fails on them).

#include <mutex>
#include <set>
#include <string>

#include "sip/api/SIPMessageListener.h"

namespace callprobe {

class SipLineListener : public SIPMessageListener {
public:
    // sentOnly: only the messages sent are shown; show: lines are printed.
    SipLineListener(bool sentOnly, bool show);
    void onSIPMessage(const SIPTracedMessage& traced) override;
    // The status line (and the Warning) of the last failure answer to one
    // of our INVITEs, "" for none.
    std::string lastInviteFailure();
    // INVITEs answered with a final response of 300 or above; the first such.
    int refused(std::string* first);

private:
    const bool sentOnly_;
    const bool show_;
    std::mutex mutex_;
    std::set<std::string> refused_;  // the Call-IDs
    std::string firstRefusal_;
    std::string lastInviteFailure_;
};

// The run's listener, made by the first call (a process makes one run, so
// one call): every side's SIP manager reports to it. It lives as long as the
// process, since managers may still report while the sides stop.
SipLineListener* traceSip(bool sentOnly, bool show);

}  // namespace callprobe
