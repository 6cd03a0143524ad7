#pragma once

#include <cstdint>

// The fate of the last packets of a session, for diagnostics: the session
// refills it from its queues and a video overlay copies it whole and draws it.
// Plain data so that a copy is a memcpy; entries beyond 512 are not recorded.
struct RtpDebugInfo {
    static constexpr int MAX_ENTRIES = 512;

    // Receive codes.
    static constexpr int RX_QUEUED = 1;       // waiting in the receive queue
    static constexpr int RX_DELIVERED = 2;    // already delivered
    static constexpr int RX_MISSING = 8;      // one per missing sequence number
    static constexpr int RX_RECOVERED = 128;  // rebuilt by FEC

    // Transmit codes.
    static constexpr int TX_QUEUED = 1;  // queued, not yet sent
    static constexpr int TX_SENT_ONCE = 2;
    static constexpr int TX_RETRANSMITTED = 16;  // sent as a retransmission
    static constexpr int TX_SENT_MORE = 32;      // sent more than once
    static constexpr int TX_RETRANSMIT_REQUESTED = 64;

    int32_t rxCount_ = 0;
    int32_t rx_[MAX_ENTRIES] = {};
    int32_t txCount_ = 0;
    int32_t tx_[MAX_ENTRIES] = {};

    void clear() {
        rxCount_ = 0;
        txCount_ = 0;
    }
    // False (nothing recorded) once 512 entries are held.
    bool addRx(int32_t code) { return add(rx_, rxCount_, code); }
    bool addTx(int32_t code) { return add(tx_, txCount_, code); }

private:
    static bool add(int32_t* entries, int32_t& count, int32_t code) {
        if (count < 0 || count >= MAX_ENTRIES) return false;
        entries[count++] = code;
        return true;
    }
};
