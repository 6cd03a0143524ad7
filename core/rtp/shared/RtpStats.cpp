#include "rtp/shared/RtpStats.h"

#include <type_traits>

namespace {

// How difference() treats a field.
enum class Rule {
    Counter,        // later - earlier
    Latest,         // later's value (a level or a time, not a count)
    CounterIfKnown  // later - earlier when both are known (>= 0), else later's value
};

// Every field in record order with its printed name and difference rule. This
// one list drives difference(), the names and the indexed values, so a field
// added to the record must be added here.
#define RTP_STATS_FIELDS(X)                                                                       \
    X(rxUdpPacketsCount, "RX UDP packetsCount", Counter)                                          \
    X(rxUdpBytesCount, "RX UDP bytesCount", Counter)                                              \
    X(rxRtpPacketsCount, "RX RTP packetsCount", Counter)                                          \
    X(rxRtpPacketsLostCount, "RX RTP packetsLostCount", Counter)                                  \
    X(rxRtpPacketsLostPercentage, "RX RTP packetsLostPercentage", Latest)                         \
    X(rxRtpPacketsLostNetPercentage, "RX RTP packetsLostNetPercentage", Latest)                   \
    X(rxRtpPacketsCountAfterNack, "RX RTP packetsCountAfterNACK", Counter)                        \
    X(rxRtpPacketsLostCountAfterNack, "RX RTP packetsLostCountAfterNACK", Counter)                \
    X(rxRtpBytesCountAfterNack, "RX RTP bytesCountAfterNACK", Counter)                            \
    X(rxRtpPacketsLostPercentageAfterNack, "RX RTP packetsLostPercentageAfterNACK", Latest)       \
    X(rxRtpPacketsLostNetPercentageAfterNack, "RX RTP packetsLostNetPercentageAfterNACK", Latest) \
    X(rxRtpOooPacketsCount, "RX RTP oooPacketsCount", Counter)                                    \
    X(rxRtpOooPacketsCountRejected, "RX RTP oooPacketsCountRejected", Counter)                    \
    X(rxRtpOooBytesCount, "RX RTP oooBytesCount", Counter)                                        \
    X(rxRtpOooBytesCountRejected, "RX RTP oooBytesCountRejected", Counter)                        \
    X(rxRtpSeqnResyncs, "RX RTP seqnResyncs", Counter)                                            \
    X(rxRtpCorruptedCount, "RX RTP corruptedCount", Counter)                                      \
    X(rxRtpLateDeliveredCount, "RX RTP lateDeliveredCount", Counter)                              \
    X(rxRtpRefusedSourceCount, "RX RTP refusedSourceCount", Counter)                              \
    X(rxRtpDroppedQueueFullCount, "RX RTP droppedQueueFullCount", Counter)                        \
    X(rxRtpRefusedAddressCount, "RX RTP refusedAddressCount", Counter)                            \
    X(rxRtpRefusedNotNegotiatedCount, "RX RTP refusedNotNegotiatedCount", Counter)                \
    X(rxRtpBytesCount, "RX RTP bytesCount", Counter)                                              \
    X(rxRtpBytesPayloadCount, "RX RTP bytesPayloadCount", Counter)                                \
    X(rxRtpMarkersCount, "RX RTP markersCount", Counter)                                          \
    X(rxRtpTsChangesCount, "RX RTP tsChangesCount", Counter)                                      \
    X(rxRtpJitter, "RX RTP jitter", Latest)                                                       \
    X(rxRtpJitterMs, "RX RTP jitterMS", Latest)                                                   \
    X(rxPreviousArrivalMs, "previous arrival", Latest)                                            \
    X(rxPreviousTimestamp, "previous timestamp", Latest)                                          \
    X(rxRtpPacketsNotSentCount, "RX RTP packetsNotSentCount", Counter)                            \
    X(rxSrtpDecryptedCount, "RX SRTP decryptedCount", Counter)                                    \
    X(rxSrtpDroppedUnsecureCount, "RX SRTP droppedUnsecureCount", Counter)                        \
    X(rxSrtpDuplicateCount, "RX SRTP duplicateCount", Counter)                                    \
    X(rxSrtpDecryptErrors, "RX SRTP decryptErrors", Counter)                                      \
    X(rxFecPacketsCount, "RX FEC packetsCount", Counter)                                          \
    X(rxFecBytesCount, "RX FEC bytesCount", Counter)                                              \
    X(rxFecPacketsRecoveredCount, "RX FEC packetsRecoveredCount", Counter)                        \
    X(rxNackRequestsCount, "RX NACK requestsCount", Counter)                                      \
    X(rxNackRequestsFailed, "RX NACK requestsFailed", Counter)                                    \
    X(rxNackBytesCount, "RX NACK bytesCount", Counter)                                            \
    X(rxTplrPacketsCount, "RX TPLR packetsCount", Counter)                                        \
    X(rxTplrBytesCount, "RX TPLR bytesCount", Counter)                                            \
    X(rxRtcpPacketsCount, "RX RTCP packetsCount", Counter)                                        \
    X(rxRtcpBytesCount, "RX RTCP bytesCount", Counter)                                            \
    X(rxRtcpDroppedTooBigCount, "RX RTCP droppedTooBigCount", Counter)                            \
    X(rxRtcpChangeBitrateCount, "RX RTCP changeBitrateCount", Counter)                            \
    X(rxRtcpFastUpdateCount, "RX RTCP fastUpdateCount", Counter)                                  \
    X(rxRtcpLastRequestChangeBitrate, "RX RTCP lastRequestChangeBitrate", Latest)                 \
    X(rxSrtcpDecryptedCount, "RX SRTCP decryptedCount", Counter)                                  \
    X(rxSrtcpAcceptedAuthFailedCount, "RX SRTCP acceptedAuthFailedCount", Counter)                \
    X(rxSrtcpDuplicateCount, "RX SRTCP duplicateCount", Counter)                                  \
    X(rxSrtcpDecryptErrors, "RX SRTCP decryptErrors", Counter)                                    \
    X(txUdpPacketsCount, "TX UDP packetsCount", Counter)                                          \
    X(txUdpBytesCount, "TX UDP bytesCount", Counter)                                              \
    X(txUdpDroppedSendErrorCount, "TX UDP droppedSendErrorCount", Counter)                        \
    X(txUdpWriteErrorCount, "TX UDP writeErrorCount", Counter)                                    \
    X(txRtpPacketsCount, "TX RTP packetsCount", Counter)                                          \
    X(txRtpPacketsLostCount, "TX RTP packetsLostCount", CounterIfKnown)                           \
    X(txRtpPacketsLostPercentage, "TX RTP packetsLostPercentage", Latest)                         \
    X(txRtpBytesCount, "TX RTP bytesCount", Counter)                                              \
    X(txRtpBytesPayloadCount, "TX RTP bytesPayloadCount", Counter)                                \
    X(txRtpMarkersCount, "TX RTP markersCount", Counter)                                          \
    X(txRtpTsChangesCount, "TX RTP tsChangesCount", Counter)                                      \
    X(txLastSendTimeMs, "last send time", Latest)                                                 \
    X(txLastSentTimestamp, "last sent timestamp", Latest)                                         \
    X(txRtpClockRate, "TX RTP clockRate", CounterIfKnown)                                         \
    X(txRtpPacketsNotSentCount, "TX RTP packetsNotSentCount", Counter)                            \
    X(txSrtpEncryptedCount, "TX SRTP encryptedCount", Counter)                                    \
    X(txSrtpDroppedEncryptionErrorCount, "TX SRTP droppedEncryptionErrorCount", Counter)          \
    X(txFecPacketsCount, "TX FEC packetsCount", Counter)                                          \
    X(txFecBytesCount, "TX FEC bytesCount", Counter)                                              \
    X(txNackRequestsCount, "TX NACK requestsCount", Counter)                                      \
    X(txNackRequestBytesCount, "TX NACK requestBytesCount", Counter)                              \
    X(txNackRequestServed, "TX NACK requestServed", Counter)                                      \
    X(txNackResentCount, "TX NACK resentCount", Counter)                                          \
    X(txNackResentBytesCount, "TX NACK resentBytesCount", Counter)                                \
    X(txTplrPacketsCount, "TX TPLR packetsCount", Counter)                                        \
    X(txTplrBytesCount, "TX TPLR bytesCount", Counter)                                            \
    X(txTplrDroppedSendErrorCount, "TX TPLR droppedSendErrorCount", Counter)                      \
    X(txRtcpPacketsCount, "TX RTCP packetsCount", Counter)                                        \
    X(txRtcpBytesCount, "TX RTCP bytesCount", Counter)                                            \
    X(txRtcpDroppedSendErrorCount, "TX RTCP droppedSendErrorCount", Counter)                      \
    X(txRtcpChangeBitrateCount, "TX RTCP changeBitrateCount", Counter)                            \
    X(txRtcpFastUpdateCount, "TX RTCP fastUpdateCount", Counter)                                  \
    X(txRtcpLastRequestChangeBitrate, "TX RTCP lastRequestChangeBitrate", Latest)                 \
    X(txLastRtcpSendTimeMs, "last RTCP send time", Latest)                                        \
    X(txSrtcpEncryptedCount, "TX SRTCP encryptedCount", Counter)                                  \
    X(txSrtcpDroppedEncryptionErrorCount, "TX SRTCP droppedEncryptionErrorCount", Counter)        \
    X(roundtripMs, "Roundtrip", CounterIfKnown)

// Counters wrap rather than overflow, so the difference is taken modulo 2^n.
template <typename T>
T subtract(T later, T earlier) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(later) - static_cast<U>(earlier));
    } else {
        return later - earlier;
    }
}

template <typename T>
T differenceOf(Rule rule, T earlier, T later) {
    switch (rule) {
        case Rule::Counter:
            return subtract(later, earlier);
        case Rule::CounterIfKnown:
            if constexpr (std::is_signed_v<T>) {
                if (earlier >= 0 && later >= 0) return subtract(later, earlier);
            }
            return later;
        case Rule::Latest:
            break;
    }
    return later;
}

#define RTP_STATS_NAME(field, name, rule) name,
constexpr const char* kFieldNames[] = {RTP_STATS_FIELDS(RTP_STATS_NAME)};
#undef RTP_STATS_NAME
constexpr int kFieldCount = sizeof(kFieldNames) / sizeof(kFieldNames[0]);

}  // namespace

void RtpStats::reset() {
    *this = RtpStats();
}

RtpStats RtpStats::difference(const RtpStats& earlier, const RtpStats& later) {
    RtpStats result;
#define RTP_STATS_DIFF(field, name, rule) \
    result.field = differenceOf(Rule::rule, earlier.field.get(), later.field.get());
    RTP_STATS_FIELDS(RTP_STATS_DIFF)
#undef RTP_STATS_DIFF
    return result;
}

int RtpStats::fieldCount() {
    return kFieldCount;
}

const char* RtpStats::fieldName(int index) {
    if (index < 0 || index >= kFieldCount) return nullptr;
    return kFieldNames[index];
}

double RtpStats::fieldValue(int index) const {
    int i = 0;
#define RTP_STATS_VALUE(field, name, rule) \
    if (index == i++) return static_cast<double>(field.get());
    RTP_STATS_FIELDS(RTP_STATS_VALUE)
#undef RTP_STATS_VALUE
    return 0;
}

#undef RTP_STATS_FIELDS
