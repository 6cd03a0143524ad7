#include "media/handler/MediumOpusSettings.h"

#include <cstring>

#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "codec/audio/CodecOpus.h"
#include "log/config/UniConfig.h"

namespace {

constexpr const char* kOpusPrefix = "opus.";

struct OpusIntKey {
    const char* key;
    int MediumOpusSettings::*field;
    int low;
    int high;
    bool autoAllowed;
};

constexpr OpusIntKey kOpusIntKeys[] = {
    {"opus.application", &MediumOpusSettings::application, 2048, 2051, false},
    {"opus.packetLossPerc", &MediumOpusSettings::packetLossPercent, 0, 100, false},
    {"opus.maxBitrate", &MediumOpusSettings::maxBitrate, 500, 512000, true},
    {"opus.complexity", &MediumOpusSettings::complexity, 0, 10, false},
    {"opus.bandwidth", &MediumOpusSettings::bandwidth, 1101, 1105, true},
    {"opus.maxBandwidth", &MediumOpusSettings::maxBandwidth, 1101, 1105, true},
    {"opus.signal", &MediumOpusSettings::signal, 3001, 3002, true},
};

struct OpusBoolKey {
    const char* key;
    bool MediumOpusSettings::*field;
};

constexpr OpusBoolKey kOpusBoolKeys[] = {
    {"opus.enableFEC", &MediumOpusSettings::fec},
    {"opus.enableVBR", &MediumOpusSettings::vbr},
    {"opus.enableDTX", &MediumOpusSettings::dtx},
};

bool isKnownOpusKey(const UniStr& key) {
    for (const OpusIntKey& entry : kOpusIntKeys) {
        if (key.equals(entry.key)) return true;
    }
    for (const OpusBoolKey& entry : kOpusBoolKeys) {
        if (key.equals(entry.key)) return true;
    }
    return false;
}

}  // namespace

MediumOpusSettings MediumOpusSettings::from(const UniConfig& config, UniLogger* logger) {
    MediumOpusSettings settings;
    if (config.isEmpty()) return settings;
    logger->info("Reading override audio.ini");
    settings.overridden = true;
    for (int i = 0; i < config.getCount(); ++i) {
        const UniStr key = config.getKeyAt(i);
        if (std::strncmp(key.c_str(), kOpusPrefix, std::strlen(kOpusPrefix)) == 0 &&
            !isKnownOpusKey(key)) {
            logger->warn("audio.ini: unknown key \"%s\" ignored.", key.c_str());
        }
    }
    for (const OpusIntKey& entry : kOpusIntKeys) {
        if (!config.hasKey(entry.key)) continue;
        const int value = config.getIntC(entry.key, settings.*entry.field);
        if ((value >= entry.low && value <= entry.high) || (entry.autoAllowed && value == kAuto)) {
            settings.*entry.field = value;
        } else {
            logger->warn("audio.ini: %s=%d is out of range; ignored.", entry.key, value);
        }
    }
    for (const OpusBoolKey& entry : kOpusBoolKeys) {
        settings.*entry.field = config.getBoolC(entry.key, settings.*entry.field);
    }
    return settings;
}

MediumOpusSettings MediumOpusSettings::fromResources(UniLogger* logger) {
    const UniPath folder = UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false);
    UniStr fileName(folder.c_str());
    fileName += "audio.ini";
    UniConfig config(fileName, logger, true, 0);
    return from(config, logger);
}

void MediumOpusSettings::applyTo(EncoderOpus& encoder) const {
    if (!overridden) {
        encoder.setInbandFEC(true);
        encoder.setPacketLossPerc(20);
        encoder.setVBR(true);
        return;
    }
    encoder.setApplication(application);
    encoder.setInbandFEC(fec);
    encoder.setPacketLossPerc(packetLossPercent);
    encoder.setVBR(vbr);
    encoder.setDTX(dtx);
    encoder.setMaxBitrate(maxBitrate);
    encoder.setComplexity(complexity);
    encoder.setBandwidth(bandwidth);
    encoder.setMaxBandwidth(maxBandwidth);
    encoder.setSignal(signal);
}
