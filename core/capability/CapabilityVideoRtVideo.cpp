#include "capability/CapabilityVideoRtVideo.h"

#include "capability/detail/VideoCapabilityRules.h"

CapabilityVideoRtVideo::CapabilityVideoRtVideo() : CapabilityVideo(TYPE_RTVIDEO) {
    clockRate_ = 90000;
}

Capability* CapabilityVideoRtVideo::clone() const {
    CapabilityVideoRtVideo* copy = new CapabilityVideoRtVideo();
    copyTo(*copy);
    return copy;
}

int CapabilityVideoRtVideo::getMinBitRate() const {
    return capability_detail::kVideoMinBitRate;
}

double CapabilityVideoRtVideo::getMaxFrameRate(int format) const {
    if (!isVideoFormatSupported(format)) return 0.0;
    switch (format) {
        case VF_QCIF:
            return 15.0;
        case VF_CIF:
        case VF_VGA:
        case VF_HD_720:
            return 30.0;
        default:
            return 0.0;
    }
}

bool CapabilityVideoRtVideo::isUsable64(uint64_t mask) const {
    return CapabilityVideo::isUsable64(mask) && getVideoFormats() != 0;
}

int CapabilityVideoRtVideo::formatHeight(int format) const {
    return isVideoFormatSupported(format) ? videoFormatHeight(format) : 0;
}

int CapabilityVideoRtVideo::formatBitRate(int format) const {
    if (!isVideoFormatSupported(format)) return 0;
    switch (format) {
        case VF_QCIF:
            return 300000;
        case VF_CIF:
            return 600000;
        case VF_VGA:
            return 1000000;
        case VF_HD_720:
            return 1500000;
        default:
            return 0;
    }
}
