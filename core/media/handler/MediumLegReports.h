#pragma once

#include <cstdint>
#include <mutex>

class PacketRtcpAPP_LEGR;

// One group of the far end's leg report, as the call handler's network
// quality classification reads it.
struct MediumLegReport {
    int32_t value = 0;
    // When the group last changed (the handlers' millisecond tick).
    int32_t timeMs = 0;
    // Group A: two spare values. Group B: the values of item types 4 and 5.
    int32_t extra[2] = {-1, -1};
};

// The leg reports that a medium's far end sends in RTCP "LEGR" packets:
// items of type 1 with flag bit 0 set add up into group A, those with flag 0
// into group B, which also keeps the last type 4 and type 5 items of flag 0.
// Other items are ignored; a packet without a type 1 item changes nothing.
//
// Threads: onLegr on the RTP receive thread, get from the call handler's
// statistics; the mutex keeps each group whole.
class MediumLegReports {
public:
    static constexpr int ITEM_TYPE_LEG = 1;
    static constexpr int ITEM_TYPE_VALUE4 = 4;
    static constexpr int ITEM_TYPE_VALUE5 = 5;
    static constexpr int FLAG_GROUP_A = 0x01;

    explicit MediumLegReports(int32_t startMs);

    void onLegr(const PacketRtcpAPP_LEGR& packet, uint32_t timeMs);
    // Copies each group into its out record when the group is newer (a
    // signed difference of the times above 0) than what the record holds.
    void get(MediumLegReport& outA, MediumLegReport& outB) const;

private:
    mutable std::mutex mutex_;
    MediumLegReport groupA_;
    MediumLegReport groupB_;
};
