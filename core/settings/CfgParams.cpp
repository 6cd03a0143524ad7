#include "settings/CfgParams.h"

#include "settings/CfgFieldTable.h"

namespace {

// The sizes of each format, in the order in which each dimension picks the
// first format present: CIF16 (1408 x 1152) ranks below 1080P for the width
// and above it for the height.
struct FormatSize {
    int format;
    int size;
};

constexpr FormatSize kWidths[] = {
    {CFG_VF_4K_UHD, 3840}, {CFG_VF_1440P, 2560}, {CFG_VF_1080P, 1920}, {CFG_VF_CIF16, 1408},
    {CFG_VF_720P, 1280},   {CFG_VF_QHD, 960},    {CFG_VF_CIF4, 704},   {CFG_VF_CIF, 352},
    {CFG_VF_QCIF, 176},    {CFG_VF_SQCIF, 128},
};

constexpr FormatSize kHeights[] = {
    {CFG_VF_4K_UHD, 2160}, {CFG_VF_1440P, 1440}, {CFG_VF_CIF16, 1152}, {CFG_VF_1080P, 1080},
    {CFG_VF_720P, 720},    {CFG_VF_CIF4, 576},   {CFG_VF_QHD, 540},    {CFG_VF_CIF, 288},
    {CFG_VF_QCIF, 144},    {CFG_VF_SQCIF, 96},
};

int firstSizeOf(const FormatSize (&order)[10], int formats) {
    for (const FormatSize& entry : order) {
        if ((formats & entry.format) != 0) return entry.size;
    }
    return 0;
}

bool vrfoOn(const CfgParams& p) {
    return p.enableVRFO || p.vrfoProvisioned;
}

// Whether the field counts as changed from old to next under its rule.
bool fieldChanged(const CfgField& field, const CfgParams& old, const CfgParams& next) {
    switch (field.compare) {
        case CfgCompare::Exact:
            return !cfgFieldEquals(field, old, next);
        case CfgCompare::IgnoreCase:
            return !field.member.textOf(old).equalsIgnoreCase(field.member.textOf(next).c_str());
        case CfgCompare::NamedDevice:
            return !field.member.textOf(old).isEmpty() || !field.member.textOf(next).isEmpty();
        case CfgCompare::VrfoOn:
            return vrfoOn(old) != vrfoOn(next);
        case CfgCompare::UnlessAutoSelect:
            return !old.AutoSelectLocalInterface && !cfgFieldEquals(field, old, next);
    }
    return false;
}

}  // namespace

int cfgLargestVideoWidth(int formats) {
    return firstSizeOf(kWidths, formats);
}

int cfgLargestVideoHeight(int formats) {
    return firstSizeOf(kHeights, formats);
}

int CfgParams::getChangeMask(const CfgParams& next) const {
    int mask = 0;
    for (const CfgField& field : cfgFieldTable()) {
        // A group already known to differ needs no further look.
        if (field.group == 0 || (mask & field.group) == field.group) continue;
        if (fieldChanged(field, *this, next)) mask |= field.group;
    }
    return mask;
}

bool CfgParams::operator==(const CfgParams& other) const {
    for (const CfgField& field : cfgFieldTable()) {
        if (!cfgFieldEquals(field, *this, other)) return false;
    }
    return true;
}

bool CfgParams::normalize() {
    if (!enableCfgAutostart) autostart = false;
    if (!enableH239) UseH239 = false;
    if (!enableH224) UseH224 = false;
    if (denoiseValue < -1) denoiseValue = -1;
    if (denoiseValue > 100) denoiseValue = 100;
    videoFormatsRxPreference &= videoFormatsRxEnabled;
    videoFormatsTxPreference &= videoFormatsTxEnabled;
    if (!hasCompleteCaptureFormat()) {
        cameraCaptureWidth = 0;
        cameraCaptureHeight = 0;
        cameraCaptureFormat = 0;
        cameraCaptureNsPerFrame = 0;
    }
    if (forceAutoInBwControl) EnableAutoInBwControl = true;
    if (!enableQoS) Diffserv = "0";
    if (RateDL > maxRateDL) RateDL = maxRateDL;
    if (RateUL > maxRateUL) RateUL = maxRateUL;
    if (!enableSIP) {
        UseSIP = false;
        enableCfgSIP = false;
    }
    if (forceRegistrar) {
        enableRegistrar = true;
        SIP_useRegistrar = true;
    }
    if (!SIP_useUDP && !SIP_useTCP && !SIP_useTLS) SIP_useUDP = true;
    if (!UseSIP && enableSIP) UseSIP = true;
    return true;
}

UniStr CfgParams::getSipAliasUser() const {
    const int at = SIP_alias.indexOf('@');
    if (at < 0) return SIP_alias;
    return SIP_alias.substring(0, at);
}

UniStr CfgParams::getSipAliasDomain() const {
    const int at = SIP_alias.indexOf('@');
    if (at <= 0) return UniStr();
    return SIP_alias.substring(at + 1);
}

int CfgParams::getMaxVideoWidth() const {
    return cfgLargestVideoWidth(videoFormatsTxPreference & videoFormatsTxEnabled);
}

int CfgParams::getMaxVideoHeight() const {
    return cfgLargestVideoHeight(videoFormatsTxPreference & videoFormatsTxEnabled);
}

int CfgParams::getMaxRxVideoWidth() const {
    return cfgLargestVideoWidth(videoFormatsRxPreference & videoFormatsRxEnabled);
}

int CfgParams::getMaxRxVideoHeight() const {
    return cfgLargestVideoHeight(videoFormatsRxPreference & videoFormatsRxEnabled);
}

bool CfgParams::isSipConfigured() const {
    if (SIP_alias.isEmpty()) return false;
    if (enableRegistrar && SIP_useRegistrar && SIP_registrar.isEmpty()) return false;
    if (enableOutboundProxy && SIP_useOutboundProxy && SIP_outboundProxy.isEmpty()) return false;
    return true;
}

void CfgParams::resetH264Preferences() {
    PreferenceCodec_H264_IPP = CFG_DIR_BOTH;
    PreferenceCodec_H264_MSDK = CFG_DIR_BOTH;
    PreferenceCodec_H264_VDA = CFG_DIR_RECEIVE;
}

void CfgParams::setDefaultVideoFormats(bool full) {
    const int allowed = full ? CFG_VF_ALLOWED_FULL : CFG_VF_BASIC;
    const int preferred = full ? CFG_VF_PREFERRED_FULL : CFG_VF_BASIC;
    videoFormatsRxEnabled = allowed;
    videoFormatsTxEnabled = allowed;
    videoFormatsRxPreference = preferred;
    videoFormatsTxPreference = preferred;
}

bool CfgParams::hasCompleteCaptureFormat() const {
    return cameraCaptureWidth > 0 && cameraCaptureHeight > 0 && cameraCaptureFormat > 0 &&
           cameraCaptureNsPerFrame > 0;
}
