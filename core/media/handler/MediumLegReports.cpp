#include "media/handler/MediumLegReports.h"

#include "rtp/packet/PacketRtcpAPP_LEGR.h"

namespace {

bool isNewer(int32_t time, int32_t than) {
    return static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(than)) > 0;
}

}  // namespace

MediumLegReports::MediumLegReports(int32_t startMs) {
    groupA_.timeMs = startMs;
    groupB_.timeMs = startMs;
}

void MediumLegReports::onLegr(const PacketRtcpAPP_LEGR& packet, uint32_t timeMs) {
    int32_t sumA = 0;
    int32_t sumB = 0;
    bool hasA = false;
    bool hasB = false;
    int32_t value4 = 0;
    int32_t value5 = 0;
    for (int i = 0; i < packet.getItemCount(); ++i) {
        PacketRtcpAPP_LEGR::Item item;
        if (!packet.getItem(i, item)) continue;
        const auto value = static_cast<int32_t>(item.value);
        if (item.type == ITEM_TYPE_LEG && (item.id & FLAG_GROUP_A)) {
            sumA += value;
            hasA = true;
        } else if (item.type == ITEM_TYPE_LEG && item.id == 0) {
            sumB += value;
            hasB = true;
        } else if (item.type == ITEM_TYPE_VALUE4 && item.id == 0) {
            value4 = value;
        } else if (item.type == ITEM_TYPE_VALUE5 && item.id == 0) {
            value5 = value;
        }
    }
    if (!hasA && !hasB) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (hasA) {
        groupA_.value = sumA;
        groupA_.timeMs = static_cast<int32_t>(timeMs);
    }
    if (hasB) {
        groupB_.value = sumB;
        groupB_.extra[0] = value4;
        groupB_.extra[1] = value5;
        groupB_.timeMs = static_cast<int32_t>(timeMs);
    }
}

void MediumLegReports::get(MediumLegReport& outA, MediumLegReport& outB) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (isNewer(groupA_.timeMs, outA.timeMs)) outA = groupA_;
    if (isNewer(groupB_.timeMs, outB.timeMs)) outB = groupB_;
}
