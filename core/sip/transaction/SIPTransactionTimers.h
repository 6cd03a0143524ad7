#pragma once

#include <memory>

#include "base/thread/UniMutex.h"
#include "sip/transaction/SIPTimer.h"
#include "sip/transaction/SIPTransactionState.h"

class EvEvent;
class EvEventListener;

// The RFC 3261 timers a transaction may own, in slot order.
enum class SIPTimerId { A, B, D, E, F, G, H, I, J, K };

// The timers of one transaction: the ones its kind uses, created named and
// periodic at construction, every other slot empty.
//
//   Timer  kind  period at creation   role
//   A      ICT   T1                   UDP INVITE retransmission (doubles)
//   B      ICT   n x T1               INVITE transaction time-out
//   D      ICT   32 s                 UDP wait for response retransmissions
//   E      NICT  T1                   UDP request retransmission (doubles to T2)
//   F      NICT  m x T1               non-INVITE transaction time-out
//   G      IST   T1                   UDP response retransmission (doubles to T2)
//   H      IST   m x T1 (32 s once started)  wait for the ACK
//   I      IST   T4 + 1 s = 5 s       UDP wait for ACK retransmissions
//   J      NIST  m x T1 (32 s once started)  UDP wait for request retransmissions
//   K      NICT  5 s                  UDP wait for response retransmissions
//
// n and m are the owner's time-out counts in T1 units. Slot access is locked,
// so the timer thread may identify an event while another thread deletes the
// timers; a deleted timer's late event is not recognised.
class SIPTransactionTimers {
public:
    static constexpr int T1_MS = 500;
    static constexpr int T2_MS = 4000;
    static constexpr int TIMER_D_MS = 32000;
    static constexpr int TIMER_H_MS = 32000;
    static constexpr int TIMER_I_MS = 5000;
    static constexpr int TIMER_J_MS = 32000;
    static constexpr int TIMER_K_MS = 5000;
    static constexpr int SLOT_COUNT = 10;
    // The largest time-out count taken (one day in T1 units).
    static constexpr int kMaxTimeoutCount = 24 * 3600 * 2;

    SIPTransactionTimers(SIPTimerSource* source, EvEventListener* listener, SIPTransactionKind kind,
                         int inviteTimeoutCount, int nonInviteTimeoutCount);
    ~SIPTransactionTimers();

    SIPTransactionTimers(const SIPTransactionTimers&) = delete;
    SIPTransactionTimers& operator=(const SIPTransactionTimers&) = delete;

    // "TimerA (UDP INVITE req retransmit interval)" and so on.
    static const char* name(SIPTimerId id);

    bool has(SIPTimerId id) const;
    // Sets the period, then starts the timer from now (restarting a running
    // one). Nothing for a slot the kind does not use.
    void start(SIPTimerId id, int periodMs);
    void stop(SIPTimerId id);
    void setPeriod(SIPTimerId id, int periodMs);
    // 0 for an empty slot.
    int getPeriod(SIPTimerId id) const;
    int getElapsed(SIPTimerId id) const;
    bool isRunning(SIPTimerId id) const;
    void stopAll();
    // Stops and destroys every timer; afterwards every slot is empty.
    void deleteAll();
    // The slot of the timer that raised the event; false when none of ours
    // did (or it has been deleted).
    bool identify(const EvEvent* event, SIPTimerId* id) const;

private:
    SIPTimer* slot(SIPTimerId id) const;

    mutable UniMutex mutex_;
    std::unique_ptr<SIPTimer> timers_[SLOT_COUNT];
};
