#pragma once

#include <cstdint>

class PacketWrapperRX;
class RtpStats;
class UniMutex;

// The RTP session as its FEC handler sees it: exactly what the negotiation
// and the parity path use, so that the handler needs neither the session's
// class nor its private queues. RtpSession implements it.
class FECHandlerSession {
public:
    // --- identity, clock, statistics ---------------------------------------
    // The session's log id and its address, as the session's own log lines
    // print it, so that the handler's lines can be matched with them.
    virtual const char* getLogId() const = 0;
    virtual const void* getSessionAddress() const = 0;
    virtual uint32_t getLocalSsrc() const = 0;
    virtual uint32_t getRemoteSsrc() const = 0;
    virtual uint32_t nowMs() const = 0;
    // Guards the handler's negotiation state; never held while the listener
    // is called or a packet is written.
    virtual UniMutex& getSessionMutex() const = 0;
    virtual RtpStats& currentStats() = 0;
    virtual bool isSrtpOnRx() const = 0;

    // --- the wire ------------------------------------------------------------
    virtual int buildFeedbackPrefix(unsigned char* buffer, int capacity,
                                    const unsigned char* blocks, int blocksLength) = 0;
    virtual int writeRtcp(uint32_t type, unsigned char* data, int& length, int capacity,
                          int direction, uint32_t nowMs, bool& isProtected) = 0;
    // A packet handed to the session's receive path as if it had arrived
    // (a loss report becomes a NACK from the peer).
    virtual int enqueueRx(const unsigned char* data, int length, int capacity, uint32_t type,
                          uint32_t nowMs, bool isProtected) = 0;

    // --- the session's listener (each under the listener mutex) -------------
    virtual void reportFecModeChanged(int mode) = 0;
    virtual void reportFecStartRequest(int kind, int window, int windowAgain, int value) = 0;
    virtual void reportFecStopRequest() = 0;

    // --- the receive work's queues (receive work only, its lock held) -------
    // The receive work queue in delivery order.
    virtual int receiveWorkCount() const = 0;
    virtual const PacketWrapperRX* receiveWorkAt(int index) const = 0;
    // Puts a rebuilt packet into the receive work queue at index.
    virtual void insertReceiveWork(PacketWrapperRX* entry, int index) = 0;
    // The received FEC packets.
    virtual int fecQueueCount() const = 0;
    virtual PacketWrapperRX* fecQueueAt(int index) const = 0;
    // Drops the FEC entry at index, or takes it out (still claimed) so that
    // it can carry a rebuilt packet on.
    virtual void dropFecEntry(PacketWrapperRX* entry, int index) = 0;
    virtual PacketWrapperRX* takeFecEntry(int index) = 0;
    // Marks a rebuilt packet in the receive debug record, which recorded the
    // gap it filled as missing (lastRecordedExtSn and recordCount locate it).
    virtual void noteRecoveredInDebugRecord(uint64_t extSn, uint64_t lastRecordedExtSn,
                                            int recordCount) = 0;

protected:
    ~FECHandlerSession() = default;
};
