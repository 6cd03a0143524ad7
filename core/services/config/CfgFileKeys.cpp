#include "services/config/CfgFileKeys.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/logging/UniLogger.h"
#include "devices/hid/ConferenceCamControls.h"
#include "log/config/UniConfigSections.h"
#include "services/config/CfgDebugText.h"
#include "services/secret/ProtectedValues.h"
#include "settings/CfgFieldTable.h"

namespace {

ProtectedValues::LegacyForm legacyFormOf(CfgSecret secret) {
    return secret == CfgSecret::LegacyBase64 ? ProtectedValues::LegacyForm::Base64
                                             : ProtectedValues::LegacyForm::Plain;
}

// Eight lower-case hexadecimal digits, red, green, blue and alpha.
UniStr colourText(const UniColor& colour) {
    UniColor rgb = colour;
    int r = 0, g = 0, b = 0;
    unsigned alpha = 0;
    rgb.getRGBA(&r, &g, &b, &alpha);
    return rgb.toRGBAHex();
}

}  // namespace

CfgFileKeys::CfgFileKeys(ProtectedValues& secrets, UniLogger* logger)
    : secrets_(secrets), logger_(logger) {}

bool CfgFileKeys::conditionsHold(uint32_t need, const CfgParams& v, const CfgFileContext& c) {
    struct Condition {
        uint32_t bit;
        bool holds;
    };
    const Condition conditions[] = {
        {CFG_NEED_CFG_AUTOSTART, v.enableCfgAutostart},
        {CFG_NEED_NOT_CARRIER, !c.carrierProvisioning},
        {CFG_NEED_CARRIER, c.carrierProvisioning},
        {CFG_NEED_CFG_CODECS, v.enableCfgCodecs},
        {CFG_NEED_H224, v.enableH224},
        {CFG_NEED_H239, v.enableH239},
        {CFG_NEED_HIGH_END, c.highEndVideo},
        {CFG_NEED_CFG_NET, v.enableCfgNet},
        {CFG_NEED_NO_FORCED_BW, !v.forceAutoInBwControl},
        {CFG_NEED_SIP, v.enableSIP},
        {CFG_NEED_CFG_SIP, v.enableCfgSIP},
        {CFG_NEED_NOT_PELLAMOR, !c.pellamorService},
        {CFG_NEED_QOS, v.enableQoS},
        {CFG_NEED_SIGNALING_ENC, v.enableCfgSignalingEncryption},
        {CFG_NEED_REGISTRAR, v.enableRegistrar},
        {CFG_NEED_NO_FORCED_REGISTRAR, !v.forceRegistrar},
        {CFG_NEED_OUTBOUND_PROXY, v.enableOutboundProxy},
        {CFG_NEED_MEDIA_ENC, v.enableCfgMediaEncryption},
        {CFG_NEED_NEVER, false},
    };
    for (const Condition& condition : conditions) {
        if ((need & condition.bit) != 0 && !condition.holds) return false;
    }
    return true;
}

void CfgFileKeys::load(UniConfigSections& file, const UniStr& section,
                       const CfgFileContext& context, CfgParams& values, CfgStoreKeys& store) {
    // A file without the section (not an INI file of ours, say) sets nothing.
    if (logger_ != nullptr && file.getSectionKeyCount(section) <= 0)
        logger_->warn("The file holds no key of the section [%s]: every value is the default.",
                      section.c_str());
    loadCameraControls(file, section);
    for (const CfgField& row : cfgFieldTable()) {
        if (row.fileKey == nullptr || row.missing == CfgMissing::Special) continue;
        if (!conditionsHold(row.need, values, context)) continue;
        if (row.bits != CfgBits::None) {
            loadFamily(file, section, row, values);
        } else {
            loadRow(file, section, row, values);
        }
    }

    // Only a forced choice of echo canceller survives a restart.
    if (!values.aecAlgorithm.endsWith(FORCED_SUFFIX)) values.aecAlgorithm = DEFAULT_AEC;
    // A stored denoise level loads as 0: the level is chosen anew each run.
    if (values.denoiseValue > 0) values.denoiseValue = 0;
    if (context.carrierProvisioning) values.disableAutoUpdate = false;
    const bool sip = values.enableSIP && values.enableCfgSIP;
    if (sip && values.enableOutboundProxy && !context.carrierProvisioning) {
        values.SIP_forceRouting = true;
    }
    if (sip) values.SIP_enablePresence = false;
    if (values.enableCfgNet) loadLocalAddress(file, section, values);

    const UniStr storedPassword = file.getStringCC(section, KEY_ACCESS_PASSWORD, "");
    store.accessPassword =
        secrets_.reveal(KEY_ACCESS_PASSWORD, storedPassword, ProtectedValues::LegacyForm::Plain);

    const CfgField& debug = cfgRow("debug");
    values.debug = CfgDebugText::fromStored(file.getStringCC(section, debug.fileKey, ""));
}

void CfgFileKeys::loadRow(UniConfigSections& file, const UniStr& section, const CfgField& row,
                          CfgParams& values) {
    if (!file.hasKeyC(section, row.fileKey)) {
        switch (row.missing) {
            case CfgMissing::Value:
                cfgAssignText(row, UniStr(row.missingText), values);
                break;
            case CfgMissing::SipAlias:
                values.SIP_displayName = values.SIP_alias;
                break;
            default:
                break;
        }
        return;
    }
    UniStr text = file.getStringCC(section, row.fileKey, "");
    if (row.missing == CfgMissing::KeepIfEmpty && text.isEmpty()) return;
    if (row.secret != CfgSecret::None) {
        text = secrets_.reveal(row.fileKey, text, legacyFormOf(row.secret));
    }
    if (row.member.type() == CfgType::Bool) {
        // "1" and "0"; any other text leaves what a missing key gives.
        bool fallback = row.member.boolOf(values);
        if (row.missing == CfgMissing::Value) fallback = UniStr(row.missingText).toInt() != 0;
        row.member.boolOf(values) = file.getBoolC(section, row.fileKey, fallback);
        return;
    }
    if (isPortRow(row) && !isPortText(text)) {
        // A port the endpoint could not bind (a negative one, say, which it
        // would take as given): the value held before is kept, and said.
        if (logger_ != nullptr)
            logger_->warn(
                "%s: the value \"%s\" found is not a port (0 to 65535); the value used is \"%s\".",
                row.fileKey, text.c_str(), row.member.textOf(values).c_str());
        return;
    }
    cfgAssignText(row, text, values);
    if (row.secret == CfgSecret::None) logNumberTaken(row, text, values);
}

// The rows that hold a port as text ("curSIP_localport", "curRTPportLow", ...).
bool CfgFileKeys::isPortRow(const CfgField& row) {
    if (row.member.type() != CfgType::Text || row.fileKey == nullptr) return false;
    const std::string key = row.fileKey;
    return key.find("port") != std::string::npos || key.find("Port") != std::string::npos;
}

// Empty (none set), or a whole number from 0 to 65535.
bool CfgFileKeys::isPortText(const UniStr& text) {
    if (text.isEmpty()) return true;
    const std::string digits = text.c_str();
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stol(digits) <= 65535;
}

// A number row whose text is not a whole number takes what the text's
// leading digits give (0 for none): said with the key, the text and the
// value used.
void CfgFileKeys::logNumberTaken(const CfgField& row, const UniStr& text, const CfgParams& values) {
    const CfgType type = row.member.type();
    if (logger_ == nullptr || (type != CfgType::Int && type != CfgType::Int64)) return;
    const std::string found = text.c_str();
    char* end = nullptr;
    errno = 0;
    std::strtoll(found.c_str(), &end, 10);
    if (!found.empty() && errno == 0 && end != nullptr && *end == '\0') return;
    const long long used = type == CfgType::Int
                               ? row.member.intOf(values)
                               : static_cast<long long>(row.member.int64Of(values));
    logger_->warn("%s: the value \"%s\" found is not a whole number; the value used is %lld.",
                  row.fileKey, found.c_str(), used);
}

void CfgFileKeys::loadFamily(UniConfigSections& file, const UniStr& section, const CfgField& row,
                             CfgParams& values) {
    int& rx = row.member.intOf(values);
    int& tx = values.*row.pair;
    for (const CfgNamedBit& bit : cfgBitsOf(row.bits)) {
        const UniStr key = UniStr(row.fileKey) + bit.name;
        const UniStr text = file.getStringC(section, key.c_str(), UniStr::EMPTY);
        if (text.isEmpty()) continue;
        if (row.bits == CfgBits::VideoFormats) {
            cfgApplyDirectionBits(text.toInt(), bit.bit, rx, tx);
        } else {
            cfgApplyDirectionCode(text.toInt(), bit.bit, rx, tx);
        }
    }
}

void CfgFileKeys::loadCameraControls(UniConfigSections& file, const UniStr& section) {
    int controls = conferenceCamControls.load();
    const struct {
        const char* key;
        int bit;
    } switches[] = {{KEY_DISABLE_PTZ, CONFERENCE_CAM_PTZ_BUTTONS},
                    {KEY_DISABLE_CONFERENCE_CAM, CONFERENCE_CAM_CALL_BUTTONS}};
    for (const auto& entry : switches) {
        if (file.getBoolCC(section.c_str(), entry.key, false)) {
            controls &= ~entry.bit;
        } else {
            controls |= entry.bit;
        }
    }
    conferenceCamControls.store(controls);
    if (logger_ == nullptr) return;
    if ((controls & CONFERENCE_CAM_PTZ_BUTTONS) == 0) {
        logger_->warn("Disabled CC3000e PTZ buttons.");
    }
    if ((controls & CONFERENCE_CAM_CALL_BUTTONS) == 0) {
        logger_->warn("Disabled CC3000e/BCC950 OCDP and call buttons.");
    }
}

void CfgFileKeys::loadLocalAddress(UniConfigSections& file, const UniStr& section,
                                   CfgParams& values) {
    const char* addressKey = cfgRow("IPlocal").fileKey;
    const char* autoKey = cfgRow("AutoSelectLocalInterface").fileKey;
    const UniStr read = file.getStringCC(section, addressKey, "");
    if (!read.isEmpty()) values.IPlocal = read;
    bool automatic = read.isEmpty() || values.IPlocal.equalsIgnoreCase(LOCAL_ADDRESS_AUTO);
    if (file.hasKeyC(section, autoKey)) {
        automatic = file.getBoolC(section, autoKey, automatic);
        if (automatic) values.IPlocal = "0.0.0.0";
    }
    values.AutoSelectLocalInterface = automatic;
}

bool CfgFileKeys::save(UniConfigSections& file, const UniStr& section,
                       const CfgFileContext& context, const CfgParams& values,
                       const CfgStoreKeys& store) {
    const int controls = conferenceCamControls.load();
    if ((controls & CONFERENCE_CAM_PTZ_BUTTONS) == 0) {
        file.setBoolC(section, KEY_DISABLE_PTZ, true);
    } else {
        file.removeKeyC(section, KEY_DISABLE_PTZ);
    }
    if ((controls & CONFERENCE_CAM_CALL_BUTTONS) == 0) {
        file.setBoolC(section, KEY_DISABLE_CONFERENCE_CAM, true);
    } else {
        file.removeKeyC(section, KEY_DISABLE_CONFERENCE_CAM);
    }

    bool complete = true;
    for (const CfgField& row : cfgFieldTable()) {
        if (row.fileKey == nullptr) continue;
        if (row.bits != CfgBits::None) {
            saveFamily(file, section, row, context, values);
        } else if (!saveRow(file, section, row, context, values)) {
            complete = false;
        }
    }

    const CfgField& address = cfgRow("IPlocal");
    file.setStringC(section, address.fileKey,
                    values.AutoSelectLocalInterface ? UniStr(LOCAL_ADDRESS_AUTO) : values.IPlocal);
    const CfgField& debug = cfgRow("debug");
    if (values.debugMode) {
        file.setStringC(section, debug.fileKey, CfgDebugText::toStored(values.debug));
    }
    if (!saveSecret(file, section, KEY_ACCESS_PASSWORD, store.accessPassword, true)) {
        complete = false;
    }
    return complete;
}

bool CfgFileKeys::saveRow(UniConfigSections& file, const UniStr& section, const CfgField& row,
                          const CfgFileContext& context, const CfgParams& values) {
    const CfgMember& m = row.member;
    switch (row.write) {
        case CfgWrite::Never:
        case CfgWrite::Special:
            return true;
        case CfgWrite::HighEndOnly:
            if (!context.highEndVideo) return true;
            break;
        case CfgWrite::DebugOnly:
            if (!values.debugMode) return true;
            break;
        case CfgWrite::CarrierOnly:
            if (!context.carrierProvisioning) return true;
            break;
        case CfgWrite::WhenOn:
            if (!m.boolOf(values)) {
                file.removeKeyC(section, row.fileKey);
                return true;
            }
            break;
        case CfgWrite::WhenNotEmpty:
            if (m.textOf(values).isEmpty()) {
                file.removeKeyC(section, row.fileKey);
                return true;
            }
            break;
        case CfgWrite::EmptyUnderCarrier:
            if (context.carrierProvisioning) {
                file.setStringCC(section, row.fileKey, "");
                return true;
            }
            break;
        case CfgWrite::Always:
            break;
    }
    if (row.secret != CfgSecret::None) {
        return saveSecret(file, section, row.fileKey, m.textOf(values), false);
    }
    switch (m.type()) {
        case CfgType::Bool:
            file.setBoolC(section, row.fileKey, m.boolOf(values));
            break;
        case CfgType::Int:
            file.setIntC(section, row.fileKey, m.intOf(values));
            break;
        case CfgType::Int64:
            file.setStringC(section, row.fileKey,
                            UniStr() + static_cast<long long>(m.int64Of(values)));
            break;
        case CfgType::Text:
            file.setStringC(section, row.fileKey, m.textOf(values));
            break;
        case CfgType::Colour:
            file.setStringC(section, row.fileKey, colourText(m.colourOf(values)));
            break;
        case CfgType::JsonArray:
        case CfgType::JsonObject:
            break;
    }
    return true;
}

void CfgFileKeys::saveFamily(UniConfigSections& file, const UniStr& section, const CfgField& row,
                             const CfgFileContext& context, const CfgParams& values) {
    const int rx = row.member.intOf(values);
    const int tx = values.*row.pair;
    for (const CfgNamedBit& bit : cfgBitsOf(row.bits)) {
        if (row.bits == CfgBits::VideoFormats && !context.highEndVideo &&
            (bit.bit & CFG_VF_HIGH_END) != 0) {
            continue;
        }
        const UniStr key = UniStr(row.fileKey) + bit.name;
        file.setIntC(section, key.c_str(), cfgDirectionOf(bit.bit, rx, tx));
    }
}

bool CfgFileKeys::saveSecret(UniConfigSections& file, const UniStr& section, const char* key,
                             const UniStrAbstract& value, bool removeWhenEmpty) {
    if (value.isEmpty()) {
        if (removeWhenEmpty) {
            file.removeKeyC(section, key);
        } else {
            file.setStringCC(section, key, "");
        }
        return true;
    }
    UniStr stored;
    if (!secrets_.conceal(key, value, stored)) return false;
    file.setStringC(section, key, stored);
    return true;
}
