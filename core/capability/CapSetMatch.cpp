#include "capability/detail/CapSetMatch.h"

#include <algorithm>

#include "capability/Capability.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"

namespace {

// An interval both sides support becomes the slower of the two; a size either
// side lacks (interval below 1) is dropped.
int commonMpi(int mine, int theirs) {
    return (mine >= 1 && theirs >= 1) ? std::max(mine, theirs) : 0;
}

bool narrowH263(CapabilityVideoH263& candidate, const CapabilityVideoH263& other) {
    if (candidate.getH263Level() != other.getH263Level()) return false;
    candidate.setMaxBitRate(std::min(candidate.getMaxBitRate(), other.getMaxBitRate()));
    candidate.setCif16MPI(commonMpi(candidate.getCif16MPI(), other.getCif16MPI()));
    candidate.setCif4MPI(commonMpi(candidate.getCif4MPI(), other.getCif4MPI()));
    candidate.setCifMPI(commonMpi(candidate.getCifMPI(), other.getCifMPI()));
    candidate.setQcifMPI(commonMpi(candidate.getQcifMPI(), other.getQcifMPI()));
    candidate.setSqcifMPI(commonMpi(candidate.getSqcifMPI(), other.getSqcifMPI()));

    // Keep the own custom formats that the other side has too, one entry per
    // equal pair.
    const int ownCount = candidate.getNumCustomPictureFormats();
    CapabilityVideoH263::CustomPictureFormat own[CapabilityVideoH263::kMaxCustomPictureFormats];
    for (int i = 0; i < ownCount; ++i) own[i] = candidate.customPictureFormatAt(i);
    candidate.resetCustomPictureFormats();
    for (int i = 0; i < ownCount; ++i) {
        for (int j = 0; j < other.getNumCustomPictureFormats(); ++j) {
            if (own[i] == other.customPictureFormatAt(j)) candidate.addCustomPictureFormat(own[i]);
        }
    }

    const UniStr ownAnnexes = candidate.getAnnexes();
    const UniStr otherAnnexes = other.getAnnexes();
    UniStr common;
    for (int i = 0; i < ownAnnexes.length(); ++i) {
        if (otherAnnexes.indexOf(ownAnnexes.charAt(i)) >= 0) common += ownAnnexes.charAt(i);
    }
    candidate.setAnnexes(ownAnnexes, false);
    candidate.setAnnexes(common, true);
    return true;
}

void narrowH264(CapabilityVideoH264& candidate, const CapabilityVideoH264& other) {
    candidate.setMaxBitRate(std::min(candidate.getMaxBitRateValue(), other.getMaxBitRateValue()));
    if (other.getProfile() < candidate.getProfile()) candidate.setProfile(other.getProfile(), true);
    candidate.setLevel(std::min(candidate.getLevel(), other.getLevel()));
    candidate.setProfileIOP(std::min(candidate.getProfileIOP(), other.getProfileIOP()));
    candidate.setCustomMaxMBPS(std::min(candidate.getCustomMaxMBPS(), other.getCustomMaxMBPS()));
    candidate.setCustomMaxFS(std::min(candidate.getCustomMaxFS(), other.getCustomMaxFS()));
    candidate.setCustomMaxDPB(std::min(candidate.getCustomMaxDPB(), other.getCustomMaxDPB()));
    candidate.setCustomMaxCPB(std::min(candidate.getCustomMaxCPB(), other.getCustomMaxCPB()));
    candidate.setCustomMaxBR(std::min(candidate.getCustomMaxBR(), other.getCustomMaxBR()));
    if (other.getPacketizationModeValue() < candidate.getPacketizationModeValue()) {
        candidate.setPacketizationMode(other.getPacketizationModeValue());
    }
}

}  // namespace

namespace uni_detail {

bool narrowMatchCandidate(Capability& candidate, const Capability& other) {
    switch (candidate.getType()) {
        case Capability::TYPE_H263: {
            auto* mine = dynamic_cast<CapabilityVideoH263*>(&candidate);
            const auto* theirs = dynamic_cast<const CapabilityVideoH263*>(&other);
            return mine == nullptr || theirs == nullptr || narrowH263(*mine, *theirs);
        }
        case Capability::TYPE_H264: {
            auto* mine = dynamic_cast<CapabilityVideoH264*>(&candidate);
            const auto* theirs = dynamic_cast<const CapabilityVideoH264*>(&other);
            if (mine != nullptr && theirs != nullptr) narrowH264(*mine, *theirs);
            return true;
        }
        case Capability::TYPE_G7221:
        case Capability::TYPE_G7221C:
            return candidate.getMaxBitRate() == other.getMaxBitRate();
        default:
            return true;
    }
}

}  // namespace uni_detail
