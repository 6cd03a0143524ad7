#include "services/config/ProvisioningReply.h"

#include "base/logging/UniLogger.h"
#include "net/http/HttpResponse.h"
#include "net/socket/NetUtils.h"
#include "services/config/LocalAddressChooser.h"
#include "settings/CfgFieldTable.h"
#include "settings/UserSettingsParams.h"

namespace {

constexpr const char* kDefaultApiVersion = "v1.0";
constexpr const char* kUserIdPlaceholder = "%UserID%";

// A reply's value as read: present or not, at most MAX_VALUE_LENGTH bytes.
struct ReplyValue {
    bool present = false;
    UniStr text;

    int number() const { return text.toInt(); }
    bool flag() const { return text.toInt() != 0; }
};

ReplyValue valueOf(const HttpResponse& reply, const char* key) {
    ReplyValue value;
    char buffer[ProvisioningReply::MAX_VALUE_LENGTH + 1];
    const int copied = reply.copyValue(key, buffer, sizeof buffer);
    if (copied == 0) return value;
    value.present = true;
    value.text = UniStr(buffer, copied - 1);
    return value;
}

ReplyValue valueOf(const HttpResponse& reply, const UniStrAbstract& key) {
    return valueOf(reply, key.c_str());
}

UniStr trimmed(const UniStrAbstract& text) {
    return text.trim(" ");
}

// A JSON object from a trimmed text; empty when absent or invalid.
void readObject(const HttpResponse& reply, const char* key, JSON_object& object) {
    const ReplyValue value = valueOf(reply, key);
    if (!value.present || !object.fromString(trimmed(value.text))) object.clear();
}

}  // namespace

ProvisioningReply::ProvisioningReply(LocalNetwork& network, UniLogger* logger)
    : network_(network), logger_(logger) {}

void ProvisioningReply::apply(const HttpResponse& reply, bool highEndVideo, CfgParams& defaults,
                              ProvisionedValues& store) {
    applyTableKeys(reply, defaults);

    // Rules that read what the table's keys have just set.
    const ReplyValue displayName = valueOf(reply, cfgRow("SIP_displayName").provKey);
    defaults.SIP_displayName = displayName.present ? displayName.text : defaults.getSipAliasUser();
    const ReplyValue encryption = valueOf(reply, cfgRow("SIP_mediaEncryption").provKey);
    if (encryption.present && encryption.number() >= 0 && encryption.number() <= 2) {
        defaults.SIP_mediaEncryption = encryption.number();
    }

    const struct {
        const char* key;
        UniStr* value;
    } texts[] = {
        {"defURL_Banner", &store.bannerUrl},
        {"defBannerConfiguration", &store.bannerConfiguration},
        {"defURL_MobileBanner", &store.mobileBannerUrl},
        {"defMobileBannerConfiguration", &store.mobileBannerConfiguration},
        {"defURL_Custom_1", &store.customUrl1},
        {"defURL_Custom_2", &store.customUrl2},
        {"defURL_Custom_3", &store.customUrl3},
        {"defURL_HelpButton", &store.helpButtonUrl},
        {"custom_bandwidthTestDst", &store.bandwidthTestDestination},
        {"token", &store.token},
    };
    for (const auto& entry : texts) {
        const ReplyValue value = valueOf(reply, entry.key);
        if (value.present) *entry.value = value.text;
    }
    const ReplyValue login = valueOf(reply, "userLogin");
    if (!login.text.isEmpty()) store.userLogin = login.text;
    const ReplyValue addressBook = valueOf(reply, "defEnableServerAddressBook");
    if (addressBook.present) store.serverAddressBook = addressBook.flag();
    const ReplyValue callHistory = valueOf(reply, "defEnableServerCallHistory");
    if (callHistory.present) store.serverCallHistory = callHistory.flag();
    const ReplyValue keepAlive = valueOf(reply, "defSignalingKeepAliveTimeout");
    if (keepAlive.present) store.signalingKeepAliveTimeout = keepAlive.number();
    const ReplyValue udpKeepAlive = valueOf(reply, "defUdpKeepAliveInterval");
    if (udpKeepAlive.present) store.udpKeepAliveInterval = udpKeepAlive.number();
    const ReplyValue lines = valueOf(reply, "numLines");
    store.numLines = lines.present && lines.number() == 2 ? 2 : 1;

    applyVideoFormats(reply, highEndVideo, defaults);
    applyCodecs(reply, defaults);
    applyServiceKeys(reply, defaults);
    applyChatServer(reply, defaults);
}

void ProvisioningReply::applyTableKeys(const HttpResponse& reply, CfgParams& defaults) {
    for (const CfgField& row : cfgFieldTable()) {
        if (row.prov != CfgProvRule::Value && row.prov != CfgProvRule::Trimmed) continue;
        const ReplyValue value = valueOf(reply, row.provKey);
        if (value.present) {
            cfgAssignText(row, row.prov == CfgProvRule::Trimmed ? trimmed(value.text) : value.text,
                          defaults);
        } else if (row.provAbsent != nullptr) {
            cfgAssignText(row, UniStr(row.provAbsent), defaults);
        }
    }
}

void ProvisioningReply::applyVideoFormats(const HttpResponse& reply, bool highEndVideo,
                                          CfgParams& defaults) {
    // The allowed formats by direction; QHD follows 720P when the reply has
    // no word on it.
    const char* allowedPrefix = cfgRow("videoFormatsRxEnabled").provKey;
    const char* preferredPrefix = cfgRow("videoFormatsRxPreference").provKey;
    struct Family {
        const char* prefix;
        int& rx;
        int& tx;
    } families[] = {
        {allowedPrefix, defaults.videoFormatsRxEnabled, defaults.videoFormatsTxEnabled},
        {preferredPrefix, defaults.videoFormatsRxPreference, defaults.videoFormatsTxPreference},
    };

    const auto applyFamily = [&reply](const Family& family) {
        for (const CfgNamedBit& format : kCfgVideoFormats) {
            ReplyValue value = valueOf(reply, UniStr(family.prefix) + format.name);
            if (!value.present && format.bit == CFG_VF_QHD) {
                value = valueOf(reply, UniStr(family.prefix) + "720P");
            }
            if (value.present)
                cfgApplyDirectionBits(value.number(), format.bit, family.rx, family.tx);
        }
    };
    applyFamily(families[0]);

    const ReplyValue percentage = valueOf(reply, cfgRow("videoPercentageH239").provKey);
    if (percentage.present && percentage.number() >= 1 && percentage.number() <= 99) {
        defaults.videoPercentageH239 = percentage.number();
    }
    const ReplyValue use4Cif = valueOf(reply, "defUse4CIF");
    if (use4Cif.present) {
        const int code = use4Cif.flag() ? CFG_DIR_BOTH : CFG_DIR_NONE;
        cfgApplyDirectionBits(code, CFG_VF_CIF4, defaults.videoFormatsRxPreference,
                              defaults.videoFormatsTxPreference);
    }
    applyFamily(families[1]);

    if (!highEndVideo) {
        logger_->warn("Forced 1080p to OFF.");
        logger_->warn("Forced 1440p to OFF.");
        logger_->warn("Forced 4K to OFF.");
        defaults.videoFormatsRxEnabled &= ~CFG_VF_HIGH_END;
        defaults.videoFormatsTxEnabled &= ~CFG_VF_HIGH_END;
        defaults.videoFormatsRxPreference &= ~CFG_VF_HIGH_END;
        defaults.videoFormatsTxPreference &= ~CFG_VF_HIGH_END;
    }
}

void ProvisioningReply::applyCodecs(const HttpResponse& reply, CfgParams& defaults) {
    const char* allowedPrefix = cfgRow("capClassesRxEnabled").provKey;
    const char* preferredPrefix = cfgRow("capClassesRxPreference").provKey;
    for (const CfgNamedBit& codec : kCfgCodecs) {
        const ReplyValue value = valueOf(reply, UniStr(allowedPrefix) + codec.name);
        if (value.present) {
            cfgApplyDirectionCode(value.number(), codec.bit, defaults.capClassesRxEnabled,
                                  defaults.capClassesTxEnabled);
        } else if (codec.bit == Capability::TYPE_G7221) {
            // G.722.1 is offered only where the server names it.
            cfgApplyDirectionCode(CFG_DIR_NONE, codec.bit, defaults.capClassesRxEnabled,
                                  defaults.capClassesTxEnabled);
        }
    }
    const int allowed = defaults.capClassesRxEnabled | defaults.capClassesTxEnabled;
    for (const CfgNamedBit& codec : kCfgCodecs) {
        if ((allowed & codec.bit) == 0) continue;
        const ReplyValue value = valueOf(reply, UniStr(preferredPrefix) + codec.name);
        if (value.present) {
            cfgApplyDirectionCode(value.number(), codec.bit, defaults.capClassesRxPreference,
                                  defaults.capClassesTxPreference);
        }
    }
}

void ProvisioningReply::applyServiceKeys(const HttpResponse& reply, CfgParams& defaults) {
    // The API versions the server speaks; "v1.0" when it names none.
    const ReplyValue versions = valueOf(reply, cfgRow("clientApiVersions").provKey);
    JSON_array parsed;
    if (versions.present && parsed.fromString(trimmed(versions.text))) {
        defaults.clientApiVersions = parsed;
    } else {
        defaults.clientApiVersions.clear();
        defaults.clientApiVersions.addString(UniStr(kDefaultApiVersion));
    }

    // The guest invitation URL, and the same as a template for any user: the
    // user's own extension replaced by the placeholder.
    const ReplyValue guest = valueOf(reply, cfgRow("guestInviteURL").provKey);
    if (guest.present) {
        defaults.guestInviteURL = trimmed(guest.text);
        defaults.guestInviteURLForUser = defaults.extension.isEmpty()
                                             ? defaults.guestInviteURL
                                             : defaults.guestInviteURL.replaceAll(
                                                   defaults.extension, UniStr(kUserIdPlaceholder));
    } else {
        defaults.guestInviteURL = UniStr();
        defaults.guestInviteURLForUser = UniStr();
    }

    readObject(reply, cfgRow("clusterInboundPSTNCfg").provKey, defaults.clusterInboundPSTNCfg);
    readObject(reply, cfgRow("logForwarderCfg").provKey, defaults.logForwarderCfg);

    const ReplyValue advanced = valueOf(reply, cfgRow("enableAdvancedClientStats").provKey);
    defaults.enableAdvancedClientStats =
        advanced.present ? advanced.flag() : defaults.enableCollectClientStats;

    // The tunnel gateway counts only where the exchange found a tunnel needed.
    const ReplyValue gateway = valueOf(reply, cfgRow("tunnelGatewayAddress").provKey);
    const UniStr address = trimmed(gateway.text);
    if (!address.isEmpty()) {
        defaults.tunnelGatewayAddress = defaults.needTunnel ? address : UniStr();
        logger_->info("Tunnel Configuration from provisioning %s",
                      defaults.tunnelGatewayAddress.c_str());
    } else {
        defaults.tunnelGatewayAddress = UniStr();
    }
}

bool ProvisioningReply::resolveName(UniStr& name) {
    DSocketAddr address;
    if (network_.resolve(name, address)) {
        name = address.getHostString();
        return true;
    }
    logger_->error("Prim %s resolution failed", name.c_str());
    return false;
}

void ProvisioningReply::applyChatServer(const HttpResponse& reply, CfgParams& defaults) {
    defaults.xmppServerAddress = UniStr();
    bool resolved = false;
    const ReplyValue server = valueOf(reply, cfgRow("xmppServerAddress").provKey);
    const UniStr name = trimmed(server.text);
    if (!name.isEmpty()) {
        defaults.xmppServerAddress = name;
        resolved = NetUtils::isIPv4Address(name) || resolveName(defaults.xmppServerAddress);
    }
    if (defaults.xmppServerAddress.isEmpty()) {
        defaults.xmppSupported = false;
        defaults.ppsServerAddress = UniStr();
        defaults.hashedPassword = UniStr();
        return;
    }
    const UniStr pps = trimmed(valueOf(reply, cfgRow("ppsServerAddress").provKey).text);
    if (!pps.isEmpty()) {
        defaults.ppsServerAddress = pps;
        if (resolved && !NetUtils::isIPv4Address(pps)) resolveName(defaults.ppsServerAddress);
    }
    defaults.xmppSupported = valueOf(reply, cfgRow("xmppSupported").provKey).flag();
    const UniStr hashed = trimmed(valueOf(reply, cfgRow("hashedPassword").provKey).text);
    if (!hashed.isEmpty()) defaults.hashedPassword = hashed;
    logger_->info("Prim Configuration from provisioning enabled=%d and address=%s and pps=%s",
                  defaults.xmppSupported ? 1 : 0, defaults.xmppServerAddress.c_str(),
                  defaults.ppsServerAddress.c_str());
}

void ProvisioningReply::applySipPublishSettings(const HttpResponse& reply,
                                                UserSettingsParams& settings) {
    const ReplyValue presence = valueOf(reply, "sip_enablePublishPresence");
    const ReplyValue instant = valueOf(reply, "sip_enablePublishInstantMsg");
    const ReplyValue standard = valueOf(reply, "sip_enableStandardInstantMsg");
    settings.serverPresence = presence.present && presence.flag();
    settings.serverInstantMsg = instant.present && instant.flag();
    settings.standardInstantMsg = !standard.present || standard.flag();
}
