// Creating capabilities by type and from JSON, and the payload type each type
// is offered with: the places that know every concrete class.
#include "base/logging/UniLogger.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityControl.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityMultiplex.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoRtVideo.h"
#include "capability/CapabilityVideoVP8.h"
#include "capability/detail/CapabilityJsonReader.h"
#include "capability/detail/CapabilityVideoAccess.h"

namespace {

bool hasH239Roles(const Capability& cap) {
    const int roles = uni_detail::capabilityH239Roles(cap);
    return roles != -1 && roles != 0;
}

int g7221CPayloadType(const Capability& cap) {
    const auto* g7221c = dynamic_cast<const CapabilityAudioG7221C*>(&cap);
    if (g7221c == nullptr) return -1;
    switch (g7221c->getHighestMode()) {
        case CapabilityAudioG7221C::MODE_48K:
            return 102;
        case CapabilityAudioG7221C::MODE_32K:
            return 103;
        case CapabilityAudioG7221C::MODE_24K:
            return 104;
        default:
            return -1;
    }
}

int g7221PayloadType(const Capability& cap) {
    const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(&cap);
    if (g7221 == nullptr) return -1;
    if (g7221->getMaxBitRateBps() == 32000) return 105;
    if (g7221->getMaxBitRateBps() == 24000) return 106;
    return -1;
}

int h263PayloadType(const Capability& cap) {
    const auto* h263 = dynamic_cast<const CapabilityVideoH263*>(&cap);
    if (h263 == nullptr) return -1;
    if (h263->getH263Level() == CapabilityVideoH263::LEVEL_H263) return 34;
    return hasH239Roles(cap) ? 123 : 113;
}

// 114 plain, 124 SVC, 122 for "X-H264UC"; +2 for High profile, +1 for
// packetization mode 1; a presentation stream below 117 moves up by 10.
int h264PayloadType(const Capability& cap) {
    const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(&cap);
    if (h264 == nullptr) return -1;
    if (h264->getSvcMode() == CapabilityVideoH264::SVC_X_H264UC) return 122;
    int pt = h264->getSvcMode() == CapabilityVideoH264::SVC_H264_SVC ? 124 : 114;
    if (h264->getProfile() & CapabilityVideoH264::PROFILE_HIGH) pt += 2;
    if (h264->getPacketizationModeValue() == 1) pt |= 1;
    if (pt < 117 && hasH239Roles(cap)) pt += 10;
    return pt;
}

}  // namespace

Capability* Capability::createByType(int type) {
    switch (type) {
        case TYPE_G7231:
            return new CapabilityAudioG7231();
        case TYPE_G711A:
            return new CapabilityAudioG711A();
        case TYPE_G711U:
            return new CapabilityAudioG711U();
        case TYPE_G728:
            return new CapabilityAudioG728();
        case TYPE_G729:
            return new CapabilityAudioG729();
        case TYPE_OPUS:
            return new CapabilityAudioOpus();
        case TYPE_AMR:
            return new CapabilityAudioAMR();
        case TYPE_G722:
            return new CapabilityAudioG722();
        case TYPE_G7221:
            return new CapabilityAudioG7221();
        case TYPE_G7221C:
            return new CapabilityAudioG7221C();
        case TYPE_H261:
            return new CapabilityVideoH261();
        case TYPE_H263:
            return new CapabilityVideoH263();
        case TYPE_H264:
            return new CapabilityVideoH264();
        case TYPE_RTVIDEO:
            return new CapabilityVideoRtVideo();
        case TYPE_VP8:
            return new CapabilityVideoVP8();
        case TYPE_H224:
            return new CapabilityDataH224();
        case TYPE_UI_BASICSTRING:
            return new CapabilityUserInputBasicString();
        case TYPE_UI_GENERALSTRING:
            return new CapabilityUserInputGeneralString();
        case TYPE_UI_HOOKFLASH:
            return new CapabilityUserInputHookFlash();
        case TYPE_UI_IA5STRING:
            return new CapabilityUserInputIA5String();
        case TYPE_UI_DTMF:
            return new CapabilityUserInputDTMF();
        case TYPE_UI_RFC2833:
            return new CapabilityUserInputRFC2833();
        case TYPE_CTRL_H239:
            return new CapabilityControlH239();
        case TYPE_MPX_H223:
            return new CapabilityMultiplexH223();
        case TYPE_MPX_H2250:
            return new CapabilityMultiplexH2250();
        default:
            // GSM, FEC and unknown types have no class of their own.
            return new Capability(TYPE_NONE);
    }
}

Capability* Capability::createFromJSON(const JSON_object& json) {
    CapabilityJsonReader reader(json, "Capability::createFromJSON");
    UniStr className;
    if (!reader.readString("class", className)) {
        if (reader.ok()) reader.fail("class", "is missing");
        return nullptr;
    }
    int type = TYPE_NONE;
    if (!typeFromJsonName(className, type)) {
        capability_detail::capabilityLogger()->warn(
            "Capability::createFromJSON: unknown capability class \"%s\"", className.c_str());
        return nullptr;
    }
    Capability* cap = createByType(type);
    if (!cap->fromJSON(json)) {
        capability_detail::capabilityLogger()->warn(
            "Capability::createFromJSON: refused %s capability", className.c_str());
        cap->release();
        return nullptr;
    }
    return cap;
}

int Capability::getPreferredPayloadType(const Capability& cap) {
    switch (cap.getType()) {
        case TYPE_G7231:
            return 4;
        case TYPE_G711A:
            return 8;
        case TYPE_G711U:
            return 0;
        case TYPE_GSM:
            return 3;
        case TYPE_G728:
            return 15;
        case TYPE_G729:
            return 18;
        case TYPE_OPUS:
            return 99;
        case TYPE_AMR:
            return 100;
        case TYPE_G722:
            return 9;
        case TYPE_G7221:
            return g7221PayloadType(cap);
        case TYPE_G7221C:
            return g7221CPayloadType(cap);
        case TYPE_H261:
            return 31;
        case TYPE_H263:
            return h263PayloadType(cap);
        case TYPE_H264:
            return h264PayloadType(cap);
        case TYPE_RTVIDEO:
            return 121;
        case TYPE_VP8:
            return 120;
        case TYPE_H224:
            return 96;
        case TYPE_UI_RFC2833:
            return 101;
        default:
            return -1;
    }
}
