#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// One field of an RtpStats record. The record is written by several threads
// (reader threads, the session's receive, delivery and transmit work, the timer)
// while others copy it, so each field is a relaxed atomic: no increment is lost
// and no copy reads a half-written value. A copy of a whole record may still mix
// values from slightly different moments, which the statistics tolerate.
template <typename T>
class RtpStatField {
public:
    constexpr RtpStatField(T value = T()) noexcept : value_(value) {}
    RtpStatField(const RtpStatField& other) noexcept : value_(other.get()) {}
    RtpStatField& operator=(const RtpStatField& other) noexcept {
        set(other.get());
        return *this;
    }
    RtpStatField& operator=(T value) noexcept {
        set(value);
        return *this;
    }

    T get() const noexcept { return value_.load(std::memory_order_relaxed); }
    operator T() const noexcept { return get(); }
    void set(T value) noexcept { value_.store(value, std::memory_order_relaxed); }
    // Adds and answers the new value (counts wrap rather than overflow).
    T add(T delta = T(1)) noexcept {
        const T before = value_.fetch_add(delta, std::memory_order_relaxed);
        if constexpr (std::is_integral_v<T>) {
            // The atomic add wraps; the new value is worked out the same way,
            // since a signed sum past the limit is undefined.
            using U = std::make_unsigned_t<T>;
            return static_cast<T>(static_cast<U>(before) + static_cast<U>(delta));
        } else {
            return before + delta;
        }
    }
    T operator++() noexcept { return add(T(1)); }
    T operator+=(T delta) noexcept { return add(delta); }

private:
    std::atomic<T> value_;
};

// The counter record of one RTP session: what arrived and what was sent at the
// UDP, RTP, SRTP, FEC, NACK, TPLR and RTCP levels. The session keeps the
// current record, a tick snapshot, the last second's difference and a report
// snapshot; the SRTP processor and FEC handler count into the current one.
// Each field's comment names the counter as it appears in statistics output.
class RtpStats {
public:
    using Int32 = RtpStatField<int32_t>;
    using Int64 = RtpStatField<int64_t>;
    using UInt32 = RtpStatField<uint32_t>;
    using Double = RtpStatField<double>;

    RtpStats() = default;
    RtpStats(const RtpStats&) = default;
    RtpStats& operator=(const RtpStats&) = default;
    virtual ~RtpStats() = default;

    // Every field back to its reset value.
    void reset();

    // later - earlier, field by field, for every counter. Fields that are not
    // counters (percentages, jitter, previous arrival/timestamp, last send
    // times and timestamp, last-requested bit rates) are taken from later. The
    // fields that may be -1 (txRtpPacketsLostCount, txRtpClockRate, roundtrip)
    // are subtracted only when both values are not negative, else later's
    // value stays.
    static RtpStats difference(const RtpStats& earlier, const RtpStats& later);

    // The fields by index, in record order, for statistics output and checks:
    // the counter's name ("RX UDP packetsCount", ...) and its value as a double.
    static int fieldCount();
    static const char* fieldName(int index);  // null outside 0..fieldCount()-1
    double fieldValue(int index) const;       // 0 outside the range

    // --- receive side
    Int32 rxUdpPacketsCount{0};                        // RX UDP packetsCount
    Int64 rxUdpBytesCount{0};                          // RX UDP bytesCount
    Int32 rxRtpPacketsCount{0};                        // RX RTP packetsCount
    Int32 rxRtpPacketsLostCount{0};                    // RX RTP packetsLostCount
    Double rxRtpPacketsLostPercentage{0};              // RX RTP packetsLostPercentage
    Double rxRtpPacketsLostNetPercentage{0};           // RX RTP packetsLostNetPercentage
    Int32 rxRtpPacketsCountAfterNack{0};               // RX RTP packetsCountAfterNACK
    Int32 rxRtpPacketsLostCountAfterNack{0};           // RX RTP packetsLostCountAfterNACK
    Int64 rxRtpBytesCountAfterNack{0};                 // RX RTP bytesCountAfterNACK
    Double rxRtpPacketsLostPercentageAfterNack{0};     // RX RTP packetsLostPercentageAfterNACK
    Double rxRtpPacketsLostNetPercentageAfterNack{0};  // RX RTP packetsLostNetPercentageAfterNACK
    Int32 rxRtpOooPacketsCount{0};                     // RX RTP oooPacketsCount
    Int32 rxRtpOooPacketsCountRejected{0};             // RX RTP oooPacketsCountRejected
    Int32 rxRtpOooBytesCount{0};                       // RX RTP oooBytesCount
    Int32 rxRtpOooBytesCountRejected{0};               // RX RTP oooBytesCountRejected
    Int32 rxRtpSeqnResyncs{0};                         // RX RTP seqnResyncs
    Int32 rxRtpCorruptedCount{0};                      // RX RTP corruptedCount
    Int32 rxRtpLateDeliveredCount{0};                  // RX RTP lateDeliveredCount (arrival order)
    Int32 rxRtpRefusedSourceCount{0};                  // RX RTP refusedSourceCount (other sources)
    Int32 rxRtpDroppedQueueFullCount{0};               // RX RTP droppedQueueFullCount
    Int32 rxRtpRefusedAddressCount{0};                 // RX RTP refusedAddressCount (other address)
    Int32 rxRtpRefusedNotNegotiatedCount{0};           // RX RTP refusedNotNegotiatedCount
    Int64 rxRtpBytesCount{0};                          // RX RTP bytesCount
    Int64 rxRtpBytesPayloadCount{0};                   // RX RTP bytesPayloadCount
    Int32 rxRtpMarkersCount{0};                        // RX RTP markersCount
    Int32 rxRtpTsChangesCount{0};                      // RX RTP tsChangesCount
    Double rxRtpJitter{0};                             // RX RTP jitter (timestamp units)
    Int32 rxRtpJitterMs{0};                            // RX RTP jitterMS
    Int32 rxPreviousArrivalMs{0};                      // previous arrival (ms), for the jitter
    UInt32 rxPreviousTimestamp{0};                     // previous timestamp, for the jitter
    Int32 rxRtpPacketsNotSentCount{0};                 // RX RTP packetsNotSentCount
    Int32 rxSrtpDecryptedCount{0};                     // RX SRTP decryptedCount
    Int32 rxSrtpDroppedUnsecureCount{0};               // RX SRTP droppedUnsecureCount
    Int32 rxSrtpDuplicateCount{0};                     // RX SRTP duplicateCount
    Int32 rxSrtpDecryptErrors{0};                      // RX SRTP decryptErrors
    Int32 rxFecPacketsCount{0};                        // RX FEC packetsCount
    Int32 rxFecBytesCount{0};                          // RX FEC bytesCount
    Int32 rxFecPacketsRecoveredCount{0};               // RX FEC packetsRecoveredCount
    Int32 rxNackRequestsCount{0};                      // RX NACK requestsCount
    Int32 rxNackRequestsFailed{0};                     // RX NACK requestsFailed
    Int32 rxNackBytesCount{0};                         // RX NACK bytesCount
    Int32 rxTplrPacketsCount{0};                       // RX TPLR packetsCount
    Int32 rxTplrBytesCount{0};                         // RX TPLR bytesCount
    Int32 rxRtcpPacketsCount{0};                       // RX RTCP packetsCount
    Int64 rxRtcpBytesCount{0};                         // RX RTCP bytesCount
    Int32 rxRtcpDroppedTooBigCount{0};                 // RX RTCP droppedTooBigCount
    Int32 rxRtcpChangeBitrateCount{0};                 // RX RTCP changeBitrateCount
    Int32 rxRtcpFastUpdateCount{0};                    // RX RTCP fastUpdateCount
    Int32 rxRtcpLastRequestChangeBitrate{-1};          // RX RTCP lastRequestChangeBitrate
    Int32 rxSrtcpDecryptedCount{0};                    // RX SRTCP decryptedCount
    Int32 rxSrtcpAcceptedAuthFailedCount{0};           // RX SRTCP acceptedAuthFailedCount
    Int32 rxSrtcpDuplicateCount{0};                    // RX SRTCP duplicateCount
    Int32 rxSrtcpDecryptErrors{0};                     // RX SRTCP decryptErrors

    // --- transmit side
    Int32 txUdpPacketsCount{0};                          // TX UDP packetsCount
    Int64 txUdpBytesCount{0};                            // TX UDP bytesCount
    Int32 txUdpDroppedSendErrorCount{0};                 // TX UDP droppedSendErrorCount
    Int32 txUdpWriteErrorCount{0};                       // TX UDP writeErrorCount
    Int32 txRtpPacketsCount{0};                          // TX RTP packetsCount
    Int32 txRtpPacketsLostCount{-1};                     // TX RTP packetsLostCount (peer's report)
    Double txRtpPacketsLostPercentage{0};                // TX RTP packetsLostPercentage
    Int64 txRtpBytesCount{0};                            // TX RTP bytesCount
    Int64 txRtpBytesPayloadCount{0};                     // TX RTP bytesPayloadCount
    Int32 txRtpMarkersCount{0};                          // TX RTP markersCount
    Int32 txRtpTsChangesCount{0};                        // TX RTP tsChangesCount
    Int32 txLastSendTimeMs{0};                           // last send time (ms)
    UInt32 txLastSentTimestamp{0};                       // last sent timestamp
    Int32 txRtpClockRate{-1};                            // TX RTP clockRate
    Int32 txRtpPacketsNotSentCount{0};                   // TX RTP packetsNotSentCount
    Int32 txSrtpEncryptedCount{0};                       // TX SRTP encryptedCount
    Int32 txSrtpDroppedEncryptionErrorCount{0};          // TX SRTP droppedEncryptionErrorCount
    Int32 txFecPacketsCount{0};                          // TX FEC packetsCount
    Int32 txFecBytesCount{0};                            // TX FEC bytesCount
    Int32 txNackRequestsCount{0};                        // TX NACK requestsCount
    Int32 txNackRequestBytesCount{0};                    // TX NACK requestBytesCount
    Int32 txNackRequestServed{0};                        // TX NACK requestServed
    Int32 txNackResentCount{0};                          // TX NACK resentCount
    Int32 txNackResentBytesCount{0};                     // TX NACK resentBytesCount
    Int32 txTplrPacketsCount{0};                         // TX TPLR packetsCount
    Int32 txTplrBytesCount{0};                           // TX TPLR bytesCount
    Int32 txTplrDroppedSendErrorCount{0};                // TX TPLR droppedSendErrorCount
    Int32 txRtcpPacketsCount{0};                         // TX RTCP packetsCount
    Int64 txRtcpBytesCount{0};                           // TX RTCP bytesCount
    Int32 txRtcpDroppedSendErrorCount{0};                // TX RTCP droppedSendErrorCount
    Int32 txRtcpChangeBitrateCount{0};                   // TX RTCP changeBitrateCount
    Int32 txRtcpFastUpdateCount{0};                      // TX RTCP fastUpdateCount
    UInt32 txRtcpLastRequestChangeBitrate{0xFFFFFFFFu};  // TX RTCP lastRequestChangeBitrate
    Int32 txLastRtcpSendTimeMs{0};                       // last RTCP send time (ms)
    Int32 txSrtcpEncryptedCount{0};                      // TX SRTCP encryptedCount
    Int32 txSrtcpDroppedEncryptionErrorCount{0};         // TX SRTCP droppedEncryptionErrorCount

    Int32 roundtripMs{-1};  // Roundtrip (ms), from the last report block
};
