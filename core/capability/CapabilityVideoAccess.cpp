#include "capability/detail/CapabilityVideoAccess.h"

#include "capability/CapabilityVideo.h"

namespace uni_detail {

int capabilityH239Roles(const Capability& cap) {
    if (cap.getClass() != Capability::CLASS_VIDEO) return -1;
    const auto* video = dynamic_cast<const CapabilityVideo*>(&cap);
    return video != nullptr ? video->getH239Roles() : -1;
}

int capabilityVideoFormats(const Capability& cap) {
    if (cap.getClass() != Capability::CLASS_VIDEO) return 0;
    const auto* video = dynamic_cast<const CapabilityVideo*>(&cap);
    return video != nullptr ? video->getVideoFormats() : 0;
}

}  // namespace uni_detail
