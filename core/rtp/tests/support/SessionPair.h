#pragma once

#include <cstdint>
#include <initializer_list>

#include "rtp/session/RtpSession.h"
#include "support/ConnectedPair.h"
#include "support/FakeRtpSessionListener.h"
#include "support/LoopbackRtpSession.h"

// Two loopback sessions outside any endpoint, on fake clocks, whose work the
// test runs by hand: deterministic packet paths without threads.
class SessionPair {
public:
    static constexpr uint32_t kStart = 100000;

    explicit SessionPair(const char* logIdA = "AUDIO", const char* logIdB = "AUDIO")
        : a(new LoopbackRtpSession(nullptr, logIdA)), b(new LoopbackRtpSession(nullptr, logIdB)) {
        LoopbackRtpSession::connect(a, b);
        a->setFakeNow(kStart);
        b->setFakeNow(kStart);
        a->setListener(&listenerA);
        b->setListener(&listenerB);
    }
    ~SessionPair() { rtp_test::closeConnectedPair(a, b); }
    SessionPair(const SessionPair&) = delete;
    SessionPair& operator=(const SessionPair&) = delete;

    // Runs every claimable work of the session at its current time.
    static void pump(RtpSession* session, uint32_t now) {
        for (int round = 0; round < 8; ++round) {
            bool ran = false;
            for (int kind :
                 {RtpSession::WORK_TRANSMIT, RtpSession::WORK_RECEIVE, RtpSession::WORK_DELIVERY}) {
                if (session->claimWork(kind, now)) {
                    session->processWork(kind, now);
                    ran = true;
                }
            }
            if (!ran) return;
        }
    }
    void pumpBoth() {
        for (int round = 0; round < 4; ++round) {
            pump(a, a->nowMs());
            pump(b, b->nowMs());
        }
    }
    void advance(uint32_t ms) {
        a->advance(ms);
        b->advance(ms);
    }
    // Advances both clocks 1 ms at a time, running the work at each step.
    void run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            advance(1);
            pumpBoth();
        }
    }

    LoopbackRtpSession* a;
    LoopbackRtpSession* b;
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
};

// Two loopback sessions opened on one loopback endpoint, whose executor
// threads run their work, and connected to each other when both opened. The
// end of the scope closes, disconnects and releases them, then the endpoint.
class EndpointSessionPair {
public:
    EndpointSessionPair(int threads, const char* logId)
        : endpoint(new LoopbackRtpEndpoint(threads)),
          a(static_cast<LoopbackRtpSession*>(endpoint->openSession(logId))),
          b(static_cast<LoopbackRtpSession*>(endpoint->openSession(logId))) {
        if (a && b) LoopbackRtpSession::connect(a, b);
    }
    ~EndpointSessionPair() {
        if (a && b) {
            rtp_test::closeConnectedPair(a, b);
        } else {
            for (RtpSession* session : {a, b}) {
                if (!session) continue;
                session->close();
                session->release();
            }
        }
        endpoint->release();
    }
    EndpointSessionPair(const EndpointSessionPair&) = delete;
    EndpointSessionPair& operator=(const EndpointSessionPair&) = delete;

    LoopbackRtpEndpoint* endpoint;
    LoopbackRtpSession* a;
    LoopbackRtpSession* b;
};
